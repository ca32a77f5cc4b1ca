#pragma once

#include "app/screens/home/models/notification_source.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <functional>
#include <QtQml/qqmlregistration.h>

namespace orv {

// Icon name of a notification by its kind; failed ones always warn.
QString notificationIcon(const QString& kind, bool failed);

// The notifications panel: the latest notifications, newest first.
class NotificationsViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the notifications view model.")
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY summaryChanged)
    Q_PROPERTY(int unreadInList READ unreadInList NOTIFY summaryChanged)
    Q_PROPERTY(bool readAllEnabled READ readAllEnabled NOTIFY summaryChanged)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY summaryChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY summaryChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, BodyRole, IconRole, FailedRole, UnreadRole, TimeRole, KeyRole, RetryRole };

    // `now` gives the reference time of the time labels.
    explicit NotificationsViewModel(NotificationSource* source,
                                    std::function<QDateTime()> now = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString subtitle() const;
    int unreadInList() const;
    bool readAllEnabled() const { return unreadInList() > 0; }
    bool clearEnabled() const { return !m_items.isEmpty(); }
    bool empty() const { return m_items.isEmpty(); }

    Q_INVOKABLE void activate(int row);
    // The row's "다시 시도": marks it read and starts the job again.
    Q_INVOKABLE void retry(int row);
    Q_INVOKABLE void markAllRead();
    Q_INVOKABLE void clearAll();

Q_SIGNALS:
    void summaryChanged();
    // A notification about a note was tapped.
    void openRequested(const QString& meetingId, const QString& kind);

private:
    void setItems(const QVector<NotificationItem>& items);

    QPointer<NotificationSource> m_source;
    std::function<QDateTime()> m_now;
    QVector<NotificationItem> m_items;
};

// The sidebar's 알림 entry: the unread count over the whole store.
class UnreadBadgeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the badge.")
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
public:
    explicit UnreadBadgeModel(NotificationSource* source, QObject* parent = nullptr);
    bool visible() const { return m_count.value_or(0) != 0; }
    QString text() const { return visible() ? QString::number(*m_count) : QString(); }

Q_SIGNALS:
    void changed();

private:
    std::optional<int> m_count;
};

}  // namespace orv
