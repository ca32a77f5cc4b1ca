#pragma once

#include <QString>
#include <cstdint>

namespace orv {

// A file of zeros kept beside the database, so that on a full disk the few
// pages that end a meeting can still be written: it is given up right before
// that write and made again once there is room.
class SpaceReserve {
public:
    static constexpr int64_t kDefaultBytes = 2 * 1024 * 1024;

    explicit SpaceReserve(QString path, int64_t bytes = kDefaultBytes);

    // Makes the file when it is missing and the disk has room for it and a
    // margin; a partial file is removed. Never throws.
    bool ensure();
    // Deletes the file; true when it existed.
    bool release();
    bool held() const;
    const QString& path() const { return path_; }

private:
    QString path_;
    int64_t bytes_;
};

}  // namespace orv
