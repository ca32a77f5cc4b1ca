/*
 * Passes the calls of the note screens on to the meeting repository or, for deletion for good, to
 * the two callbacks given at construction. The coroutines share one shape: call the target with
 * the coroutine's own parameters, hold the returned task in a local, then await it moved. Results
 * and exceptions reach the awaiting caller unchanged, and no state is kept here between calls.
 */
#include "app/database/note_library.h"

namespace orv {

NoteLibrary::NoteLibrary(MeetingRepository& meetings, DeleteForever deleteForever, EmptyTrash emptyTrash)
    : meetings_(meetings), deleteForever_(std::move(deleteForever)), emptyTrash_(std::move(emptyTrash))
{
}

Stream<std::vector<NoteListItem>> NoteLibrary::watchNotes(const QString& scope, const std::optional<QString>& folderId)
{
    return meetings_.watchNoteList(scope, folderId);
}

Stream<std::vector<NoteFolderRow>> NoteLibrary::watchFolders() { return meetings_.watchFolders(); }
Stream<std::vector<MeetingRow>> NoteLibrary::watchTrash() { return meetings_.watchTrash(); }

QCoro::Task<int> NoteLibrary::trash(QString meetingId)
{
    // meetingId is a by-value parameter and lives in the coroutine frame, so a reference taken
    // from it stays valid until the awaited task has finished.
    auto task = meetings_.trash(meetingId);
    co_return co_await std::move(task);
}

QCoro::Task<int> NoteLibrary::trashMany(QStringList meetingIds)
{
    auto task = meetings_.trashMany(meetingIds);
    co_return co_await std::move(task);
}

QCoro::Task<int> NoteLibrary::restore(QString meetingId)
{
    auto task = meetings_.restore(meetingId);
    co_return co_await std::move(task);
}

QCoro::Task<int> NoteLibrary::rename(QString meetingId, QString title)
{
    auto task = meetings_.rename(meetingId, title);
    co_return co_await std::move(task);
}

QCoro::Task<int> NoteLibrary::setFolder(QString meetingId, std::optional<QString> folderId)
{
    auto task = meetings_.setFolder(meetingId, folderId);
    co_return co_await std::move(task);
}

QCoro::Task<int> NoteLibrary::moveToFolder(QStringList meetingIds, std::optional<QString> folderId)
{
    auto task = meetings_.moveManyToFolder(meetingIds, folderId);
    co_return co_await std::move(task);
}

QCoro::Task<QString> NoteLibrary::createFolder(QString name)
{
    auto task = meetings_.createFolder(name);
    co_return co_await std::move(task);
}

QCoro::Task<int> NoteLibrary::renameFolder(QString folderId, QString name)
{
    auto task = meetings_.renameFolder(folderId, name);
    co_return co_await std::move(task);
}

QCoro::Task<void> NoteLibrary::deleteFolder(QString folderId)
{
    auto task = meetings_.deleteFolder(folderId);
    co_await std::move(task);
}

QCoro::Task<void> NoteLibrary::deleteForever(QStringList meetingIds)
{
    // The callback must have been set: calling an empty std::function throws
    // std::bad_function_call, which the caller meets when it awaits this task.
    auto task = deleteForever_(meetingIds);
    co_await std::move(task);
}

QCoro::Task<void> NoteLibrary::emptyTrash()
{
    auto task = emptyTrash_();
    co_await std::move(task);
}

}  // namespace orv
