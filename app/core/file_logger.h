#pragma once

#include "app/core/timeout.h"

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace orv {

class AppPaths;

// Appends diagnostic lines to one log file; services hold it as a LogFn.
// Each line is printed to the console first, then appended with a local time
// stamp. A file past 1 MiB is moved to its name with ".1" (replacing an older
// one) before the next line. Nothing here fails its caller.
class FileLogger {
public:
    static constexpr qint64 kRollOverBytes = 1'048'576;

    explicit FileLogger(QString path);
    // "meeting.log" and "sync.log" in the logs directory.
    static FileLogger meetingLog(const AppPaths& paths);
    static FileLogger syncLog(const AppPaths& paths);

    const QString& path() const { return path_; }
    void log(const QString& line) const;
    void operator()(const QString& line) const { log(line); }
    LogFn asLogFn() const;

private:
    QString path_;
};

// "2024-03-05T09:07:03.042" in local time, followed by three more digits
// when the microseconds within the millisecond are not zero. No zone.
QString formatLogTimestamp(int64_t microsSinceEpoch);

}  // namespace orv
