/*
 * Gives the note page its current position and its mark operations. The position comes from the
 * live recording if there is one, else from the player. Mark changes go to the controller's
 * repository as coroutines; the plain slots start the same coroutines without waiting for them.
 */
#include "app/screens/note/models/note_page_controller.h"

#include "app/core/task_helpers.h"
#include "app/database/meeting_repository.h"

namespace orv {

NotePageController::NotePageController(RecordingPlayer* player, QString meetingId,
                                       std::shared_ptr<MeetingRepository> repository, LiveElapsed liveElapsed,
                                       QObject* parent)
    : PlaybackController(player, parent), meetingId_(std::move(meetingId)), repository_(std::move(repository)),
      liveElapsed_(std::move(liveElapsed))
{
}

qint64 NotePageController::currentPositionMs() const
{
    // The live time wins over the player. An unset function or an empty answer falls through to
    // the player's position.
    if (liveElapsed_)
        if (const auto elapsed = liveElapsed_(meetingId_))
            return *elapsed;
    return player()->positionMs();
}

MarkActions::MarkActions(NotePageController* controller, QObject* parent) : QObject(parent), controller_(controller) {}

QCoro::Task<QString> MarkActions::addMemo(qint64 atMs, QString text)
{
    auto adding = controller_->repository().addMark(controller_->meetingId(), QStringLiteral("memo"), atMs, text);
    QString id = co_await adding;
    co_return id;
}

QCoro::Task<int> MarkActions::deleteMarkAsync(QString markId)
{
    auto deleting = controller_->repository().deleteMark(markId);
    const int n = co_await deleting;
    co_return n;
}

QCoro::Task<int> MarkActions::editMarkAsync(QString markId, QString text)
{
    auto editing = controller_->repository().updateMarkContent(markId, text);
    const int n = co_await editing;
    co_return n;
}

namespace {
// Wraps a counting task into one without a result, the form the slots below hand to detach().
QCoro::Task<void> dropResult(QCoro::Task<int> task)
{
    co_await task;
}
}  // namespace

void MarkActions::deleteMark(const QString& markId)
{
    // The coroutine takes the id by value, so it has its own copy after the caller's reference is
    // gone.
    detach(dropResult(deleteMarkAsync(markId)));
}

void MarkActions::editMark(const QString& markId, const QString& text)
{
    detach(dropResult(editMarkAsync(markId, text)));
}

void MarkActions::applyMemoEdit(const QString& markId, const QString& text)
{
    // Blank includes text of spaces or line breaks alone: "  " deletes the mark.
    if (text.trimmed().isEmpty())
        deleteMark(markId);
    else
        editMark(markId, text);
}

}  // namespace orv
