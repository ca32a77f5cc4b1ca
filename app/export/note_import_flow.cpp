/*
 * Takes a batch of received files through the importer one at a time and turns the outcomes into
 * messages, password questions and a list of note ids. importNoteFiles drives the loop; when the
 * importer reports a missing or wrong password, it suspends in askPassword until answerPassword or
 * cancelPassword emits passwordAnswered, then tries the same file again. The flow may be destroyed
 * during a wait, so the coroutines check a QPointer before touching members afterwards.
 */
#include "app/export/note_import_flow.h"

#include "app/core/error_text.h"
#include "app/core/text_lists.h"
#include "app/core/task_helpers.h"

#include <QCoro/QCoroSignal>
#include <QMetaMethod>
#include <QtDebug>

namespace orv {

namespace {


// The picker's failure, with nobody awaiting, ends in the log.
QCoro::Task<void> importLogged(NoteImportFlow* flow)
{
    try {
        auto importing = flow->importNoteFiles();
        co_await importing;
    } catch (...) {
        qWarning().noquote() << "[import] note files:" << errorTextOf(std::current_exception());
    }
}

}  // namespace

NoteImportFlow::NoteImportFlow(std::shared_ptr<NoteImporter> importer, PickFiles pick, ShowImported show,
                               QObject* parent)
    : QObject(parent), importer_(std::move(importer)), pick_(std::move(pick)), show_(std::move(show))
{
}

NotePasswordRequest NoteImportFlow::passwordRequest(const QString& fileName, bool wrongPassword)
{
    return {wrongPassword ? QStringLiteral("비밀번호가 맞지 않습니다") : QStringLiteral("비밀번호 입력"),
            fileName + QStringLiteral("의 비밀번호"), QStringLiteral("열기")};
}

void NoteImportFlow::answerPassword(const QString& text)
{
    // Without an open prompt the answer is dropped, since no coroutine waits for the signal.
    if (waiting_)
        Q_EMIT passwordAnswered(true, text);
}

void NoteImportFlow::cancelPassword()
{
    if (waiting_)
        Q_EMIT passwordAnswered(false, QString());
}

QCoro::Task<std::optional<QString>> NoteImportFlow::askPassword(NotePasswordRequest request)
{
    // Without a view to ask, the file is skipped as if cancelled.
    if (!isSignalConnected(QMetaMethod::fromSignal(&NoteImportFlow::passwordRequested)))
        co_return std::nullopt;
    // The flag is raised and the wait set up before the request goes out: a view that answers
    // inside its handler would otherwise be turned away or go unheard.
    waiting_ = true;
    QPointer<NoteImportFlow> self(this);
    auto answer = qCoro(this, &NoteImportFlow::passwordAnswered);
    Q_EMIT passwordRequested(request.title, request.hint, request.confirmLabel);
    const auto [given, text] = co_await answer;
    if (self)
        waiting_ = false;
    if (!given)
        co_return std::nullopt;
    co_return text;
}

void NoteImportFlow::pickAndImport()
{
    detach(importLogged(this));
}

QCoro::Task<QStringList> NoteImportFlow::importNoteFiles(std::optional<QStringList> paths)
{
    QPointer<NoteImportFlow> self(this);
    QStringList files;
    if (paths) {
        files = *paths;
    } else {
        auto picking = pick_();
        const QStringList picked = co_await picking;
        for (const QString& p : picked)
            if (p.toLower().endsWith(QLatin1String(".sknote")))
                files << p;
    }
    if (!self)
        co_return {};
    if (files.isEmpty()) {
        if (!paths)
            Q_EMIT snack(QStringLiteral(".sknote 노트 파일을 고르세요"));
        co_return {};
    }

    QStringList ids;
    // This copy keeps the importer alive if the flow is destroyed while an import is running.
    std::shared_ptr<NoteImporter> importer = importer_;
    for (const QString& path : files) {
        const QString name = fileNameOf(path);
        std::optional<QString> password;
        // The first try carries no password. An encrypted file then sets askWrong to false and
        // gets the plain prompt; a wrong password sets it to true and changes the title. The loop
        // ends when the file opens, fails otherwise or is given up.
        for (;;) {
            std::optional<bool> askWrong;
            std::optional<QString> failure;
            try {
                auto importing = importer->importNoteFile(path, password);
                const NoteImportResult result = co_await importing;
                ids << result.meetingId;
                for (const QString& track : result.droppedTracks)
                    if (self)
                        Q_EMIT snack(name + QStringLiteral(": ") + track +
                                     QStringLiteral("은(는) 16 kHz 모노 녹음이 아니라서 빼고 가져왔습니다"));
            } catch (const NotePasswordException& e) {
                // co_await is not allowed in a catch handler, so the handlers note the outcome and
                // the prompt follows after the try block.
                askWrong = e.wrongPassword();
            } catch (...) {
                // The importer words its own failures; others keep their type.
                failure = errorTextOf(std::current_exception(), QLatin1String("FormatException"));
            }
            if (!self)
                co_return ids;
            if (failure) {
                Q_EMIT snack(name + QStringLiteral(": 가져오지 못했습니다 (") + *failure + QStringLiteral(")"));
                break;
            }
            if (!askWrong)
                break;
            // Ends the whole batch without show_ or the closing snack; notes imported so far stay
            // and their ids are returned.
            if (!isShown())
                co_return ids;
            auto asking = askPassword(passwordRequest(name, *askWrong));
            const std::optional<QString> answer = co_await asking;
            if (!self)
                co_return ids;
            // An empty password counts as cancelling and skips this file alone.
            if (!answer || answer->isEmpty())
                break;
            password = *answer;
        }
    }
    if (!ids.isEmpty()) {
        if (show_)
            show_(ids);
        Q_EMIT snack(QStringLiteral("공유 받은 노트 ") + QString::number(ids.size()) +
                     QStringLiteral("개를 가져왔습니다"));
    }
    co_return ids;
}

}  // namespace orv
