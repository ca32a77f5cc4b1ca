#include "app/database/sql_database.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <typeinfo>
#include <unordered_set>

namespace orv {

namespace {

// Tables written since the last commit, and the sets of committed ones still
// to be announced. Only the connection thread touches it.
struct ChangeTracker {
    std::unordered_set<std::string> pending;
    std::vector<QSet<QString>> committed;
};

void onUpdate(void* p, int, const char*, const char* table, sqlite3_int64)
{
    if (std::strncmp(table, "sqlite_", 7) == 0)
        return;
    static_cast<ChangeTracker*>(p)->pending.emplace(table);
}

int onCommit(void* p)
{
    auto* t = static_cast<ChangeTracker*>(p);
    if (!t->pending.empty()) {
        QSet<QString> set;
        for (const auto& n : t->pending)
            set.insert(QString::fromStdString(n));
        t->committed.push_back(std::move(set));
        t->pending.clear();
    }
    return 0;
}

void onRollback(void* p) { static_cast<ChangeTracker*>(p)->pending.clear(); }

// A DELETE without WHERE would otherwise empty the table in one go and skip
// the update hook; row-by-row deletion keeps every change visible.
int authorize(void*, int action, const char*, const char*, const char*, const char*)
{
    return action == SQLITE_DELETE ? SQLITE_IGNORE : SQLITE_OK;
}

}  // namespace

struct SqlDatabase::Impl {
    struct Job {
        std::function<void(SqlSession&)> work;
        std::function<void(std::exception_ptr)> done;
    };

    SqlOpenHooks hooks;
    QString path;
    SqlDatabase* owner = nullptr;
    std::unique_ptr<QObject> context;  // lives on the database's thread

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::atomic<int> queued{0};  // jobs waiting, read without the lock
    bool stopping = false;
    bool closed = false;  // guarded by mutex
    std::thread thread;

    // Connection thread only.
    sqlite3* db = nullptr;
    std::unique_ptr<SqlSession> session;
    ChangeTracker tracker;

    // Database thread only.
    std::vector<std::weak_ptr<SqlWatchBase>> watches;

    void loop();
    void open();
    void rollBackOpening();
    void throwIfDamaged();
    static bool truncatedFile(const QString& path);
    [[noreturn]] static void rethrowOpeningFailure(const DatabaseError& e);
    void closeConnection();
    void deliver(std::function<void()> fn)
    {
        QMetaObject::invokeMethod(context.get(), std::move(fn), Qt::QueuedConnection);
    }
};

SqlDatabase::SqlDatabase(QString path, SqlOpenHooks hooks) : path_(std::move(path)), d(std::make_unique<Impl>())
{
    d->hooks = std::move(hooks);
    d->path = path_;
    d->owner = this;
    d->context = std::make_unique<QObject>();
    d->thread = std::thread([this] { d->loop(); });
}

SqlDatabase::~SqlDatabase()
{
    close();
    if (d->thread.joinable())
        d->thread.join();
}

void SqlDatabase::close()
{
    {
        std::lock_guard lock(d->mutex);
        if (d->stopping)
            return;
        d->stopping = true;
    }
    d->wake.notify_all();
    if (d->thread.joinable())
        d->thread.join();
}

bool SqlDatabase::isClosed() const
{
    std::lock_guard lock(d->mutex);
    return d->stopping;
}

void SqlDatabase::post(std::function<void(SqlSession&)> work, std::function<void(std::exception_ptr)> done)
{
    {
        std::lock_guard lock(d->mutex);
        if (!d->stopping) {
            d->queue.push_back({std::move(work), std::move(done)});
            d->queued.store(int(d->queue.size()), std::memory_order_release);
            d->wake.notify_one();
            return;
        }
    }
    auto err = std::make_exception_ptr(DatabaseClosedError(QStringLiteral("the database is closed")));
    d->deliver([done = std::move(done), err] { done(err); });
}

void SqlDatabase::addWatch(const std::shared_ptr<SqlWatchBase>& w)
{
    d->watches.push_back(w);
    w->invalidate();
}

void SqlDatabase::deliverCommits(const std::vector<QSet<QString>>& batches)
{
    auto& ws = d->watches;
    ws.erase(std::remove_if(ws.begin(), ws.end(),
                            [](const std::weak_ptr<SqlWatchBase>& w) {
                                auto p = w.lock();
                                return !p || p->cancelled();
                            }),
             ws.end());
    const auto current = ws;  // a listener may add watches while we go
    for (const auto& weak : current) {
        auto w = weak.lock();
        if (!w)
            continue;
        for (const auto& batch : batches) {
            if (w->tables().intersects(batch)) {
                w->invalidate();
                break;
            }
        }
    }
}

void SqlDatabase::Impl::loop()
{
    for (;;) {
        Job job;
        // A caller that awaits one statement after another posts the next
        // one right after the last result arrives; a short spin picks it up
        // without a sleep and wake-up of this thread.
        for (int spin = 0; spin < 2000 && !queued.load(std::memory_order_acquire); ++spin)
            std::this_thread::yield();
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            queued.store(int(queue.size()) - 1, std::memory_order_release);
            if (queue.empty())
                break;  // stopping and drained
            job = std::move(queue.front());
            queue.pop_front();
        }
        std::exception_ptr error;
        try {
            open();
            job.work(*session);
        } catch (...) {
            error = std::current_exception();
        }
        // No transaction outlives its job: that is what keeps a transaction
        // an exclusive session.
        if (session && session->inTransaction())
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        // One delivery per job: first the committed tables, so streams are
        // invalidated before the caller resumes, then the caller.
        std::vector<QSet<QString>> batches = std::move(tracker.committed);
        tracker.committed.clear();
        SqlDatabase* self = owner;
        deliver([self, batches = std::move(batches), done = std::move(job.done), error] {
            if (!batches.empty())
                self->deliverCommits(batches);
            done(error);
        });
    }
    closeConnection();
}

bool SqlDatabase::Impl::truncatedFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray h = f.read(100);
    if (h.size() < 100 || !h.startsWith(QByteArrayLiteral("SQLite format 3")))
        return false;
    auto be32 = [&h](int at) { return qFromBigEndian<quint32>(h.constData() + at); };
    const quint32 rawPageSize = qFromBigEndian<quint16>(h.constData() + 16);
    const qint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    // The page count is kept only while the change counter matches the
    // "version valid for" number.
    if (pageSize < 512 || be32(24) != be32(92))
        return false;
    return qint64(be32(28)) * pageSize > f.size();
}

void SqlDatabase::Impl::closeConnection()
{
    session.reset();
    if (db) {
        sqlite3_close_v2(db);
        db = nullptr;
    }
}

void SqlDatabase::Impl::open()
{
    if (db)
        return;
    // The last connection to close removes the write-ahead log; one left
    // behind means the app did not end cleanly, and only then can a page be
    // torn. Checking every page of a large file at each start would cost
    // more the more the user keeps.
    const QFileInfo wal(path + QStringLiteral("-wal"));
    const bool uncleanExit = wal.exists() && wal.size() > 0;
    bool checked = false;
    // A file cut short is seen in its header at no cost: the page count it
    // records reaches past its end.
    if (!uncleanExit && truncatedFile(path))
        throw DatabaseDamagedError(QStringLiteral("%1 is damaged: shorter than its header says").arg(path), SQLITE_CORRUPT);
    const QByteArray file = path.toUtf8();
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr)
        != SQLITE_OK) {
        QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
        closeConnection();
        throw DatabaseOpenError(QStringLiteral("cannot open %1: %2").arg(path, msg), code);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_update_hook(db, onUpdate, &tracker);
    sqlite3_commit_hook(db, onCommit, &tracker);
    sqlite3_rollback_hook(db, onRollback, &tracker);
    sqlite3_set_authorizer(db, authorize, nullptr);
    session = std::make_unique<SqlSession>(db);
    try {
        // SQLite falls back to reading when the file cannot be written; every
        // later save would then fail one by one, so the opening fails instead.
        if (sqlite3_db_readonly(db, "main") == 1)
            throw DatabaseReadOnlyError(QStringLiteral("%1 is read-only").arg(path), SQLITE_READONLY);
        const int version = session->userVersion();
        const int target = hooks.schemaVersion;
        if (version < 0) {
            // No app writes a negative version: migrating it would rewrite an unknown file.
            throw DatabaseUnknownVersionError(
                QStringLiteral("%1 records the unknown schema version %2").arg(path).arg(version));
        }
        // Damaged pages surface only where they are read; after an unclean
        // exit look at every page before anything is written, so a damaged
        // file stays as it was.
        if (uncleanExit) {
            checked = true;
            throwIfDamaged();
        }
        // One writer, crash-safe commits; changing the journal needs no
        // transaction open. A file written by a newer app opens as it is:
        // never migrated, its journal kept, never stamped with our version.
        if (version <= target)
            session->query(QStringLiteral("PRAGMA journal_mode = WAL;"));
        if (version > target) {
        } else if (version == 0) {
            session->transaction([&](SqlSession& s) {
                if (hooks.create)
                    hooks.create(s);
                s.setUserVersion(target);
            });
        } else if (version < target) {
            if (hooks.upgrade)
                hooks.upgrade(*session, version, target);
            if (session->userVersion() != target)
                session->transaction([&](SqlSession& s) { s.setUserVersion(target); });
        }
        if (hooks.beforeOpen)
            hooks.beforeOpen(*session);
    } catch (const DatabaseError& e) {
        // An opening that failed may have met a damaged page: say so when
        // the file is damaged rather than what the failing statement saw.
        std::exception_ptr damage;
        if (!checked && db && typeid(e) == typeid(DatabaseError)) {
            try {
                throwIfDamaged();
            } catch (const DatabaseDamagedError&) {
                damage = std::current_exception();
            } catch (...) {
            }
        }
        rollBackOpening();
        if (damage)
            std::rethrow_exception(damage);
        rethrowOpeningFailure(e);
    } catch (...) {
        rollBackOpening();
        throw;
    }
    // Schema writes are nobody's change.
    tracker.committed.clear();
}

void SqlDatabase::Impl::throwIfDamaged()
{
    if (session->inTransaction())
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (auto check = session->queryOne(QStringLiteral("PRAGMA quick_check(1);"));
        check && check->at(0).toText() != QLatin1String("ok")) {
        throw DatabaseDamagedError(QStringLiteral("%1 is damaged: %2").arg(path, check->at(0).toText()), SQLITE_CORRUPT);
    }
}

void SqlDatabase::Impl::rollBackOpening()
{
    if (session->inTransaction())
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    tracker.pending.clear();
    tracker.committed.clear();
    closeConnection();
}

void SqlDatabase::Impl::rethrowOpeningFailure(const DatabaseError& e)
{
    // SQLite's codes say what kind of trouble the file is in; the kinds that
    // are already named pass as they are.
    if (typeid(e) == typeid(DatabaseError)) {
        switch (e.code() & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            throw DatabaseDamagedError(e.message(), e.code());
        case SQLITE_READONLY:
            throw DatabaseReadOnlyError(e.message(), e.code());
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_IOERR:
        case SQLITE_NOTFOUND:
            throw DatabaseOpenError(e.message(), e.code());
        default:
            break;
        }
    }
    throw;
}

void SqlWatchBase::invalidate()
{
    if (cancelled_)
        return;
    if (running_) {
        dirty_ = true;
        return;
    }
    running_ = true;
    rerun();
}

void SqlWatchBase::finished()
{
    running_ = false;
    if (dirty_ && !cancelled_) {
        dirty_ = false;
        invalidate();
    }
}

}  // namespace orv

namespace orv {

QCoro::Task<int> SqlDatabase::execute(QString sql, SqlArgs args)
{
    auto task = run([sql = std::move(sql), args = std::move(args)](SqlSession& s) { return s.execute(sql, args); });
    co_return co_await std::move(task);
}

QCoro::Task<SqlRows> SqlDatabase::query(QString sql, SqlArgs args)
{
    auto task = run([sql = std::move(sql), args = std::move(args)](SqlSession& s) { return s.query(sql, args); });
    co_return co_await std::move(task);
}

}  // namespace orv
