#pragma once

// Imported files transcribed by whisper when no engine pack can do it: the
// file's track cut into utterances by voice activity and recognised one after
// another in order, each line stored as it is found. One file at a time, on a
// whisper worker of its own, so a live meeting's worker is never reloaded or
// released under a running file.

#include "app/core/serial_queue.h"
#include "app/core/timeout.h"
#include "app/speech/whisper_backend.h"
#include "app/speech/whisper_config.h"
#include "app/speech/whisper_engine.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

class MeetingRepository;

// The whisper worker of file transcriptions, apart from the live meeting's.
class FileWhisperBackend : public WhisperBackend {
public:
    using WhisperBackend::WhisperBackend;
};

class WhisperFileTranscriber : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The whisper and voice-activity models to load; downloaded on first use.
        std::function<QCoro::Task<WhisperConfig>()> prepareModels;
        // The meeting's converted track (16 kHz mono 16-bit WAV).
        std::function<QString(const QString& meetingId)> trackOf;
        // Awaited before each utterance, so a meeting being recorded goes first.
        std::function<QCoro::Task<void>()> gate;
        LogFn log;
    };

    // Samples per voice-activity call: 32 frames, about a second.
    static constexpr int64_t kChunkSamples = 512 * 32;

    WhisperFileTranscriber(WhisperEngine* engine, MeetingRepository& meetings, Hooks hooks, QObject* parent = nullptr);
    ~WhisperFileTranscriber() override;

    // Completes when the meeting's job ended: true when a transcript was stored.
    // The refinement status goes "running", then "done" or "failed". A run
    // after an interrupted one stores only the lines after those it finds.
    QCoro::Task<bool> enqueue(QString meetingId);
    // The running job's share of the track done (0..1).
    std::optional<double> progressOf(const QString& meetingId) const;
    // Why the meeting's last job stored no transcript, in words for the user.
    std::optional<QString> failureOf(const QString& meetingId) const;
    bool isBusy() const { return queue_.pending() > 0; }
    // No new job starts; the worker is released.
    QCoro::Task<void> dispose();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<bool> run(QString meetingId);
    // Lines ending at or before storedUntilMs are there from an earlier run.
    QCoro::Task<int> transcribeTrack(QString meetingId, QString track, int64_t storedUntilMs);
    void setProgress(const QString& meetingId, std::optional<double> value);
    void log(const QString& line) const;

    WhisperEngine* engine_;
    MeetingRepository& meetings_;
    Hooks hooks_;
    SerialQueue queue_;
    std::map<QString, double> progress_;
    std::map<QString, QString> failures_;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
