/*
 * Runs a meeting from the start request through pause to the stop, and keeps the recogniser, the
 * recorder, the stored row and the HUD in step. Starts, stops, pauses, resumes and engine restarts
 * are queued through enqueue, so each checks the phase or the meeting id again when it runs. PCM
 * frames go to the recorder and the level tracking, while recognised segments go to the segment
 * writer. Disk and engine failures arrive as callbacks that may queue further work. A recogniser
 * still behind at the stop can finish afterwards, and the meeting's end event then waits for it.
 */
#include "app/meeting/meeting_controller.h"

#include "app/core/task_helpers.h"
#include "app/database/meeting_titles.h"
#include "app/core/error_text.h"
#include "app/core/time_text.h"
#include "app/meeting/meeting_user_text.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace orv {

// The later initialisers read d_, and members are initialised in the order of their declaration,
// so d_ has to be declared before them. The segment writer is given a test for the current meeting
// instead of a copy of its id, so its answer follows meetingId_.
MeetingController::MeetingController(Deps deps, QObject* parent)
    : QObject(parent),
      d_(std::move(deps)),
      segments_(d_.store, [this](const QString& id) { return meetingId_ == id; }, d_.log,
                d_.recorder ? d_.recorder->root() : QString()),
      sources_(d_.log, QDateTime::currentDateTime()),
      hud_(d_.channel, d_.log),
      permissions_(d_.channel, d_.settings, d_.log, [this] { notify(); }),
      meter_(d_.liveSpeedSampleMs, d_.cpuLoad)
{
    asr_ = std::make_unique<AsrService>(d_.engine, d_.gate, d_.log);
    // Segments go straight from the recogniser to the writer. The controller hears of them only
    // through stored, once the writer reports them, and turns that into a meeting event.
    connect(asr_.get(), &AsrService::segment, &segments_, &SegmentWriter::queue);
    connect(&segments_, &SegmentWriter::stored, this, [this](const QString& id) {
        Q_EMIT meetingEvent(MeetingEvent(SegmentStored{id}));
    });
    connect(&segments_, &SegmentWriter::unsavedChanged, this, &MeetingController::notify);
    connect(&hud_, &MeetingHud::hotkeyPressed, this, &MeetingController::onHotkey);
    connect(&hud_, &MeetingHud::action, this, &MeetingController::onHudAction);
    connect(asr_.get(), &AsrService::warning, this, [this](const QString& text) {
        log(QStringLiteral("[MeetingController] ") + text);
    });
    // The handler captures this, and no Qt connection would cut it when the controller goes, so
    // dispose has to clear it.
    d_.recorder->setFailureHandler([this](const RecorderFailure& failure) { onRecorderFailure(failure); });
    connect(asr_.get(), &AsrService::partial, this, &MeetingController::onPartial);
    connect(asr_.get(), &AsrService::unheardChanged, this, &MeetingController::onUnheardChanged);
    connect(asr_.get(), &AsrService::recognised, this, &MeetingController::onRecognised);
    connect(d_.engine, &EngineAsr::status, this, &MeetingController::onEngineStatus);
    tick_.setInterval(kTick);
    connect(&tick_, &QTimer::timeout, this, &MeetingController::onLevelTick);
}

// The flag is cleared before anything is torn down, so a coroutine holding a copy of alive_ can
// tell that the members must not be touched.
MeetingController::~MeetingController()
{
    *alive_ = false;
    dispose();
}

void MeetingController::log(const QString& line) const
{
    if (d_.log)
        d_.log(line);
}

void MeetingController::notify()
{
    if (!disposed_)
        Q_EMIT changed();
}

// The text replaces the previous one on each phase change. A message meant to outlast the change
// has to be passed along, as finishRecording does with its reason.
void MeetingController::setPhase(MeetingPhase phase, std::optional<QString> text)
{
    phase_ = phase;
    errorText_ = std::move(text);
    notify();
    updateHud();
}

// Called after awaits during start and resume, because a shutdown can begin while they wait. The
// exception takes the ordinary failure path, so whatever was already started is taken down by
// abort.
void MeetingController::throwIfQuitting() const
{
    if (quitting_)
        throw MeetingPlatformException(QStringLiteral("앱을 종료하는 중입니다"));
}

// Wall-clock time since the meeting started, pauses included, because startedAt_ does not move on
// a resume. resumeOp relies on this for the offset of the new run.
std::chrono::milliseconds MeetingController::elapsed() const
{
    if (!startedAt_)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(startedAt_->msecsTo(QDateTime::currentDateTime()));
}

QCoro::Task<void> MeetingController::enqueue(std::function<QCoro::Task<void>()> op)
{
    return chain_.run<void>(std::move(op));
}

// Lets no error of the step out: a failure is logged and the caller goes on to its next teardown
// step. The task is already running when it arrives here, as QCoro tasks start at once; the limit
// bounds the wait for it. The text is logged after the handlers.
QCoro::Task<void> MeetingController::runStep(QString name, QCoro::Task<void> op, std::chrono::milliseconds limit)
{
    QString failure;
    try {
        auto bounded = withTimeout(std::move(op), limit, name, d_.log, QStringLiteral("[MeetingController] "));
        co_await bounded;
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    } catch (...) {
        failure = QStringLiteral("unknown");
    }
    if (!failure.isNull())
        log(QStringLiteral("[MeetingController] ") + name + QStringLiteral(": ") + failure);
}

// Gives a step its cap or whatever the stop budget has left, whichever is smaller. With 3000 ms
// left, a cap of 5000 yields 3000 and a cap of 1000 yields 1000; a spent budget yields zero, never
// a negative time.
std::chrono::milliseconds MeetingController::budget(const QElapsedTimer& watch, std::chrono::milliseconds cap)
{
    const int64_t left = kStopBudget.count() - watch.elapsed();
    if (left <= 0)
        return std::chrono::milliseconds(0);
    return std::min(cap, std::chrono::milliseconds(left));
}

// ---- start ----

QCoro::Task<void> MeetingController::requestStart(std::optional<QString> folderId, std::optional<QString> plannedId)
{
    return enqueue([this, folderId, plannedId] { return startOp(plannedId, folderId); });
}

// Runs from idle or error only, so a second press that was queued behind the first finds another
// phase and does nothing. An end still waiting for the store is written before the new meeting
// begins.
QCoro::Task<void> MeetingController::startOp(std::optional<QString> plannedId, std::optional<QString> folderId)
{
    if (quitting_ || permissions_.pending() || !(phase_ == MeetingPhase::idle || phase_ == MeetingPhase::error))
        co_return;
    auto flushing = writePendingEnd();
    co_await flushing;
    startCancel_.emplace();
    writeFailure_.reset();
    setPhase(MeetingPhase::preparing);
    // The outcome is kept in locals because C++ forbids co_await inside a catch handler, and abort
    // has to be awaited. created tells abort whether a row exists that must be ended.
    std::optional<QString> created;
    bool cancelled = false;
    std::optional<QString> failure;
    try {
        auto steps = startSteps(plannedId, folderId, &created);
        co_await steps;
    } catch (const SpeechModelPrepCancelled&) {
        cancelled = true;
    } catch (const std::exception& e) {
        failure = meetingUserText(e);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    startCancel_.reset();
    if (cancelled) {
        auto a = abort(created, QString(), true);
        co_await a;
    } else if (failure) {
        auto a = abort(created, *failure);
        co_await a;
    }
}

// createdId is set as soon as the store has the row. Anything thrown before that leaves it empty,
// and abort then has no meeting to end; anything thrown later ends the row.
QCoro::Task<void> MeetingController::startSteps(std::optional<QString> plannedId, std::optional<QString> folderId,
                                                std::optional<QString>* createdId)
{
    auto loading = d_.settings();
    const MeetingSettings settings = co_await loading;
    auto reading = permissions_.read();
    const CapturePermissions permissions = co_await reading;
    throwIfQuitting();

    AudioSourceSet wanted;
    if (settings.captureMic)
        wanted.insert(AudioSource::mic);
    if (settings.captureSystem)
        wanted.insert(AudioSource::system);
    if (wanted.empty())
        throw MeetingPlatformException(QStringLiteral("켤 입력이 없습니다. 마이크나 시스템 오디오를 켜세요"));
    // The start goes ahead with whatever is permitted. With mic and system wanted but only mic
    // allowed, mic is recorded and system gets a notice; only when nothing is allowed does the
    // start fail.
    AudioSourceSet allowed;
    for (AudioSource s : wanted)
        if (permissions.allows(s))
            allowed.insert(s);
    if (allowed.empty()) {
        QStringList labels;
        for (AudioSource s : wanted)
            labels << audioSourceLabel(s);
        throw MeetingPlatformException(QStringLiteral("녹음 권한이 필요합니다: ") + labels.join(QStringLiteral(", ")));
    }
    std::map<AudioSource, QString> startNotices;
    for (AudioSource s : wanted)
        if (!allowed.count(s))
            startNotices[s] = audioSourceLabel(s) + QStringLiteral("는 권한이 없어 켜지 않았습니다");
    sources_.setStartNotices(std::move(startNotices));
    stoppedTracks_.clear();

    bool packInstalled = false;
    if (d_.checkVoiceEngine) {
        auto check = d_.checkVoiceEngine(settings, plannedId);
        packInstalled = co_await check;
    }
    recordAudio_ = d_.recordAudio ? d_.recordAudio(settings) : true;

    // The recogniser loads once the recording runs, so nothing said after the
    // press waits for it: the audio of the load is recognised from the tracks.
    std::optional<WhisperConfig> toOpen;
    if (!d_.engine->isReady()) {
        // A stop pressed while the settings or permissions were loading has already resolved the
        // promise, so the preparation is not begun at all.
        if (!startCancel_ || startCancel_->isDone())
            throw SpeechModelPrepCancelled();
        PreparedSpeechModels models;
        if (d_.models) {
            // The progress callback may outlive the controller, so it holds a QPointer that turns
            // null on destruction instead of a bare this.
            QPointer<MeetingController> self(this);
            auto preparing = d_.models->prepare(*startCancel_, [self](ModelProgress p) {
                if (!self)
                    return;
                self->modelProgress_ = p;
                self->notify();
            }, !packInstalled);
            models = co_await preparing;
        }
        // From here a stop can no longer cancel the start. It waits in the queue and ends the
        // recording once the start is through.
        startCancel_.reset();
        modelProgress_.reset();
        throwIfQuitting();
        liveModelPath_ = models.liveWhisperModelPath;
        // The faster live model wins when one was named. With an engine pack installed the whisper
        // path is passed empty, which later also turns the speed measurement off.
        const QString whisper = liveModelPath_.isEmpty() ? models.whisperModelPath : liveModelPath_;
        toOpen = liveWhisperConfig(packInstalled ? QString() : whisper, models.vadModelPath, settings.meetingLanguage);
    } else if (!packInstalled && engineConfig_ && d_.models && !engineConfig_->whisperModelPath.isEmpty()) {
        // The engine is still up from the last meeting; the live model was
        // chosen and fetched since.
        const QString live = d_.models->chosenLiveModel();
        // The engine is reopened only for a different model. If the chosen one is already loaded,
        // toOpen stays empty and the recording starts with the recogniser ready.
        if (!live.isEmpty() && engineConfig_->whisperModelPath != live) {
            liveModelPath_ = live;
            toOpen = liveWhisperConfig(live, engineConfig_->vadModelPath, settings.meetingLanguage);
        }
    }
    startCancel_.reset();
    setPhase(MeetingPhase::starting);
    const QDateTime start = QDateTime::currentDateTime();
    const int64_t startMs = start.toMSecsSinceEpoch();

    QString id;
    if (!plannedId) {
        NewMeetingFields fields;
        fields.language = settings.meetingLanguage;
        fields.folderId = folderId;
        auto creating = d_.store->createMeeting(allowed, startMs, defaultMeetingTitle(start), fields);
        id = co_await creating;
    } else {
        checkMeetingId(*plannedId);
        // Marked before the row turns "recording", so the recovery after a
        // kill knows the note was made ahead and keeps it.
        d_.recorder->markPlanned(*plannedId);
        auto marking = d_.store->markRecording(*plannedId, settings.meetingLanguage, allowed, startMs);
        co_await marking;
        id = *plannedId;
    }
    *createdId = id;
    // The id later becomes part of track paths, so an id from the store is checked as well as a
    // planned one.
    checkMeetingId(id);
    // The model that will hear this meeting is the one about to open, or else the one still
    // loaded. The id is remembered only if that is the live model, for recognisedByLiveModel to
    // answer from.
    const QString recognisedWith = toOpen ? toOpen->whisperModelPath
                                          : (engineConfig_ ? engineConfig_->whisperModelPath : QString());
    if (!liveModelPath_.isEmpty() && recognisedWith == liveModelPath_)
        liveRecognised_.insert(id);
    meetingId_ = id;
    startedAt_ = start;
    segments_.resetEcho();
    // By now the row exists and createdId is set, so a shutdown noticed here ends the meeting
    // through abort.
    throwIfQuitting();
    restarts_ = 0;
    restarted_ = false;
    // With a model still to load, the capture starts with engineReady false and the recogniser is
    // resumed in openEngine. This state also makes speechNotice tell the user about the load.
    engineState_ = toOpen ? EngineState::loading : EngineState::up;
    auto capture = startCapture(id, allowed, 0, !toOpen);
    co_await capture;
    throwIfQuitting();
    tick_.start();
    setPhase(MeetingPhase::recording);
    // A shutdown meanwhile stops this recording cleanly once the load is over.
    if (toOpen) {
        // An exception from the load still reaches startOp, which then aborts the recording that
        // is already running.
        auto opening = openEngine(*toOpen);
        co_await opening;
    }
}

// Opens the recogniser while the recording runs, then resumes it so that it takes up the audio
// kept meanwhile. The state turns to up only after open has succeeded.
QCoro::Task<void> MeetingController::openEngine(WhisperConfig config)
{
    // Stored before the open because restartEngineOp opens with the same configuration, and
    // onRecognised reads the model path from it.
    engineConfig_ = config;
    // Every live load is measured, so the figures follow the machine.
    measuring_ = !config.whisperModelPath.isEmpty();
    meter_.restart();
    if (!config.whisperModelPath.isEmpty())
        log(QStringLiteral("[MeetingController] live recognition with ") + QFileInfo(config.whisperModelPath).fileName() +
            QStringLiteral(", ") + QString::number(config.threads) + QStringLiteral(" threads"));
    auto opening = d_.engine->open(config);
    co_await opening;
    engineState_ = EngineState::up;
    asr_->resumeEngine();
    notify();
}

namespace {

// Samples [from, to) of a track being written: its header lags, its data does not.
std::vector<float> readTrackRange(const QString& path, int64_t from, int64_t to)
{
    std::vector<float> out;
    QFile file(path);
    if (from >= to || !file.open(QIODevice::ReadOnly))
        return out;
    // The count comes from the file size, two bytes a sample after the 44-byte header. A file of
    // 32044 bytes holds 16000 samples, so a request for [15000, 17000) is cut to 16000, seeks to
    // byte 30044 and returns 1000 samples.
    const int64_t available = (file.size() - 44) / 2;
    to = std::min(to, available);
    if (to <= from || !file.seek(44 + 2 * from))
        return out;
    const QByteArray bytes = file.read(2 * (to - from));
    out.resize(size_t(bytes.size() / 2));
    // Sized from the bytes actually read, so a short read gives fewer samples. Dividing by 32768
    // maps -32768 to -1.0 and keeps the top value just under 1.0.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(qFromLittleEndian<qint16>(bytes.constData() + 2 * i)) / 32768.0f;
    return out;
}

}  // namespace

// Starts one run of audio, used by both a new meeting and a resume. The recogniser, the recorder
// and the frame connection are set up before the host is asked to capture, so the first frames
// find their receivers. On failure the run is undone here and the error passed on; the meeting
// itself is left to the caller's abort.
QCoro::Task<void> MeetingController::startCapture(QString meetingId, AudioSourceSet sources, int64_t offsetMs,
                                                  bool engineReady)
{
    AsrService::RunTrack track;
    track.meetingId = meetingId;
    // Without recorded tracks there is nothing to read kept audio back from, so the recogniser
    // gets no reader.
    if (recordAudio_) {
        MeetingRecorder* recorder = d_.recorder;
        track.read = [recorder, meetingId](AudioSource source, int64_t from, int64_t to) {
            return readTrackRange(recorder->trackFile(meetingId, source), from, to);
        };
    }
    auto asrStart = asr_->start(d_.channel, offsetMs, sources, std::move(track), engineReady);
    co_await asrStart;
    segments_.setMeeting(meetingId);
    std::exception_ptr failure;
    try {
        if (recordAudio_) {
            d_.recorder->start(meetingId, sources, offsetMs);
            // A full disk is reported through the failure handler, not by an exception from start.
            // The handler sets writeFailure_, and this turns it into a failed start.
            if (writeFailure_)
                throw MeetingPlatformException(recordingNotStartedText(*writeFailure_));
        }
        d_.channel->ensurePcm();
        // The previous connection is cut first. A second one left in place would append each frame
        // twice.
        disconnect(pcm_);
        pcm_ = connect(d_.channel, &PcmFrameSource::pcmFrame, this, &MeetingController::onPcmFrame);
        // The run's first sample belongs to the offset: a source that comes
        // up later gets silence ahead of it, so every track and the
        // recognition keep the meeting's clock.
        std::optional<int64_t> since;
        // For a meeting started at 10000 ms and resumed 60000 ms later, the run's first sample
        // belongs at 70000 ms.
        if (startedAt_)
            since = startedAt_->toMSecsSinceEpoch() + offsetMs;
        auto starting = d_.channel->startCapture(sources, since);
        const CaptureStartResult result = co_await starting;
        // Keeps the sources that really came up, which may be fewer than asked for. The level tick
        // and a later resume work from this set.
        activeSources_ = result.started;
        sources_.captureStarted(result, QDateTime::currentDateTime());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        cancelPcm();
        auto stopping = runStep(QStringLiteral("asr stop"), asr_->stop(false), kAsrStopCap);
        co_await stopping;
        std::rethrow_exception(failure);
    }
}

// Does nothing once the promise is resolved or gone, so repeated stop presses are harmless.
void MeetingController::cancelStart()
{
    if (startCancel_ && !startCancel_->isDone())
        startCancel_->resolve();
}

void MeetingController::cancelPcm()
{
    disconnect(pcm_);
    pcm_ = {};
}

// ---- stop, pause, resume, abort ----

QCoro::Task<void> MeetingController::stop()
{
    // The preparation holds the queue while it waits, so the cancel is sent directly. The stop
    // queued behind it then finds no recording and returns.
    if (phase_ == MeetingPhase::preparing)
        cancelStart();
    return enqueue([this] { return finishRecording(std::nullopt); });
}

QCoro::Task<void> MeetingController::pause()
{
    return enqueue([this] { return pauseOp(); });
}

QCoro::Task<void> MeetingController::resume()
{
    return enqueue([this] { return resumeOp(); });
}

// The frame connection is cut after the host has been asked to stop and the wait is over, so
// frames that arrive in between still reach the tracks.
QCoro::Task<void> MeetingController::stopCaptureWithin(const QElapsedTimer& watch)
{
    auto step = runStep(QStringLiteral("stopCapture"), d_.channel->stopCapture(), budget(watch, kStopCaptureCap));
    co_await step;
    cancelPcm();
}

// The recogniser is stopped first because its last segments feed the writer; draining the writer
// earlier would miss them. Both waits are charged to the same watch as the capture stop.
QCoro::Task<void> MeetingController::drainAsrWithin(const QElapsedTimer& watch)
{
    auto draining = runStep(QStringLiteral("asr stop"), asr_->stop(true), budget(watch, kAsrStopCap));
    co_await draining;
    partials_.clear();
    auto segments = runStep(QStringLiteral("segments"), segments_.drain(), budget(watch, kSegmentsCap));
    co_await segments;
    sources_.silence();
}

QCoro::Task<void> MeetingController::hideHud()
{
    auto hiding = hud_.hide();
    co_await hiding;
}

// Ends a recording or paused meeting; from other phases it does nothing, so a stop queued twice is
// harmless. The row is ended before the recogniser is drained, which keeps a slow recogniser from
// delaying the stored end. reason is stored with the row and shown again when the phase returns to
// idle.
QCoro::Task<void> MeetingController::finishRecording(std::optional<QString> reason)
{
    if (!(phase_ == MeetingPhase::recording || phase_ == MeetingPhase::paused) || !meetingId_)
        co_return;
    const QString id = *meetingId_;
    setPhase(MeetingPhase::stopping);
    tick_.stop();
    QElapsedTimer watch;
    watch.start();
    auto stopping = stopCaptureWithin(watch);
    co_await stopping;
    // The order matters: the tracks are closed so their length is final, the end time is taken
    // from them, and only then is recordAudio_ cleared. Cleared earlier, endTimeOf would fall back
    // to the current time.
    d_.recorder->closeAll();
    const int64_t endMs = endTimeOf(id);
    recordAudio_ = false;
    bool statusFailed = false;
    QString statusError;
    try {
        auto ending = d_.store->setStatus(id, QStringLiteral("ended"), endMs, reason);
        co_await ending;
    } catch (const std::exception& e) {
        statusFailed = true;
        statusError = errorTextOf(e);
    }
    if (statusFailed) {
        log(QStringLiteral("[MeetingController] setStatus: ") + statusError);
        // Written once the database takes writes again, so the meeting does
        // not pass for one the app lost.
        pendingEnd_ = PendingEnd{id, endMs, reason};
    }
    auto draining = drainAsrWithin(watch);
    co_await draining;
    // The controller may have been disposed during the waits; the rest would emit events and
    // update the HUD.
    if (disposed_)
        co_return;
    // Audio the recogniser could not take live is recognised right after the
    // meeting; the meeting ends for the work that follows once it has its lines.
    const int unheard = asr_->unheardCount(id);
    // Catching up needs both a kept span and a working recogniser. With 3 spans and the engine up,
    // the end event is left to onUnheardChanged; with 3 spans and a failed engine they are dropped
    // and the meeting ends here.
    const bool catchingUp = unheard > 0 && engineState_ == EngineState::up && asr_->engineUp();
    if (catchingUp) {
        endPending_.insert(id);
        log(QStringLiteral("[MeetingController] recognising ") + QString::number(unheard) +
            QStringLiteral(" kept span(s) of ") + id + QStringLiteral(" after the meeting"));
    } else {
        asr_->dropUnheard(id);
        // An earlier meeting may still be catching up on the same engine, so it is released only
        // when none is waiting.
        if (endPending_.empty()) {
            auto releasing = runStep(QStringLiteral("asr dispose"), d_.engine->closeAndDispose(), kDisposeAfterStop);
            co_await releasing;
        }
    }
    meetingId_.reset();
    startedAt_.reset();
    activeSources_.clear();
    sources_.clear();
    engineState_ = EngineState::up;
    auto hiding = hideHud();
    co_await hiding;
    if (!catchingUp)
        Q_EMIT meetingEvent(MeetingEvent(MeetingEnded{id}));
    // A recording stopped by a failure keeps saying why after it ended.
    setPhase(MeetingPhase::idle, reason);
}

// Sorts a recorder failure by how far it reaches. Repeats are ignored once writeFailure_ is set,
// as are reports that come after the recording was switched off.
void MeetingController::onRecorderFailure(const RecorderFailure& failure)
{
    // A track at the largest size a WAV file holds stops alone.
    if (failure.trackFull || writeFailure_ || !recordAudio_)
        return;
    if (!failure.diskFull) {
        // A write the drive refused for this one track (an I/O error, a file
        // made unwritable): that source stops recording, the other track and
        // the transcription go on.
        log(QStringLiteral("[MeetingController] track stopped: ") + audioSourceName(failure.source) +
            QStringLiteral(" write failed, kept ") + QString::number(failure.keptMs) + QStringLiteral("ms"));
        stoppedTracks_.insert(failure.source);
        notify();
        return;
    }
    // A full disk takes every track in the same folder with it: the meeting ends.
    writeFailure_ = failure;
    if (!meetingId_ || !(phase_ == MeetingPhase::recording || phase_ == MeetingPhase::paused))
        return;  // a start in progress fails with it (startCapture)
    const QString text = recordingStoppedText(failure);
    log(QStringLiteral("[MeetingController] recording stopped: ") + audioSourceName(failure.source) +
        (failure.diskFull ? QStringLiteral(" disk full") : QStringLiteral(" write failed")) + QStringLiteral(", kept ") +
        QString::number(failure.keptMs) + QStringLiteral("ms"));
    // Told at once; the stop follows on the chain.
    errorText_ = text;
    notify();
    // The id travels with the queued stop, since another operation may end this meeting before the
    // stop gets its turn.
    const QString id = *meetingId_;
    detach(enqueue([this, id, text] { return stopAfterWriteFailure(id, text); }));
}

// Tries again to store an end that failed earlier. Another failure is only logged and the entry
// kept, so both the next start and the shutdown can try once more.
QCoro::Task<void> MeetingController::writePendingEnd()
{
    if (!pendingEnd_)
        co_return;
    const PendingEnd end = *pendingEnd_;
    try {
        auto ending = d_.store->setStatus(end.meetingId, QStringLiteral("ended"), end.endMs, end.reason);
        co_await ending;
        // The entry is compared again because it can be replaced during the wait; only the one
        // just written is cleared.
        if (pendingEnd_ && pendingEnd_->meetingId == end.meetingId)
            pendingEnd_.reset();
    } catch (const std::exception& e) {
        log(QStringLiteral("[MeetingController] setStatus: ") + errorTextOf(e));
    }
}

// Stops only the meeting that failed. If a different one is current by now, or none, nothing
// happens.
QCoro::Task<void> MeetingController::stopAfterWriteFailure(QString meetingId, QString text)
{
    if (meetingId_ != meetingId)
        co_return;
    auto finishing = finishRecording(text);
    co_await finishing;
}

// Decides for each ended meeting whether its wait is over. With 3 spans left and the recogniser up
// it keeps waiting; with none left, or with no meeting running and the recogniser gone, it is
// finished.
void MeetingController::onUnheardChanged()
{
    notify();
    // Iterates over a copy because the loop erases from endPending_.
    const std::set<QString> waiting = endPending_;
    for (const QString& id : waiting) {
        // After the meeting a lost recogniser is not restarted: its audio stays on the tracks.
        if (asr_->unheardCount(id) > 0 && (meetingId_ || asr_->engineUp()))
            continue;
        endPending_.erase(id);
        asr_->dropUnheard(id);
        detach(endAfterCatchUp(id));
    }
}

// The writer is drained before the end event, so whoever reacts to the event finds the recovered
// lines already handled. The copy of alive_ keeps the flag readable even if the controller is
// destroyed during the wait.
QCoro::Task<void> MeetingController::endAfterCatchUp(QString meetingId)
{
    const auto alive = alive_;
    auto writing = segments_.drain();
    co_await writing;
    if (!*alive || disposed_)
        co_return;
    log(QStringLiteral("[MeetingController] caught up with ") + meetingId);
    Q_EMIT meetingEvent(MeetingEvent(MeetingEnded{meetingId}));
    // Queued rather than done at once, so that a start already waiting gets its turn first and can
    // keep the loaded engine.
    if (endPending_.empty() && !meetingId_)
        detach(enqueue([this] { return releaseIdleEngine(); }));
}

// Feeds the speed meter, which returns a ratio only for some calls. A ratio of 0.40 means that 10
// s of audio took 4 s; it is passed to the model preparer under the path of the loaded model.
void MeetingController::onRecognised(qint64 audioMs, qint64 elapsedMs)
{
    if (!measuring_ || !engineConfig_)
        return;
    const LiveSpeedMeter::Outcome taken = meter_.add(audioMs, elapsedMs);
    if (taken.dropped)
        log(QStringLiteral("[MeetingController] live speed not taken: other programs kept ")
            + QString::number(taken.othersBusy, 'f', 1) + QStringLiteral(" cores busy"));
    if (!taken.ratio)
        return;
    log(QStringLiteral("[MeetingController] live recognition with ") + QFileInfo(engineConfig_->whisperModelPath).fileName()
        + QStringLiteral(" took ") + QString::number(*taken.ratio, 'f', 2) + QStringLiteral(" of the audio's time"));
    if (d_.models)
        d_.models->recordLiveSpeed(engineConfig_->whisperModelPath, *taken.ratio);
}

bool MeetingController::recognisedByLiveModel(const QString& meetingId) const
{
    return liveRecognised_.count(meetingId) > 0;
}

// Checks everything again because a meeting may have started, or another may have begun to catch
// up, between the queuing and this turn. During a shutdown the engine is left to shutdownSequence.
QCoro::Task<void> MeetingController::releaseIdleEngine()
{
    if (meetingId_ || !endPending_.empty() || quitting_)
        co_return;
    auto releasing = runStep(QStringLiteral("asr dispose"), d_.engine->closeAndDispose(), kDisposeAfterStop);
    co_await releasing;
}

// Ends the waiting meetings without their missing lines. The set is emptied before the loop, so a
// handler that runs during it finds no meeting waiting and cannot end one twice.
void MeetingController::giveUpCatchUp()
{
    const std::set<QString> waiting = std::exchange(endPending_, {});
    for (const QString& id : waiting) {
        asr_->dropUnheard(id);
        log(QStringLiteral("[MeetingController] gave up the kept audio of ") + id);
        Q_EMIT meetingEvent(MeetingEvent(MeetingEnded{id}));
    }
}

// With a start at 10000 ms and 90000 ms of sound on the longest track, the end is 100000 ms,
// however late the stop is handled. Without recorded sound it is the current time.
int64_t MeetingController::endTimeOf(const QString& meetingId) const
{
    // The meeting lasts as long as its audio (the tracks begin at the start
    // time), and a stop while paused ends where the sound ended.
    if (recordAudio_ && startedAt_) {
        const int64_t recorded = d_.recorder->longestTrackSamples(meetingId);
        if (recorded > 0)
            return startedAt_->toMSecsSinceEpoch() + MeetingRecorder::samplesToMs(recorded);
    }
    return nowMs();
}

// The engine stays loaded and the meeting id, start time and active sources are kept, since
// resumeOp needs them. A store that refuses the status is only logged: the capture has already
// stopped, so the phase becomes paused either way.
QCoro::Task<void> MeetingController::pauseOp()
{
    if (phase_ != MeetingPhase::recording || !meetingId_)
        co_return;
    const QString id = *meetingId_;
    tick_.stop();
    QElapsedTimer watch;
    watch.start();
    auto stopping = stopCaptureWithin(watch);
    co_await stopping;
    auto draining = drainAsrWithin(watch);
    co_await draining;
    QString failure;
    try {
        auto pausing = d_.store->setStatus(id, QStringLiteral("paused"), std::nullopt, std::nullopt);
        co_await pausing;
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    }
    if (!failure.isNull())
        log(QStringLiteral("[MeetingController] setStatus: ") + failure);
    setPhase(MeetingPhase::paused);
}

// Starts a new run of the same meeting at the time elapsed since its start. If that fails, the
// meeting is not put back to paused but ended through abort, with the reason shown.
QCoro::Task<void> MeetingController::resumeOp()
{
    if (quitting_ || phase_ != MeetingPhase::paused || !meetingId_)
        co_return;
    const QString id = *meetingId_;
    setPhase(MeetingPhase::starting);
    std::optional<QString> failure;
    try {
        AudioSourceSet sources = activeSources_;
        // No active source is known when none came up in the last run; both are tried then.
        if (sources.empty())
            sources = {AudioSource::mic, AudioSource::system};
        // The recogniser may have failed or be waiting for a restart, and the run is then told
        // that it is not ready.
        auto capture = startCapture(id, sources, elapsed().count(), engineState_ == EngineState::up);
        co_await capture;
        throwIfQuitting();
        auto recording = d_.store->setStatus(id, QStringLiteral("recording"), std::nullopt, std::nullopt);
        co_await recording;
        tick_.start();
        setPhase(MeetingPhase::recording);
    } catch (const std::exception& e) {
        failure = meetingUserText(e);
    }
    if (failure) {
        auto a = abort(id, *failure);
        co_await a;
    }
}

// Takes down a start or a resume that failed, or a start that was cancelled. Without a meeting id
// nothing was stored, so the capture stop, the status and the end event are skipped. quiet leads
// to idle without a message, for a start the user cancelled.
QCoro::Task<void> MeetingController::abort(std::optional<QString> meetingId, QString text, bool quiet)
{
    tick_.stop();
    cancelPcm();
    d_.recorder->closeAll();
    // Taken after the tracks are closed and before recordAudio_ is cleared, because endTimeOf
    // depends on both.
    const std::optional<int64_t> endMs = meetingId ? std::optional<int64_t>(endTimeOf(*meetingId)) : std::nullopt;
    recordAudio_ = false;
    auto asrStop = runStep(QStringLiteral("asr stop"), asr_->stop(false), kAsrStopCap);
    co_await asrStop;
    if (meetingId) {
        auto stopping = runStep(QStringLiteral("stopCapture"), d_.channel->stopCapture(), kStopCaptureCap);
        co_await stopping;
        try {
            auto ending = d_.store->setStatus(*meetingId, QStringLiteral("ended"), endMs, text);
            co_await ending;
        } catch (...) {
        }
        Q_EMIT meetingEvent(MeetingEvent(MeetingEnded{*meetingId}));
    }
    meetingId_.reset();
    startedAt_.reset();
    activeSources_.clear();
    modelProgress_.reset();
    engineState_ = EngineState::up;
    if (meetingId)
        asr_->dropUnheard(*meetingId);
    // The engine is released next, so earlier meetings still catching up on it can get no more
    // lines and are ended now.
    giveUpCatchUp();
    auto releasing = runStep(QStringLiteral("asr dispose"), d_.engine->closeAndDispose(), kDisposeAfterAbort);
    co_await releasing;
    auto hiding = hideHud();
    co_await hiding;
    if (quiet)
        setPhase(MeetingPhase::idle);
    else
        setPhase(MeetingPhase::error, text);
}

// Handles a recogniser that reports trouble. Only a change from up to restarting queues a restart,
// so repeated reports do not pile up and reports during a load or after a failure are only logged.
void MeetingController::onEngineStatus(const QString& text)
{
    log(QStringLiteral("[MeetingController] speech engine: ") + text);
    if (!meetingId_) {
        // The recogniser finishing an ended meeting's audio is gone.
        if (!endPending_.empty()) {
            // Suspending makes engineUp false, and onUnheardChanged then ends the waiting meetings
            // instead of waiting on.
            asr_->suspendEngine();
            onUnheardChanged();
        }
        return;
    }
    if (phase_ == MeetingPhase::stopping || engineState_ != EngineState::up)
        return;
    // The recording goes on; what is said meanwhile waits on the tracks.
    asr_->suspendEngine();
    engineState_ = EngineState::restarting;
    notify();
    const QString id = *meetingId_;
    detach(enqueue([this, id, text] { return restartEngineOp(id, text); }));
}

// Reopens the engine with the last configuration and resumes the recogniser. The checks at the top
// drop a restart whose meeting has ended or whose state has moved on. After a failed open, or once
// kMaxRestarts is reached, the state is failed and the recording continues without recognition.
QCoro::Task<void> MeetingController::restartEngineOp(QString meetingId, QString reason)
{
    if (meetingId_ != meetingId || !engineConfig_ || engineState_ != EngineState::restarting)
        co_return;
    if (restarts_ >= kMaxRestarts) {
        log(QStringLiteral("[MeetingController] speech engine stopped ") + QString::number(restarts_) +
            QStringLiteral(" times; recording goes on without it"));
        engineState_ = EngineState::failed;
        notify();
        co_return;
    }
    // Counted before the open, so an attempt that fails counts as well. startSteps sets the count
    // back to zero for the next meeting.
    ++restarts_;
    log(QStringLiteral("[MeetingController] restarting the speech engine (") + reason + QStringLiteral(")"));
    QString failure;
    try {
        auto opening = d_.engine->open(*engineConfig_);
        co_await opening;
    } catch (const std::exception& e) {
        failure = typeNameOf(e) + QStringLiteral(": ") + errorTextOf(std::current_exception());
    }
    // The meeting can end during the open; its successor's state must not be overwritten.
    if (meetingId_ != meetingId)
        co_return;
    if (!failure.isNull()) {
        log(QStringLiteral("[MeetingController] engine restart failed: ") + failure);
        engineState_ = EngineState::failed;
        notify();
        co_return;
    }
    engineState_ = EngineState::up;
    restarted_ = true;
    restartedAt_ = QDateTime::currentDateTime();
    asr_->resumeEngine();
    notify();
}

// Picks one text, the most pressing first: an engine that is not up, then audio still to catch up,
// then a recent restart. The restart text goes away by itself after kRestartNoticeMs, which the
// level tick brings to the screen.
std::optional<QString> MeetingController::speechNotice() const
{
    if (!meetingId_)
        return std::nullopt;
    switch (engineState_) {
    case EngineState::loading:
        return QStringLiteral("음성 인식 모델을 불러오는 중입니다. 녹음은 이미 시작했습니다");
    case EngineState::restarting:
        return QStringLiteral("음성 인식 엔진이 멈춰 다시 시작하는 중입니다. 녹음은 계속됩니다");
    case EngineState::failed:
        return QStringLiteral("음성 인식 엔진을 다시 시작하지 못했습니다. 녹음은 계속됩니다");
    case EngineState::up:
        break;
    }
    if (asr_->unheardCount(*meetingId_) > 0)
        return restarted_ ? QStringLiteral("음성 인식 엔진을 다시 시작했습니다. 멈춘 동안의 말을 전사하는 중입니다")
                          : QStringLiteral("밀린 말을 전사하는 중입니다");
    if (restarted_ && restartedAt_.msecsTo(QDateTime::currentDateTime()) < kRestartNoticeMs)
        return QStringLiteral("음성 인식 엔진이 멈춰 다시 시작했습니다");
    return std::nullopt;
}

// Starts from the per-source notices and overwrites those of stopped tracks. Whether another track
// is still open changes the wording, so it is worked out for all sources first.
std::map<AudioSource, QString> MeetingController::notices() const
{
    std::map<AudioSource, QString> out = sources_.notices();
    if (!meetingId_)
        return out;
    bool recording = false;
    for (AudioSource s : kAudioSources)
        recording = recording || d_.recorder->isOpen(s);
    // A stopped track is told whatever its frames do, until the meeting ends.
    for (AudioSource s : stoppedTracks_)
        out[s] = trackStoppedText(s, recording);
    return out;
}

std::optional<QString> MeetingController::linesNotice() const
{
    const int kept = segments_.unsavedCount();
    if (kept == 0)
        return std::nullopt;
    return unsavedLinesText(kept);
}

// ---- PCM, tick, partials ----

void MeetingController::onPcmFrame(const PcmFrame& frame)
{
    if (recordAudio_)
        d_.recorder->append(frame);
    // Listeners are told only when the frame changed something worth showing; otherwise each frame
    // would cause a redraw.
    if (sources_.onFrame(frame, QDateTime::currentDateTime()))
        notify();
}

// Also refreshes the elapsed time in the HUD. notify is called on each tick because notices can
// expire without any event.
void MeetingController::onLevelTick()
{
    if (phase_ == MeetingPhase::recording)
        sources_.tick(activeSources_, QDateTime::currentDateTime());
    notify();
    updateHud();
}

// Holds one unfinished line per source. A blank text removes it, and listeners are told only if
// there was one to remove.
void MeetingController::onPartial(const AsrPartial& partial)
{
    if (partial.text && !partial.text->trimmed().isEmpty()) {
        partials_[partial.source] = partial;
        notify();
    } else if (partials_.erase(partial.source)) {
        notify();
    }
}

// ---- HUD and hot key ----

std::optional<HudState> MeetingController::hudState() const
{
    return MeetingHud::stateFor(phase_, elapsed());
}

void MeetingController::updateHud()
{
    if (disposed_)
        return;
    hud_.update(hudState());
}

// The key has two uses: during a meeting it shows or hides the HUD, otherwise it brings up the
// app.
void MeetingController::onHotkey()
{
    if (phase_ == MeetingPhase::recording || phase_ == MeetingPhase::paused) {
        hud_.toggleVisible();
        notify();
        updateHud();
        return;
    }
    detach(d_.channel->activateApp());
    Q_EMIT showAppRequested();
}

void MeetingController::onHudAction(HudAction action)
{
    switch (action) {
    case HudAction::openApp:
        detach(d_.channel->activateApp());
        Q_EMIT showAppRequested();
        break;
    case HudAction::stopMeeting:
        detach(stop());
        break;
    case HudAction::close:
        updateHud();
        break;
    }
}

QCoro::Task<void> MeetingController::applyHotkey(HotkeyOption option)
{
    auto applying = hud_.applyHotkey(std::move(option));
    co_await applying;
    notify();
}

// ---- permissions ----

QCoro::Task<void> MeetingController::refreshPermissions()
{
    auto refreshing = permissions_.refresh();
    co_await refreshing;
}

// Refused while another request is open or a meeting is under way. startOp checks pending as well,
// so a start and a permission prompt do not overlap. An earlier message is cleared in idle only;
// in the error phase it stays until a refusal replaces it.
QCoro::Task<void> MeetingController::requestPermission(AudioSource source)
{
    if (permissions_.pending() || !(phase_ == MeetingPhase::idle || phase_ == MeetingPhase::error))
        co_return;
    if (phase_ == MeetingPhase::idle)
        errorText_.reset();
    auto asking = permissions_.request(source, [this](const QString& refusal) { errorText_ = refusal; });
    co_await asking;
}

QCoro::Task<void> MeetingController::openPrivacySettings(AudioSource source)
{
    if (phase_ == MeetingPhase::idle && errorText_) {
        errorText_.reset();
        notify();
    }
    auto opening = permissions_.openSettings(source);
    const std::optional<QString> refusal = co_await opening;
    if (refusal) {
        errorText_ = refusal;
        notify();
    }
}

// ---- attach, shutdown, dispose ----

QCoro::Task<void> MeetingController::attach()
{
    // attached_ is set near the end of attachSteps, so a call after a failed attempt runs the
    // steps again.
    if (attached_ || quitting_)
        co_return;
    std::optional<QString> failure;
    QString failureType;
    try {
        auto steps = attachSteps();
        co_await steps;
    } catch (const std::exception& e) {
        failureType = errorTextOf(e);
        failure = errorTextOf(std::current_exception());
    }
    if (failure) {
        log(QStringLiteral("[MeetingController] attach: ") + failureType);
        attachFailed_ = true;
        hud_.setSetupNotice(QStringLiteral("회의 초기화에 실패했습니다: ") + *failure);
        notify();
    }
}

QCoro::Task<void> MeetingController::attachSteps()
{
    d_.channel->ensureHandler();
    hud_.listen();
    // Lines a killed run could not store come back from their journals
    // first, so the recovery below sees them.
    auto replaying = segments_.replayJournals();
    co_await replaying;
    QString failure;
    // Recovery has its own handler so that a failing database does not keep the hot key and the
    // permissions from being set up.
    try {
        // Tracks of a meeting a crash left open carry a header that lags their
        // data; rewrite it from the file length, then end each meeting where
        // its audio ends.
        auto listing = d_.store->interruptedMeetingIds();
        const QStringList ids = co_await listing;
        std::map<QString, int64_t> audioMs;
        for (const QString& id : ids) {
            // The id leads to files on disk, so one that is not fit for a path is passed over
            // here.
            if (!isSafeMeetingId(id))
                continue;
            d_.recorder->repairTracks(id);
            const int64_t ms = MeetingRecorder::samplesToMs(d_.recorder->longestTrackSamples(id));
            // A note made ahead is the user's even when nothing reached it:
            // left out of the audio, it is ended rather than removed.
            if (ms > 0 || !d_.recorder->wasPlanned(id))
                audioMs[id] = ms;
        }
        auto recovering = d_.store->recoverInterrupted(std::move(audioMs));
        const MeetingRecovery recovered = co_await recovering;
        // A meeting killed before any sound reached its tracks keeps nothing.
        for (const QString& id : recovered.removed)
            d_.recorder->deleteMeetingAudio(id);
        const int count = recovered.ended + int(recovered.removed.size());
        if (count > 0)
            log(QStringLiteral("[MeetingController] recovered ") + QString::number(count) +
                QStringLiteral(" interrupted meeting(s)"));
        if (!recovered.removed.isEmpty())
            log(QStringLiteral("[MeetingController] removed ") + QString::number(recovered.removed.size()) +
                QStringLiteral(" empty interrupted meeting(s)"));
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    }
    if (!failure.isNull())
        log(QStringLiteral("[MeetingController] recoverInterrupted: ") + failure);
    auto loading = d_.settings();
    const MeetingSettings settings = co_await loading;
    auto applying = applyHotkey(HotkeyOption::byId(settings.meetingHotkey));
    co_await applying;
    if (quitting_) {
        // A shutdown ran while the key was being registered: its release may
        // have reached the host first, so release the key once more.
        auto releasing = d_.channel->unregisterHotkey();
        co_await releasing;
        co_return;
    }
    attached_ = true;
    attachFailed_ = false;
    auto refreshing = refreshPermissions();
    co_await refreshing;
}

// The sequence runs once. Later calls start nothing and wait for the promise the first call made.
QCoro::Task<void> MeetingController::shutdown()
{
    if (!shutdownDone_) {
        shutdownDone_.emplace();
        detach(shutdownSequence());
    }
    Promise<void> done = *shutdownDone_;
    co_await done;
}

QCoro::Task<void> MeetingController::shutdownStopOp()
{
    if (phase_ == MeetingPhase::recording || phase_ == MeetingPhase::paused) {
        auto finishing = finishRecording(std::nullopt);
        co_await finishing;
    }
}

// Setting quitting_ first makes queued starts and resumes give up, and the cancel frees a queue
// held by a model download. The stop then goes through the queue under a time limit, and each
// later step has its own limit, so one that hangs does not block the exit. The promise is resolved
// last, when the engine has been dealt with.
QCoro::Task<void> MeetingController::shutdownSequence()
{
    quitting_ = true;
    cancelStart();
    QString failure;
    bool timedOut = false;
    try {
        auto bounded = withTimeout(enqueue([this] { return shutdownStopOp(); }), kShutdownStop, QString(), {});
        timedOut = !(co_await bounded);
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    }
    if (timedOut)
        log(QStringLiteral("[MeetingController] shutdown: stop timed out"));
    else if (!failure.isNull())
        log(QStringLiteral("[MeetingController] shutdown: ") + failure);
    // Repeated here because the stop may have timed out before it closed the tracks.
    d_.recorder->closeAll();
    // The stop may just have failed to store the meeting's end; this is the last attempt in this
    // run.
    auto flushing = runStep(QStringLiteral("pending end"), writePendingEnd(), std::chrono::milliseconds(1000));
    co_await flushing;
    tick_.stop();
    // The key is given back to the host only if one was registered.
    const bool hadHotkey = hud_.stopListening();
    if (hadHotkey) {
        auto unregistering = runStep(QStringLiteral("unregisterHotkey"), d_.channel->unregisterHotkey(),
                                     std::chrono::milliseconds(1000));
        co_await unregistering;
    }
    auto hiding = runStep(QStringLiteral("hud hide"), hud_.hide(), std::chrono::milliseconds(1000));
    co_await hiding;
    // Done before the engine goes, so meetings still catching up get their end event while
    // listeners are there to hear it.
    giveUpCatchUp();
    auto releasing = runStep(QStringLiteral("asr dispose"), d_.engine->closeAndDispose(), kDisposeAtShutdown);
    co_await releasing;
    shutdownDone_->resolve();
}

// Runs once, from the destructor or earlier. disposed_ is set first so that notify and updateHud
// stay silent during the rest. The recorder, the channel and the engine are not owned here and may
// live on, so the links from them are cut one by one.
void MeetingController::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    d_.recorder->setFailureHandler({});
    tick_.stop();
    hud_.dispose();
    detach(asr_->dispose());
    disconnect(asr_.get(), nullptr, this, nullptr);
    disconnect(asr_.get(), nullptr, &segments_, nullptr);
    disconnect(&segments_, nullptr, this, nullptr);
    disconnect(d_.engine, nullptr, this, nullptr);
    cancelPcm();
}

}  // namespace orv
