/*
 * Writes time-stamped lines to a log file that is opened and closed again for each line. log()
 * prints, rolls an oversized file over, creates the folder and appends, in that order, and drops a
 * line it cannot write. The object holds only a path, so copies are cheap and log to the same
 * file.
 */
#include "app/core/file_logger.h"

#include "app/core/app_paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>

namespace orv {

namespace {

int64_t nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t floorDiv(int64_t a, int64_t b)
{
    // C++ division truncates towards zero, so times before 1970 need the correction: -1 µs gives
    // -1 ms here, leaving 999 µs, where plain division would leave -1.
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

QString padded(int64_t v, int width)
{
    return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0'));
}

}  // namespace

QString formatLogTimestamp(int64_t microsSinceEpoch)
{
    const int64_t ms = floorDiv(microsSinceEpoch, 1000);
    const int64_t micros = microsSinceEpoch - ms * 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDate d = local.date();
    const QTime t = local.time();
    const int year = d.year();
    QString y;
    // Years outside four digits get a sign and six digits: 12024 becomes "+012024".
    if (year >= 0 && year <= 9999)
        y = padded(year, 4);
    else
        y = (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + padded(std::abs(year), 6);
    QString out = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                      .arg(y, padded(d.month(), 2), padded(d.day(), 2), padded(t.hour(), 2),
                           padded(t.minute(), 2), padded(t.second(), 2), padded(t.msec(), 3));
    if (micros != 0)
        out += padded(micros, 3);
    return out;
}

FileLogger::FileLogger(QString path) : path_(std::move(path)) {}

FileLogger FileLogger::meetingLog(const AppPaths& paths)
{
    return FileLogger(paths.logsDir() + QStringLiteral("/meeting.log"));
}

FileLogger FileLogger::syncLog(const AppPaths& paths)
{
    return FileLogger(paths.logsDir() + QStringLiteral("/sync.log"));
}

void FileLogger::log(const QString& line) const
{
    // Guarded apart from the file part, so a failing console does not cost the line in the file.
    try {
        qDebug().noquote() << line;
    } catch (...) {
    }
    try {
        const QFileInfo info(path_);
        if (info.exists() && info.size() > kRollOverBytes) {
            // rename(2) replaces an older ".1" in one step.
            std::rename(QFile::encodeName(path_).constData(),
                        QFile::encodeName(path_ + QStringLiteral(".1")).constData());
        }
        QDir().mkpath(QFileInfo(path_).absolutePath());
        QFile file(path_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        file.write((formatLogTimestamp(nowMicros()) + u' ' + line + u'\n').toUtf8());
    } catch (...) {
        // Logging never fails its caller.
    }
}

LogFn FileLogger::asLogFn() const
{
    // Captures a copy, so the function stays usable after this logger is gone.
    return [logger = *this](const QString& line) { logger.log(line); };
}

}  // namespace orv
