/*
 * Tests a logger that appends one time-stamped UTF-8 line per call and moves the file to a .1 name
 * once it has grown past a limit. The file tests write into temporary directories and read the
 * result back straight after log returns, so a line may not linger in a buffer. The stamp depends
 * on the clock, so kLine only checks its shape and separates it from the text; exact stamps are
 * tested apart, with fixed times.
 */
#include "app/core/file_logger.h"

#include "app/core/app_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>

namespace {

// Gives an empty array for an empty file and also for one that can't be opened, so callers can't
// tell the two apart.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Replaces the file with size copies of fill. A failed ASSERT here leaves only this helper, not
// the test that called it.
void writeBytes(const QString& path, qint64 size, char fill)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(QByteArray(size, fill)), size);
}

// A time stamp, a blank, the line.
const QRegularExpression kLine(QStringLiteral(
    "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}(\\d{3})? (.*)$"));

// Splits at newlines and drops the empty piece after the final one, so two finished lines give two
// entries, not three. An empty or missing file gives an empty list.
QStringList linesOf(const QString& path)
{
    QStringList out = QString::fromUtf8(readAll(path)).split(u'\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

}  // namespace

TEST(FileLogger, LogPathsLiveInTheLogsDirectory)
{
    const orv::AppPaths p(QStringLiteral("/d"));
    EXPECT_EQ(orv::FileLogger::meetingLog(p).path(), QStringLiteral("/d/logs/meeting.log"));
    EXPECT_EQ(orv::FileLogger::syncLog(p).path(), QStringLiteral("/d/logs/sync.log"));
}

TEST(FileLogger, AppendsStampedUtf8Lines)
{
    QTemporaryDir tmp;
    const orv::FileLogger log(tmp.path() + QStringLiteral("/logs/meeting.log"));
    log.log(QStringLiteral("[MeetingController] 녹음 시작"));
    log.asLogFn()(QStringLiteral("[sync] second"));
    const QStringList lines = linesOf(log.path());
    ASSERT_EQ(lines.size(), 2);
    const auto m0 = kLine.match(lines[0]);
    const auto m1 = kLine.match(lines[1]);
    ASSERT_TRUE(m0.hasMatch()) << lines[0].toStdString();
    ASSERT_TRUE(m1.hasMatch()) << lines[1].toStdString();
    // Group 2 is the logged text; group 1 is the optional microsecond part of the stamp.
    EXPECT_EQ(m0.captured(2), QStringLiteral("[MeetingController] 녹음 시작"));
    EXPECT_EQ(m1.captured(2), QStringLiteral("[sync] second"));
}

TEST(FileLogger, RollsOverOnlyOncePastOneMebibyte)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/meeting.log");
    const QString old = path + QStringLiteral(".1");
    const orv::FileLogger log(path);

    writeBytes(path, orv::FileLogger::kRollOverBytes, 'x');
    log.log(QStringLiteral("at the limit"));
    // Exactly 1 MiB is appended to, not moved.
    EXPECT_FALSE(QFileInfo::exists(old));
    const QByteArray grown = readAll(path);
    EXPECT_GT(grown.size(), orv::FileLogger::kRollOverBytes);
    EXPECT_TRUE(grown.endsWith("at the limit\n"));

    // The size is checked before a line is written. The previous call found the file exactly at
    // the limit and pushed it over, so this call is the one that moves it and starts afresh.
    log.log(QStringLiteral("fresh file"));
    EXPECT_EQ(readAll(old), grown);
    const QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(kLine.match(lines[0]).captured(2), QStringLiteral("fresh file"));
}

TEST(FileLogger, SecondRollOverReplacesTheOlderFile)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/sync.log");
    const QString old = path + QStringLiteral(".1");
    const orv::FileLogger log(path);

    writeBytes(old, 10, 'o');
    // One byte over the limit is enough: the n bytes must take the place of the ten o bytes in the
    // older file.
    writeBytes(path, orv::FileLogger::kRollOverBytes + 1, 'n');
    log.log(QStringLiteral("after"));
    EXPECT_EQ(readAll(old), QByteArray(orv::FileLogger::kRollOverBytes + 1, 'n'));
    EXPECT_EQ(linesOf(path).size(), 1);
    // The listing shows that just one older file is kept, with no .2 or leftover beside it.
    const QStringList files = QDir(tmp.path()).entryList(QDir::Files);
    EXPECT_EQ(files, (QStringList{"sync.log", "sync.log.1"}));
}

TEST(FileLogger, RecreatesADeletedLogsDirectory)
{
    QTemporaryDir tmp;
    const QString logs = tmp.path() + QStringLiteral("/support/logs");
    const orv::FileLogger log(logs + QStringLiteral("/meeting.log"));
    log.log(QStringLiteral("one"));
    // A logger that kept its file open would write the next line into the deleted file, so the
    // path has to be opened anew and its directory made again.
    ASSERT_TRUE(QDir(logs).removeRecursively());
    log.log(QStringLiteral("two"));
    const QStringList lines = linesOf(log.path());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(kLine.match(lines[0]).captured(2), QStringLiteral("two"));
}

TEST(FileLogger, UnwritablePathLosesTheLineQuietly)
{
    QTemporaryDir tmp;
    // A regular file stands where a directory is needed, so the log file can't be created below
    // it.
    const QString blocker = tmp.path() + QStringLiteral("/file");
    writeBytes(blocker, 1, 'b');
    const orv::FileLogger log(blocker + QStringLiteral("/logs/meeting.log"));
    EXPECT_NO_THROW(log.log(QStringLiteral("lost")));
    EXPECT_EQ(readAll(blocker), QByteArray("b"));
}

TEST(FileLogger, TimestampForms)
{
    // The expected texts are in UTC, so the zone is fixed for this test. tzset makes the C library
    // read TZ again and is repeated once the old value is back.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "UTC");
    ::tzset();
    auto microsAt = [](int y, int mo, int d, int h, int mi, int s) {
        return int64_t(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch()) *
               1000;
    };
    const int64_t base = microsAt(2024, 3, 5, 9, 7, 3);
    // The fraction has three digits when the microseconds are whole milliseconds and six
    // otherwise: 42'000 gives .042, but 42'007 gives .042007. Times before 1970 must round down,
    // so -1 becomes .999999 of the previous second, and the year 999 is padded to four digits.
    const std::vector<std::pair<int64_t, QString>> cases = {
        {0, "1970-01-01T00:00:00.000"},
        {1, "1970-01-01T00:00:00.000001"},
        {1000, "1970-01-01T00:00:00.001"},
        {base + 42'000, "2024-03-05T09:07:03.042"},
        {base + 42'007, "2024-03-05T09:07:03.042007"},
        {base + 999'999, "2024-03-05T09:07:03.999999"},
        {base + 100, "2024-03-05T09:07:03.000100"},
        {-1, "1969-12-31T23:59:59.999999"},
        {microsAt(999, 1, 2, 3, 4, 5), "0999-01-02T03:04:05.000"},
    };
    for (const auto& [micros, want] : cases)
        EXPECT_EQ(orv::formatLogTimestamp(micros), want) << micros;
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    ::tzset();
}
