#pragma once

#include "app/screens/note/models/recording_player.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace orv {

class MeetingRepository;

// The note page's playback controller with the note it belongs to and the
// position new memos and bookmarks take.
class NotePageController : public PlaybackController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note page makes its controller.")
    Q_PROPERTY(QString meetingId READ meetingId CONSTANT)

public:
    // The live elapsed time while this note records, else none.
    using LiveElapsed = std::function<std::optional<qint64>(const QString& meetingId)>;

    NotePageController(RecordingPlayer* player, QString meetingId, std::shared_ptr<MeetingRepository> repository,
                       LiveElapsed liveElapsed, QObject* parent = nullptr);

    const QString& meetingId() const { return meetingId_; }
    MeetingRepository& repository() const { return *repository_; }
    const std::shared_ptr<MeetingRepository>& repositoryPtr() const { return repository_; }
    void setSearchQuery(const QString& text) { setQuery(text); }
    Q_INVOKABLE qint64 currentPositionMs() const;

private:
    QString meetingId_;
    std::shared_ptr<MeetingRepository> repository_;
    LiveElapsed liveElapsed_;
};

// The note's mark operations every panel of the page uses.
class MarkActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note page makes its mark actions.")

public:
    explicit MarkActions(NotePageController* controller, QObject* parent = nullptr);

    QCoro::Task<QString> addMemo(qint64 atMs, QString text);
    QCoro::Task<int> deleteMarkAsync(QString markId);
    QCoro::Task<int> editMarkAsync(QString markId, QString text);
    qint64 currentPositionMs() const { return controller_->currentPositionMs(); }

    Q_INVOKABLE void deleteMark(const QString& markId);
    Q_INVOKABLE void editMark(const QString& markId, const QString& text);
    // The memo edit dialog's answer: blank deletes, text stores it trimmed.
    Q_INVOKABLE void applyMemoEdit(const QString& markId, const QString& text);

private:
    NotePageController* controller_;
};

}  // namespace orv
