/*
 * Runs the sync service against a temporary database while a recorder stands in for the steps that
 * would reach the backend. A test sets fields on the fixture or the recorder, starts a run, and
 * compares the recorded step names, the service's state and the rows it left. The service reads
 * the clock, workspace and account flags through callbacks, so a test can change them between
 * runs. Some calls start a run in the background and return before it ends; tests wait for it to
 * finish before they compare, or they would read a half-done run.
 */
#include "app/sync/sync_service.h"
#include "app/core/task_helpers.h"
#include "../database/db_test_support.h"

#include <QCoro/QCoroSignal>

using namespace orv;
using namespace orv::test;

namespace {

// Stands for a failure the service has no special handling for. Its type name is what must show up
// in the error text and in the log line.
class BackendDown : public AppException {
public:
    BackendDown() : AppException(QStringLiteral("down")) {}
    QString typeName() const override { return QStringLiteral("BackendDown"); }
};

// Records every step; can fail, refuse downloads once, or hold the push
// until released.
class FakeSteps : public QObject, public SyncSteps {
    Q_OBJECT
public:
    // One entry per step, in call order, with flags as digits: "push:010" means auto sync off,
    // downloads allowed, no legacy hold. Tests clear it between runs to look at one run alone.
    QStringList calls;
    bool fail = false;
    bool notFound = false;
    bool refuseDownloadOnce = false;
    bool holdPush = false;
    SyncPolicy answer;

    QCoro::Task<SyncPolicy> policy(QString ws) override
    {
        calls << QStringLiteral("policy:") + ws;
        if (notFound)
            throw SyncNotFound();
        // The co_return makes this function a coroutine, so the exception above is kept in the
        // task and reaches the service when it awaits the step.
        co_return answer;
    }
    QCoro::Task<void> syncFolders(QString, bool autoOn, bool) override
    {
        calls << QStringLiteral("folders:%1").arg(autoOn);
        co_return;
    }
    QCoro::Task<void> push(QString, bool autoOn, bool download, bool legacyHold) override
    {
        calls << QStringLiteral("push:%1%2%3").arg(autoOn).arg(download).arg(legacyHold);
        if (holdPush) {
            // Cleared before waiting, so a second pass of the same run goes straight through
            // instead of waiting for another release.
            holdPush = false;
            co_await qCoro(this, &FakeSteps::release);
        }
        if (fail)
            throw BackendDown();
        if (refuseDownloadOnce) {
            // Cleared before throwing: the first push is refused and the one in the next pass
            // succeeds.
            refuseDownloadOnce = false;
            throw PcDownloadDisabled();
        }
    }
    QCoro::Task<void> pull(QString) override
    {
        calls << QStringLiteral("pull");
        co_return;
    }
    QCoro::Task<void> uploadAudio(QString, bool, bool) override
    {
        calls << QStringLiteral("audio");
        co_return;
    }

Q_SIGNALS:
    void release();
};

// The order of members matters. The service is built last from the database, the steps and
// callbacks into the fixture, and is destroyed first, while all of these still exist. Tests that
// change a field affect the service at its next call, with no need to rebuild it.
class SyncServiceTest : public ::testing::Test {
protected:
    TempDb db;
    std::shared_ptr<FakeSteps> steps = std::make_shared<FakeSteps>();
    qint64 clock = 1'000'000;
    std::optional<QString> workspace = QStringLiteral("ws1");
    bool business = false;
    bool mfa = false;
    bool mfaAfterRefresh = false;
    int refreshes = 0;
    QStringList logLines;
    std::unique_ptr<SyncService> service = std::make_unique<SyncService>(*db, SyncServiceDeps{
        .steps = steps,
        .isBusinessWorkspace = [this](const QString&) { return business; },
        .isAccessible = [](const QString& ws) { return ws != QLatin1String("gone"); },
        .log = [this](const QString& line) { logLines << line; },
        .mfaRequired = [this] { return mfa; },
        .refreshAccount = [this]() -> QCoro::Task<void> { return refreshed(this); },
        .currentWorkspaceId = [this] { return workspace; },
        .now = [this] { return clock; },
    });

    // Written as a function with the fixture as parameter because a coroutine keeps its
    // parameters, whereas a lambda's captures live in the lambda object and can be gone when it
    // resumes. The new flag value models an account refresh that brings news from the backend.
    static QCoro::Task<void> refreshed(SyncServiceTest* self)
    {
        ++self->refreshes;
        self->mfa = self->mfaAfterRefresh;
        co_return;
    }
};

TEST_F(SyncServiceTest, NoWorkspaceDoesNothing)
{
    // Without a workspace there is nothing to sync, so the run must end with no step, no change
    // signal and no time recorded.
    workspace.reset();
    int notified = 0;
    QObject::connect(service.get(), &SyncService::changed, [&] { ++notified; });
    wait(service->sync());
    EXPECT_TRUE(steps->calls.isEmpty());
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(service->lastAt());
}

TEST_F(SyncServiceTest, ARunOrdersItsStepsAndRecordsItsEnd)
{
    wait(service->sync());
    // Auto sync off: no pull, the push still runs for notes sent by hand.
    EXPECT_EQ(steps->calls, (QStringList{"policy:ws1", "folders:0", "push:010", "audio"}));
    // The test clock stands still, so the end of the run equals the time set. It is also written
    // to sync_state, where it outlives the service.
    EXPECT_EQ(service->lastAt(), clock);
    EXPECT_EQ(db.query("SELECT value FROM sync_state WHERE key = 'last_at'").front().at(0).toText(),
              QString::number(clock));

    steps->calls.clear();
    wait(service->setAutoSync(true));
    EXPECT_TRUE(service->syncEnabled());
    // Switching on starts a run in the background. Checking only that nothing runs could succeed
    // before it begins, so the wait also looks for "audio", the last step.
    EXPECT_TRUE(waitUntil([&] { return !service->running() && steps->calls.contains("audio"); }));
    EXPECT_EQ(steps->calls, (QStringList{"policy:ws1", "folders:1", "push:110", "pull", "audio"}));

    // Downloads not allowed: neither folder merge nor pull.
    steps->calls.clear();
    // The policy forces sync but forbids downloads. The push then reads "push:100": auto sync on,
    // downloads off, no hold.
    steps->answer = SyncPolicy{true, false};
    wait(service->sync());
    EXPECT_EQ(steps->calls, (QStringList{"policy:ws1", "push:100", "audio"}));
    EXPECT_TRUE(service->forcedByPolicy());
    EXPECT_TRUE(service->isPcDownloadBlocked());
    // Forced by policy: switching off changes nothing.
    wait(service->setAutoSync(false));
    // The stored switch for ws1 is still there after the attempt to turn it off.
    EXPECT_EQ(db.query("SELECT value FROM sync_state WHERE key = 'auto:ws1'").size(), 1u);
    // Another workspace: the cached policy no longer applies.
    workspace = QStringLiteral("ws2");
    // The policy belongs to the workspace it was fetched for, and ws2 has no switch of its own, so
    // sync is off there.
    EXPECT_FALSE(service->forcedByPolicy());
    EXPECT_FALSE(service->syncEnabled());
}

TEST_F(SyncServiceTest, BackoffDoublesUpToTenMinutesAndACompletedCycleResetsIt)
{
    steps->fail = true;
    std::vector<qint64> waits;
    // Seven failures in a row: 30 seconds doubles to 480, and the next step would be 960 but is
    // capped at 600. The clock is not moved, so each run starts inside the previous wait, which
    // sync permits.
    for (int i = 0; i < 7; ++i) {
        wait(service->sync());
        waits.push_back(*service->nextAttemptAt() - clock);
    }
    EXPECT_EQ(waits, (std::vector<qint64>{30'000, 60'000, 120'000, 240'000, 480'000, 600'000, 600'000}));
    EXPECT_EQ(service->errorText(), QStringLiteral("동기화하지 못했어요 (BackendDown)"));
    EXPECT_EQ(logLines.front(), QStringLiteral("[sync] 실패 BackendDown, 30초 뒤 다시"));
    EXPECT_FALSE(service->lastAt());

    // A tick during the back-off does nothing; syncing by hand runs anyway.
    steps->calls.clear();
    // One millisecond before the wait of 600,000 ends, so the tick must still hold back.
    clock += 599'999;
    wait(service->tick());
    EXPECT_TRUE(steps->calls.isEmpty());
    steps->fail = false;
    wait(service->sync());
    EXPECT_FALSE(steps->calls.isEmpty());
    EXPECT_FALSE(service->errorText());
    EXPECT_FALSE(service->nextAttemptAt());
    EXPECT_EQ(service->failureCount(), 0);

    // After a success the count starts over: the next failure waits 30 seconds again, not ten
    // minutes.
    steps->fail = true;
    wait(service->sync());
    EXPECT_EQ(*service->nextAttemptAt() - clock, 30'000);
    // Once the wait is over, the tick runs.
    steps->calls.clear();
    // Exactly at the planned time the wait counts as over.
    clock += 30'000;
    wait(service->tick());
    EXPECT_FALSE(steps->calls.isEmpty());
}

TEST_F(SyncServiceTest, ATickDuringARunJoinsItAndAddsAPass)
{
    steps->holdPush = true;
    bool firstDone = false;
    bool joinedDone = false;
    // Both lambdas are named locals because their coroutines read the captures after resuming; a
    // temporary lambda would be gone by then.
    auto first = [&]() -> QCoro::Task<void> { co_await service->sync(); firstDone = true; };
    auto joined = [&]() -> QCoro::Task<void> { co_await service->tick(); joinedDone = true; };
    auto a = first();
    ASSERT_TRUE(service->running());
    // The release signal is not stored. Emitting it before the push is waiting would lose it and
    // leave the run hanging.
    ASSERT_TRUE(waitUntil([&] { return steps->calls.contains(QStringLiteral("push:010")); }));
    auto b = joined();
    // The tick found a run in progress and waits for it instead of returning at once.
    EXPECT_FALSE(joinedDone);
    Q_EMIT steps->release();
    EXPECT_TRUE(waitUntil([&] { return firstDone && joinedDone; }));
    // One run with two passes: no second run.
    EXPECT_EQ(steps->calls.count(QStringLiteral("policy:ws1")), 2);
    EXPECT_FALSE(service->running());
}

TEST_F(SyncServiceTest, RefusedDownloadTakesTheStricterPolicyForAnotherPass)
{
    wait(service->setAutoSync(true));
    EXPECT_TRUE(waitUntil([&] { return !service->running() && steps->calls.contains("audio"); }));
    steps->calls.clear();
    // The first pass breaks off at the push, and the run starts over from the policy. The recorder
    // gives the same permissive answer again, so the second pass has the same flags and goes
    // through to pull and audio. The refusal does not count as a failed run.
    steps->refuseDownloadOnce = true;
    wait(service->sync());
    EXPECT_EQ(steps->calls, (QStringList{"policy:ws1", "folders:1", "push:110", "policy:ws1", "folders:1", "push:110",
                                         "pull", "audio"}));
    EXPECT_TRUE(service->lastAt());
}

TEST_F(SyncServiceTest, NotFoundWithTwoStepVerificationStopsQuietly)
{
    steps->notFound = true;
    // The requirement is unknown at first and appears with the refresh that "not found" triggers.
    // The run then ends as blocked, with no error text and no retry planned.
    mfaAfterRefresh = true;
    wait(service->sync());
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(service->mfaBlocked());
    EXPECT_FALSE(service->errorText());
    EXPECT_FALSE(service->nextAttemptAt());
    EXPECT_FALSE(service->lastAt());

    // Still required at the next run: no procedure is called at all.
    steps->calls.clear();
    // The flag is now known beforehand, so the run stops before it asks for the policy.
    wait(service->sync());
    EXPECT_TRUE(steps->calls.isEmpty());
}

TEST_F(SyncServiceTest, NotFoundWithoutVerificationIsAnError)
{
    // The same answer, but the refresh shows no requirement. It is then a real loss of access: an
    // error text and the usual first wait of 30 seconds.
    steps->notFound = true;
    wait(service->sync());
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(service->errorText(), SyncService::kNoAccess);
    EXPECT_EQ(*service->nextAttemptAt() - clock, 30'000);
    EXPECT_FALSE(service->mfaBlocked());
}

TEST_F(SyncServiceTest, PendingCountFollowsTheOutboxForThisAccount)
{
    wait(service->attach());
    EXPECT_TRUE(waitUntil([&] { return !service->running(); }));
    db.exec("INSERT INTO meetings (id, title, started_at, sources, sync_ws) VALUES ('a', 't', 1, 'mic', 'ws1'), "
            "('b', 't', 1, 'mic', 'gone'), ('c', 't', 1, 'mic', NULL)");
    db.exec("INSERT INTO sync_outbox (kind, ref_id, at, ws) VALUES ('note_delete', 'x', 1, 'gone'), "
            "('folder_delete', 'y', 2, NULL)");
    // Of the five changes, 'b' and the note deletion belong to 'gone', which this account cannot
    // reach. The remaining three count, including the two with no workspace yet.
    EXPECT_TRUE(waitUntil([&] { return service->pendingCount() == 3; })) << service->pendingCount();
    service->dispose();
}

TEST_F(SyncServiceTest, LegacyNotesAreCountedAndAdopted)
{
    // The legacy question arises here for a business workspace with notes that have none. 'old'
    // counts as legacy, while 'old2' is kept local and is counted separately.
    business = true;
    db.exec("INSERT INTO meetings (id, title, started_at, sources, status) VALUES ('old', 't', 1, 'mic', 'ended'), "
            "('old2', 't', 1, 'mic', 'ended')");
    db.exec("UPDATE meetings SET sync_mode = 'local_only' WHERE id = 'old2'");
    // Empties the queue left by the setup, so the single 'old' row found later must come from the
    // adoption.
    db.exec("DELETE FROM sync_outbox");
    EXPECT_TRUE(service->legacyUploadPending());
    EXPECT_EQ(wait(service->countLegacyNotes()), 1);
    wait(service->sync());
    EXPECT_EQ(service->legacyCount(), 1);
    EXPECT_EQ(service->localOnlyCount(), 1);
    // The last digit is the hold: until the user agrees, the push is told to keep legacy notes
    // back.
    EXPECT_TRUE(steps->calls.contains("push:011"));

    wait(service->adoptLegacyNotes());
    EXPECT_FALSE(service->legacyUploadPending());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sync_outbox WHERE kind = 'note' AND ref_id = 'old'"), 1);
    EXPECT_TRUE(waitUntil([&] { return !service->running() && service->legacyCount() == 0; }));
    // The consent is stored per workspace, so agreeing for ws1 says nothing about another one.
    EXPECT_EQ(db.query("SELECT value FROM sync_state WHERE key = 'legacy_ok:ws1'").front().at(0).toText(), "1");
}

TEST_F(SyncServiceTest, LocalOnlyAndBack)
{
    auto settle = [&] { EXPECT_TRUE(waitUntil([&] { return !service->running(); })); };
    auto outboxKinds = [&](const char* id) {
        QStringList out;
        for (const auto& r : db.query("SELECT kind FROM sync_outbox WHERE ref_id = ? ORDER BY kind", {QString::fromUtf8(id)}))
            out << r.at(0).toText();
        return out;
    };
    // A note as it looks after a finished upload: version 4, its workspace and a recording in the
    // cloud.
    db.exec("INSERT INTO meetings (id, title, started_at, sources, status, server_version, sync_ws, remote_audio) "
            "VALUES ('up', 't', 1, 'mic', 'ended', 4, 'ws1', 'recordings/up.m4a')");
    db.exec("DELETE FROM sync_outbox");

    // Kept here and put back without leaving the cloud: one note row, version kept.
    wait(service->setLocalOnly("up", true));
    settle();
    EXPECT_TRUE(outboxKinds("up").isEmpty());
    EXPECT_EQ(db.query("SELECT sync_mode FROM meetings").front().at(0).toText(), "local_only");
    wait(service->setLocalOnly("up", false));
    settle();
    EXPECT_EQ(outboxKinds("up"), QStringList{"note"});
    EXPECT_EQ(db.scalar("SELECT server_version FROM meetings"), 4);

    // Leaving the cloud, then back before the deletion went out.
    wait(service->setLocalOnly("up", true, true));
    settle();
    // The deletion row takes over what the note gives up: base 4 and workspace ws1. The note
    // itself loses its version, so the row is the one place left to restore it from.
    EXPECT_EQ(outboxKinds("up"), QStringList{"note_delete"});
    EXPECT_TRUE(db.query("SELECT server_version, remote_audio FROM meetings").front().at(0).isNull());
    const auto del = db.query("SELECT base, ws FROM sync_outbox WHERE kind = 'note_delete'").front();
    EXPECT_EQ(del.at(0).toInteger(), 4);
    EXPECT_EQ(del.at(1).toText(), "ws1");
    // With the workspace wiped, the "ws1" found below can only come from the waiting deletion.
    db.exec("UPDATE meetings SET sync_ws = NULL");
    wait(service->setLocalOnly("up", false));
    settle();
    // Going back cancels the deletion instead of queuing a new upload: the cloud copy was not
    // touched, so version 4 still holds.
    EXPECT_TRUE(outboxKinds("up").isEmpty());
    const auto back = db.query("SELECT sync_mode, server_version, sync_ws FROM meetings").front();
    EXPECT_EQ(back.at(0).toText(), "auto");
    EXPECT_EQ(back.at(1).toInteger(), 4);
    EXPECT_EQ(back.at(2).toText(), "ws1");

    // Forced by policy: no keeping on this computer only.
    steps->answer = SyncPolicy{true, true};
    wait(service->sync());
    wait(service->setLocalOnly("up", true));
    EXPECT_EQ(db.query("SELECT sync_mode FROM meetings").front().at(0).toText(), "auto");
}

TEST_F(SyncServiceTest, UploadingAndAdoptingOneNote)
{
    auto settle = [&] { EXPECT_TRUE(waitUntil([&] { return !service->running(); })); };
    // Four situations: no workspace, another workspace in reach, one out of reach, and one out of
    // reach but in the trash.
    db.exec("INSERT INTO meetings (id, title, started_at, sources, status, sync_ws, trashed_at) VALUES "
            "('mine', 't', 1, 'mic', 'ended', NULL, NULL), ('other', 't', 1, 'mic', 'ended', 'ws2', NULL), "
            "('stranded', 't', 1, 'mic', 'ended', 'gone', NULL), ('trashed', 't', 1, 'mic', 'ended', 'gone', 5)");
    db.exec("DELETE FROM sync_outbox");
    wait(service->uploadNote("mine"));
    settle();
    // 'other' belongs to ws2 while ws1 is current, so uploading it from here changes neither its
    // mode nor the queue.
    wait(service->uploadNote("other"));
    settle();
    EXPECT_EQ(db.query("SELECT sync_mode FROM meetings WHERE id = 'mine'").front().at(0).toText(), "manual");
    EXPECT_EQ(db.query("SELECT sync_mode FROM meetings WHERE id = 'other'").front().at(0).toText(), "auto");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sync_outbox WHERE ref_id = 'other'"), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sync_outbox WHERE ref_id = 'mine'"), 1);

    const auto stranded = *wait(db->selectOne(db->meetings(), {.where = "id = 'stranded'"}));
    EXPECT_TRUE(service->isStranded(stranded));
    // Stranded means out of reach, not merely different from the current workspace.
    EXPECT_FALSE(service->isStranded(*wait(db->selectOne(db->meetings(), {.where = "id = 'other'"}))));
    // Adoption is refused for a note in the trash and for one whose workspace is still in reach;
    // both keep theirs.
    wait(service->adoptNote("trashed"));
    wait(service->adoptNote("other"));
    settle();
    EXPECT_EQ(db.query("SELECT sync_ws FROM meetings WHERE id = 'trashed'").front().at(0).toText(), "gone");
    EXPECT_EQ(db.query("SELECT sync_ws FROM meetings WHERE id = 'other'").front().at(0).toText(), "ws2");
    // The note moves to the current workspace, is marked for upload by hand and gets one queue
    // row.
    wait(service->adoptNote("stranded"));
    settle();
    const auto adopted = db.query("SELECT sync_ws, sync_mode FROM meetings WHERE id = 'stranded'").front();
    EXPECT_EQ(adopted.at(0).toText(), "ws1");
    EXPECT_EQ(adopted.at(1).toText(), "manual");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sync_outbox WHERE ref_id = 'stranded' AND kind = 'note'"), 1);
}

TEST(SyncServiceDelays, ItemRetriesWaitLongerUpToSixHours)
{
    std::vector<qint64> minutes;
    for (int count = 1; count <= 6; ++count)
        minutes.push_back(SyncService::itemRetryDelayMs(count) / 60'000);
    // From the fifth failure on the delay stays at 360 minutes, which is the six-hour limit.
    EXPECT_EQ(minutes, (std::vector<qint64>{1, 5, 30, 120, 360, 360}));
}

}  // namespace

#include "sync_service_test.moc"
