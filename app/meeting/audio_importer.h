#pragma once

#include "app/core/timeout.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_recorder.h"
#include "app/meeting/meeting_store.h"

#include <QStringList>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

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

    QCoro::Task<QStringList> importFiles(QStringList paths, std::optional<QString> folderId,
                                         std::optional<QString> memo, QStringList participants,
                                         std::optional<QString> title);
    QCoro::Task<void> importIntoMeeting(QString meetingId, QString path);
    QCoro::Task<void> processFile(QString meetingId, QString path, int64_t startMs);

    // The file's base name without its extension, or the whole name.
    static QString titleFromPath(const QString& path);

private:
    QCoro::Task<void> transcribeLater(QString meetingId);
    void log(const QString& line) const;

    MeetingStore* store_;
    MeetingChannel* channel_;
    MeetingRecorder* recorder_;
    Hooks hooks_;
    LogFn log_;
};

}  // namespace orv
