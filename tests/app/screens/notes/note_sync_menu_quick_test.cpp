// The note menu's sync entries in the real main window: the locator is made
// with a complete backend configuration pointing at the test backend and
// signed in, so the menu works on the app's own sync service.

#include "tests/app/screens/notes/library_window_fixture.h"

#include "app/sync/account_service.h"
#include "app/sync/backend_client.h"
#include "app/sync/sync_service.h"
#include "tests/support/backend/backend_env.h"

#include <QUuid>

namespace orv::test {
namespace {

class NoteSyncMenuTest : public LibraryWindowFixture {
protected:
    std::optional<CloudConfig> cloud() override
    {
        const QString base = backend().baseUrl();
        return CloudConfig::fromTexts(base, TestBackend::publicKey(), base, base);
    }
    bool ownHome() override { return false; }

    // Signs a new member of a new workspace in through the locator's client.
    QString signIn()
    {
        const QString email = QStringLiteral("menu-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
        const QString user = backend().createUser(email, QStringLiteral("메뉴"));
        const QString ws = backend().createWorkspace(QStringLiteral("개인"), QStringLiteral("personal"));
        backend().addMember(ws, user, QStringLiteral("owner"));
        auto& s = locator->services();
        runTask(s.get<BackendClient>()->verifyTokenHash(backend().tokenHashFor(email)));
        auto account = s.get<AccountService>();
        auto sync = s.get<SyncService>();
        EXPECT_TRUE(waitUntil([&] { return account->loaded() && sync->currentWorkspaceId() == ws; }));
        // The cases share a home, so a run begun for the account signed in
        // before may still be going (and fail under the new session); the
        // new workspace's own run is asked for once that one is over.
        EXPECT_TRUE(waitUntil([&] { return !sync->running(); }));
        runTask(sync->sync());
        EXPECT_TRUE(sync->lastAt().has_value());
        EXPECT_FALSE(sync->errorText().has_value());
        return ws;
    }
    QString syncModeOf(const QString& id) { return runTask(meetings->getMeeting(id))->syncMode(); }
};

TEST_F(NoteSyncMenuTest, AnUploadedNoteKeptOnThisComputerLeavesTheCloudCopy)
{
    const QString ws = signIn();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString id = note(QStringLiteral("주간 제품 회의"), now - 3'600'000, 42 * 60'000);
    // As the sync leaves a note it has uploaded.
    runTask(locator->database().execute(QStringLiteral("UPDATE meetings SET server_version = 3, sync_ws = ? WHERE id = ?"),
                                        {ws, id}));

    ASSERT_TRUE(click(QStringLiteral("nav-all")));
    ASSERT_TRUE(has(QStringLiteral("meeting-") + id));
    QQuickItem* card = find(QStringLiteral("meeting-") + id);
    QTest::mouseMove(&window, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
    ASSERT_TRUE(click(QStringLiteral("note-menu-") + id));
    ASSERT_TRUE(has(QStringLiteral("note-local-only")));
    EXPECT_EQ(text(QStringLiteral("note-local-only")), QStringLiteral("이 PC에만 보관"));
    // Uploaded already: nothing to upload, nothing stranded.
    EXPECT_EQ(find(QStringLiteral("note-cloud-upload")), nullptr);
    EXPECT_EQ(find(QStringLiteral("note-adopt")), nullptr);
    screenshot(QStringLiteral("note-menu-sync"));

    ASSERT_TRUE(click(QStringLiteral("note-local-only")));
    ASSERT_TRUE(has(QStringLiteral("local-only-text")));
    EXPECT_EQ(text(QStringLiteral("local-only-text")),
              QStringLiteral("이미 클라우드에 올린 노트예요. 클라우드(웹·다른 기기)에 있는 것도 지울까요?"));
    screenshot(QStringLiteral("local-only-dialog"));
    ASSERT_TRUE(click(QStringLiteral("local-only-keep")));
    ASSERT_TRUE(waitUntil([&] { return syncModeOf(id) == QStringLiteral("local_only"); }));
    ASSERT_TRUE(waitUntil(
        [&] { return text(QStringLiteral("library-snack-text")) == QStringLiteral("이 노트는 이 PC에만 보관해요"); }));
    EXPECT_EQ(find(QStringLiteral("local-only-text")), nullptr);

    // The menu now offers to put it back.
    QTest::mouseMove(&window, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
    ASSERT_TRUE(click(QStringLiteral("note-menu-") + id));
    ASSERT_TRUE(has(QStringLiteral("note-local-only")));
    EXPECT_EQ(text(QStringLiteral("note-local-only")), QStringLiteral("클라우드 동기화에 다시 넣기"));
    key(Qt::Key_Escape);
}

TEST_F(NoteSyncMenuTest, AStrandedNoteMovesIntoTheCurrentWorkspace)
{
    const QString ws = signIn();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString id = note(QStringLiteral("예전 팀 회의"), now - 3'600'000, 10 * 60'000);
    // Made in a workspace this account no longer belongs to, never uploaded.
    runTask(locator->database().execute(QStringLiteral("UPDATE meetings SET sync_ws = 'ws-gone' WHERE id = ?"), {id}));

    ASSERT_TRUE(click(QStringLiteral("nav-all")));
    ASSERT_TRUE(has(QStringLiteral("meeting-") + id));
    QQuickItem* card = find(QStringLiteral("meeting-") + id);
    QTest::mouseMove(&window, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
    ASSERT_TRUE(click(QStringLiteral("note-menu-") + id));
    ASSERT_TRUE(has(QStringLiteral("note-adopt")));
    EXPECT_EQ(text(QStringLiteral("note-adopt")), QStringLiteral("지금 작업공간으로 올리기"));
    // Bound elsewhere: not offered for upload here.
    EXPECT_EQ(find(QStringLiteral("note-cloud-upload")), nullptr);
    ASSERT_TRUE(click(QStringLiteral("note-adopt")));
    ASSERT_TRUE(has(QStringLiteral("confirm-text")));
    EXPECT_EQ(text(QStringLiteral("confirm-text")),
              QStringLiteral("이 노트는 더 이상 쓸 수 없는 작업공간에서 만들었어요. 개인 작업공간에 올려요."));
    screenshot(QStringLiteral("adopt-note-dialog"));
    ASSERT_TRUE(click(QStringLiteral("adopt-ok")));
    ASSERT_TRUE(waitUntil([&] { return runTask(meetings->getMeeting(id))->syncWs() == ws; }));
    EXPECT_EQ(syncModeOf(id), QStringLiteral("manual"));
}

}  // namespace
}  // namespace orv::test
