#pragma once

#include "app/core/app_exception.h"
#include "app/core/timeout.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_recorder.h"
#include "app/meeting/meeting_store.h"

#include <QStringList>
#include <functional>
#include <map>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// Some files of an import could not be made into notes; the message, in
// Korean, names them, says why and what to do. The notes of the other files
// were made.
class AudioImportFailed : public AppException {
public:
    AudioImportFailed(QString message, QStringList created)
        : AppException(std::move(message)), created_(std::move(created)) {}
    QString typeName() const override { return QStringLiteral("AudioImportFailed"); }
    const QStringList& created() const { return created_; }

private:
    QStringList created_;
};

// Turns audio files into ended meetings whose system track is the file
// converted by the host; transcription follows in the refiner's queue.
class AudioImporter {
public:
    struct Hooks {
        std::function<bool()> canTranscribe;
        std::function<QCoro::Task<bool>(QString meetingId)> transcribe;
        std::function<QCoro::Task<void>(QString meetingId)> afterTranscription;
    };

    AudioImporter(MeetingStore* store, MeetingChannel* channel, MeetingRecorder* recorder, Hooks hooks, LogFn log);

    // The ids of the new notes; throws AudioImportFailed, with every new
    // note's id, when a file could not be converted (its note stays, with the
    // reason as its error and its transcription failed).
    QCoro::Task<QStringList> importFiles(QStringList paths, std::optional<QString> folderId,
                                         std::optional<QString> memo, QStringList participants,
                                         std::optional<QString> title);
    // Throws AudioImportFailed when the file could not be converted.
    QCoro::Task<void> importIntoMeeting(QString meetingId, QString path);
    // Converts the file of an uploaded note that failed once more: the file
    // it was made from when this run still knows it, else one the user picks
    // (nothing when the picker is cancelled). Throws AudioImportFailed.
    QCoro::Task<void> retry(QString meetingId);
    // The reason the file could not be converted (the meeting keeps it as its
    // error), or none.
    QCoro::Task<std::optional<QString>> processFile(QString meetingId, QString path, int64_t startMs);

    // The file's base name without its extension, or the whole name.
    static QString titleFromPath(const QString& path);

private:
    QString failureText(const QStringList& failures) const;
    QCoro::Task<void> transcribeLater(QString meetingId);
    void log(const QString& line) const;

    MeetingStore* store_;
    MeetingChannel* channel_;
    MeetingRecorder* recorder_;
    Hooks hooks_;
    LogFn log_;
    // The file each note is being made from, until its conversion succeeds.
    std::map<QString, QString> sources_;
};

}  // namespace orv
