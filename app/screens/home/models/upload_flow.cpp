/*
 * Runs an upload as one coroutine: get the paths, ask for details in the dialog, import, then
 * navigate and report through snack. The public entry points all lead to uploadPaths; a planned
 * note's id makes it skip the dialog and the navigation. Each wait can outlast this object, so a
 * QPointer to it is tested before members are used again. Import failures that still made notes
 * are handled apart from other errors, which end in one common message.
 */
#include "app/screens/home/models/upload_flow.h"

#include "app/core/app_exception.h"
#include "app/core/error_text.h"
#include "app/core/worker_promise.h"
#include "app/database/sql_value.h"
#include "app/meeting/audio_importer.h"
#include "app/meeting/meeting_user_text.h"
#include "app/screens/home/models/navigation_state.h"

#include <QDebug>
#include <QTimer>

namespace orv {

namespace {

// Runs the upload to its end without a waiter; a failure is logged.
QCoro::Task<void> awaitLogged(QCoro::Task<void> task)
{
    // The callers drop the outer task, so an exception not caught here would reach nobody. The
    // inner task is a by-value parameter and lives in this coroutine's frame until it ends.
    try {
        co_await task;
    } catch (...) {
        qWarning().noquote() << "[upload] failed:" << errorTextOf(std::current_exception());
    }
}

}  // namespace

UploadFlow::UploadFlow(Pick pick, Import import, NavigationState* navigation, QObject* parent)
    : QObject(parent), pick_(std::move(pick)), import_(std::move(import)), navigation_(navigation)
{
}

void UploadFlow::upload()
{
    awaitLogged(uploadFiles({}));
}

QCoro::Task<void> UploadFlow::uploadFiles(QStringList paths)
{
    auto uploading = uploadPaths(std::move(paths), std::nullopt);
    co_await uploading;
}

QCoro::Task<void> UploadFlow::uploadPaths(QStringList paths, std::optional<QString> plannedId)
{
    // The object may be destroyed while the coroutine is suspended; self then becomes null,
    // whereas this would dangle.
    QPointer<UploadFlow> self(this);
    std::optional<QString> failure;
    try {
        if (paths.isEmpty() && pick_) {
            auto picking = pick_();
            paths = co_await picking;
        }
        // No paths means the picker was cancelled or there is no picker. The upload then ends
        // without a message.
        if (paths.isEmpty() || !self)
            co_return;
        // A planned note takes the first file, without the dialog.
        if (plannedId) {
            // Thrown outside the inner try, so it is not reported as a failed import.
            if (!importInto_)
                throw AppException(QStringLiteral("no importer for planned notes"));
            std::optional<QString> intoFailed;
            try {
                auto importing = importInto_(*plannedId, paths.first());
                co_await importing;
            } catch (const AudioImportFailed& e) {
                intoFailed = e.message();
            }
            if (self && intoFailed)
                Q_EMIT snack(*intoFailed);
            else if (self)
                Q_EMIT snack(QStringLiteral("파일을 올렸습니다. 변환이 끝나면 음성 기록이 나타납니다."));
            co_return;
        }
        auto* model = UploadDialogModel::forFiles(paths, this);
        // The slots resolve their own copies of answer while the coroutine waits on this one. An
        // empty optional stands for a dismissed dialog.
        Promise<std::optional<UploadDetails>> answer;
        connect(model, &UploadDialogModel::accepted, this,
                [answer](const UploadDetails& d) mutable { answer.resolve(std::optional<UploadDetails>(d)); });
        connect(model, &UploadDialogModel::rejected, this,
                [answer]() mutable { answer.resolve(std::optional<UploadDetails>()); });
        // Emitted only after both connections exist, so an answer given directly inside a slot of
        // this signal is not lost.
        Q_EMIT dialogRequested(model);
        const std::optional<UploadDetails> details = co_await answer;
        // The dialog may still refer to the model while it closes.
        QTimer::singleShot(0, model, &QObject::deleteLater);
        if (!details || !self)
            co_return;
        std::optional<QString> folderId;
        // The folder is read after the dialog closes and before the import starts, so moving to
        // another folder during the import does not change the target. In other views the notes
        // get no folder.
        if (navigation_ && navigation_->view() == LibraryView::all)
            folderId = navigation_->folderId();
        QStringList created;
        std::optional<QString> partFailed;
        try {
            auto importing = import_(paths, folderId, details->memo, details->participants, details->title);
            created = co_await importing;
        } catch (const AudioImportFailed& e) {
            // The notes of the files that were converted are kept and shown.
            created = e.created();
            partFailed = e.message();
        }
        if (!self)
            co_return;
        // Three outcomes of a failed import: no notes gives only the reason; one file with one
        // note opens that note; otherwise the list is shown with the count. With three files and
        // two notes made, the message names 2 and then the reason.
        if (partFailed) {
            if (created.isEmpty()) {
                Q_EMIT snack(*partFailed);
                co_return;
            }
            // One file and its note, kept with the reason and its retry.
            if (paths.size() == 1 && created.size() == 1) {
                if (navigation_)
                    navigation_->openNote(created.first());
                Q_EMIT snack(*partFailed);
                co_return;
            }
            if (navigation_)
                navigation_->showView(LibraryView::all, folderId);
            Q_EMIT snack(QStringLiteral("노트 ") + QString::number(created.size()) + QStringLiteral("개를 만들었습니다. ") +
                         *partFailed);
            co_return;
        }
        if (navigation_) {
            if (created.size() == 1)
                navigation_->openNote(created.first());
            else
                navigation_->showView(LibraryView::all, folderId);
        }
        Q_EMIT snack(created.size() == 1
                         ? QStringLiteral("노트를 만들었습니다. 변환이 끝나면 음성 기록이 나타납니다.")
                         : QStringLiteral("노트 ") + QString::number(created.size())
                               + QStringLiteral("개를 만들었습니다. 차례로 변환합니다."));
    } catch (const DatabaseError& e) {
        // A full disk gets its own text because the user can fix it by freeing space, while other
        // database errors ask for a restart.
        failure = isDatabaseFull(e)
                      ? QStringLiteral("디스크 공간이 부족해 노트를 만들지 못했습니다. 공간을 비운 뒤 다시 올리세요")
                      : QStringLiteral("노트를 저장하지 못했습니다. 앱을 다시 시작한 뒤 다시 올리세요");
    } catch (const std::exception&) {
        // The host's message alone, without the type.
        failure = errorMessageOf(std::current_exception());
    }
    if (failure && self)
        Q_EMIT self->snack(QStringLiteral("파일을 올리지 못했습니다: ") + *failure);
}

void UploadFlow::uploadInto(const QString& plannedId)
{
    awaitLogged(uploadIntoPlanned(plannedId, {}));
}

// The arguments are taken by value because they must outlive the first suspension; the reference
// given to uploadInto may be gone by then.
QCoro::Task<void> UploadFlow::uploadIntoPlanned(QString plannedId, QStringList paths)
{
    auto uploading = uploadPaths(std::move(paths), std::move(plannedId));
    co_await uploading;
}

}  // namespace orv
