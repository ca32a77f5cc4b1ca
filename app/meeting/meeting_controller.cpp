#include "app/meeting/meeting_controller.h"

#include "app/core/task_helpers.h"
#include "app/database/meeting_titles.h"
#include "app/core/error_text.h"
#include "app/core/time_text.h"
#include "app/meeting/meeting_user_text.h"

namespace orv {

MeetingController::MeetingController(Deps deps, QObject* parent)
    : QObject(parent),
      d_(std::move(deps)),
      segments_(d_.store, [this](const QString& id) { return meetingId_ == id; }, d_.log),
      sources_(d_.log, QDateTime::currentDateTime()),
      hud_(d_.channel, d_.log),
      permissions_(d_.channel, d_.settings, d_.log, [this] { notify(); })
{
    asr_ = std::make_unique<AsrService>(d_.engine, d_.gate, d_.log);
    connect(asr_.get(), &AsrService::segment, &segments_, &SegmentWriter::queue);
    connect(&segments_, &SegmentWriter::stored, this, [this](const QString& id) {
        Q_EMIT meetingEvent(MeetingEvent(SegmentStored{id}));
    });
    connect(&hud_, &MeetingHud::hotkeyPressed, this, &MeetingController::onHotkey);
    connect(&hud_, &MeetingHud::action, this, &MeetingController::onHudAction);
    connect(asr_.get(), &AsrService::warning, this, [this](const QString& text) {
        log(QStringLiteral("[MeetingController] ") + text);
    });
    d_.recorder->setFailureHandler([this](const RecorderFailure& failure) { onRecorderFailure(failure); });
    connect(asr_.get(), &AsrService::partial, this, &MeetingController::onPartial);
    connect(d_.engine, &EngineAsr::status, this, &MeetingController::onEngineStatus);
    tick_.setInterval(kTick);
    connect(&tick_, &QTimer::timeout, this, &MeetingController::onLevelTick);
}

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

void MeetingController::setPhase(MeetingPhase phase, std::optional<QString> text)
{
    phase_ = phase;
    errorText_ = std::move(text);
    notify();
    updateHud();
}

void MeetingController::throwIfQuitting() const
{
    if (quitting_)
        throw MeetingPlatformException(QStringLiteral("앱을 종료하는 중입니다"));
}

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

QCoro::Task<void> MeetingController::startOp(std::optional<QString> plannedId, std::optional<QString> folderId)
{
    if (quitting_ || permissions_.pending() || !(phase_ == MeetingPhase::idle || phase_ == MeetingPhase::error))
        co_return;
    auto flushing = writePendingEnd();
    co_await flushing;
    startCancel_.emplace();
    writeFailure_.reset();
    setPhase(MeetingPhase::preparing);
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

    bool packInstalled = false;
    if (d_.checkVoiceEngine) {
        auto check = d_.checkVoiceEngine(settings, plannedId);
        packInstalled = co_await check;
    }
    recordAudio_ = d_.recordAudio ? d_.recordAudio(settings) : true;

    if (!d_.engine->isReady()) {
        if (!startCancel_ || startCancel_->isDone())
            throw SpeechModelPrepCancelled();
        PreparedSpeechModels models;
        if (d_.models) {
            QPointer<MeetingController> self(this);
            auto preparing = d_.models->prepare(*startCancel_, [self](ModelProgress p) {
                if (!self)
                    return;
                self->modelProgress_ = p;
                self->notify();
            }, !packInstalled);
            models = co_await preparing;
        }
        startCancel_.reset();
        modelProgress_.reset();
        throwIfQuitting();
        setPhase(MeetingPhase::loadingModel);
        WhisperConfig config;
        config.whisperModelPath = packInstalled ? QString() : models.whisperModelPath;
        config.vadModelPath = models.vadModelPath;
        config.language = settings.meetingLanguage;
        config.useGpu = true;
        config.flashAttention = true;
        config.threads = 4;
        auto opening = d_.engine->open(config);
        co_await opening;
        throwIfQuitting();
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
        auto marking = d_.store->markRecording(*plannedId, settings.meetingLanguage, allowed, startMs);
        co_await marking;
        id = *plannedId;
    }
    *createdId = id;
    checkMeetingId(id);
    meetingId_ = id;
    startedAt_ = start;
    segments_.resetEcho();
    throwIfQuitting();
    auto capture = startCapture(id, allowed, 0);
    co_await capture;
    throwIfQuitting();
    tick_.start();
    setPhase(MeetingPhase::recording);
}

QCoro::Task<void> MeetingController::startCapture(QString meetingId, AudioSourceSet sources, int64_t offsetMs)
{
    auto asrStart = asr_->start(d_.channel, offsetMs, sources);
    co_await asrStart;
    segments_.setMeeting(meetingId);
    std::exception_ptr failure;
    try {
        if (recordAudio_) {
            d_.recorder->start(meetingId, sources, offsetMs);
            if (writeFailure_)
                throw MeetingPlatformException(recordingNotStartedText(*writeFailure_));
        }
        d_.channel->ensurePcm();
        disconnect(pcm_);
        pcm_ = connect(d_.channel, &PcmFrameSource::pcmFrame, this, &MeetingController::onPcmFrame);
        auto starting = d_.channel->startCapture(sources);
        const CaptureStartResult result = co_await starting;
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

QCoro::Task<void> MeetingController::stopCaptureWithin(const QElapsedTimer& watch)
{
    auto step = runStep(QStringLiteral("stopCapture"), d_.channel->stopCapture(), budget(watch, kStopCaptureCap));
    co_await step;
    cancelPcm();
}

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
    if (disposed_)
        co_return;
    auto releasing = runStep(QStringLiteral("asr dispose"), d_.engine->closeAndDispose(), kDisposeAfterStop);
    co_await releasing;
    meetingId_.reset();
    startedAt_.reset();
    activeSources_.clear();
    sources_.clear();
    auto hiding = hideHud();
    co_await hiding;
    Q_EMIT meetingEvent(MeetingEvent(MeetingEnded{id}));
    // A recording stopped by a failure keeps saying why after it ended.
    setPhase(MeetingPhase::idle, reason);
}

void MeetingController::onRecorderFailure(const RecorderFailure& failure)
{
    // A track at the largest size a WAV file holds stops alone; any other
    // write failure hits every track in the same folder, so the meeting ends.
    if (failure.trackFull || writeFailure_ || !recordAudio_)
        return;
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
    const QString id = *meetingId_;
    detach(enqueue([this, id, text] { return stopAfterWriteFailure(id, text); }));
}

QCoro::Task<void> MeetingController::writePendingEnd()
{
    if (!pendingEnd_)
        co_return;
    const PendingEnd end = *pendingEnd_;
    try {
        auto ending = d_.store->setStatus(end.meetingId, QStringLiteral("ended"), end.endMs, end.reason);
        co_await ending;
        if (pendingEnd_ && pendingEnd_->meetingId == end.meetingId)
            pendingEnd_.reset();
    } catch (const std::exception& e) {
        log(QStringLiteral("[MeetingController] setStatus: ") + errorTextOf(e));
    }
}

QCoro::Task<void> MeetingController::stopAfterWriteFailure(QString meetingId, QString text)
{
    if (meetingId_ != meetingId)
        co_return;
    auto finishing = finishRecording(text);
    co_await finishing;
}

int64_t MeetingController::endTimeOf(const QString& meetingId) const
{
    // The meeting lasts as long as its audio: capture starts a moment after
    // the start time, and a stop while paused ends where the sound ended.
    if (recordAudio_ && startedAt_) {
        const int64_t recorded = d_.recorder->longestTrackSamples(meetingId);
        if (recorded > 0)
            return startedAt_->toMSecsSinceEpoch() + MeetingRecorder::samplesToMs(recorded);
    }
    return nowMs();
}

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

QCoro::Task<void> MeetingController::resumeOp()
{
    if (quitting_ || phase_ != MeetingPhase::paused || !meetingId_)
        co_return;
    const QString id = *meetingId_;
    setPhase(MeetingPhase::starting);
    std::optional<QString> failure;
    try {
        AudioSourceSet sources = activeSources_;
        if (sources.empty())
            sources = {AudioSource::mic, AudioSource::system};
        auto capture = startCapture(id, sources, elapsed().count());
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

QCoro::Task<void> MeetingController::abort(std::optional<QString> meetingId, QString text, bool quiet)
{
    tick_.stop();
    cancelPcm();
    d_.recorder->closeAll();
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
    auto releasing = runStep(QStringLiteral("asr dispose"), d_.engine->closeAndDispose(), kDisposeAfterAbort);
    co_await releasing;
    auto hiding = hideHud();
    co_await hiding;
    if (quiet)
        setPhase(MeetingPhase::idle);
    else
        setPhase(MeetingPhase::error, text);
}

void MeetingController::onEngineStatus(const QString& text)
{
    if (!meetingId_ || phase_ == MeetingPhase::stopping)
        return;
    const QString id = *meetingId_;
    const QString message = QStringLiteral("음성 인식 엔진이 멈췄습니다: ") + text;
    detach(enqueue([this, id, message] { return engineFailureOp(id, message); }));
}

QCoro::Task<void> MeetingController::engineFailureOp(QString meetingId, QString text)
{
    if (meetingId_ != meetingId)
        co_return;
    auto a = abort(meetingId, text);
    co_await a;
}

// ---- PCM, tick, partials ----

void MeetingController::onPcmFrame(const PcmFrame& frame)
{
    if (recordAudio_)
        d_.recorder->append(frame);
    if (sources_.onFrame(frame, QDateTime::currentDateTime()))
        notify();
}

void MeetingController::onLevelTick()
{
    if (phase_ == MeetingPhase::recording)
        sources_.tick(activeSources_, QDateTime::currentDateTime());
    notify();
    updateHud();
}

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
    QString failure;
    try {
        // Tracks of a meeting a crash left open carry a header that lags their
        // data; rewrite it from the file length, then end each meeting where
        // its audio ends.
        auto listing = d_.store->interruptedMeetingIds();
        const QStringList ids = co_await listing;
        std::map<QString, int64_t> audioMs;
        for (const QString& id : ids) {
            if (!isSafeMeetingId(id))
                continue;
            d_.recorder->repairTracks(id);
            audioMs[id] = MeetingRecorder::samplesToMs(d_.recorder->longestTrackSamples(id));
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
    d_.recorder->closeAll();
    auto flushing = runStep(QStringLiteral("pending end"), writePendingEnd(), std::chrono::milliseconds(1000));
    co_await flushing;
    tick_.stop();
    const bool hadHotkey = hud_.stopListening();
    if (hadHotkey) {
        auto unregistering = runStep(QStringLiteral("unregisterHotkey"), d_.channel->unregisterHotkey(),
                                     std::chrono::milliseconds(1000));
        co_await unregistering;
    }
    auto hiding = runStep(QStringLiteral("hud hide"), hud_.hide(), std::chrono::milliseconds(1000));
    co_await hiding;
    auto releasing = runStep(QStringLiteral("asr dispose"), d_.engine->closeAndDispose(), kDisposeAtShutdown);
    co_await releasing;
    shutdownDone_->resolve();
}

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
