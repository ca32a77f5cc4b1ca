#pragma once

#include "app/database/app_database.h"
#include "tests/support/wait_until.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace orv::test {

// Runs the task to its end on a local event loop and hands back its result
// or rethrows its failure (QCoro's own waitFor never returns from a failure).
template <typename T>
T wait(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace(true);
            } else {
                auto value = co_await std::move(task);
                result.emplace(std::move(value));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// A database file in its own temporary folder.
struct TempDb {
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("app.db"));
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(file);

    AppDatabase& operator*() { return *db; }
    AppDatabase* operator->() { return db.get(); }
    void reopen()
    {
        db.reset();
        db = std::make_unique<AppDatabase>(file);
    }
    SqlRows query(const QString& sql, SqlArgs args = {}) { return wait(db->query(sql, std::move(args))); }
    int exec(const QString& sql, SqlArgs args = {}) { return wait(db->execute(sql, std::move(args))); }
    qint64 scalar(const QString& sql, SqlArgs args = {})
    {
        auto rows = query(sql, std::move(args));
        return rows.empty() ? -1 : rows.front().at(0).toInteger();
    }
};

// A meeting row with only the required columns.
inline MeetingsCompanion meeting(const QString& id, qint64 startedAt = 1000)
{
    return MeetingsCompanion::insert(id, QStringLiteral("회의 ") + id, startedAt, QStringLiteral("mic,system"));
}

}  // namespace orv::test
