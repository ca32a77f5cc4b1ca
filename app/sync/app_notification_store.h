#pragma once

#include "app/database/app_database.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

// The in-app notifications that background jobs post when they finish.
class AppNotificationStore {
public:
    static constexpr int kLatestLimit = 200;

    explicit AppNotificationStore(AppDatabase& db);

    // Returns the new notification's id.
    QCoro::Task<QString> add(QString kind, QString title, QString body, std::optional<QString> meetingId = std::nullopt,
                             bool failed = false);
    // A notification keeps the time it was first read.
    QCoro::Task<void> markRead(QString id);
    QCoro::Task<void> markAllRead();
    QCoro::Task<void> clear();
    // The newest 200 by creation time, newest first.
    std::shared_ptr<SqlWatch<std::vector<AppNotificationRow>>> watchLatest();
    std::shared_ptr<SqlWatch<qint64>> watchUnreadCount();

private:
    AppDatabase& db_;
};

}  // namespace orv
