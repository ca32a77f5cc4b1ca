/*
 * Maps a meeting id to its folder and deletes that folder. dirFor checks the id's shape first and
 * then where an existing entry really leads; remove goes through it, so a refused id throws before
 * anything is deleted.
 */
#include "app/database/recording_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace orv {

RecordingFolder::RecordingFolder(QString recordingsDir) : root_(std::move(recordingsDir)) {}

bool RecordingFolder::isSafeId(const QString& meetingId)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return uuid.match(meetingId).hasMatch();
}

QString RecordingFolder::dirFor(const QString& meetingId) const
{
    if (!isSafeId(meetingId))
        throw UnsafeMeetingIdError(QStringLiteral("not a meeting id: \"%1\"").arg(meetingId));
    const QString path = QDir(root_).filePath(meetingId);
    const QFileInfo info(path);
    // isSymLink catches a dangling link, for which exists() is false; its canonical path is empty
    // and it is refused below.
    if (info.exists() || info.isSymLink()) {
        // Follows links: a linked folder elsewhere is refused, not emptied.
        const QString canonical = info.canonicalFilePath();
        const QString root = QFileInfo(root_).canonicalFilePath();
        // With root /data/rec, an entry linked to /tmp/x fails on the parent, and one linked to a
        // sibling meeting fails on the name.
        if (canonical.isEmpty() || root.isEmpty() || QFileInfo(canonical).absolutePath() != root
            || QFileInfo(canonical).fileName() != meetingId)
            throw UnsafeMeetingIdError(QStringLiteral("recordings folder of \"%1\" lies outside %2").arg(meetingId, root_));
    }
    return path;
}

void RecordingFolder::remove(const QString& meetingId) const
{
    const QString path = dirFor(meetingId);
    QDir dir(path);
    if (dir.exists() && !dir.removeRecursively())
        throw AppException(QStringLiteral("could not remove ") + path);
}

}  // namespace orv
