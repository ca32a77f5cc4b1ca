/*
 * Runs the notification store against a temporary database and checks the stored rows with direct
 * queries, apart from the store's own methods. Some rows are added through the store, others by
 * plain SQL where a test needs exact times. The two watches deliver their values later, so tests
 * wait for an expected value and do not read at once.
 */
#include "app/sync/app_notification_store.h"
#include "../database/db_test_support.h"

using namespace orv;
using namespace orv::test;

namespace {

class AppNotificationStoreTest : public ::testing::Test {
protected:
    // Declared before the store, which is built from it; members are destroyed in reverse order,
    // so the database outlives the store.
    TempDb db;
    AppNotificationStore store{*db};

    // Waits until the watch has a value that satisfies pred and returns it. A watch may still hold
    // an older value after a write, so pred names the state to wait for. EXPECT is used because
    // ASSERT cannot return from a function with a result.
    template <typename W, typename P>
    auto settled(const W& w, P pred)
    {
        EXPECT_TRUE(waitUntil([&] { return w->latest() && pred(*w->latest()); }));
        return *w->latest();
    }
    QString meeting(const QString& id)
    {
        wait(db->insert(db->meetings(), test::meeting(id)));
        return id;
    }
};

TEST_F(AppNotificationStoreTest, AddStoresTheRowUnread)
{
    const QString m = meeting(QStringLiteral("m1"));
    const QString id = wait(store.add(QStringLiteral("refine"), QStringLiteral("제목"), QStringLiteral("본문"), m, true));
    auto row = *wait(db->selectOne(db->appNotifications(), {.where = QStringLiteral("\"id\" = ?"), .args = {id}}));
    EXPECT_EQ(row.kind(), QStringLiteral("refine"));
    EXPECT_EQ(row.meetingId(), m);
    EXPECT_TRUE(row.failed());
    EXPECT_FALSE(row.readAt());
    EXPECT_GT(row.createdAt(), 0);
    EXPECT_EQ(id.size(), 36);

    // Without the last two arguments the row has no meeting and is not marked as failed.
    const QString plain = wait(store.add(QStringLiteral("sync"), QStringLiteral("t"), QString()));
    auto p = *wait(db->selectOne(db->appNotifications(), {.where = QStringLiteral("\"id\" = ?"), .args = {plain}}));
    EXPECT_FALSE(p.failed());
    EXPECT_FALSE(p.meetingId());
}

TEST_F(AppNotificationStoreTest, ReadTimeIsKeptFromTheFirstRead)
{
    const QString id = wait(store.add(QStringLiteral("share"), QStringLiteral("t"), QString()));
    const QString other = wait(store.add(QStringLiteral("share"), QStringLiteral("t"), QString()));
    wait(store.markRead(id));
    // Replaces the read time with 5, which the clock would not give, so any later overwrite shows.
    // markRead() and markAllRead() must both leave it.
    db.exec(QStringLiteral("UPDATE app_notifications SET read_at = 5 WHERE id = ?"), {id});
    wait(store.markRead(id));
    wait(store.markAllRead());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT read_at FROM app_notifications WHERE id = ?"), {id}), 5);
    // The unread row did get a time, so markAllRead() really ran and skipped only the row already
    // read.
    EXPECT_GT(db.scalar(QStringLiteral("SELECT read_at FROM app_notifications WHERE id = ?"), {other}), 5);
}

TEST_F(AppNotificationStoreTest, LatestListCapsAtTwoHundredCountCountsAll)
{
    // created_at equals the index, so the order is known: the newest 200 of 250 run from n249 down
    // to n50.
    wait(db->transaction([](SqlSession& s) {
        for (int i = 0; i < 250; ++i)
            s.execute(QStringLiteral("INSERT INTO app_notifications (id, kind, title, created_at) VALUES (?, 'upload', 't', ?)"),
                      {QStringLiteral("n%1").arg(i), qint64(i)});
    }));
    auto latest = store.watchLatest();
    auto unread = store.watchUnreadCount();
    auto list = settled(latest, [](const auto& v) { return !v.empty(); });
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front().id(), QStringLiteral("n249"));
    EXPECT_EQ(list.back().id(), QStringLiteral("n50"));
    EXPECT_EQ(settled(unread, [](qint64) { return true; }), 250);

    // n0 is the oldest row and outside the listed 200, yet reading it lowers the count from 250 to
    // 249.
    wait(store.markRead(QStringLiteral("n0")));
    settled(unread, [](qint64 n) { return n == 249; });
    wait(store.clear());
    settled(unread, [](qint64 n) { return n == 0; });
    settled(latest, [](const auto& v) { return v.empty(); });
}

TEST_F(AppNotificationStoreTest, DeletingANoteTakesItsNotificationsAlong)
{
    const QString m = meeting(QStringLiteral("m1"));
    wait(store.add(QStringLiteral("summary"), QStringLiteral("t"), QString(), m));
    wait(store.add(QStringLiteral("share"), QStringLiteral("t"), QString()));
    // The meeting is deleted through the database, not the store, so its notification has to go
    // without the store's help. The one with no meeting stays.
    wait(db->deleteWhere(db->meetings(), QStringLiteral("\"id\" = ?"), {m}));
    auto rows = db.query(QStringLiteral("SELECT kind FROM app_notifications"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(0).toText(), QStringLiteral("share"));
}

}  // namespace
