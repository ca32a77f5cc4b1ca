/*
 * Forces the database file open with a trivial query and keeps the outcome as flags and a problem
 * text for the user. A check() that finds no run under way starts runCheck(), while one that finds
 * a run waits on its signals. A failure leaves the object ready for another check; success is
 * final.
 */
#include "app/startup/database_check.h"

#include "app/core/error_text.h"
#include "app/database/sql_database.h"

#include <QCoro/QCoroSignal>

namespace orv {

namespace {

const QString kUntouched = QStringLiteral("파일은 변경하지 않았습니다.");

DatabaseProblem problemOf(const QString& kind, const QString& path, const QString& detail)
{
    DatabaseProblem p{kind, {}, {}, path, detail};
    if (kind == QLatin1String("damaged")) {
        p.title = QStringLiteral("데이터베이스 파일이 손상되었습니다");
        p.message = QStringLiteral("앱 데이터 파일이 손상되어 읽을 수 없습니다. %1 "
                                   "백업에서 되살리거나 파일을 다른 곳으로 옮긴 뒤 다시 시도해 주세요.")
                        .arg(kUntouched);
    } else if (kind == QLatin1String("newer")) {
        p.title = QStringLiteral("더 새로운 버전의 앱에서 만든 데이터베이스입니다");
        p.message = QStringLiteral("이 파일은 더 새로운 버전의 앱에서 만들어져 이 앱으로는 열 수 없습니다. "
                                   "앱을 업데이트한 뒤 다시 열어 주세요. %1")
                        .arg(kUntouched);
    } else if (kind == QLatin1String("unknownVersion")) {
        p.title = QStringLiteral("알 수 없는 버전의 데이터베이스입니다");
        p.message = QStringLiteral("이 파일에 적힌 스키마 버전은 어떤 버전의 앱도 쓰지 않는 값이라 열지 않았습니다. %1")
                        .arg(kUntouched);
    } else if (kind == QLatin1String("readOnly")) {
        p.title = QStringLiteral("데이터베이스 파일에 쓸 수 없습니다");
        p.message = QStringLiteral("앱 데이터 파일이 읽기 전용이라 노트와 설정을 저장할 수 없습니다. "
                                   "파일과 폴더의 쓰기 권한을 확인한 뒤 다시 시도해 주세요. %1")
                        .arg(kUntouched);
    } else {
        // Takes "cannotOpen" and any kind not matched above, so title and message are always
        // filled in.
        p.title = QStringLiteral("데이터베이스 파일을 열 수 없습니다");
        p.message = QStringLiteral("앱 데이터 파일을 열지 못했습니다. 그 자리에 폴더가 있거나 파일에 접근할 "
                                   "권한이 없을 수 있습니다. %1")
                        .arg(kUntouched);
    }
    return p;
}

}  // namespace

// Rethrows the failure to sort it by exception type; a type not listed keeps "cannotOpen". The
// pointer must not be null, as std::rethrow_exception requires one that holds an exception.
DatabaseProblem describeDatabaseFailure(std::exception_ptr failure, const QString& path)
{
    QString kind = QStringLiteral("cannotOpen");
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseDamagedError&) {
        kind = QStringLiteral("damaged");
    } catch (const DatabaseTooNewError&) {
        kind = QStringLiteral("newer");
    } catch (const DatabaseUnknownVersionError&) {
        kind = QStringLiteral("unknownVersion");
    } catch (const DatabaseReadOnlyError&) {
        kind = QStringLiteral("readOnly");
    } catch (...) {
    }
    return problemOf(kind, path, errorTextOf(failure));
}

DatabaseCheck::DatabaseCheck(std::shared_ptr<SqlDatabase> database, QString path, LogFn log, QObject* parent)
    : QObject(parent), database_(std::move(database)), path_(std::move(path)), log_(std::move(log))
{
}

QCoro::Task<bool> DatabaseCheck::check()
{
    if (open_)
        co_return true;
    if (checking_) {
        // The signal is emitted at the start of a run as well as at its end, so the flag is tested
        // again after each wake.
        while (checking_) {
            auto changed = qCoro(this, &DatabaseCheck::changed);
            co_await changed;
        }
        co_return open_;
    }
    auto run = runCheck();
    co_await run;
    co_return open_;
}

QCoro::Task<void> DatabaseCheck::runCheck()
{
    // Set before the first co_await, so a second check() joins this run instead of starting
    // another. problem_ keeps the previous failure until this run has its result.
    checking_ = true;
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
        // The first statement opens the file: creation, upgrade and every
        // refusal happen here.
        auto probe = database_->query(QStringLiteral("SELECT 1"));
        co_await probe;
    } catch (...) {
        failure = std::current_exception();
    }
    // The flags and problem_ are settled before the signals go out, since woken waiters read them.
    checking_ = false;
    if (failure) {
        problem_ = describeDatabaseFailure(failure, path_);
        if (log_)
            log_(QStringLiteral("[main] database check failed: ") + problem_->detail);
    } else {
        problem_.reset();
        open_ = true;
    }
    Q_EMIT changed();
    if (open_)
        Q_EMIT opened();
}

QCoro::Task<void> DatabaseCheck::untilOpen()
{
    // A failed check does not end this wait; it goes on until a later one succeeds. An already
    // open database returns at once.
    while (!open_) {
        auto opened = qCoro(this, &DatabaseCheck::opened);
        co_await opened;
    }
}

}  // namespace orv
