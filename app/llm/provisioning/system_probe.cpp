/*
 * Reads memory and disk figures from the system and returns them in bytes, throwing
 * SystemProbeException when a figure cannot be had. The memory path reads the whole text and
 * leaves its checks to parseMemTotal(), which can therefore be used on any text.
 */
#include "app/llm/provisioning/system_probe.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/statvfs.h>

namespace orv {

qint64 SystemProbe::parseMemTotal(const QByteArray& meminfo)
{
    // Multiline mode lets ^ and $ match at each line, so MemTotal need not come first.
    static const QRegularExpression line(QStringLiteral("^MemTotal:\\s+(\\d+)\\s*kB\\s*$"),
                                         QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLatin1(meminfo));
    if (!match.hasMatch())
        throw SystemProbeException(QStringLiteral("MemTotal missing in meminfo"));
    bool ok = false;
    const qint64 kib = match.captured(1).toLongLong(&ok);
    // The bound keeps the multiplication from overflowing. A line with 16384 kB gives 16777216
    // bytes.
    if (!ok || kib > (std::numeric_limits<qint64>::max() / 1024))
        throw SystemProbeException(QStringLiteral("MemTotal not a number: ") + match.captured(1));
    return kib * 1024;
}

qint64 SystemProbe::physicalMemoryBytes(const QString& meminfoPath)
{
    QFile file(meminfoPath);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemProbeException(QStringLiteral("cannot read %1: %2").arg(meminfoPath, file.errorString()));
    // /proc files report size 0, so read until the end rather than by size.
    return parseMemTotal(file.readAll());
}

qint64 SystemProbe::freeDiskBytes(const QString& path)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        throw SystemProbeException(QStringLiteral("statvfs failed for %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000 bytes. Both are
    // widened before the multiplication.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

}  // namespace orv
