// The start-up opening of app.db, cleanly closed last time, at 1 MB and at
// 1 GB: the cost of opening must not grow with what the user keeps. Goal:
// the 1 GB file opens within 1.2 times the 1 MB file's time (medians of
// alternating rounds).
// BENCH_OPEN_MB sets the large size (default 1024).
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include "tests/support/run_task.h"

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

using namespace orv;

namespace {

template <typename T>
T runToEnd(QCoro::Task<T>&& task)
{
    return orv::test::runTask(std::move(task), std::chrono::minutes(10));
}

// A file with the app's schema and one meeting, then mb megabytes of blobs
// in a table of their own, written in one transaction and closed cleanly.
bool makeFile(const QString& file, int mb)
{
    {
        AppDatabase db(file);
        runToEnd(db.insert(db.meetings(), MeetingsCompanion::insert(QStringLiteral("m1"), QStringLiteral("회의"), 1,
                                                                   QStringLiteral("mic,system"))));
    }
    sqlite3* raw = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &raw) != SQLITE_OK)
        return false;
    const QByteArray sql = QStringLiteral("PRAGMA journal_mode = WAL; BEGIN; CREATE TABLE ballast (b BLOB); "
                                          "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < %1) "
                                          "INSERT INTO ballast SELECT randomblob(1048576) FROM c; COMMIT;")
                               .arg(mb)
                               .toUtf8();
    const bool ok = sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(raw);
    return ok && !QFileInfo::exists(file + QStringLiteral("-wal"));
}

// Milliseconds from making the database to the answer of its first
// statement, with the repository the start-up makes over it.
double openMs(const QString& file)
{
    QElapsedTimer t;
    t.start();
    AppDatabase db(file);
    if (qEnvironmentVariableIsSet("BENCH_OPEN_BARE")) {
        runToEnd(db.query(QStringLiteral("SELECT 1")));
    } else {
        MeetingRepository repository(db);
        runToEnd(repository.getAllMeetings());
    }
    return double(t.nsecsElapsed()) / 1e6;
}

// The same first statement through SQLite alone: what the file system and
// the library themselves cost for each file.
double rawOpenMs(const QString& file)
{
    QElapsedTimer t;
    t.start();
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    sqlite3_close(raw);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int largeMb = qEnvironmentVariableIntValue("BENCH_OPEN_MB") > 0 ? qEnvironmentVariableIntValue("BENCH_OPEN_MB") : 1024;
    QTemporaryDir dir;  // removed with everything in it at the end
    const QString small = dir.filePath(QStringLiteral("small/app.db"));
    const QString large = dir.filePath(QStringLiteral("large/app.db"));
    QDir().mkpath(QFileInfo(small).path());
    QDir().mkpath(QFileInfo(large).path());
    QElapsedTimer build;
    build.start();
    if (!makeFile(small, 1) || !makeFile(large, largeMb)) {
        std::fprintf(stderr, "could not build the files\n");
        return 1;
    }
    std::printf("built 1 MB and %d MB files in %.1f s (%.0f MB on disk)\n", largeMb, build.elapsed() / 1000.0,
                double(QFileInfo(large).size()) / 1048576.0);
    // Alternating, so that the machine's load at a moment weighs on both.
    const int rounds = 31;
    openMs(small);  // warm the code paths once
    openMs(large);
    std::vector<double> smallMs, largeMs, smallRaw, largeRaw;
    for (int i = 0; i < rounds; ++i) {
        smallMs.push_back(openMs(small));
        largeMs.push_back(openMs(large));
        smallRaw.push_back(rawOpenMs(small));
        largeRaw.push_back(rawOpenMs(large));
    }
    std::printf("SQLite alone, median of %d: 1 MB %.2f ms, %d MB %.2f ms\n", rounds, median(smallRaw), largeMb,
                median(largeRaw));
    const double s = median(smallMs);
    const double l = median(largeMs);
    const double ratio = l / s;
    std::printf("open, median of %d: 1 MB %.2f ms, %d MB %.2f ms, ratio %.2f (goal <= 1.20): %s\n", rounds, s, largeMb,
                l, ratio, ratio <= 1.2 ? "met" : "MISSED");
    return ratio <= 1.2 ? 0 : 2;
}
