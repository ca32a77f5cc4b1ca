#pragma once

// Reading a file the user picked. A path can name a FIFO (whose open and
// reads block until a writer comes), a device such as /dev/zero (endless), or
// a folder; so the file is opened without blocking and must be a regular file
// before anything is read, and a copy takes no more than the size it had.

#include <QString>
#include <atomic>
#include <functional>
#include <optional>

namespace orv {

class PickedFile {
public:
    enum class Problem { none, missing, notRegular, unreadable };

    // Opens `path` read-only with O_NONBLOCK and checks it with fstat.
    static PickedFile open(const QString& path);

    PickedFile(PickedFile&& other) noexcept;
    PickedFile& operator=(PickedFile&&) = delete;
    ~PickedFile();

    Problem problem() const { return problem_; }
    // The system's text for an unreadable file ("Permission denied").
    const QString& osError() const { return osError_; }
    int fd() const { return fd_; }
    qint64 size() const { return size_; }

private:
    PickedFile() = default;
    int fd_ = -1;
    qint64 size_ = 0;
    Problem problem_ = Problem::none;
    QString osError_;
};

struct CopyFailure {
    bool noSpace = false;  // the disk filled up, or had too little room to start
    QString osError;       // else: the system's text of the failed read or write
};

// Free bytes on the file system holding a folder.
using FreeSpaceProbe = std::function<qint64(const QString& folder)>;

// Copies exactly the picked file's size to `target` (created or emptied) in
// 1 MiB blocks, after checking that the target's folder has room; `progress`
// gets (copied, total) after every block. On failure `target` is removed.
// Blocking: run it off the main thread.
std::optional<CopyFailure> copyPickedFile(const PickedFile& source, const QString& target, const FreeSpaceProbe& freeSpace,
                                          const std::function<void(qint64, qint64)>& progress);

}  // namespace orv
