/*
 * Carries the notification source's signals to the panel and the sidebar badge, and the user's
 * actions back to it. The list model keeps a copy of the latest notifications, replaced whole by
 * setItems, and answers rows, subtitle and enabled flags from that copy. Actions only call the
 * source and leave the copy alone, so a read mark shows once the source emits a new list. The
 * badge listens to a separate count, since the list need not hold all unread items.
 */
#include "app/screens/home/models/notifications_view_model.h"

#include "app/screens/shared/models/display_format.h"

namespace orv {

QString notificationIcon(const QString& kind, bool failed)
{
    // Tested before the kind, so a failed "refine" gives the warning glyph and not the wand.
    if (failed)
        return u"warning"_qs;
    if (kind == u"refine")
        return u"magic-wand"_qs;
    if (kind == u"upload" || kind == u"processing")
        return u"upload-simple"_qs;
    if (kind == u"summary" || kind == u"template")
        return u"sparkle"_qs;
    if (kind == u"share")
        return u"share-network"_qs;
    if (kind == u"sync")
        return u"arrows-clockwise"_qs;
    if (kind == u"org")
        return u"buildings"_qs;
    return u"bell"_qs;
}

NotificationsViewModel::NotificationsViewModel(NotificationSource* source,
                                               std::function<QDateTime()> now, QObject* parent)
    : QAbstractListModel(parent), m_source(source), m_now(std::move(now))
{
    // Calling an empty std::function throws, so the system clock stands in when no clock is given.
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
    connect(source, &NotificationSource::latestChanged, this, &NotificationsViewModel::setItems);
}

void NotificationsViewModel::setItems(const QVector<NotificationItem>& items)
{
    // The whole list is swapped under a reset, so row numbers taken earlier may now mean other
    // items. The summary signal comes after the swap because its properties are computed from
    // m_items.
    beginResetModel();
    m_items = items;
    endResetModel();
    Q_EMIT summaryChanged();
}

int NotificationsViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant NotificationsViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const NotificationItem& n = m_items[index.row()];
    switch (role) {
    case IdRole: return n.id;
    case KeyRole: return u"notif-"_qs + n.id;
    case TitleRole: return n.title;
    case BodyRole: return n.body;
    case IconRole: return notificationIcon(n.kind, n.failed);
    case FailedRole: return n.failed;
    case UnreadRole: return !n.readAt.has_value();
    // m_source turns null when the source is destroyed; the rows stay readable, but none can be
    // retried.
    case RetryRole: return m_source && m_source->canRetry(n);
    case TimeRole:
        return formatDateTimeLabel(QDateTime::fromMSecsSinceEpoch(n.createdAt), m_now());
    default: return {};
    }
}

QHash<int, QByteArray> NotificationsViewModel::roleNames() const
{
    return {{IdRole, "notificationId"}, {KeyRole, "key"},      {TitleRole, "title"},
            {BodyRole, "body"},         {IconRole, "icon"},    {FailedRole, "failed"},
            {UnreadRole, "unread"},     {TimeRole, "timeLabel"}, {RetryRole, "retryable"}};
}

int NotificationsViewModel::unreadInList() const
{
    int n = 0;
    for (const auto& item : m_items)
        n += item.readAt ? 0 : 1;
    return n;
}

QString NotificationsViewModel::subtitle() const
{
    const int n = unreadInList();
    return n > 0 ? u"읽지 않은 알림 "_qs + QString::number(n) + u"개"_qs : u"새 알림이 없습니다"_qs;
}

void NotificationsViewModel::activate(int row)
{
    if (row < 0 || row >= m_items.size() || !m_source)
        return;
    // A copy, because markRead may bring a new list through setItems, and a reference into m_items
    // would then dangle before the signal below uses it.
    const NotificationItem item = m_items[row];
    m_source->markRead(item.id);
    if (item.meetingId)
        Q_EMIT openRequested(*item.meetingId, item.kind);
}

void NotificationsViewModel::retry(int row)
{
    if (row < 0 || row >= m_items.size() || !m_source || !m_source->canRetry(m_items[row]))
        return;
    const NotificationItem item = m_items[row];
    if (!item.readAt)
        m_source->markRead(item.id);
    m_source->retry(item);
}

void NotificationsViewModel::markAllRead()
{
    if (m_source && readAllEnabled())
        m_source->markAllRead();
}

void NotificationsViewModel::clearAll()
{
    if (m_source && clearEnabled())
        m_source->clear();
}

UnreadBadgeModel::UnreadBadgeModel(NotificationSource* source, QObject* parent) : QObject(parent)
{
    // Until the first count arrives m_count is empty, which hides the badge just as 0 does.
    connect(source, &NotificationSource::unreadCountChanged, this, [this](int count) {
        m_count = count;
        Q_EMIT changed();
    });
}

}  // namespace orv
