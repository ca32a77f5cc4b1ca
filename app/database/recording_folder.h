#pragma once

#include "app/core/app_exception.h"

#include <QString>

namespace orv {

// A meeting id that cannot name a recordings folder (not UUID-shaped, or a
// folder that resolves outside the recordings folder).
ORV_DECLARE_EXCEPTION(UnsafeMeetingIdError, AppException)

// The recordings folder and the one sub-folder per meeting inside it. A
// meeting id becomes a path segment and a recursive delete, so only a
// UUID-shaped id is accepted, and the resolved path must be a direct child
// of the recordings folder.
class RecordingFolder {
public:
    explicit RecordingFolder(QString recordingsDir);

    const QString& recordingsDir() const { return root_; }
    // 8-4-4-4-12 hexadecimal digits, nothing else.
    static bool isSafeId(const QString& meetingId);
    // The meeting's folder path; throws UnsafeMeetingIdError when it would not
    // be a direct child of the recordings folder.
    QString dirFor(const QString& meetingId) const;
    // Removes the meeting's folder with everything in it; no folder is no error.
    void remove(const QString& meetingId) const;

private:
    QString root_;
};

}  // namespace orv
