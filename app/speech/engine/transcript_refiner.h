#pragma once

// After a meeting: each recorded track transcribed again with speakers
// separated, merged into one speaker-labelled transcript that replaces the
// live one. One job at a time.

#include "app/core/app_exception.h"
#include "app/core/audio_source.h"
#include "app/database/speaker_name_cache.h"
#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/speaker_turn.h"
#include "app/speech/engine/transcript_merge.h"
#include "app/speech/engine/vq_protocol.h"
#include "app/speech/korean_normalizer.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/core/worker_promise.h"

namespace orv {

// Speaker key to display name: the app's one type for it.

// A replacement refused because the transcript changed since the job read it.
ORV_DECLARE_EXCEPTION(TranscriptChangedException, AppException)

// What the refiner needs of the meeting repository and the recorder.
class RefinerStore {
public:
    virtual ~RefinerStore() = default;
    virtual QCoro::Task<bool> meetingExists(int64_t id) = 0;
    // "queued", "running", "done", "failed", "skipped"; none clears it.
    virtual QCoro::Task<void> setRefineStatus(int64_t id, std::optional<QString> status) = 0;
    virtual QCoro::Task<std::vector<RefineSegmentDraft>> getSegments(int64_t id) = 0;
    // Replaces every segment of the meeting in one transaction; may refuse
    // with TranscriptChangedException when the lines changed meanwhile.
    virtual QCoro::Task<void> replaceSegments(int64_t id, std::vector<RefineSegmentDraft> lines, SpeakerNames names) = 0;
    // Gives the lines the meeting holds now the speakers of the refined lines
    // (refine::speakersForLines), keeping their text and times; returns how
    // many lines got a speaker.
    virtual QCoro::Task<int> mergeSpeakers(int64_t id, std::vector<RefineSegmentDraft> refined, SpeakerNames names) = 0;
    virtual QCoro::Task<SpeakerNames> speakerNames(int64_t id) = 0;
    // Track files that exist, mic before system.
    virtual std::map<AudioSource, QString> existingTracks(int64_t id) = 0;
    virtual QCoro::Task<void> deleteMeetingAudio(int64_t id) = 0;
};

// The diariser's worker as a refinement job uses it.
class RefineDiarizer {
public:
    virtual ~RefineDiarizer() = default;
    // Reports the diariser's fraction (0..1) and, once, the speech regions;
    // yields the speaker turns.
    virtual QCoro::Task<std::vector<SpeakerTurn>> diarizeFile(QString path, std::function<void(double)> onFraction,
                                                              std::function<void(std::vector<SpeechRegion>)> onSpeech) = 0;
    virtual QCoro::Task<void> close() = 0;
};

// The offline recogniser as a refinement job uses it.
class RefineRecognizer {
public:
    virtual ~RefineRecognizer() = default;
    virtual QCoro::Task<int> setHotwords(QStringList hotwords) = 0;
    virtual QCoro::Task<EngineTranscript> transcribe(std::vector<float> samples) = 0;
    virtual QCoro::Task<void> close() = 0;
};

struct RefineEngine {
    std::unique_ptr<RefineDiarizer> diarizer;
    std::unique_ptr<RefineRecognizer> recognizer;
};

using DiarizerOpener = std::function<QCoro::Task<std::unique_ptr<RefineDiarizer>>(EnginePackRoot root)>;
using RecognizerOpener = std::function<QCoro::Task<std::unique_ptr<RefineRecognizer>>(EnginePackRoot root)>;

// The diariser's worker with 4 threads (the embedding model on CoreML where there is one).
QCoro::Task<std::unique_ptr<RefineDiarizer>> openRefineDiarizer(EnginePackRoot root);

// The offline recogniser's worker with 4 threads.
QCoro::Task<std::unique_ptr<RefineRecognizer>> openRefineRecognizer(EnginePackRoot root);

class TranscriptRefiner : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<QCoro::Task<TranscriptNormalizerOptions>(int64_t)> optionsFor;
        std::function<QCoro::Task<bool>()> keepRecordings;
        std::function<void(const QString&)> log;
        DiarizerOpener openDiarizer;      // default: openRefineDiarizer
        RecognizerOpener openRecognizer;  // default: openRefineRecognizer
    };

    TranscriptRefiner(RefinerStore& store, EnginePackStore packStore, Hooks hooks, QObject* parent = nullptr);
    ~TranscriptRefiner() override;

    bool engineAvailable() const;
    bool canRefine(int64_t id) const;
    std::optional<double> progressOf(int64_t id) const;
    // The meeting's last job ended "failed" because its tracks held no speech:
    // running it again over the same recording ends the same way.
    bool foundNoSpeech(int64_t id) const { return noSpeech_.count(id) > 0; }
    bool isBusy() const { return !pending_.empty(); }
    // True only when the meeting's transcript was replaced by the refined one.
    QCoro::Task<bool> enqueue(int64_t id);
    QCoro::Task<void> dispose();

    std::chrono::milliseconds interimInterval{8000};

Q_SIGNALS:
    void changed();

private:
    struct Job;
    struct TrackRun;
    QCoro::Task<void> pump();
    QCoro::Task<bool> run(int64_t id);
    QCoro::Task<bool> runJob(int64_t id, Job& job);
    QCoro::Task<refine::RefinedTrack> refineSource(Job& job, AudioSource source, const QString& path, int index, int count);
    QCoro::Task<bool> transcriptUnchanged(Job& job);
    QCoro::Task<bool> mergeIntoChanged(Job& job, std::vector<RefineSegmentDraft> lines, SpeakerNames names);
    QCoro::Task<void> interimSave(Job& job, AudioSource source, const std::vector<TimedWord>& words);
    QCoro::Task<void> closeEngine(Job& job);
    void setProgress(int64_t id, double value);
    void notify();
    void log(const QString& line) const;

    RefinerStore& store_;
    EnginePackStore packStore_;
    Hooks hooks_;
    std::map<int64_t, double> progress_;
    struct Pending;
    std::map<int64_t, std::shared_ptr<Pending>> pending_;
    std::vector<int64_t> queue_;
    std::set<int64_t> noSpeech_;
    bool pumping_ = false;
    Promise<void> idle_;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_;
};

}  // namespace orv
