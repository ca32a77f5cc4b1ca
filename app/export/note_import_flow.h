#pragma once

#include "app/export/note_import.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// The password dialog of one file: title "비밀번호 입력" or "비밀번호가 맞지
// 않습니다", hint "<file name>의 비밀번호", confirm label "열기".
struct NotePasswordRequest {
    QString title;
    QString hint;
    QString confirmLabel;
};

// Received note files into notes, one after the other: asks for passwords,
// reports each file's failure and opens the result. The view answers the
// password prompt (passwordRequested → answerPassword / cancelPassword) and
// shows the snack texts.
class NoteImportFlow : public QObject {
    Q_OBJECT
public:
    using PickFiles = std::function<QCoro::Task<QStringList>()>;
    // The received view, and the note when exactly one was imported.
    using ShowImported = std::function<void(const QStringList& meetingIds)>;

    NoteImportFlow(std::shared_ptr<NoteImporter> importer, PickFiles pick, ShowImported show,
                   QObject* parent = nullptr);

    // Whether the screen that started the import is still shown.
    void setShown(std::function<bool()> shown) { shown_ = std::move(shown); }

    // With no paths the user picks files (only ".sknote" ones are kept).
    // Gives the ids of the imported notes. A failure of the picker itself is
    // passed on; single files' failures are reported and skipped.
    QCoro::Task<QStringList> importNoteFiles(std::optional<QStringList> paths = std::nullopt);
    // The received view's button.
    Q_INVOKABLE void pickAndImport();

    // The view's answer to passwordRequested.
    Q_INVOKABLE void answerPassword(const QString& text);
    Q_INVOKABLE void cancelPassword();
    bool passwordPending() const { return waiting_; }

    static NotePasswordRequest passwordRequest(const QString& fileName, bool wrongPassword);

Q_SIGNALS:
    void passwordRequested(const QString& title, const QString& hint, const QString& confirmLabel);
    void passwordAnswered(bool given, const QString& text);
    // A message for the snack bar (4 s).
    void snack(const QString& text);

private:
    QCoro::Task<std::optional<QString>> askPassword(NotePasswordRequest request);
    bool isShown() const { return !shown_ || shown_(); }

    std::shared_ptr<NoteImporter> importer_;
    PickFiles pick_;
    ShowImported show_;
    std::function<bool()> shown_;
    bool waiting_ = false;
};

}  // namespace orv
