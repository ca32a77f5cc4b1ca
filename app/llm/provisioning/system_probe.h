#pragma once

#include "app/core/app_exception.h"

#include <QString>

namespace orv {

// A system figure could not be read.
ORV_DECLARE_EXCEPTION(SystemProbeException, AppException)

// Physical memory and free disk space, as the first-run setup and the model
// files need them.
class SystemProbe {
public:
    // MemTotal of /proc/meminfo (or the given file) in bytes.
    static qint64 physicalMemoryBytes(const QString& meminfoPath = QStringLiteral("/proc/meminfo"));
    // Parses the text of a meminfo file.
    static qint64 parseMemTotal(const QByteArray& meminfo);
    // Bytes available to an unprivileged user on the file system holding path.
    static qint64 freeDiskBytes(const QString& path);
};

}  // namespace orv
