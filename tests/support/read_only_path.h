#pragma once

#include <QFile>
#include <QString>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orv::test {

// Makes a file or folder unwritable while it lives, also for root: the
// immutable flag where the process may set it (root on ext4 and the like),
// else the write bits taken away. `how()` says which held.
class ReadOnlyPath {
public:
    explicit ReadOnlyPath(QString path) : path_(std::move(path))
    {
        if (setImmutable(true)) {
            how_ = QStringLiteral("immutable");
            return;
        }
        permissions_ = QFile::permissions(path_);
        QFile::setPermissions(path_, permissions_ & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser
                                                        | QFileDevice::WriteGroup | QFileDevice::WriteOther));
        how_ = QStringLiteral("mode");
    }
    ~ReadOnlyPath()
    {
        if (how_ == QLatin1String("immutable"))
            setImmutable(false);
        else
            QFile::setPermissions(path_, permissions_);
    }
    ReadOnlyPath(const ReadOnlyPath&) = delete;
    ReadOnlyPath& operator=(const ReadOnlyPath&) = delete;
    const QString& how() const { return how_; }
    // True when writes are really refused for this process (root ignores
    // the mode bits).
    bool effective() const { return how_ == QLatin1String("immutable") || ::geteuid() != 0; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QString path_;
    QString how_;
    QFileDevice::Permissions permissions_;
};

}  // namespace orv::test
