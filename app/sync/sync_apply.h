#pragma once

// Cloud notes and folders written into the app database. Every write that
// carries cloud data holds the sync guard, so none of it is queued for upload
// again; the caller runs these inside one transaction.

#include "app/database/app_database.h"

#include <QJsonObject>
#include <optional>

namespace orv {

// Rewrites the meeting and its six child tables from the cloud note (under
// copyId as a conflict copy when given). Throws CloudNoteMalformed on a value
// of the wrong type; the caller's transaction then leaves everything as it was.
void applyCloudNote(AppDatabase& db, SqlSession& s, const QJsonObject& note, const QString& workspaceId,
                    const std::optional<QString>& copyId, qint64 nowMs);

struct CloudMergeResult {
    std::optional<QString> copyId;  // a conflict copy was made
    bool rerun = false;             // something was queued for another pass
};

// Settles the cloud note against the local one, read again here: a new note,
// an overwrite, a trashed note, a note detached for upload, or a conflict copy.
CloudMergeResult mergeCloudNote(AppDatabase& db, SqlSession& s, const QJsonObject& note, const QString& workspaceId,
                                bool forced, qint64 nowMs);

// A cloud deletion of an unchanged note: to the trash, detached from the cloud.
void trashDeletedNote(SqlSession& s, const QString& noteId, const QString& workspaceId, qint64 nowMs);

// A cloud folder entry written locally; a deleted one empties and removes it.
void applyCloudFolder(SqlSession& s, const QJsonObject& entry, const QString& workspaceId, qint64 nowMs);

// Folds a never-uploaded local folder into the cloud folder of the same name;
// the notes moved into it are queued for upload.
void mergeFolderByName(SqlSession& s, const QString& localFolderId, const QJsonObject& cloudFolder,
                       const QString& workspaceId, qint64 nowMs);

// The folder entry's id; CloudNoteMalformed when it is not a text.
QString cloudFolderId(const QJsonObject& entry);

}  // namespace orv
