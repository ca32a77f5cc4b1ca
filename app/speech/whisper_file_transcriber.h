#pragma once

// Whisper over stored tracks when no engine pack can do it, on a whisper
// worker of its own, so a live meeting's worker is never reloaded or released
// under it: imported files (the track cut into utterances by voice activity
// and recognised in order, each line stored as it is found); after a meeting,
// the speech that live recognition could not take (its gaps); and the precise
// pass, the whole meeting recognised again by the catalog model in the live
// lines' place. Jobs run one at a time; the precise pass goes a piece at a
// time with fewer threads, so gaps and files queued meanwhile go first.

#include "app/core/serial_queue.h"
#include "app/core/timeout.h"
#include "app/speech/whisper_backend.h"
#include "app/speech/whisper_config.h"
#include "app/speech/live_segment.h"
#include "app/speech/track_lines.h"
#include "app/speech/vad_segmenter.h"
#include "app/speech/wav_reader.h"
#include "app/speech/whisper_engine.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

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
        // A microphone line that only repeats what system audio played.
        std::function<bool(const LiveSegment& mic, const LiveSegment& system)> isEcho;
        // Threads of the precise pass's recognitions (0: as loaded).
        std::function<int()> passThreads;
        // The models are on disk: the gaps, which the notes wait for, never wait for a download.
        std::function<bool()> modelsInstalled;
        LogFn log;
    };
    using Tracks = std::map<AudioSource, QString>;
    struct GapReport {
        int unheard = 0;     // utterances on the tracks without a line
        int recognised = 0;  // of those, stored as lines now
        bool failed = false; // the recognition stopped before the end
    };

    // Samples per voice-activity call: 32 frames, about a second.
    static constexpr int64_t kChunkSamples = 512 * 32;
    // Voice-activity state of each kind of job, so a pass paused for a gap keeps its own.
    static constexpr int kFileVadKey = 0;
    static constexpr int kPassVadKey = 1;
    // Voice-activity calls of the precise pass per turn on the worker.
    static constexpr int kPassChunksPerTurn = 8;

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
    bool isBusy() const { return queue_.pending() > 0 || !passes_.empty(); }

    // The utterances of the tracks that have no line (spans the live
    // recognition gave up, lost to a kill or a stop's time limit) are
    // recognised and stored; the others are left as they are.
    QCoro::Task<GapReport> recogniseGaps(QString meetingId, Tracks tracks);
    // Takes note of the meeting's lines as the recognisers and the correction
    // wrote them: a line that differs later is the user's and stays.
    QCoro::Task<void> noteMachineLines(QString meetingId);
    // Around a correction of the meeting's lines: what it changed is the machine's too.
    QCoro::Task<void> noteCorrection(QString meetingId, bool finished);
    void forgetMachineLines(const QString& meetingId)
    {
        machineLines_.erase(meetingId);
        beforeCorrection_.erase(meetingId);
    }
    // The precise pass: the tracks recognised whole by the loaded (catalog)
    // model, its lines replacing the meeting's while keeping the user's lines,
    // their speakers, marks and highlights. True when the lines were replaced.
    QCoro::Task<bool> precisePass(QString meetingId, Tracks tracks);
    bool passRunning(const QString& meetingId) const { return passes_.count(meetingId) > 0; }
    // No new job starts; the worker is released.
    QCoro::Task<void> dispose();

Q_SIGNALS:
    void changed();

private:
    struct Scan {
        AudioSource source = AudioSource::system;
        std::optional<WavReader> reader;
        int64_t total = 0;
        int64_t at = 0;
        VadSegmenter segmenter;
        int vadKey = kFileVadKey;
        bool done = false;
    };
    using Wanted = std::function<bool(AudioSource source, int64_t startMs, int64_t endMs)>;
    using MachineLine = std::tuple<QString, int64_t, int64_t, QString>;

    QCoro::Task<bool> run(QString meetingId);
    QCoro::Task<GapReport> gapJob(QString meetingId, Tracks tracks);
    QCoro::Task<void> ensureLoaded();
    QCoro::Task<Scan> openScan(AudioSource source, QString path, int vadKey);
    // One voice-activity call over the scan and the recognition of the wanted utterances it ended.
    // gated: each recognition waits for the gate first (a meeting being recorded goes first).
    QCoro::Task<void> scanStep(Scan& scan, Wanted wanted, std::vector<TrackLine>& out, bool gated = false);
    QCoro::Task<std::vector<TrackLine>> passTrack(QString meetingId, AudioSource source, QString path, double base,
                                                  double share);
    QCoro::Task<bool> replaceLines(QString meetingId, std::vector<TrackLine> recognised);
    QCoro::Task<void> releaseIfIdle();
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
    std::map<QString, std::set<MachineLine>> machineLines_;
    std::map<QString, std::map<qint64, QString>> beforeCorrection_;  // line id -> text
    std::set<QString> passes_;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
