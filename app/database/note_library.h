/*
 * Declares the object through which note screens watch and change notes. The watch methods return
 * streams, while the changing methods return tasks that finish when the repository or callback
 * behind them has finished. Ids, titles and lists come by value into the tasks, so a caller may
 * pass temporaries and let them go while a task is still suspended.
 */
#pragma once

#include "app/database/meeting_repository.h"

#include <functional>

namespace orv {

// The notes-list facade of the note screens: forwards to the meeting
// repository, except the two deletions for good, which also stop summary
// work and remove recordings.
class NoteLibrary {
public:
    using DeleteForever = std::function<QCoro::Task<void>(QStringList)>;
    using EmptyTrash = std::function<QCoro::Task<void>()>;

    NoteLibrary(MeetingRepository& meetings, DeleteForever deleteForever, EmptyTrash emptyTrash);

    Stream<std::vector<NoteListItem>> watchNotes(const QString& scope = QStringLiteral("mine"),
                                                 const std::optional<QString>& folderId = std::nullopt);
    Stream<std::vector<NoteFolderRow>> watchFolders();
    Stream<std::vector<MeetingRow>> watchTrash();
    QCoro::Task<int> trash(QString meetingId);
    QCoro::Task<int> trashMany(QStringList meetingIds);
    QCoro::Task<int> restore(QString meetingId);
    QCoro::Task<int> rename(QString meetingId, QString title);
    QCoro::Task<int> setFolder(QString meetingId, std::optional<QString> folderId);
    QCoro::Task<int> moveToFolder(QStringList meetingIds, std::optional<QString> folderId);
    QCoro::Task<QString> createFolder(QString name);
    QCoro::Task<int> renameFolder(QString folderId, QString name);
    QCoro::Task<void> deleteFolder(QString folderId);
    QCoro::Task<void> deleteForever(QStringList meetingIds);
    QCoro::Task<void> emptyTrash();

private:
    // Held by reference, not owned: the repository has to outlive this object and its unfinished
    // tasks.
    MeetingRepository& meetings_;
    DeleteForever deleteForever_;
    EmptyTrash emptyTrash_;
};

}  // namespace orv
