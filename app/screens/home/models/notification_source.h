#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>

namespace orv {

// One in-app notification as the panel shows it.
struct NotificationItem {
    QString id;
    QString kind;
    QString title;
    QString body;
    std::optional<QString> meetingId;
    bool failed = false;
    int64_t createdAt = 0;
    std::optional<int64_t> readAt;
    bool operator==(const NotificationItem&) const = default;
};

// What the notifications panel and the unread badge read of the notification
// store. `latestChanged` carries a new list (latest 200, newest first) after
// every change; `unreadCountChanged` the count over the whole table.
class NotificationSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void markRead(const QString& id) = 0;
    virtual void markAllRead() = 0;
    virtual void clear() = 0;
    // A failed job whose notification can start it again (a model download).
    virtual bool canRetry(const NotificationItem& item) const
    {
        (void)item;
        return false;
    }
    virtual void retry(const NotificationItem& item) { (void)item; }

Q_SIGNALS:
    void latestChanged(const QVector<orv::NotificationItem>& latest);
    void unreadCountChanged(int count);
};

}  // namespace orv
