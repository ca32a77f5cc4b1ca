/*
 * Wires up the recording and recognition of meetings: it registers catalog steps that build the
 * services and publish some of them behind the locator's ports. A step takes what it needs from
 * the locator's service map and puts its own objects there, so the steps depend on their order:
 * the refiner needs the pack store and the recorder, and the importer needs the store and channel
 * that the controller step puts. Hot words come from one chain of coroutines, shared by the start
 * of a meeting, the refresh during it and the refiner. The map also owns objects that other
 * services hold by raw pointer or reference.
 */
#include "app/core/text_lists.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/startup/live_hotwords.h"
#include "app/core/error_text.h"
#include "app/knowledge/memory/meeting_memory.h"
#include "app/startup/wiring_adapters.h"
#include "app/database/meeting_repository.h"
#include "app/database/settings_store.h"
#include "app/llm/provisioning/model_server_client.h"
#include "app/llm/provisioning/live_model_fetcher.h"
#include "app/llm/provisioning/live_speed.h"
#include "app/core/task_helpers.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/speech_model_provisioner.h"
#include "app/speech/whisper_config.h"
#include "app/meeting/audio_importer.h"
#include "app/meeting/echo_filter.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_controller.h"
#include "app/meeting/meeting_recorder.h"
#include "app/meeting/repository_meeting_store.h"
#include "app/speech/asr_service.h"
#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/live_engine_opener.h"
#include "app/speech/engine/repository_refiner_store.h"
#include "app/speech/engine/transcript_refiner.h"
#include "app/speech/engine_asr.h"
#include "app/speech/glossary_store.h"
#include "app/speech/hot_words.h"
#include "app/speech/korean_normalizer.h"
#include "app/speech/whisper_backend.h"
#include "app/speech/whisper_file_transcriber.h"

#include <QFileInfo>
#include <QPointer>

namespace orv {

namespace {

// SpeechModelProvisioner as the controller calls it: the cancel promise
// becomes the provisioner's token. Only what is on disk is used: the faster
// live model, when the figures choose it and it is missing, is fetched beside
// the work, after the meeting.
class ProvisionerPreparer : public SpeechModelPreparer {
public:
    ProvisionerPreparer(std::shared_ptr<SpeechModelProvisioner> provisioner, std::shared_ptr<LiveModelFetcher> live)
        : provisioner_(std::move(provisioner)), live_(std::move(live))
    {
    }

    void recordLiveSpeed(const QString& whisperModelPath, double ratio) override
    {
        live_->recordMeasurement(whisperModelPath, ratio);
    }

    // Empty when there is no live model to use at the moment; prepare answers that by asking the
    // fetcher for one.
    QString chosenLiveModel() override { return live_->chosenPath(); }

    // Bridges three things around one call of the provisioner: the cancel promise goes to a token
    // through watchCancel, the download progress is converted to the controller's type, and the
    // live model's path is added at the end. An exception from the provisioner passes to the
    // caller, and EndWatch still runs then.
    QCoro::Task<PreparedSpeechModels> prepare(Promise<void> cancel, std::function<void(ModelProgress)> progress,
                                              bool whisperModelNeeded) override
    {
        auto token = std::make_shared<JobToken>();
        // The returned task is dropped on purpose: a QCoro task starts at once and its coroutine
        // goes on without the task object. It waits inside watchCancel until the promise
        // completes.
        watchCancel(cancel, token);
        // The preparation is over either way: completing the promise ends the
        // watcher (the controller drops it right after this returns).
        struct EndWatch {
            Promise<void> cancel;
            // Runs on a normal return and on an exception alike, so the watcher does not stay
            // suspended. The watcher then cancels the token even after a success, when the
            // provisioner has already returned. After a real cancel the promise is resolved a
            // second time here, so resolve() has to accept that.
            ~EndWatch() { cancel.resolve(); }
        } endWatch{cancel};
        // The coroutine frame holds only the pointer to this adapter, not the adapter itself. The
        // local copies keep both services alive across the wait, and nothing after it reads a
        // member. The other coroutine adapters below copy their service for the same reason.
        auto provisioner = provisioner_;
        auto live = live_;
        auto preparing = provisioner->prepare(
            token,
            [progress](const DownloadProgress& p) {
                // The caller may pass no progress function, and calling an empty std::function
                // throws.
                if (progress)
                    progress(ModelProgress{p.received, p.total});
            },
            whisperModelNeeded);
        const SpeechModelPaths paths = co_await preparing;
        // The third field, the live model's path, stays empty unless the whisper model is needed.
        PreparedSpeechModels prepared{paths.whisperModelPath, paths.vadModelPath, {}};
        if (whisperModelNeeded) {
            prepared.liveWhisperModelPath = live->chosenPath();
            // The request is not waited for: the preparation returns with an empty live path and
            // the meeting goes on without that model.
            if (prepared.liveWhisperModelPath.isEmpty())
                live->request();
        }
        co_return prepared;
    }

private:
    // Static, with both arguments by value, so the suspended coroutine owns what it needs and does
    // not depend on the adapter still existing.
    static QCoro::Task<void> watchCancel(Promise<void> cancel, std::shared_ptr<JobToken> token)
    {
        co_await cancel;
        token->cancel();
    }

    std::shared_ptr<SpeechModelProvisioner> provisioner_;
    std::shared_ptr<LiveModelFetcher> live_;
};

// The controller behind the locator's meeting port.
class ControllerPort : public MeetingControllerPort {
public:
    explicit ControllerPort(std::shared_ptr<MeetingController> controller) : controller_(std::move(controller)) {}
    // Example: meeting A has ended and its last audio is still being recognised. meetingId() is
    // empty and recognising() is true, so the answer for A is true. Once meeting B starts,
    // meetingId() is set and the answer becomes false, although the recogniser is at work.
    bool recognisingEnded(const QString& meetingId) const override
    {
        // A new meeting's recogniser works for that one.
        return !controller_->meetingId() && controller_->asr().recognising() && !meetingId.isEmpty();
    }
    bool recognisedByLiveModel(const QString& meetingId) const override
    {
        return controller_->recognisedByLiveModel(meetingId);
    }

    // The orv:: is needed: inside the class the plain name finds this member, which takes no
    // argument, and hides the free function.
    bool isActive() const override { return orv::isActive(controller_->phase()); }
    std::optional<QString> currentMeetingId() const override { return controller_->meetingId(); }
    Subscription onEvent(std::function<void(const MeetingEvent&)> listener) override
    {
        // The controller is both sender and context, so the connection ends with it. The
        // subscription holds just the connection handle; disconnecting one that has already ended
        // does nothing.
        auto connection = QObject::connect(controller_.get(), &MeetingController::meetingEvent, controller_.get(),
                                           [listener](const MeetingEvent& e) { listener(e); });
        return Subscription([connection] { QObject::disconnect(connection); });
    }

private:
    std::shared_ptr<MeetingController> controller_;
};

// The host's "setBackgroundWork" behind the locator's background-work flag.
class ChannelBackgroundWork : public BackgroundWorkPort {
public:
    explicit ChannelBackgroundWork(std::shared_ptr<MeetingChannel> channel) : channel_(std::move(channel)) {}
    QCoro::Task<void> setBackgroundWork(bool active) override
    {
        auto channel = channel_;
        auto sending = channel->setBackgroundWork(active);
        co_await sending;
    }

private:
    std::shared_ptr<MeetingChannel> channel_;
};

MeetingSettings meetingSettingsOf(const AppSettings& s)
{
    // The values are matched to the fields by position. Changing the field order of
    // MeetingSettings without changing this line could swap the two capture values without a
    // compile error.
    return MeetingSettings{s.captureMic(), s.captureSystem(), s.meetingLanguage(), s.meetingHotkey()};
}

// Loads the settings at each call, so a change takes effect the next time the controller asks. The
// store is held by reference and must outlive the task.
QCoro::Task<MeetingSettings> loadMeetingSettings(SettingsStore& settings)
{
    auto loading = settings.load();
    const AppSettings s = co_await loading;
    co_return meetingSettingsOf(s);
}

// What the hot words of a meeting are read from.
struct HotwordSources {
    std::shared_ptr<MeetingRepository> meetings;
    std::shared_ptr<MeetingMemory> memory;
    // The database and the settings store belong to the locator. Copies of this struct stay in
    // hooks for a long time, so those hooks must not be called after the locator is gone.
    AppDatabase* db = nullptr;
    SettingsStore* settings = nullptr;
    // May be empty, so it is tested before it is called.
    LogFn console;
};

// The hot words of a meeting: its briefing terms and the terms of its related
// and pinned meetings from the meeting memory, then the enabled glossary. The
// memory's failure leaves its terms out; the meeting still starts.
QCoro::Task<QStringList> meetingHotwords(HotwordSources sources, std::optional<QString> meetingId)
{
    // Collects what belongs to the meeting, apart from the glossary, so that the merge receives it
    // first. Without a meeting id it stays empty and the result comes from the glossary alone.
    QStringList own;
    if (meetingId) {
        auto getting = sources.meetings->getMeeting(*meetingId);
        const auto row = co_await getting;
        // A meeting without a row or without briefing terms is no error; the list just starts
        // empty.
        if (row && row->briefTerms())
            own = decodeStringList(*row->briefTerms());
        QStringList memoryTerms;
        std::optional<QString> failure;
        // Guards the memory's read alone. A failure of the meeting read above or of the glossary
        // read below goes to the caller, and so does an exception not derived from std::exception.
        try {
            auto memory = sources.memory;
            auto referencing = memory->referenceTerms(*meetingId);
            memoryTerms = co_await referencing;
        } catch (const std::exception& e) {
            failure = errorTextOf(e);
        }
        if (failure && sources.console)
            sources.console(QStringLiteral("[ServiceLocator] memory terms: ") + *failure);
        // After a failure memoryTerms is still empty, because the assignment was never reached, so
        // this adds nothing.
        own << memoryTerms;
    }
    // Built here instead of being fetched from the service map, so hot words do not depend on the
    // step that registers the glossary. The object lives in the coroutine frame until its read is
    // finished.
    GlossaryStore glossary(*sources.db);
    auto terms = glossary.enabledTerms();
    const QStringList glossaryTerms = co_await terms;
    co_return mergeHotwords(own, glossaryTerms);
}

// Reads the settings first and the hot words second, both anew at each call. The result is a
// snapshot: a setting changed while the words are being read is not in it.
QCoro::Task<TranscriptNormalizerOptions> normalizerOptionsFor(HotwordSources sources, std::optional<QString> meetingId)
{
    auto loading = sources.settings->load();
    const AppSettings s = co_await loading;
    auto words = meetingHotwords(sources, std::move(meetingId));
    const QStringList hotwords = co_await words;
    co_return TranscriptNormalizerOptions::fromSettings(s, hotwords);
}

// The running meeting's hot words again, while the meeting-active test holds
// (preparing to stopping; a paused meeting hears nothing new).
QCoro::Task<void> refreshHotwordsOf(std::shared_ptr<MeetingController> controller, QPointer<EngineAsr> engine,
                                    HotwordSources sources)
{
    // The id is taken before the wait so that it can be compared afterwards. Example: the words of
    // meeting A are being read, A ends and B starts; the current id is now B, so A's options are
    // dropped and do not reach B's recogniser.
    const std::optional<QString> id = controller->meetingId();
    if (!id || !orv::isActive(controller->phase()))
        co_return;
    auto options = normalizerOptionsFor(sources, id);
    const TranscriptNormalizerOptions normalizer = co_await options;
    // The meeting may have ended meanwhile; the next start builds its own.
    if (engine && controller->meetingId() == id)
        engine->setNormalizerOptions(normalizer);
}

// Both services are fetched with get and used later without a null test, so they have to be in the
// map before a step calls this.
HotwordSources hotwordSourcesOf(ServiceLocator& l)
{
    return HotwordSources{l.services().get<MeetingRepository>(), l.services().get<MeetingMemory>(), &l.database(),
                          &l.settings(), l.console()};
}

// Before every start: the installed recogniser pack selected on the engine,
// with the meeting's normaliser options; true when a pack was selected.
// Without a pack a build that names a model server refuses, since the pack
// comes from there; a build without one has no way to get a pack, so whisper
// recognises (no pack selected).
QCoro::Task<bool> checkVoiceEngineBeforeStart(std::shared_ptr<EnginePackStore> packs, QPointer<EngineAsr> engine,
                                              HotwordSources sources, bool modelServerNamed,
                                              std::optional<QString> meetingId)
{
    // Either ability is enough for a live meeting, a recogniser or streaming. The
    // whisperRecognises hook in the controller step uses the same condition; if the two differed,
    // a live whisper model could be fetched for meetings that a pack recognises.
    const auto root = packs->findRoot([](const EnginePackRoot& r) { return r.hasRecognizer() || r.hasStreaming(); });
    // The message tells the user that the voice engine is not installed and where in the settings
    // to get it. It is thrown before anything on the engine changes, and reaches the caller when
    // the task is awaited.
    if (!root && modelServerNamed)
        throw MeetingPlatformException(
            QStringLiteral("음성 엔진이 설치되지 않았습니다. 설정 > 음성 엔진에서 음성 엔진을 받으세요"));
    auto options = normalizerOptionsFor(std::move(sources), std::move(meetingId));
    const TranscriptNormalizerOptions normalizer = co_await options;
    // The engine may be destroyed while the options are read; the QPointer is null then. The
    // answer is false even if a pack was found, because none was selected.
    if (!engine)
        co_return false;
    // Set in both cases: without a pack, nullopt replaces a selection left by an earlier start, so
    // that whisper recognises.
    engine->setSelectedPack(root ? std::optional<QString>(root->path()) : std::nullopt);
    engine->setNormalizerOptions(normalizer);
    co_return root.has_value();
}

QCoro::Task<void> deleteRecordings(std::shared_ptr<MeetingRecorder> recorder, QString meetingId)
{
    // Runs before the task is returned, since a QCoro task starts at once. The coroutine just
    // gives the plain call the task type that the store's hook returns.
    recorder->deleteMeetingAudio(meetingId);
    co_return;
}

// TranscriptRefiner behind the locator's refiner port; meeting ids become the
// refiner's integers through its store.
class RefinerPortAdapter : public RefinerPort {
public:
    RefinerPortAdapter(std::shared_ptr<TranscriptRefiner> refiner, std::shared_ptr<RepositoryRefinerStore> store,
                       std::shared_ptr<MeetingRecorder> recorder)
        : refiner_(std::move(refiner)), store_(std::move(store)), recorder_(std::move(recorder))
    {
    }

    bool engineAvailable() const override { return refiner_->engineAvailable(); }
    QCoro::Task<bool> canRefine(QString meetingId) override
    {
        const bool can = refiner_->canRefine(store_->idFor(meetingId));
        co_return can;
    }
    // Asks the recorder for track files, not the refiner, so the answer says nothing about whether
    // a pack could refine them.
    QCoro::Task<bool> hasRecordedTrack(QString meetingId) override
    {
        const bool has = !recorder_->existingTracks(meetingId).empty();
        co_return has;
    }
    QCoro::Task<bool> enqueue(QString meetingId) override
    {
        auto refiner = refiner_;
        // The id is translated before the wait. The refiner hands the same integer back to its
        // optionsFor hook, where the store turns it into the meeting id again.
        auto job = refiner->enqueue(store_->idFor(meetingId));
        const bool succeeded = co_await job;
        co_return succeeded;
    }
    std::optional<double> progressOf(QString meetingId) const override
    {
        return refiner_->progressOf(store_->idFor(meetingId));
    }
    bool foundNoSpeech(QString meetingId) const override { return refiner_->foundNoSpeech(store_->idFor(meetingId)); }
    bool hasWork() const override { return refiner_->isBusy(); }
    Subscription onChanged(std::function<void()> listener) override
    {
        auto connection = QObject::connect(refiner_.get(), &TranscriptRefiner::changed, refiner_.get(),
                                           [listener] { listener(); });
        return Subscription([connection] { QObject::disconnect(connection); });
    }

private:
    std::shared_ptr<TranscriptRefiner> refiner_;
    std::shared_ptr<RepositoryRefinerStore> store_;
    std::shared_ptr<MeetingRecorder> recorder_;
};

// The whisper transcription of imported files behind the locator's port.
class FileTranscriberAdapter : public FileTranscriberPort {
public:
    FileTranscriberAdapter(std::shared_ptr<WhisperFileTranscriber> transcriber,
                           std::shared_ptr<MeetingRepository> meetings, std::shared_ptr<MeetingRecorder> recorder)
        : transcriber_(std::move(transcriber)), meetings_(std::move(meetings)), recorder_(std::move(recorder))
    {
    }
    QCoro::Task<bool> canResume(QString meetingId) override
    {
        auto meetings = meetings_;
        auto getting = meetings->getMeeting(meetingId);
        const auto row = co_await getting;
        // An import can be taken up again when its row exists, its origin is "upload" and its
        // audio file is still there. That audio is the system track, the same one the trackOf hook
        // gives the transcriber.
        co_return row && row->origin() == QLatin1String("upload")
            && QFileInfo(recorder_->trackFile(meetingId, AudioSource::system)).isFile();
    }
    QCoro::Task<bool> transcribe(QString meetingId) override
    {
        auto transcriber = transcriber_;
        auto job = transcriber->enqueue(std::move(meetingId));
        const bool stored = co_await job;
        co_return stored;
    }
    bool hasWork() const override { return transcriber_->isBusy(); }
    QCoro::Task<int> recogniseGaps(QString meetingId) override
    {
        auto transcriber = transcriber_;
        auto job = transcriber->recogniseGaps(meetingId, recordedTracks(meetingId));
        const WhisperFileTranscriber::GapReport report = co_await job;
        // Counts what is still open, with a failed run adding one. With 5 unheard gaps and 3
        // recognised the result is 2, or 3 if the run also failed. With 4 of 4 recognised and a
        // failure it is 1, so a failed run does not look finished.
        co_return report.unheard - report.recognised + (report.failed ? 1 : 0);
    }
    QCoro::Task<void> noteMachineLines(QString meetingId) override
    {
        auto transcriber = transcriber_;
        auto noting = transcriber->noteMachineLines(std::move(meetingId));
        co_await noting;
    }
    QCoro::Task<bool> precisePass(QString meetingId) override
    {
        auto transcriber = transcriber_;
        auto job = transcriber->precisePass(meetingId, recordedTracks(meetingId));
        const bool replaced = co_await job;
        co_return replaced;
    }
    QCoro::Task<void> noteCorrection(QString meetingId, bool finished) override
    {
        auto transcriber = transcriber_;
        auto noting = transcriber->noteCorrection(std::move(meetingId), finished);
        co_await noting;
    }
    void forgetMachineLines(const QString& meetingId) override { transcriber_->forgetMachineLines(meetingId); }
    bool canPass(const QString& meetingId) const override { return !recordedTracks(meetingId).empty(); }
    std::optional<double> progressOf(const QString& meetingId) const override
    {
        // Reports a value just while a pass over this meeting runs. For other work of the
        // transcriber the answer is nullopt, even when hasWork() is true.
        return transcriber_->passRunning(meetingId) ? transcriber_->progressOf(meetingId) : std::nullopt;
    }
    Subscription onChanged(std::function<void()> listener) override
    {
        auto connection = QObject::connect(transcriber_.get(), &WhisperFileTranscriber::changed,
                                           transcriber_.get(), [listener] { listener(); });
        return Subscription([connection] { QObject::disconnect(connection); });
    }

private:
    // A recorded meeting's tracks; an imported file's is transcribed as a file.
    WhisperFileTranscriber::Tracks recordedTracks(const QString& meetingId) const
    {
        return recorder_->existingTracks(meetingId);
    }

    std::shared_ptr<WhisperFileTranscriber> transcriber_;
    std::shared_ptr<MeetingRepository> meetings_;
    std::shared_ptr<MeetingRecorder> recorder_;
};

// The catalog's whisper and voice-activity models, downloaded when missing,
// as the file transcriber loads them. Imported meetings are Korean.
QCoro::Task<WhisperConfig> fileWhisperConfig(std::shared_ptr<SpeechModelProvisioner> provisioner)
{
    // No cancel token and no progress function are passed, so this caller can neither stop a
    // download nor follow it. The last argument asks for the whisper model as well.
    auto preparing = provisioner->prepare(nullptr, {}, true);
    const SpeechModelPaths paths = co_await preparing;
    WhisperConfig config;
    config.whisperModelPath = paths.whisperModelPath;
    config.vadModelPath = paths.vadModelPath;
    config.language = QStringLiteral("ko");
    // Read after the models are ready, so the count fits the moment the work begins and not the
    // moment a download started.
    config.threads = whisperThreadsNow();
    co_return config;
}

}  // namespace

// Adding a step builds nothing yet; the lambda does that when it is called with a locator.
// MeetingRepository, MeetingMemory, SpeechModelProvisioner, ModelCatalog and ModelFiles are
// fetched here but put elsewhere, so they must be in the map before the steps that use them run.
void addMeetingSteps(ServiceCatalog& catalog)
{
    catalog.add(QStringLiteral("TranscriptionGate"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<TranscriptionGate>());
    });
    catalog.add(QStringLiteral("EnginePackStore"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<EnginePackStore>(l.paths().speechModelsDir()));
    });
    catalog.add(QStringLiteral("MeetingRecorder"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<MeetingRecorder>(l.paths().recordingsDir(), l.meetingLogger()));
    });
    catalog.add(QStringLiteral("EngineAsr"), [](ServiceLocator& l) {
        // A backend handed to the locator from outside takes precedence; otherwise the step
        // creates one. The channel and the file backend below are chosen in the same way.
        auto backend = l.given().find<WhisperBackend>();
        if (!backend)
            backend = std::make_shared<WhisperBackend>();
        // The engine receives a raw pointer, so the map's reference is what keeps the backend
        // alive for it.
        l.services().put(backend);
        auto engine = std::make_shared<EngineAsr>(backend.get(), liveEngineOpener());
        l.services().put(engine);
        l.disposePlan().add(QStringLiteral("engine"), QStringLiteral("EngineAsr.dispose"), [engine] { return engine->dispose(); });
    });
    catalog.add(QStringLiteral("TranscriptRefiner"), [](ServiceLocator& l) {
        auto& s = l.services();
        auto meetings = s.get<MeetingRepository>();
        auto packs = s.get<EnginePackStore>();
        auto recorder = s.get<MeetingRecorder>();
        RepositoryRefinerStore::Recordings recordings;
        recordings.existingTracks = [recorder](const QString& id) { return recorder->existingTracks(id); };
        recordings.deleteMeetingAudio = [recorder](QString id) { return deleteRecordings(recorder, std::move(id)); };
        auto store = std::make_shared<RepositoryRefinerStore>(*meetings, std::move(recordings));
        // The refiner takes the store by reference, and the map keeps it alive. The refiner's port
        // adapter needs this same store, since the integer ids mean something only within it.
        s.put(store);

        TranscriptRefiner::Hooks hooks;
        // The refiner's integer ids are the store's: it maps them back.
        hooks.optionsFor = [store, sources = hotwordSourcesOf(l)](int64_t id) {
            return normalizerOptionsFor(sources, store->meetingIdOf(id));
        };
        // Answers true for each meeting without reading a setting.
        hooks.keepRecordings = []() -> QCoro::Task<bool> { co_return true; };
        hooks.log = l.meetingLogger();
        auto refiner = std::make_shared<TranscriptRefiner>(*store, *packs, std::move(hooks));
        s.put(refiner);
        l.ports().refiner = std::make_shared<RefinerPortAdapter>(refiner, store, recorder);
        l.disposePlan().add(QStringLiteral("refiner"), QStringLiteral("TranscriptRefiner.dispose"), [refiner] { return refiner->dispose(); });
    });
    catalog.add(QStringLiteral("MeetingController"), [](ServiceLocator& l) {
        auto& s = l.services();
        auto meetings = s.get<MeetingRepository>();
        auto engine = s.get<EngineAsr>();
        auto recorder = s.get<MeetingRecorder>();
        auto gate = s.get<TranscriptionGate>();
        auto packs = s.get<EnginePackStore>();
        auto provisioner = s.get<SpeechModelProvisioner>();
        auto channel = l.given().find<MeetingChannel>();
        if (!channel)
            channel = std::make_shared<MeetingChannel>();
        s.put(channel);
        // The reserve sits beside a database file; an in-memory one has none.
        const QFileInfo dbFile(l.database().path());
        // Example: for a database at /data/a.db the reserve is /data/a.db.reserve. A path that is
        // not absolute gives an empty reserve path.
        auto store = std::make_shared<RepositoryMeetingStore>(
            *meetings, dbFile.isAbsolute() ? dbFile.filePath() + QStringLiteral(".reserve") : QString());
        s.put(store);
        // Determined once and copied into both hooks below, so the fetcher and the check before a
        // start go by the same answer.
        const bool serverNamed = modelServerNamed(l);
        // The locator outlives every service it holds.
        ServiceLocator* locator = &l;
        LiveModelFetcher::Hooks liveHooks;
        // A build naming a model server refuses meetings without a pack.
        liveHooks.whisperRecognises = [packs, serverNamed] {
            // The packs are searched at each call, so installing a pack while the program runs
            // turns the answer to false without a new wiring.
            return !serverNamed && !packs->findRoot([](const EnginePackRoot& r) { return r.hasRecognizer() || r.hasStreaming(); });
        };
        liveHooks.waitWhileMeetingActive = [locator] { return locator->waitWhileMeetingActive(); };
        liveHooks.notifyFailure = [locator](const QString& title, const QString& body) {
            // The port is looked up when a failure happens, so it may be set by a later step, and
            // without it the notice is left out. The task is detached because nobody waits for the
            // notice.
            if (auto notifications = locator->ports().notifications)
                detach(notifications->add(AppNotice{kLiveModelNoticeKind, QString(), title, body, true}));
        };
        liveHooks.log = l.meetingLogger();
        auto live = std::make_shared<LiveModelFetcher>(
            *provisioner, l.paths().speechModelsDir() + QLatin1Char('/') + kLiveSpeedFile, std::move(liveHooks));
        s.put(live);
        std::shared_ptr<SpeechModelPreparer> preparer = std::make_shared<ProvisionerPreparer>(provisioner, live);
        // The controller gets a raw pointer to the preparer, so the map has to hold it.
        s.put(preparer);

        SettingsStore* settings = &l.settings();
        // Lets the check before a start notice that the engine was destroyed during its wait,
        // without keeping the engine alive.
        QPointer<EngineAsr> enginePtr = engine.get();
        // The pointers in here are raw and do not own anything. Their objects were put in the
        // service map, which must keep them as long as the controller is in use.
        MeetingController::Deps d;
        d.engine = engine.get();
        d.gate = gate.get();
        d.log = l.meetingLogger();
        d.models = preparer.get();
        d.channel = channel.get();
        d.recorder = recorder.get();
        d.store = store.get();
        d.settings = [settings] { return loadMeetingSettings(*settings); };
        // The meeting settings passed in are not used; the normaliser options load the application
        // settings themselves.
        d.checkVoiceEngine = [packs, enginePtr, sources = hotwordSourcesOf(l), serverNamed](
                                 MeetingSettings, std::optional<QString> meetingId) {
            return checkVoiceEngineBeforeStart(packs, enginePtr, sources, serverNamed, std::move(meetingId));
        };
        // Every meeting's audio is recorded.
        d.recordAudio = [](const MeetingSettings&) { return true; };
        auto controller = std::make_shared<MeetingController>(std::move(d));
        s.put(controller);
        l.ports().meetingController = std::make_shared<ControllerPort>(controller);
        l.ports().backgroundWork = std::make_shared<ChannelBackgroundWork>(channel);
        // After each meeting (the fetch never runs while one records).
        QObject::connect(controller.get(), &MeetingController::meetingEvent, live.get(), [live](const MeetingEvent& e) {
            // The other kinds of event are passed over. By the end of a meeting the figures
            // recorded through recordLiveSpeed may have changed the choice of model, so the
            // fetcher is asked again.
            if (std::holds_alternative<MeetingEnded>(e))
                live->request();
        });
        l.addAttach(QStringLiteral("MeetingController"), [controller, live] {
            // Asks once at attach too, so a model still missing from an earlier run does not have
            // to wait for the next meeting to end. The fetcher's hook for waiting while a meeting
            // is active covers one that starts soon after.
            live->request();
            return controller->attach();
        });
        l.disposePlan().add(QStringLiteral("meeting"), QStringLiteral("MeetingController.shutdown"), [controller] { return controller->shutdown(); });
    });
    catalog.add(QStringLiteral("AudioImporter"), [](ServiceLocator& l) {
        auto& s = l.services();
        auto store = s.get<RepositoryMeetingStore>();
        auto channel = s.get<MeetingChannel>();
        auto recorder = s.get<MeetingRecorder>();
        auto meetings = s.get<MeetingRepository>();
        auto provisioner = s.get<SpeechModelProvisioner>();
        // The locator outlives every service it holds.
        ServiceLocator* locator = &l;

        // Without a pack that refines, whisper transcribes the files, on a
        // worker of its own.
        auto backend = l.given().find<FileWhisperBackend>();
        if (!backend)
            backend = std::make_shared<FileWhisperBackend>();
        // Stored under a type of its own, apart from the live WhisperBackend, and kept alive here
        // for the transcriber, which takes a raw pointer.
        s.put(backend);
        WhisperFileTranscriber::Hooks fileHooks;
        // Called when the transcriber needs the models, so building the services starts no
        // download.
        fileHooks.prepareModels = [provisioner] { return fileWhisperConfig(provisioner); };
        fileHooks.trackOf = [recorder](const QString& id) { return recorder->trackFile(id, AudioSource::system); };
        // Only a recording waits: the gaps of an ended meeting are what the notes wait for.
        fileHooks.gate = [locator] { return locator->waitWhileRecording(); };
        // The microphone line comes first and the system line second; the test is not symmetrical
        // by name, so keep the order.
        fileHooks.isEcho = [](const LiveSegment& mic, const LiveSegment& system) { return EchoFilter::isEcho(mic, system); };
        fileHooks.passThreads = [] { return precisePassThreads(whisperThreadsNow()); };
        auto models = s.get<ModelCatalog>();
        auto modelFiles = s.get<ModelFiles>();
        fileHooks.modelsInstalled = [models, modelFiles] {
            const auto asr = models->asrModel();
            const auto vad = models->vadModel();
            // Checks what is installed without downloading, unlike prepareModels. Both catalog
            // entries are tested first because they are dereferenced afterwards and the catalog
            // may have none.
            return asr && vad && modelFiles->isInstalled(*asr) && modelFiles->isInstalled(*vad);
        };
        fileHooks.log = l.meetingLogger();
        auto transcriber = std::make_shared<WhisperFileTranscriber>(backend.get(), *meetings, std::move(fileHooks));
        s.put(transcriber);
        l.ports().fileTranscriber = std::make_shared<FileTranscriberAdapter>(transcriber, meetings, recorder);
        // Registered under the same "refiner" stage as the TranscriptRefiner's dispose.
        l.disposePlan().add(QStringLiteral("refiner"), QStringLiteral("WhisperFileTranscriber.dispose"),
                            [transcriber] { return transcriber->dispose(); });

        AudioImporter::Hooks hooks;
        // These three go through the locator at call time, so the importer itself holds neither
        // the refiner nor the file transcriber.
        hooks.canTranscribe = [locator] { return locator->importTranscribable(); };
        hooks.transcribe = [locator](QString id) { return locator->importRefiner(std::move(id)); };
        hooks.afterTranscription = [locator](QString id) { return locator->importFinisher(std::move(id)); };
        s.put(std::make_shared<AudioImporter>(store.get(), channel.get(), recorder.get(), std::move(hooks),
                                              l.meetingLogger()));
    });
}

std::function<QCoro::Task<void>()> liveHotwordsRefresher(ServiceLocator& locator)
{
    auto& s = locator.services();
    auto controller = s.find<MeetingController>();
    auto engine = s.find<EngineAsr>();
    // Here the services are optional. The caller gets an empty function when either is missing and
    // must test it before calling.
    if (!controller || !engine)
        return {};
    // The returned function keeps the controller alive but not the engine; refreshHotwordsOf tests
    // the pointer after its wait.
    QPointer<EngineAsr> enginePtr = engine.get();
    return [controller, enginePtr, sources = hotwordSourcesOf(locator)] {
        return refreshHotwordsOf(controller, enginePtr, sources);
    };
}

std::function<QCoro::Task<QStringList>(std::optional<QString>)> meetingHotwordsOf(ServiceLocator& locator)
{
    // The sources are collected now, while the words are read at each call. The function holds
    // pointers into the locator and must not be called after it is gone.
    return [sources = hotwordSourcesOf(locator)](std::optional<QString> meetingId) {
        return meetingHotwords(sources, std::move(meetingId));
    };
}

}  // namespace orv
