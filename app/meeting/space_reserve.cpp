/*
 * Holds disk space by filling a file with zeros, and gives it back by deleting that file. No flag
 * records whether the reserve exists: held compares the size on disk with bytes_, and ensure
 * relies on it to skip work already done.
 */
#include "app/meeting/space_reserve.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace orv {

SpaceReserve::SpaceReserve(QString path, int64_t bytes) : path_(std::move(path)), bytes_(bytes) {}

bool SpaceReserve::held() const
{
    // A file of another size does not count as held, so ensure writes it afresh.
    return QFileInfo(path_).size() == bytes_;
}

bool SpaceReserve::ensure()
{
    if (path_.isEmpty())
        return false;
    if (held())
        return true;
    const QString folder = QFileInfo(path_).absolutePath();
    QDir().mkpath(folder);
    QStorageInfo storage(folder);
    // Leave at least as much again for everything else.
    if (!storage.isValid() || storage.bytesAvailable() < 2 * bytes_)
        return false;
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray block(64 * 1024, '\0');
    int64_t left = bytes_;
    bool ok = true;
    while (ok && left > 0) {
        // The default 2 MiB takes 32 full blocks; a size that is no multiple of 64 KiB ends with a
        // shorter one.
        const qsizetype n = qsizetype(std::min<int64_t>(left, block.size()));
        ok = file.write(block.constData(), n) == n;
        left -= n;
    }
    ok = ok && file.flush();
    file.close();
    if (!ok)
        QFile::remove(path_);
    return ok;
}

bool SpaceReserve::release()
{
    return !path_.isEmpty() && QFile::exists(path_) && QFile::remove(path_);
}

}  // namespace orv
