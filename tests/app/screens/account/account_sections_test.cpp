// The account and cloud-sync sections' view models over a real account.

#include "app/screens/account/models/account_section_model.h"
#include "app/screens/account/models/cloud_sync_section_model.h"
#include "app/core/task_helpers.h"
#include "app/core/worker_promise.h"
#include "app/sync/web_login.h"
#include "tests/app/screens/account/account_fixtures.h"

#include <QDateTime>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// A sign-in the test finishes by hand.
struct PendingSignIn {
    // Each attempt puts a new promise here, so a test finishes the latest attempt through running
    // and can start another one afterwards. It is empty until the first sign-in starts.
    std::optional<Promise<void>> running;
    int started = 0;
    AccountSectionModel::SignIn fn()
    {
        // The callback holds a pointer to this struct, so the struct must outlive the sign-ins
        // that a model starts with it.
        return [this]() -> QCoro::Task<void> { return wait(this); };
    }
    // Static with an explicit self, so the pointer is a parameter kept in the coroutine's own
    // frame and does not depend on the lambda object that made the call.
    static QCoro::Task<void> wait(PendingSignIn* self)
    {
        ++self->started;
        self->running.emplace();
        // Awaits a local copy, which still sees the outcome set through running. A later emplace
        // replaces the member but not the promise this frame waits on.
        Promise<void> p = *self->running;
        co_await p;
    }
};

TEST(AccountSectionModelTest, SignInIsBusyOnceAndShowsItsFailure)
{
    TestAccount a;
    PendingSignIn login;
    AccountSectionModel model(*a.account, login.fn());
    EXPECT_FALSE(model.loaded());
    EXPECT_EQ(model.introText(), QStringLiteral("Orvane 계정으로 로그인하면 PC·휴대폰·웹에서 같은 노트를 볼 수 있어요. "
                                                "로그인하지 않아도 PC 기능은 모두 쓸 수 있어요."));
    EXPECT_EQ(model.signInLabel(), QStringLiteral("Orvane 계정으로 로그인"));
    // The task runs up to its co_await inside this call, so busy, the label and the started count
    // can be checked at once without waiting.
    model.signIn();
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.signInLabel(), QStringLiteral("브라우저에서 로그인 중…"));
    model.signIn();  // a second one cannot start
    EXPECT_EQ(login.started, 1);
    // A LoginException already carries a text for the user, so the error line is the prefix plus
    // that text, with no type name.
    login.running->reject(LoginException(QStringLiteral("로그인 시간이 지났어요. 다시 시도해 주세요.")));
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.errorText(), QStringLiteral("로그인하지 못했어요: 로그인 시간이 지났어요. 다시 시도해 주세요."));
    // Another failure's text form names its type.
    model.signIn();
    EXPECT_EQ(model.errorText(), QString());  // cleared when the next attempt starts
    login.running->reject(BackendAuthError(QStringLiteral("token has expired or is invalid")));
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.errorText(), QStringLiteral("로그인하지 못했어요: BackendAuthError: token has expired or is invalid"));

    // The section gone mid-sign-in: nothing is touched afterwards.
    auto* gone = new AccountSectionModel(*a.account, login.fn());
    gone->signIn();
    delete gone;
    // Wakes the sign-in after its model is gone, and pumpEvents lets the continuation run. There
    // is no EXPECT for this part: a touch of the deleted model would show as a crash or a memory
    // checker's report.
    login.running->resolve();
    pumpEvents();
}

TEST(AccountSectionModelTest, TheLoadedAccountRows)
{
    // Created without a display name, which is why the name row shows "이름 없음".
    TestAccount a;
    const QString personal = a.join(QStringLiteral("내 노트"), QStringLiteral("personal"), QStringLiteral("owner"));
    const QString admin = a.join(QStringLiteral("가 회사"), QStringLiteral("business"), QStringLiteral("admin"));
    // The two business rows are expected in the order they were joined. That is also their name
    // order, so this test does not tell the two rules apart.
    const QString member = a.join(QStringLiteral("나 회사"), QStringLiteral("business"), QStringLiteral("member"));
    AccountSectionModel model(*a.account, [] { return noopAsync(); });
    ASSERT_TRUE(a.signIn());
    EXPECT_TRUE(model.loaded());
    EXPECT_EQ(model.displayName(), QStringLiteral("이름 없음"));
    EXPECT_EQ(model.email(), a.email);
    const QVariantList rows = model.workspaces();
    ASSERT_EQ(rows.size(), 3);
    // A misspelt key gives an invalid QVariant, which reads as an empty string or false.
    // Comparisons with real text then fail rather than pass unnoticed.
    const auto row = [&](int i, const char* key) { return rows[i].toMap().value(QLatin1String(key)); };
    EXPECT_EQ(row(0, "id").toString(), personal);
    EXPECT_EQ(row(0, "subtitle").toString(), QStringLiteral("개인 · 소유자"));
    EXPECT_TRUE(row(0, "current").toBool());
    EXPECT_EQ(row(1, "subtitle").toString(), QStringLiteral("Business · 관리자"));
    EXPECT_EQ(row(2, "subtitle").toString(), QStringLiteral("Business · 멤버"));
    // Any kind but personal reads "Business", any role but owner or admin "멤버".
    Workspace other{QStringLiteral("x"), QStringLiteral("n"), QStringLiteral("education"), QStringLiteral("viewer")};
    EXPECT_EQ(AccountSectionModel::workspaceSubtitle(other), QStringLiteral("Business · 멤버"));
    EXPECT_FALSE(model.workspaceChanged());

    model.selectWorkspace(admin);
    EXPECT_EQ(model.currentWorkspaceId(), admin);
    // Changed is measured against the workspace that was current after loading, not against the
    // previous choice: admin and then member both count as changed, and going back to personal
    // clears it.
    EXPECT_TRUE(model.workspaceChanged());
    EXPECT_EQ(model.workspaceChangedText(), QStringLiteral("이 PC에서 동기화할 작업공간이 바뀌어요"));
    model.selectWorkspace(member);
    EXPECT_TRUE(model.workspaceChanged());
    model.selectWorkspace(QString());  // a choice of nothing
    EXPECT_EQ(model.currentWorkspaceId(), member);
    model.selectWorkspace(personal);
    EXPECT_FALSE(model.workspaceChanged());

    // Made after the selections, so it counts only what signing out emits.
    QSignalSpy changes(&model, &AccountSectionModel::changed);
    model.signOut();
    ASSERT_TRUE(waitUntil([&] { return !model.loaded(); }));
    // At least one, because the number of signals during a sign-out is not part of the contract.
    EXPECT_GE(changes.size(), 1);
    EXPECT_TRUE(model.workspaces().isEmpty());
}

TEST(AccountSectionModelTest, TheAccountsOwnErrorIsShown)
{
    TestAccount a(QStringLiteral("이름"));
    a.join(QStringLiteral("개인"), QStringLiteral("personal"), QStringLiteral("owner"));
    AccountSectionModel model(*a.account, [] { return noopAsync(); });
    ASSERT_TRUE(a.signIn());
    EXPECT_EQ(model.displayName(), QStringLiteral("이름"));
    // Renaming the function makes the account's workspace query fail on the server, which drives
    // refresh into its error path with a real backend error.
    backend().pg().exec(QStringLiteral("alter function public.my_workspaces() rename to my_workspaces_off"));
    runTask(a.account->refresh());
    // Put back before anything is checked, since accounts in later tests load through the same
    // function.
    backend().pg().exec(QStringLiteral("alter function public.my_workspaces_off() rename to my_workspaces"));
    // A failed refresh drops the account that had been loaded, so the section shows the error and
    // no stale rows.
    EXPECT_FALSE(model.loaded());
    EXPECT_EQ(model.errorText(), QStringLiteral("계정 정보를 불러오지 못했어요."));
}

TEST(CloudSyncSectionModelTest, StatusLines)
{
    CloudSyncState s;
    EXPECT_EQ(syncStatusLine(s), QStringLiteral("아직 동기화하지 않았어요"));
    // Built in local time and expected in local time, so the check holds in any time zone. Hours
    // and minutes are padded to two digits (9:05 gives 09:05), month and day are not.
    const qint64 at = QDateTime(QDate(2026, 7, 3), QTime(9, 5)).toMSecsSinceEpoch();
    EXPECT_EQ(formatLastSync(at), QStringLiteral("7월 3일 09:05"));
    EXPECT_EQ(formatLastSync(QDateTime(QDate(2026, 12, 25), QTime(23, 59)).toMSecsSinceEpoch()),
              QStringLiteral("12월 25일 23:59"));
    s.lastAt = at;
    EXPECT_EQ(syncStatusLine(s), QStringLiteral("마지막 동기화 7월 3일 09:05"));
    s.pendingCount = 2;
    EXPECT_EQ(syncStatusLine(s), QStringLiteral("마지막 동기화 7월 3일 09:05 · 올릴 노트 2개"));
    // Running replaces the last-sync part but keeps the upload count: lastAt is still set here,
    // yet only "동기화 중…" and the 2 notes are shown.
    s.running = true;
    EXPECT_EQ(syncStatusLine(s), QStringLiteral("동기화 중… · 올릴 노트 2개"));
    // Back to a state that never synced. With one note pending, the count alone replaces the "not
    // synced yet" line.
    s = {};
    s.pendingCount = 1;
    EXPECT_EQ(syncStatusLine(s), QStringLiteral("올릴 노트 1개"));
}

TEST(CloudSyncSectionModelTest, PolicyNotes)
{
    struct Case {
        bool forced, mfa, blocked;
        int localOnly;
        const char* note;
    };
    // The local-only count matters only under a forced policy: 3 and 4 notes add nothing in the
    // first and fourth rows. Parts are joined with " · " in a fixed order, and the two-step login
    // note replaces all the others.
    const std::vector<Case> cases{
        {false, false, false, 3, ""},
        {true, false, false, 0, "조직 정책으로 켜져 있어요"},
        {true, false, false, 4, "조직 정책으로 켜져 있어요 · 이 PC에만 둔 노트 4개는 올리지 않아요"},
        {false, false, true, 4, "조직 정책으로 이 PC에 내려받지 않아요"},
        {true, false, true, 1,
         "조직 정책으로 켜져 있어요 · 이 PC에만 둔 노트 1개는 올리지 않아요 · 조직 정책으로 이 PC에 내려받지 않아요"},
        {true, true, true, 1, "이 조직은 2단계 인증이 필요해요. 웹에서 이용해 주세요"},
    };
    for (const Case& c : cases) {
        CloudSyncState s;
        s.forcedByPolicy = c.forced;
        s.mfaBlocked = c.mfa;
        s.pcDownloadBlocked = c.blocked;
        s.localOnlyCount = c.localOnly;
        // Streams the expected note, which tells the failing row apart in the output.
        EXPECT_EQ(syncPolicyNote(s), QString::fromUtf8(c.note)) << c.note;
    }
}

TEST(CloudSyncSectionModelTest, SwitchDialogsAndButtons)
{
    TestAccount a;
    FakeCloudSync sync;
    CloudSyncSectionModel model(*a.account, sync);
    EXPECT_FALSE(model.shown());  // nothing while no account is loaded
    const QString ws = a.join(QStringLiteral("우리 팀"), QStringLiteral("business"), QStringLiteral("owner"));
    ASSERT_TRUE(a.signIn());
    EXPECT_TRUE(model.shown());
    EXPECT_EQ(model.statusText(), QStringLiteral("아직 동기화하지 않았어요"));
    EXPECT_EQ(model.workspaceName(), QStringLiteral("우리 팀"));

    QSignalSpy asked(&model, &CloudSyncSectionModel::autoSyncDialogRequested);
    model.toggleAutoSync(true);
    // Turning on first asks the port how many old notes there are, so the dialog signal is
    // awaited. With a count of 0 the text speaks only of notes from now on.
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0][0].toString(), QStringLiteral("자동 동기화를 켤까요?"));
    EXPECT_EQ(asked[0][1].toString(),
              QStringLiteral("앞으로 이 PC의 노트를 우리 팀에 올리고, 웹에서 만든 노트를 이 PC로 받아요."));
    EXPECT_TRUE(sync.autoCalls.isEmpty());  // only the dialog's "켜기" turns it on
    model.confirmAutoSync();
    ASSERT_EQ(sync.autoCalls, QList<bool>{true});
    EXPECT_TRUE(model.autoSync());

    // With 3 old notes the dialog names the number and explains how to keep a note on this PC. The
    // switch is already on at this point, and asking for on still opens the dialog.
    sync.legacy = 3;
    model.toggleAutoSync(true);
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked[1][1].toString(),
              QStringLiteral("이 PC의 노트 3개를 우리 팀에 올리고, 웹에서 만든 노트를 이 PC로 받아요.\n이 PC에만 둘 노트는 노트 "
                             "메뉴의 \"이 PC에만 보관\"으로 고를 수 있어요. 녹음 파일은 아직 올리지 않아요."));
    // Off never asks.
    model.toggleAutoSync(false);
    EXPECT_EQ(sync.autoCalls, (QList<bool>{true, false}));
    EXPECT_EQ(asked.size(), 2);

    // Forced by policy: the switch cannot change.
    CloudSyncState forced;
    // Needed because the toggle above left the fake off and this state replaces the fake's whole
    // state.
    forced.syncEnabled = true;
    forced.forcedByPolicy = true;
    forced.legacyUploadPending = true;
    forced.legacyCount = 5;
    forced.heldCount = 2;
    forced.errorText = QStringLiteral("작업공간에 접근할 수 없어요");
    sync.set(forced);
    EXPECT_FALSE(model.switchEnabled());
    EXPECT_TRUE(model.autoSync());
    model.toggleAutoSync(false);
    // Still the two calls from before: a forced switch drops the request in the model, not just in
    // the page.
    EXPECT_EQ(sync.autoCalls.size(), 2);
    EXPECT_EQ(model.forcePendingText(), QStringLiteral("이 PC의 기존 노트 5개는 아직 올리지 않았어요"));
    EXPECT_EQ(model.heldNoteText(), QStringLiteral("서버에 더 새로운 내용이 있는 노트 2개는 이 PC에 받지 않고 그대로 뒀어요"));
    EXPECT_EQ(model.errorText(), QStringLiteral("작업공간에 접근할 수 없어요"));

    QSignalSpy adopt(&model, &CloudSyncSectionModel::adoptDialogRequested);
    // Despite the similar names, confirmAutoSync carries out the change while confirmAdopt only
    // opens the dialog; adopt is what starts the upload.
    model.confirmAdopt();
    ASSERT_EQ(adopt.size(), 1);
    EXPECT_EQ(adopt[0][0].toString(), QStringLiteral("이 PC의 기존 노트를 올릴까요?"));
    // The 5 comes from the state's legacyCount. The fake's legacy field still says 3, so this
    // dialog does not ask the port again.
    EXPECT_EQ(adopt[0][1].toString(), QStringLiteral("이 PC의 노트 5개를 우리 팀에 올려요. 이 PC에만 둔 노트는 올리지 않아요. "
                                                     "녹음 파일은 아직 올리지 않아요."));
    EXPECT_EQ(sync.adoptions, 0);
    model.adopt();
    EXPECT_EQ(sync.adoptions, 1);

    model.syncNow();
    EXPECT_EQ(sync.syncs, 1);
    forced.running = true;
    sync.set(forced);
    EXPECT_FALSE(model.syncNowEnabled());
    // Called directly, past the disabled button: the model itself refuses a second sync while one
    // is running, so the count stays at 1.
    model.syncNow();
    EXPECT_EQ(sync.syncs, 1);
    (void)ws;
}

TEST(CloudSyncSectionModelTest, WithoutAWorkspaceTheDialogSaysMyWorkspace)
{
    TestAccount a;
    FakeCloudSync sync;
    CloudSyncSectionModel model(*a.account, sync);
    ASSERT_TRUE(a.signIn());  // loaded, but no workspace at all
    EXPECT_EQ(model.workspaceName(), QStringLiteral("내 작업공간"));
    QSignalSpy asked(&model, &CloudSyncSectionModel::autoSyncDialogRequested);
    // The fallback name from workspaceName has to reach the dialog text too, where it takes the
    // place of a workspace's name.
    model.toggleAutoSync(true);
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    EXPECT_TRUE(asked[0][1].toString().startsWith(QStringLiteral("앞으로 이 PC의 노트를 내 작업공간에")));
}

}  // namespace
}  // namespace orv::test
