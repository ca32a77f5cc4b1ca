// Inserting transcript segments through the typed layer against raw prepared
// sqlite3_step calls on an identical file, in the same run. Live
// transcription stores one segment at a time and waits for each; the
// refinement stores a whole transcript in one batch.
#include "app/database/app_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace orv;

namespace {

// Times the same rows written two ways, through the typed layer and through bare SQLite, and
// prints the ratio. prepareFile must run first on each path, since rawInsert opens without
// creating and both writers refer to meeting m1. main builds the texts once, then gives each
// writer a fresh file per round and keeps each side's fastest of three. The layer's coroutines are
// driven from synchronous code by a local event loop, mostly through runToEnd. An unset,
// non-numeric or non-positive BENCH_SEGMENTS falls back to 20000 rows.
const int kSegments = qEnvironmentVariableIntValue("BENCH_SEGMENTS") > 0 ? qEnvironmentVariableIntValue("BENCH_SEGMENTS") : 20000;

// Blocks the caller on a coroutine while still serving events. The runner is a named local because
// its captures live in the lambda object, which must outlast every suspension.
template <typename T>
T runToEnd(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::optional<T> out;
    auto runner = [&]() -> QCoro::Task<void> {
        auto v = co_await std::move(task);
        out.emplace(std::move(v));
        done = true;
        loop.quit();
    };
    auto r = runner();
    // A task that finishes without suspending has already called quit, which does nothing before
    // exec; entering the loop then would wait forever.
    if (!done)
        loop.exec();
    return std::move(*out);
}

void check(int rc, sqlite3* db, const char* what)
{
    // SQLITE_ROW and SQLITE_DONE are normal results of sqlite3_step, so one check serves steps as
    // well as open, prepare and exec.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// A file with the full schema and one meeting, made by the layer itself.
void prepareFile(const QString& file)
{
    AppDatabase db(file);
    runToEnd(db.insert(db.meetings(), MeetingsCompanion::insert(QStringLiteral("m1"), QStringLiteral("회의"), 1,
                                                               QStringLiteral("mic,system"))));
}

std::vector<QString> texts()
{
    std::vector<QString> out;
    out.reserve(kSegments);
    for (int i = 0; i < kSegments; ++i)
        out.push_back(QStringLiteral("안녕하세요 오늘 회의에서 논의할 안건은 %1번입니다").arg(i));
    return out;
}

double rawInsert(const QString& file, const std::vector<QString>& content, bool batch)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
    // Foreign key enforcement is set per connection, so what prepareFile's connection used does
    // not carry over to this one.
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr), db, "pragma");
    // In WAL mode NORMAL leaves out the sync at each commit, so the one-by-one figures show code
    // cost more than disk cost. layerInsert reads the same variable, keeping the two sides
    // comparable.
    if (qEnvironmentVariableIsSet("BENCH_NO_FSYNC"))
        sqlite3_exec(db, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    // Converted before the clock starts. The vector is complete before any binding and outlives
    // the statement, as SQLITE_STATIC requires, because SQLite keeps the pointer without copying.
    std::vector<std::string> utf8;
    for (const QString& c : content)
        utf8.push_back(c.toStdString());
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO \"transcript_segments\" (\"meeting_id\", \"source\", \"start_ms\", \"end_ms\", "
                             "\"content\", \"created_at\") VALUES (?, ?, ?, ?, ?, ?)",
                             -1, &st, nullptr),
          db, "prepare");
    QElapsedTimer t;
    t.start();
    // Without this explicit transaction each step commits on its own.
    if (batch)
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
    for (int i = 0; i < kSegments; ++i) {
        sqlite3_bind_text(st, 1, "m1", 2, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, "mic", 3, SQLITE_STATIC);
        sqlite3_bind_int64(st, 3, i * 1000);
        sqlite3_bind_int64(st, 4, i * 1000 + 900);
        sqlite3_bind_text(st, 5, utf8[size_t(i)].data(), int(utf8[size_t(i)].size()), SQLITE_STATIC);
        // The literal does not fit in 32 bits, so the sum is computed in 64.
        sqlite3_bind_int64(st, 6, 1700000000000 + i);
        check(sqlite3_step(st), db, "step");
        // A stepped statement must be reset before its parameters can be bound again.
        sqlite3_reset(st);
    }
    if (batch)
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    // Read after the commit but before closing, so the commit counts and any checkpoint on close
    // does not.
    const double ms = double(t.nsecsElapsed()) / 1e6;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ms;
}

double layerInsert(const QString& file, const std::vector<QString>& content, bool batch)
{
    AppDatabase db(file);
    runToEnd(db.query(QStringLiteral("SELECT 1")));  // opening is not measured
    if (qEnvironmentVariableIsSet("BENCH_NO_FSYNC"))
        runToEnd(db.query(QStringLiteral("PRAGMA synchronous = NORMAL")));
    const TranscriptSegmentsTable table = db.transcriptSegments();
    const QString meeting = QStringLiteral("m1");
    const QString mic = QStringLiteral("mic");
    QElapsedTimer t;
    t.start();
    if (batch) {
        // Building the rows falls inside the measured time, as part of what a caller of the layer
        // pays.
        std::vector<TranscriptSegmentsCompanion> rows;
        rows.reserve(kSegments);
        for (int i = 0; i < kSegments; ++i)
            rows.push_back(TranscriptSegmentsCompanion::insert(meeting, mic, i * 1000, i * 1000 + 900, content[size_t(i)],
                                                               1700000000000 + i));
        auto task = db.insertAll(table, std::move(rows));
        QEventLoop loop;
        bool done = false;
        auto runner = [&]() -> QCoro::Task<void> {
            co_await std::move(task);
            done = true;
            loop.quit();
        };
        auto r = runner();
        if (!done)
            loop.exec();
    } else {
        // One coroutine awaits each insert before starting the next, so a single event loop serves
        // the whole run and no two inserts overlap. It returns the last result because runToEnd
        // needs a value to hold.
        auto all = [&]() -> QCoro::Task<qint64> {
            qint64 last = 0;
            for (int i = 0; i < kSegments; ++i) {
                auto task = db.insert(table, TranscriptSegmentsCompanion::insert(meeting, mic, i * 1000, i * 1000 + 900,
                                                                                 content[size_t(i)], 1700000000000 + i));
                last = co_await std::move(task);
            }
            co_return last;
        };
        runToEnd(all());
    }
    return double(t.nsecsElapsed()) / 1e6;
}

// One empty job through the connection thread and back, the layer's fixed cost.
double roundTrip(const QString& file, int count)
{
    AppDatabase db(file);
    runToEnd(db.query(QStringLiteral("SELECT 1")));
    QElapsedTimer t;
    t.start();
    auto all = [&]() -> QCoro::Task<int> {
        for (int i = 0; i < count; ++i) {
            auto task = db.run([](SqlSession&) { return 0; });
            co_await std::move(task);
        }
        co_return 0;
    };
    runToEnd(all());
    // Nanoseconds to microseconds, then per job: 5000 jobs in 50 ms give 10 us each. A count of
    // zero would divide by zero.
    return double(t.nsecsElapsed()) / 1e3 / count;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const auto content = texts();
    std::printf("bench_database: %d transcript segments per run (WAL, foreign keys and sync triggers on)\n", kSegments);
    {
        const QString f = dir.filePath(QStringLiteral("trip.db"));
        prepareFile(f);
        std::printf("empty job round trip: %.1f us\n", roundTrip(f, 5000));
        if (qEnvironmentVariableIsSet("BENCH_TRIP_ONLY"))
            return 0;
    }
    for (bool batch : {false, true}) {
        // Starts above any real time, so the first round always replaces it.
        double best[2] = {1e18, 1e18};
        for (int round = 0; round < 3; ++round) {
            // The batch flag prints as 0 or 1, so round 2 of the batch run uses raw12.db. New
            // names keep earlier rows from affecting a later round.
            const QString rawFile = dir.filePath(QStringLiteral("raw%1%2.db").arg(batch).arg(round));
            const QString layerFile = dir.filePath(QStringLiteral("layer%1%2.db").arg(batch).arg(round));
            prepareFile(rawFile);
            prepareFile(layerFile);
            best[0] = std::min(best[0], rawInsert(rawFile, content, batch));
            best[1] = std::min(best[1], layerInsert(layerFile, content, batch));
        }
        // 100 ms over 20000 rows prints as 5.00 us/row. The 1.5 limit changes only the printed
        // label, not the exit code.
        std::printf("%-28s raw %9.1f ms (%6.2f us/row)  layer %9.1f ms (%6.2f us/row)  ratio %.2fx %s\n",
                    batch ? "one batch (transaction):" : "one by one (autocommit):", best[0],
                    best[0] * 1000.0 / kSegments, best[1], best[1] * 1000.0 / kSegments, best[1] / best[0],
                    best[1] / best[0] <= 1.5 ? "(within 1.5x)" : "(ABOVE 1.5x)");
    }
    return 0;
}
