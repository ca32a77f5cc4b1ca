/*
 * Finds the MemTotal line in the text of /proc/meminfo and converts it to bytes, throwing rather
 * than returning a made-up size.
 */
#include "app/screens/home/models/physical_memory.h"

#include <QFile>
#include <QList>

namespace orv {

int64_t parseMemTotal(const QByteArray& meminfo)
{
    for (const QByteArray& raw : meminfo.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("MemTotal:"))
            continue;
        // Skips the 9 characters of "MemTotal:" and collapses the padding, so "MemTotal:   16384
        // kB" splits into "16384" and "kB" and returns 16777216.
        const QList<QByteArray> parts = line.mid(9).simplified().split(' ');
        bool ok = false;
        const qlonglong value = parts.value(0).toLongLong(&ok);
        if (!ok || value <= 0)
            throw MemoryProbeException(QStringLiteral("MemTotal is not a number"));
        // value(1) is empty when there is no unit, and a bare number then counts as bytes.
        const QByteArray unit = parts.value(1).toLower();
        if (unit == "kb")
            return int64_t(value) * 1024;
        if (unit.isEmpty() || unit == "b")
            return int64_t(value);
        throw MemoryProbeException(QStringLiteral("unknown MemTotal unit"));
    }
    throw MemoryProbeException(QStringLiteral("MemTotal missing"));
}

int64_t readPhysicalMemory()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        throw MemoryProbeException(QStringLiteral("/proc/meminfo unreadable: ") + file.errorString());
    return parseMemTotal(file.readAll());
}

}  // namespace orv
