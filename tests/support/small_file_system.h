#pragma once

// A tiny tmpfs mounted over a folder, in a mount namespace of this thread's
// own, so a crash leaves no mount behind and the machine's other processes
// never see it. Mounting needs root (CI runs as root); elsewhere mounted() is
// false and why() says so, for the test's skip message.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace orv::test {

class SmallFileSystem {
public:
    SmallFileSystem(const QString& folder, qint64 bytes) : folder_(folder)
    {
        QDir().mkpath(folder_);
        if (::geteuid() != 0) {
            why_ = QStringLiteral("mounting a small file system needs root (uid %1)").arg(::geteuid());
            return;
        }
        // Once per thread: later mounts go into the same private namespace.
        static thread_local bool unshared = false;
        if (!unshared) {
            if (::unshare(CLONE_NEWNS) != 0) {
                why_ = QStringLiteral("unshare(CLONE_NEWNS): ") + QString::fromUtf8(std::strerror(errno));
                return;
            }
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                why_ = QStringLiteral("making / private: ") + QString::fromUtf8(std::strerror(errno));
                return;
            }
            unshared = true;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("orvtest", QFile::encodeName(folder_).constData(), "tmpfs", 0, options.constData()) != 0) {
            why_ = QStringLiteral("mount tmpfs: ") + QString::fromUtf8(std::strerror(errno));
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const QString& why() const { return why_; }
    const QString& folder() const { return folder_; }

    qint64 available() const
    {
        QStorageInfo s(folder_);
        s.refresh();
        return s.bytesAvailable();
    }

    // Fills the file system with one file until about `room` bytes are left
    // (none at all for 0).
    bool fillLeaving(qint64 room, const QString& name = QStringLiteral("filler"))
    {
        QFile filler(QDir(folder_).filePath(name));
        if (!filler.open(QIODevice::Append))
            return false;
        const QByteArray block(4096, 'x');
        while (available() > room + block.size()) {
            if (filler.write(block) != block.size() || !filler.flush())
                return true;
        }
        // Nothing left at all: until a write fails.
        while (room == 0 && filler.write(block) == block.size() && filler.flush()) {
        }
        return true;
    }

private:
    QString folder_;
    QString why_;
    bool mounted_ = false;
};

}  // namespace orv::test
