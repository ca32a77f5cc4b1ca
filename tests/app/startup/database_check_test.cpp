// The start-up's database check over app.db files that cannot serve the app:
// each is refused with its own kind, text and path, and stays byte for byte
// as it was.

#include "app/database/app_database.h"
#include "app/startup/database_check.h"
#include "app/startup/startup_sequence.h"
#include "tests/app/startup/locator_fixture.h"
#include "tests/support/read_only_path.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// A path that cannot be opened for reading gives empty bytes. The directory case therefore
// compares empty with empty, and there the folder listing has to carry the check.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fatal assertion needs a function returning void, and it leaves only this helper; the calling
// test runs on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A real version-12 file, made by the app's own database and closed again.
QByteArray freshDatabase(const QString& dir)
{
    const QString file = dir + QStringLiteral("/fresh.db");
    {
        AppDatabase db(file);
        runTask(db.query(QStringLiteral("SELECT 1")));
        // Closed before the file is read: only the main file is copied, so pages still waiting in
        // a write-ahead log would be missing.
        db.close();
    }
    return readBytes(file);
}

QByteArray withUserVersion(QByteArray bytes, qint32 version)
{
    // SQLite keeps user_version as four big-endian bytes at offset 60 of the header: 99 becomes 00
    // 00 00 63 and -1 becomes FF FF FF FF. The array is a by-value copy, so the caller's bytes
    // stay as they were.
    qToBigEndian<qint32>(version, bytes.data() + 60);
    return bytes;
}

QStringList entries(const QString& dir)
{
    // Sorted by name so that two listings can be compared directly, with hidden and system entries
    // included so that no side file is missed.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

const QString kUntouched = QStringLiteral("파일은 변경하지 않았습니다.");

TEST(DatabaseCheckTest, FilesThatCannotServeAreRefusedByKindAndLeftAlone)
{
    QTemporaryDir scratch;
    const QByteArray fresh = freshDatabase(scratch.path());
    // With more than eight pages of 4096 bytes, spoiling the last three still leaves the front of
    // the file intact.
    ASSERT_GT(fresh.size(), 8 * 4096);
    // The page size is a two-byte big-endian number at offset 16, so 10 00 reads as 4096. SQLite
    // stores 1 for 65536, which this line would take literally.
    const int pageSize = qFromBigEndian<quint16>(fresh.constData() + 16);

    struct Case {
        const char* name;
        std::function<void(const QString& file)> make;
        // Besides being the expected result, the kind steers the loop: readOnly makes it lock the
        // file before the check.
        QString kind;
        QString title;
    };
    const Case cases[] = {
        {"damaged pages after an unclean exit",
         [&](const QString& f) {
             QByteArray b = fresh;
             // The header and the schema stay readable; a table's pages do not.
             b.replace(b.size() - 3 * pageSize, 3 * pageSize, QByteArray(3 * pageSize, char(0xAB)));
             writeBytes(f, b);
             // The log an app killed mid-write leaves behind, torn.
             writeBytes(f + QStringLiteral("-wal"), QByteArray(4096, char(0x11)));
         },
         QStringLiteral("damaged"), QStringLiteral("데이터베이스 파일이 손상되었습니다")},
        {"truncated", [&](const QString& f) { writeBytes(f, fresh.left(fresh.size() / 2)); }, QStringLiteral("damaged"),
         QStringLiteral("데이터베이스 파일이 손상되었습니다")},
        {"random bytes",
         [](const QString& f) {
             QByteArray b(64 * 1024, '\0');
             // A fixed formula instead of a random source gives the same bytes on each run. The
             // first two are 00 and BB, so the file does not begin with SQLite's header text.
             for (int i = 0; i < b.size(); ++i)
                 b[i] = char((i * 2654435761u) >> 13);
             writeBytes(f, b);
         },
         QStringLiteral("damaged"), QStringLiteral("데이터베이스 파일이 손상되었습니다")},
        {"a directory", [](const QString& f) { ASSERT_TRUE(QDir().mkdir(f)); }, QStringLiteral("cannotOpen"),
         QStringLiteral("데이터베이스 파일을 열 수 없습니다")},
        {"user_version -1", [&](const QString& f) { writeBytes(f, withUserVersion(fresh, -1)); },
         QStringLiteral("unknownVersion"), QStringLiteral("알 수 없는 버전의 데이터베이스입니다")},
        {"read-only", [&](const QString& f) { writeBytes(f, fresh); }, QStringLiteral("readOnly"),
         QStringLiteral("데이터베이스 파일에 쓸 수 없습니다")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("app.db"));
        c.make(file);
        // Declared after dir and so destroyed before it: the lock is lifted before the temporary
        // folder is removed.
        std::optional<ReadOnlyPath> locked;
        if (c.kind == QLatin1String("readOnly")) {
            locked.emplace(file);
            if (!locked->effective())
                continue;  // root without the immutable flag: nothing refuses a write
        }
        // Taken after the locking and before the check, so any difference found later comes from
        // the database code.
        const QByteArray before = readBytes(file);
        const QStringList listing = entries(dir.path());

        QStringList log;
        auto db = std::make_shared<AppDatabase>(file);
        DatabaseCheck check(db, file, [&log](const QString& l) { log << l; });
        EXPECT_FALSE(runTask(check.check()));
        ASSERT_TRUE(check.problem().has_value());
        const DatabaseProblem& p = *check.problem();
        // Compared as std::string so that a mismatch prints readable text, with the error's detail
        // beside it.
        EXPECT_EQ(p.kind.toStdString(), c.kind.toStdString()) << p.detail.toStdString();
        EXPECT_EQ(p.title.toStdString(), c.title.toStdString());
        EXPECT_TRUE(p.message.contains(kUntouched)) << p.message.toStdString();
        EXPECT_EQ(p.path, file);
        EXPECT_FALSE(p.detail.isEmpty());
        EXPECT_FALSE(check.isOpen());
        // Fatal, because front() below needs an entry. It is also counted before the second check,
        // which may log again.
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log.front().startsWith(QStringLiteral("[main] database check failed: "))) << log.front().toStdString();

        // Asking again refuses the same way; nothing is written meanwhile.
        EXPECT_FALSE(runTask(check.check()));
        EXPECT_EQ(check.problem()->kind, c.kind);
        // Closed before the comparison, so that what is judged is the state the app leaves behind,
        // including anything closing itself writes.
        db->close();
        EXPECT_EQ(readBytes(file), before) << "the file is byte for byte unchanged";
        // The torn log may be gone; nothing else is left beside the file.
        QStringList after = entries(dir.path()), was = listing;
        after.removeAll(QStringLiteral("app.db-wal"));
        was.removeAll(QStringLiteral("app.db-wal"));
        // The log is dropped from both lists, so it may stay or go; a new app.db-shm or
        // app.db-journal would still fail here.
        EXPECT_EQ(after, was) << "no journal or side file is left";
    }
}

// A file written by a newer app opens as it is: nothing migrated, its
// version kept, its own tables untouched.
TEST(DatabaseCheckTest, ANewerFileOpensUnchanged)
{
    QTemporaryDir scratch;
    const QByteArray fresh = freshDatabase(scratch.path());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("app.db"));
    // 99 lies above 12, the version a fresh file gets, while the tables stay those of the fresh
    // file.
    writeBytes(file, withUserVersion(fresh, 99));
    auto db = std::make_shared<AppDatabase>(file);
    DatabaseCheck check(db, file);
    EXPECT_TRUE(runTask(check.check()));
    EXPECT_FALSE(check.problem().has_value());
    EXPECT_EQ(runTask(db->query(QStringLiteral("PRAGMA user_version"))).front().at(0).toInteger(), 99);
    EXPECT_EQ(runTask(db->query(QStringLiteral("SELECT COUNT(*) FROM meetings"))).front().at(0).toInteger(), 0);
    db->close();
    // Read from the file itself after closing, so the version is confirmed on disk and not just
    // through the connection.
    EXPECT_EQ(qFromBigEndian<qint32>(readBytes(file).constData() + 60), 99);
}

TEST(DatabaseCheckTest, ARetryAfterTheFileIsMendedOpensIt)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("app.db"));
    writeBytes(file, QByteArray(4096, char(0x5A)));
    auto db = std::make_shared<AppDatabase>(file);
    DatabaseCheck check(db, file);
    int opened = 0;
    // Counts the signal over both checks; the total of one at the end shows that the refused check
    // did not emit it.
    QObject::connect(&check, &DatabaseCheck::opened, [&opened] { ++opened; });
    EXPECT_FALSE(runTask(check.check()));
    EXPECT_EQ(check.problem()->kind, QStringLiteral("damaged"));
    // The user moves the damaged file aside and tries again.
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".bad")));
    // The same check and the same AppDatabase are used again, so a failed open must not stick. The
    // path is free after the rename, and a new file is created there, which is why the version
    // below is 12.
    EXPECT_TRUE(runTask(check.check()));
    EXPECT_FALSE(check.problem().has_value());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(runTask(db->query(QStringLiteral("PRAGMA user_version"))).front().at(0).toInteger(), 12);
    db->close();
}

// The options are taken by value so that they live in the coroutine's frame across suspensions.
// app and finished are plain pointers, so their targets must outlive the run.
QCoro::Task<void> runStart(StartupOptions options, RunningApp* app, bool* finished)
{
    auto run = startApp(std::move(options), [app](RunningApp a) { *app = std::move(a); });
    co_await run;
    *finished = true;
}

// The class name becomes the suite name of the test, which sets it apart from other users of the
// same fixture.
class DatabaseStartTest : public LocatorFixture {};

// The whole start over a damaged file: nothing is built until a check finds
// the database open, then the start goes on as usual.
TEST_F(DatabaseStartTest, ADamagedDatabaseHoldsTheStartUntilItOpens)
{
    const QString support = dir.path() + QStringLiteral("/support");
    ASSERT_TRUE(QDir().mkpath(support));
    const QString file = support + QStringLiteral("/app.db");
    writeBytes(file, QByteArray(8192, char(0x33)));
    const QByteArray before = readBytes(file);

    QStringList order;
    DatabaseCheck* shown = nullptr;
    StartupOptions options;
    options.supportDir = support;
    options.catalog = &catalog;
    options.clock = &clock;
    options.console = [this](const QString& l) { logLines << l; };
    options.showDatabaseProblem = [&](DatabaseCheck* check) {
        // The callback gets the check while there is a problem and null once it is gone, so the
        // pointer is tested before problem() is read.
        order << (check ? QStringLiteral("problem:") + check->problem()->kind : QStringLiteral("problem gone"));
        // The last real check is kept, since the test retries through it after the null call would
        // otherwise have cleared it.
        if (check)
            shown = check;
    };
    options.showRoot = [&order](ServiceLocator&) { order << QStringLiteral("root"); };
    RunningApp app;
    bool finished = false;
    // Not awaited here: the start waits for a database that this same test mends further down, so
    // waiting now could not succeed.
    auto start = runStart(options, &app, &finished);
    ASSERT_TRUE(waitUntil([&] { return shown != nullptr; }));
    // The problem is the only event so far; the root has not been shown.
    EXPECT_EQ(order, QStringList{QStringLiteral("problem:damaged")});
    EXPECT_FALSE(app.locator) << "no service runs against the damaged file";
    EXPECT_EQ(shown->problem()->path, file);
    EXPECT_EQ(readBytes(file), before);
    EXPECT_TRUE(logged(QStringLiteral("[main] database check failed: DatabaseDamagedError: ")));

    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".bad")));
    // The retry goes through the very object handed to the callback, and its success is what lets
    // the waiting start go on.
    runTask(shown->check());
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // The problem is taken down before the root appears, and each happens once.
    EXPECT_EQ(order, (QStringList{QStringLiteral("problem:damaged"), QStringLiteral("problem gone"), QStringLiteral("root")}));
    ASSERT_TRUE(app.locator);
    // Disposal is a task and a destructor cannot await one, so it is run to its end here, while
    // the event loop and the fixture are still there.
    runTask(app.locator->disposeOnce());
    app.exitHook.reset();
}

}  // namespace
}  // namespace orv::test
