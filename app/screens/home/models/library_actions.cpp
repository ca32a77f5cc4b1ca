/*
 * Runs two creations as coroutines: a planned note waits for a dialog answer and then for the
 * repository, a folder for the repository alone. planNote and createFolder start them without
 * waiting for the result. This object or the window may be gone after a co_await, so both
 * coroutines check their guarded pointers again before using members, and finish by steering the
 * window to what was made.
 */
#include "app/screens/home/models/library_actions.h"

#include "app/core/error_text.h"
#include "app/core/worker_promise.h"
#include "app/database/meeting_repository.h"
#include "app/database/meeting_titles.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/upload_dialog_model.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>

namespace orv {

namespace {

// Callers drop the returned task, so an exception has to end here or nobody would see it. The
// inner task is taken by value and so lives in this coroutine's frame until it is done.
QCoro::Task<void> awaitLogged(QCoro::Task<void> task, const char* what)
{
    try {
        co_await task;
    } catch (...) {
        qWarning().noquote() << "[library]" << what << "failed:" << errorTextOf(std::current_exception());
    }
}

}  // namespace

// An empty Now is replaced by the system clock, so now_ can be called without a check.
LibraryActions::LibraryActions(std::shared_ptr<MeetingRepository> meetings, MainWindowState* window, Now now,
                               QObject* parent)
    : QObject(parent), meetings_(std::move(meetings)), window_(window),
      now_(now ? std::move(now) : Now([] { return QDateTime::currentDateTime(); }))
{
}

void LibraryActions::planNote()
{
    awaitLogged(createPlannedNote(), "planned note");
}

QCoro::Task<void> LibraryActions::createPlannedNote()
{
    QPointer<LibraryActions> self(this);
    auto* model = UploadDialogModel::forPlannedNote(this);
    // The handlers hold copies of this promise. They are connected before the dialog is requested,
    // so an answer given during the signal is not missed.
    Promise<std::optional<UploadDetails>> answer;
    connect(model, &UploadDialogModel::accepted, this,
            [answer](const UploadDetails& d) mutable { answer.resolve(std::optional<UploadDetails>(d)); });
    connect(model, &UploadDialogModel::rejected, this,
            [answer]() mutable { answer.resolve(std::optional<UploadDetails>()); });
    Q_EMIT dialogRequested(model);
    const std::optional<UploadDetails> details = co_await answer;
    // The dialog may still refer to the model while it closes.
    QTimer::singleShot(0, model, &QObject::deleteLater);
    // A dismissed dialog yields an empty optional. self is tested before window_ because window_
    // is a member of the object that may be gone.
    if (!details || !self || !window_)
        co_return;
    NavigationState& navigation = window_->navigation();
    const QDateTime now = now_();
    NewMeetingOptions options;
    options.status = QStringLiteral("planned");
    options.participants = details->participants.join(QStringLiteral(", "));
    options.memo = details->memo;
    // In other views the note gets no folder.
    if (navigation.view() == LibraryView::all)
        options.folderId = navigation.folderId();
    const QString title = details->title && !details->title->isEmpty() ? *details->title : defaultMeetingTitle(now);
    // This copy keeps the repository alive across the await even if this object is destroyed
    // meanwhile.
    auto meetings = meetings_;
    // A failure here is not caught in this method; it reaches awaitLogged and is logged, whereas a
    // failed folder is shown as a notice.
    auto creating = meetings->createMeeting({}, now.toMSecsSinceEpoch(), title, options);
    const QString id = co_await creating;
    if (self && window_)
        window_->navigation().openNote(id);
}

void LibraryActions::createFolder(const QString& name)
{
    awaitLogged(createFolderNamed(name), "new folder");
}

QCoro::Task<void> LibraryActions::createFolderNamed(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        co_return;
    QPointer<LibraryActions> self(this);
    auto meetings = meetings_;
    std::optional<QString> failure;
    QString id;
    try {
        auto creating = meetings->createFolder(trimmed);
        id = co_await creating;
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (!self)
        co_return;
    // Reported only after the self check, since the signal needs a living object.
    if (failure) {
        Q_EMIT notice(QStringLiteral("폴더를 만들지 못했습니다: ") + *failure);
        co_return;
    }
    // The item at index 1 must have a view, because selectNavItem ignores the folder id for items
    // without one.
    if (window_)
        window_->selectNavItem(mainNavItems()[1], id);
}

}  // namespace orv
