#pragma once

#include "app/database/sql_session.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>

namespace orv {

// What the application gives the layer for opening a file: the schema version
// and the hooks of creation, upgrade and opening.
struct SqlOpenHooks {
    int schemaVersion = 1;
    // Runs inside BEGIN IMMEDIATE ... COMMIT together with the user_version write.
    std::function<void(SqlSession&)> create;
    // Runs with no transaction open; it brings the file from `from` to `to` and
    // writes user_version itself, step by step.
    std::function<void(SqlSession&, int from, int to)> upgrade;
    // Runs outside any transaction on every opening (pragmas).
    std::function<void(SqlSession&)> beforeOpen;
};

class SqlDatabase;

// Common part of change streams: the tables read and the re-run bookkeeping.
// Lives and emits on the thread that made the database.
class SqlWatchBase : public std::enable_shared_from_this<SqlWatchBase> {
public:
    virtual ~SqlWatchBase() = default;
    const QSet<QString>& tables() const { return tables_; }
    // Stops re-runs and emissions for good.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }
    // Number of values emitted so far.
    int emissions() const { return emissions_; }

protected:
    SqlWatchBase(SqlDatabase* db, QSet<QString> tables) : db_(db), tables_(std::move(tables)) {}
    friend class SqlDatabase;
    // A committed write touched one of the tables: re-run, at most one at a
    // time; writes during a run cause one more run after it.
    void invalidate();
    virtual void rerun() = 0;
    void finished();

    SqlDatabase* db_;
    QSet<QString> tables_;
    bool running_ = false;
    bool dirty_ = false;
    bool cancelled_ = false;
    int emissions_ = 0;
};

// A query that re-runs and emits its result after every committed write that
// touched one of its tables (rows written by triggers and cascades included),
// never after a rolled-back one. Listeners are called on the database's thread.
template <typename R>
class SqlWatch : public SqlWatchBase {
public:
    using Query = std::function<R(SqlSession&)>;
    SqlWatch(SqlDatabase* db, QSet<QString> tables, Query q) : SqlWatchBase(db, std::move(tables)), query_(std::move(q)) {}

    // Called with every emitted value (and at once with the latest, if any).
    void listen(std::function<void(const R&)> onValue, std::function<void(const AppException&)> onError = {})
    {
        onValue_ = std::move(onValue);
        onError_ = std::move(onError);
        if (latest_ && onValue_)
            onValue_(*latest_);
    }
    const std::optional<R>& latest() const { return latest_; }
    // The text of the last failed run, empty when the last run succeeded.
    const QString& lastError() const { return lastError_; }

    // Completes with the next value emitted after this call.
    QCoro::Task<R> next()
    {
        struct Awaiter {
            SqlWatch* w;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) { w->waiters_.push_back(h); }
            void await_resume() const noexcept {}
        };
        auto keep = std::static_pointer_cast<SqlWatch>(shared_from_this());
        Awaiter awaiter{this};
        co_await awaiter;
        if (!lastError_.isEmpty())
            throw DatabaseError(lastError_);
        co_return *latest_;
    }

protected:
    void rerun() override;

private:
    void deliver(std::optional<R> value, std::exception_ptr error)
    {
        if (!cancelled_) {
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const AppException& e) {
                    lastError_ = e.toString();
                    if (onError_)
                        onError_(e);
                } catch (const std::exception& e) {
                    lastError_ = QString::fromUtf8(e.what());
                }
            } else {
                lastError_.clear();
                latest_ = std::move(value);
                ++emissions_;
                if (onValue_)
                    onValue_(*latest_);
            }
            auto waiters = std::move(waiters_);
            waiters_.clear();
            for (auto h : waiters)
                h.resume();
        }
        finished();
    }

    Query query_;
    std::function<void(const R&)> onValue_;
    std::function<void(const AppException&)> onError_;
    std::optional<R> latest_;
    QString lastError_;
    std::vector<std::coroutine_handle<>> waiters_;
};

// The one connection to a database file. It lives on its own thread; callers
// on the thread that made the database get tasks. Every job runs alone on the
// connection, so a transaction is an exclusive session: no other caller's
// statement runs inside it. The file is opened, and created or upgraded, by
// the first job.
class SqlDatabase {
public:
    SqlDatabase(QString path, SqlOpenHooks hooks);
    virtual ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    const QString& path() const { return path_; }

    // Runs fn(SqlSession&) on the connection thread and hands back its result.
    // Writes outside a transaction commit one by one.
    template <typename F>
    QCoro::Task<std::invoke_result_t<F&, SqlSession&>> run(F fn);
    // As run, inside BEGIN IMMEDIATE ... COMMIT; a failure rolls back and is rethrown.
    template <typename F>
    QCoro::Task<std::invoke_result_t<F&, SqlSession&>> transaction(F fn);

    QCoro::Task<int> execute(QString sql, SqlArgs args = {});
    QCoro::Task<SqlRows> query(QString sql, SqlArgs args = {});
    template <typename Table>
    QCoro::Task<std::vector<typename Table::Row>> select(Table table, SqlSelect q = {});
    template <typename Table>
    QCoro::Task<std::optional<typename Table::Row>> selectOne(Table table, SqlSelect q = {});
    template <typename Table>
    QCoro::Task<qint64> insert(Table table, typename Table::Companion row, InsertMode mode = InsertMode::Plain);
    template <typename Table>
    QCoro::Task<qint64> upsert(Table table, typename Table::Companion row, SqlUpsert conflict = {});
    template <typename Table>
    QCoro::Task<void> insertAll(Table table, std::vector<typename Table::Companion> rows,
                                InsertMode mode = InsertMode::Plain);
    template <typename Table>
    QCoro::Task<int> update(Table table, typename Table::Companion values, QString where = {}, SqlArgs args = {});
    template <typename Table>
    QCoro::Task<int> deleteWhere(Table table, QString where = {}, SqlArgs args = {});

    // A change stream over the given tables (SQL names). The first run starts at once.
    template <typename R>
    std::shared_ptr<SqlWatch<R>> watch(QStringList tables, std::function<R(SqlSession&)> query);
    template <typename Table>
    std::shared_ptr<SqlWatch<std::vector<typename Table::Row>>> watchSelect(Table table, SqlSelect q = {});

    // Ends the connection and its thread after the queued jobs; later jobs fail.
    void close();
    bool isClosed() const;

    // Queues one job. work runs on the connection thread (after opening);
    // done runs on the database's thread with the failure, if any.
    void post(std::function<void(SqlSession&)> work, std::function<void(std::exception_ptr)> done);
    // Registers a stream and starts its first run.
    void addWatch(const std::shared_ptr<SqlWatchBase>& w);

private:
    void deliverCommits(const std::vector<QSet<QString>>& batches);
    struct Impl;
    QString path_;
    std::unique_ptr<Impl> d;
};

namespace detail {

struct JobAwaiter {
    SqlDatabase* db;
    std::function<void(SqlSession&)> work;
    std::exception_ptr error;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        db->post(std::move(work), [this, h](std::exception_ptr e) {
            error = e;
            h.resume();
        });
    }
    void await_resume()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

}  // namespace detail

// Temporaries inside a co_await expression are avoided on purpose: GCC 12
// mishandles their lifetime, so every awaited object is a named local.
template <typename F>
QCoro::Task<std::invoke_result_t<F&, SqlSession&>> SqlDatabase::run(F fn)
{
    using R = std::invoke_result_t<F&, SqlSession&>;
    if constexpr (std::is_void_v<R>) {
        detail::JobAwaiter awaiter{this, [fn = std::move(fn)](SqlSession& s) mutable { fn(s); }, {}};
        co_await awaiter;
    } else {
        std::optional<R> out;
        detail::JobAwaiter awaiter{this, [&out, fn = std::move(fn)](SqlSession& s) mutable { out.emplace(fn(s)); }, {}};
        co_await awaiter;
        co_return std::move(*out);
    }
}

template <typename F>
QCoro::Task<std::invoke_result_t<F&, SqlSession&>> SqlDatabase::transaction(F fn)
{
    auto job = [fn = std::move(fn)](SqlSession& s) mutable { return s.transaction(fn); };
    auto task = run(std::move(job));
    co_return co_await std::move(task);
}

template <typename Table>
QCoro::Task<std::vector<typename Table::Row>> SqlDatabase::select(Table table, SqlSelect q)
{
    auto task = run([table, q](SqlSession& s) { return s.select(table, q); });
    co_return co_await std::move(task);
}

template <typename Table>
QCoro::Task<std::optional<typename Table::Row>> SqlDatabase::selectOne(Table table, SqlSelect q)
{
    auto task = run([table, q](SqlSession& s) { return s.selectOne(table, q); });
    co_return co_await std::move(task);
}

template <typename Table>
QCoro::Task<qint64> SqlDatabase::insert(Table table, typename Table::Companion row, InsertMode mode)
{
    auto task = run([table, row = std::move(row), mode](SqlSession& s) { return s.insert(table, row, mode); });
    co_return co_await std::move(task);
}

template <typename Table>
QCoro::Task<qint64> SqlDatabase::upsert(Table table, typename Table::Companion row, SqlUpsert conflict)
{
    auto task = run([table, row = std::move(row), conflict](SqlSession& s) { return s.upsert(table, row, conflict); });
    co_return co_await std::move(task);
}

template <typename Table>
QCoro::Task<void> SqlDatabase::insertAll(Table table, std::vector<typename Table::Companion> rows, InsertMode mode)
{
    auto task = run([table, rows = std::move(rows), mode](SqlSession& s) { s.insertAll(table, rows, mode); });
    co_await std::move(task);
}

template <typename Table>
QCoro::Task<int> SqlDatabase::update(Table table, typename Table::Companion values, QString where, SqlArgs args)
{
    auto task = run([table, values = std::move(values), where = std::move(where), args = std::move(args)](SqlSession& s) {
        return s.update(table, values, where, args);
    });
    co_return co_await std::move(task);
}

template <typename Table>
QCoro::Task<int> SqlDatabase::deleteWhere(Table table, QString where, SqlArgs args)
{
    auto task = run([table, where = std::move(where), args = std::move(args)](SqlSession& s) {
        return s.deleteWhere(table, where, args);
    });
    co_return co_await std::move(task);
}

template <typename R>
void SqlWatch<R>::rerun()
{
    auto self = std::static_pointer_cast<SqlWatch>(shared_from_this());
    auto out = std::make_shared<std::optional<R>>();
    db_->post([q = query_, out](SqlSession& s) { out->emplace(q(s)); },
              [self, out](std::exception_ptr e) { self->deliver(std::move(*out), e); });
}

template <typename R>
std::shared_ptr<SqlWatch<R>> SqlDatabase::watch(QStringList tables, std::function<R(SqlSession&)> query)
{
    auto w = std::make_shared<SqlWatch<R>>(this, QSet<QString>(tables.begin(), tables.end()), std::move(query));
    addWatch(w);
    return w;
}

template <typename Table>
std::shared_ptr<SqlWatch<std::vector<typename Table::Row>>> SqlDatabase::watchSelect(Table table, SqlSelect q)
{
    return watch<std::vector<typename Table::Row>>(QStringList{table.sqlTableName()},
                                                   [table, q](SqlSession& s) { return s.select(table, q); });
}

}  // namespace orv
