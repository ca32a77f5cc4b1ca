/*
 * Checks the notification panel's list model together with the unread badge, both fed by one fake
 * store. Nothing is shown until the store publishes its rows; actions on the panel then change the
 * store, and both models follow it. The two count differently: the panel looks at the rows it
 * lists, the badge at the whole store. Rows are read through the model's roles, as a view would
 * read them.
 */
#include "app/screens/home/models/notifications_view_model.h"
#include "tests/app/screens/home/fakes.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace orv;
using orv::test::FakeNotifications;

namespace {

// Builds a row for the fake store. Unread means that no read time is set; a read row gets a time
// one millisecond after its creation.
NotificationItem item(QString id, QString kind, bool unread, std::optional<QString> meeting = {},
                      bool failed = false)
{
    NotificationItem n;
    n.id = id;
    n.kind = kind;
    n.title = u"title "_qs + id;
    n.meetingId = meeting;
    n.failed = failed;
    n.createdAt = 1'700'000'000'000;
    if (!unread)
        n.readAt = 1'700'000'000'001;
    return n;
}

QVariant role(const NotificationsViewModel& vm, int row, int r) { return vm.data(vm.index(row), r); }

}  // namespace

// A failure wins over the kind, so a failed summary shows the warning icon instead of the sparkle.
// An unknown kind falls back to the bell.
TEST(NotificationsViewModel, IconsByKind)
{
    const struct { const char* kind; bool failed; const char* icon; } cases[] = {
        {"upload", false, "upload-simple"}, {"processing", false, "upload-simple"},
        {"summary", false, "sparkle"},      {"template", false, "sparkle"},
        {"share", false, "share-network"},  {"summary", true, "warning"},
        {"weird", false, "bell"},           {"refine", false, "magic-wand"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(notificationIcon(QString::fromUtf8(c.kind), c.failed), QString::fromUtf8(c.icon));
}

// Activating a row marks it read, and asks to open a note if the row has a meeting. Both counts go
// from 2 to 1 to none, which shows that the panel and the badge see the same change.
TEST(NotificationsViewModel, TapMarksReadAndOpensNote)
{
    FakeNotifications store;
    store.rows = {item(u"1"_qs, u"summary"_qs, true, u"m1"_qs), item(u"2"_qs, u"sync"_qs, true)};
    NotificationsViewModel vm(&store);
    UnreadBadgeModel badge(&store);
    EXPECT_TRUE(vm.empty());  // before the first delivery
    EXPECT_EQ(vm.subtitle(), u"새 알림이 없습니다"_qs);
    EXPECT_FALSE(badge.visible());
    store.publish();
    EXPECT_EQ(vm.subtitle(), u"읽지 않은 알림 2개"_qs);
    EXPECT_EQ(badge.text(), u"2"_qs);

    QSignalSpy open(&vm, &NotificationsViewModel::openRequested);
    vm.activate(0);
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open[0][0].toString(), u"m1"_qs);
    EXPECT_EQ(open[0][1].toString(), u"summary"_qs);
    EXPECT_FALSE(role(vm, 0, NotificationsViewModel::UnreadRole).toBool());
    EXPECT_EQ(vm.subtitle(), u"읽지 않은 알림 1개"_qs);
    EXPECT_EQ(badge.text(), u"1"_qs);

    vm.activate(1);  // no meeting: only marked read
    EXPECT_EQ(open.count(), 1);
    EXPECT_FALSE(vm.readAllEnabled());
    // Clearing depends on there being rows, not on unread ones, so it stays enabled after all of
    // them are read.
    EXPECT_TRUE(vm.clearEnabled());
    EXPECT_FALSE(badge.visible());
    vm.clearAll();
    EXPECT_TRUE(vm.empty());
    EXPECT_FALSE(vm.clearEnabled());
}

// The store holds 250 rows and the panel lists the first 200, indexes 0 to 199. The one unread row
// is at 209, past that limit, so the panel reports nothing new while the badge still shows 1.
TEST(NotificationsViewModel, PanelCountsOnlyListedRows)
{
    FakeNotifications store;
    for (int i = 0; i < 250; ++i)
        store.rows.append(item(QString::number(i), u"summary"_qs, i == 209));
    NotificationsViewModel vm(&store);
    UnreadBadgeModel badge(&store);
    store.publish();
    EXPECT_EQ(vm.rowCount(), 200);
    EXPECT_EQ(vm.subtitle(), u"새 알림이 없습니다"_qs);
    EXPECT_EQ(badge.text(), u"1"_qs);
}

TEST(NotificationsViewModel, FailedRowAndTimeLabel)
{
    FakeNotifications store;
    auto n = item(u"1"_qs, u"summary"_qs, true, {}, true);
    n.createdAt = QDateTime(QDate(2025, 3, 10), QTime(9, 5)).toMSecsSinceEpoch();
    store.rows = {n};
    // The clock is passed in, so the label doesn't depend on the day the test runs. 09:05 seen at
    // 18:00 on the same date gives the "today" form.
    NotificationsViewModel vm(&store, [] { return QDateTime(QDate(2025, 3, 10), QTime(18, 0)); });
    store.publish();
    EXPECT_EQ(role(vm, 0, NotificationsViewModel::IconRole).toString(), u"warning"_qs);
    EXPECT_TRUE(role(vm, 0, NotificationsViewModel::FailedRole).toBool());
    EXPECT_EQ(role(vm, 0, NotificationsViewModel::TimeRole).toString(), u"오늘 오전 9:05"_qs);
    EXPECT_EQ(role(vm, 0, NotificationsViewModel::KeyRole).toString(), u"notif-1"_qs);
}

// A failed job that can run again: the row offers "다시 시도", which marks it
// read and starts the job; other rows offer nothing.
TEST(NotificationsViewModel, AFailedDownloadRowRetries)
{
    FakeNotifications store;
    // Retry needs both a kind listed here and a failed row. Row 0 has both, row 1 failed with
    // another kind, and row 2 has the kind but did not fail.
    store.retryKinds = {u"model"_qs};
    store.rows = {item(u"1"_qs, u"model"_qs, true, {}, true), item(u"2"_qs, u"summary"_qs, true, u"m1"_qs, true),
                  item(u"3"_qs, u"model"_qs, true)};
    NotificationsViewModel vm(&store);
    store.publish();
    EXPECT_TRUE(role(vm, 0, NotificationsViewModel::RetryRole).toBool());
    EXPECT_FALSE(role(vm, 1, NotificationsViewModel::RetryRole).toBool());
    EXPECT_FALSE(role(vm, 2, NotificationsViewModel::RetryRole).toBool());  // it did not fail
    // The model checks the row itself and doesn't rely on the button being hidden. Index 7 is past
    // the three rows and must be ignored too.
    vm.retry(1);
    vm.retry(2);
    vm.retry(7);
    EXPECT_TRUE(store.retried.isEmpty());
    vm.retry(0);
    EXPECT_EQ(store.retried, QStringList{u"1"_qs});
    EXPECT_FALSE(role(vm, 0, NotificationsViewModel::UnreadRole).toBool());
}
