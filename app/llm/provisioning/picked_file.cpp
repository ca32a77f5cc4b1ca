/*
 * Opens a picked path, classifies what it finds, and copies a regular file to a target through the
 * descriptor it already holds. open() records a problem instead of throwing, so a caller checks
 * problem() before using fd() or size(). copyPickedFile() then works from that same descriptor and
 * recorded size, and does not look at the path again. Each step that fails after the target has
 * been created removes it before the failure is returned.
 */
#include "app/llm/provisioning/picked_file.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orv {

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A write may take only part of the data, so the loop advances by what was accepted: if 4096 of
// 1048576 bytes go out, 1044480 remain for the next turn. An interrupted call is repeated, since
// it wrote nothing.
bool writeAll(int fd, const char* data, qint64 n, int& error)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, size_t(n));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += w;
        n -= w;
    }
    return true;
}

}  // namespace

PickedFile PickedFile::open(const QString& path)
{
    PickedFile f;
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY stops a terminal
    // device from becoming the controlling terminal.
    f.fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f.fd_ < 0) {
        f.problem_ = errno == ENOENT || errno == ENOTDIR ? Problem::missing : Problem::unreadable;
        f.osError_ = errnoText(errno);
        return f;
    }
    struct stat st {};
    if (::fstat(f.fd_, &st) != 0) {
        f.problem_ = Problem::unreadable;
        f.osError_ = errnoText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        // The descriptor stays open here until the destructor, so fd() >= 0 alone does not mean
        // the file is usable.
        f.problem_ = Problem::notRegular;
    } else {
        f.size_ = qint64(st.st_size);
        // Reads of a regular file never wait anyway; plain reads from here on.
        ::fcntl(f.fd_, F_SETFL, ::fcntl(f.fd_, F_GETFL) & ~O_NONBLOCK);
    }
    return f;
}

// The source is left with -1, so just one of the two objects closes the descriptor.
PickedFile::PickedFile(PickedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), problem_(other.problem_), osError_(std::move(other.osError_))
{
}

PickedFile::~PickedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<CopyFailure> copyPickedFile(const PickedFile& source, const QString& target, const FreeSpaceProbe& freeSpace,
                                          const std::function<void(qint64, qint64)>& progress)
{
    const qint64 total = source.size();
    try {
        // Without a probe the check is skipped. Room exactly equal to the file's size is accepted.
        if (freeSpace && freeSpace(QFileInfo(target).absolutePath()) < total)
            return CopyFailure{true, {}};
    } catch (...) {
        // An unreadable figure is no reason to refuse; the writes will tell.
    }
    const QByteArray targetPath = QFile::encodeName(target);
    const int out = ::open(targetPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return CopyFailure{errno == ENOSPC || errno == EDQUOT, errnoText(errno)};
    // The error number arrives as an argument, taken before close and unlink can overwrite errno.
    auto fail = [&](int error) {
        ::close(out);
        ::unlink(targetPath.constData());
        return CopyFailure{error == ENOSPC || error == EDQUOT, errnoText(error)};
    };
    // The offset belongs to the shared descriptor, so it is rewound to let one PickedFile be
    // copied again; two copies must not run from it at once.
    if (::lseek(source.fd(), 0, SEEK_SET) < 0)
        return fail(errno);
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 copied = 0;
    while (copied < total) {
        // A file of 2.5 MiB is asked for as 1 MiB, 1 MiB and 0.5 MiB; bytes appended meanwhile are
        // not read.
        const size_t want = size_t(std::min<qint64>(block.size(), total - copied));
        const ssize_t n = ::read(source.fd(), block.data(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            return fail(EIO);  // the file got shorter while it was copied
        int error = 0;
        if (!writeAll(out, block.constData(), n, error))
            return fail(error);
        copied += n;
        if (progress)
            progress(copied, total);
    }
    // Write errors the system had put off can surface here, while the target can still be removed.
    if (::fsync(out) != 0)
        return fail(errno);
    // fail() is not used here because it would close the same descriptor a second time.
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(targetPath.constData());
        return CopyFailure{error == ENOSPC || error == EDQUOT, errnoText(error)};
    }
    return std::nullopt;
}

}  // namespace orv
