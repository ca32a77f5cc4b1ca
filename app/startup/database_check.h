#pragma once

#include "app/core/app_exception.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

class SqlDatabase;

// Why the app's database cannot be used, as the user is told.
struct DatabaseProblem {
    // "cannotOpen", "damaged", "newer", "unknownVersion" or "readOnly".
    QString kind;
    QString title;
    QString message;
    // The database file.
    QString path;
    // SQLite's own words, for the log.
    QString detail;
    bool operator==(const DatabaseProblem&) const = default;
};

// The problem an opening failure stands for. Failures of other kinds (a
// closed database, a broken statement) are "cannotOpen" with their text.
DatabaseProblem describeDatabaseFailure(std::exception_ptr failure, const QString& path);

// Opens the database once before any service uses it, so a file that cannot
// serve the app is refused up front with a reason the user can act on; the
// file itself is never touched. Main thread only.
class DatabaseCheck : public QObject {
    Q_OBJECT
public:
    using LogFn = std::function<void(const QString&)>;
    DatabaseCheck(std::shared_ptr<SqlDatabase> database, QString path, LogFn log = {}, QObject* parent = nullptr);

    const std::optional<DatabaseProblem>& problem() const { return problem_; }
    bool isChecking() const { return checking_; }
    bool isOpen() const { return open_; }
    const QString& path() const { return path_; }

    // Opens the database; true when it serves. A check already under way is
    // joined, an open database is not checked again.
    QCoro::Task<bool> check();
    // Completes once a check has found the database open.
    QCoro::Task<void> untilOpen();

Q_SIGNALS:
    void changed();
    void opened();

private:
    QCoro::Task<void> runCheck();

    std::shared_ptr<SqlDatabase> database_;
    QString path_;
    LogFn log_;
    std::optional<DatabaseProblem> problem_;
    bool checking_ = false;
    bool open_ = false;
};

}  // namespace orv
