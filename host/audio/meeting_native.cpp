#include "host/audio/meeting_native.h"

#include "app/core/worker_promise.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QtDebug>

#include <QCoro/QCoroSignal>

#include <condition_variable>
#include <mutex>

namespace orv::host {

namespace {

using Contract = MeetingChannelContract;

// A future for the job and the runner that delivers its result or failure
// from wherever `post` runs it.
template <typename T, typename Post>
QFuture<T> futureOf(std::function<T()> job, Post post)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    post([promise, job = std::move(job)] {
        try {
            promise->addResult(job());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Runs the job on the queue; the future finishes there.
template <typename T>
QFuture<T> runOn(DispatchQueue& queue, std::function<T()> job)
{
    return futureOf(std::move(job), [&queue](auto run) { queue.async(std::move(run)); });
}

// Runs the job on a pooled thread, for lookups that must not block the main
// thread nor wait behind capture work.
template <typename T>
QFuture<T> runDetached(std::function<T()> job)
{
    return futureOf(std::move(job), [](auto run) { QThreadPool::globalInstance()->start(std::move(run)); });
}

// Resumes on the calling (main) thread when the future finished or the limit
// passed; true when it finished.
template <typename T>
QCoro::Task<bool> finishesWithin(QFuture<T> future, std::chrono::milliseconds limit)
{
    if (future.isFinished())
        co_return true;
    QFutureWatcher<T> watcher;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &timer, [&timer] { timer.start(0); });
    watcher.setFuture(future);
    timer.start(limit);
    co_await qCoro(&timer, &QTimer::timeout);
    co_return future.isFinished();
}

template <typename T>
QCoro::Task<T> resultOf(QFuture<T> future)
{
    for (;;) {
        // Awaited into a variable: g++ 12 mishandles co_await inside conditions.
        const bool finished = co_await finishesWithin(future, std::chrono::hours(1));
        if (finished)
            break;
    }
    co_return future.result();
}

// A free function, not a lambda: its frame owns the parameters outright.
QCoro::Task<Value> dispatch(std::weak_ptr<MeetingNative> weak, MethodCall call)
{
    std::shared_ptr<MeetingNative> self = weak.lock();
    if (!self)
        throw MissingPluginException(QStringLiteral("The meeting bridge is gone"));
    Value reply = co_await self->handle(std::move(call));
    co_return reply;
}

QCoro::Task<void> callAndForget(MethodChannel channel, QString method, Value arguments)
{
    try {
        co_await channel.invokeMethod(std::move(method), std::move(arguments));
    } catch (...) {
        // The app's answer is not read.
    }
}

}  // namespace

QString MeetingNative::systemAudioDeniedMessage()
{
    return QStringLiteral(
        "시스템 오디오 녹음 권한이 없습니다 (시스템 설정 > 개인정보 보호 및 보안 > 화면 및 시스템 오디오 녹음)");
}

std::shared_ptr<MeetingNative> MeetingNative::create(Messenger& messenger, Options options)
{
    std::shared_ptr<MeetingNative> bridge(new MeetingNative(messenger, std::move(options)));
    std::weak_ptr<MeetingNative> weak = bridge;
    // The channel holds the bridge weakly; a call keeps it alive while it runs.
    bridge->channel_.setMethodCallHandler(
        [weak](MethodCall call) -> QCoro::Task<Value> { return dispatch(weak, std::move(call)); });
    return bridge;
}

MeetingNative::MeetingNative(Messenger& messenger, Options options)
    : options_(std::move(options)), messenger_(&messenger),
      channel_(Contract::channelName(), ChannelSide::Host, &messenger),
      alive_(std::make_shared<std::atomic_bool>(true))
{
    EventChannel events(Contract::pcmChannelName(), &messenger);
    pcm_ = std::make_shared<PcmStream>([events](const QString& source, std::vector<float> samples) {
        events.send(Contract::pcmEvent(source, std::move(samples)));
    });
    audioQueue_ = std::make_unique<DispatchQueue>(QStringLiteral("net.kestrin.orvane.meeting.audio"));
    convertQueue_ = std::make_unique<DispatchQueue>(QStringLiteral("net.kestrin.orvane.meeting.convert"));
    fileQueue_ = std::make_unique<DispatchQueue>(QStringLiteral("net.kestrin.orvane.meeting.file"));
    encodeQueue_ = std::make_unique<DispatchQueue>(QStringLiteral("orvane.encode"));
    meter_ = std::make_shared<LevelMeter>();
    if (!options_.probe)
        options_.probe = std::make_shared<PermissionProbe>(options_.soundServer);
    if (!options_.activities)
        options_.activities = &beginIdleInhibitor;
    installBuiltins();
}

MeetingNative::~MeetingNative()
{
    alive_->store(false);
    channel_.setMethodCallHandler({});
    // Work still queued runs against live members; then nothing may be left running.
    audioQueue_.reset();
    stopAudio(false);
    convertQueue_.reset();
    fileQueue_.reset();
    encodeQueue_.reset();
}

void MeetingNative::log(const QString& line) const
{
    if (options_.log)
        options_.log(line);
    else
        qInfo().noquote() << line;
}

bool MeetingNative::setMethodHandler(const QString& method, Handler handler)
{
    if (!Contract::find(method))
        return false;
    if (handler)
        handlers_[method] = std::move(handler);
    else
        handlers_.erase(method);
    return true;
}

void MeetingNative::addShutdownStep(std::function<void()> step)
{
    shutdownSteps_.push_back(std::move(step));
}

QCoro::Task<Value> MeetingNative::handle(MethodCall call)
{
    auto it = handlers_.find(call.method);
    if (it == handlers_.end())
        throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel %2")
                                         .arg(call.method, Contract::channelName()));
    // A copy: a handler may be replaced while its call runs.
    const Handler handler = it->second;
    Value reply = co_await handler(std::move(call.arguments));
    co_return reply;
}

void MeetingNative::invokeOnApp(const QString& method, Value arguments)
{
    callAndForget(channel_, method, std::move(arguments));
}

void MeetingNative::installBuiltins()
{
    using Source = PermissionProbe::Source;
    handlers_[QStringLiteral("permissions")] = [this](Value) { return permissions(); };
    handlers_[QStringLiteral("requestMicrophone")] = [this](Value) { return requestPermission(Source::Mic); };
    handlers_[QStringLiteral("requestSystemAudio")] = [this](Value) { return requestPermission(Source::System); };
    handlers_[QStringLiteral("openPrivacySettings")] = [this](Value a) { return openPrivacySettings(std::move(a)); };
    handlers_[QStringLiteral("startCapture")] = [this](Value a) { return startCapture(std::move(a)); };
    handlers_[QStringLiteral("stopCapture")] = [this](Value) { return stopCapture(); };
    handlers_[QStringLiteral("backgroundWork")] = [this](Value a) { return backgroundWork(std::move(a)); };
    handlers_[QStringLiteral("activateApp")] = [this](Value) { return activateApp(); };
}

QCoro::Task<Value> MeetingNative::permissions()
{
    std::shared_ptr<PermissionProbe> probe = options_.probe;
    QFuture<Value> future = runDetached<Value>([probe] {
        return Contract::permissionsReply(probe->state(PermissionProbe::Source::Mic),
                                          probe->state(PermissionProbe::Source::System));
    });
    co_return co_await resultOf(future);
}

QCoro::Task<Value> MeetingNative::requestPermission(PermissionProbe::Source source)
{
    // No consent dialog exists here: a request is answered by a fresh look, in
    // turn with the other capture work.
    std::shared_ptr<PermissionProbe> probe = options_.probe;
    QFuture<Value> future = runOn<Value>(*audioQueue_, [probe, source] { return Value(probe->state(source)); });
    co_return co_await resultOf(future);
}

QCoro::Task<Value> MeetingNative::openPrivacySettings(Value arguments)
{
    // The desktop has no privacy pane for audio capture; access follows the
    // sound server's own rules.
    log(QStringLiteral("[MeetingNative] no privacy settings to open for ") + Contract::readPrivacyPane(arguments));
    co_return Value();
}

QCoro::Task<Value> MeetingNative::startCapture(Value arguments)
{
    const Contract::CaptureSources wanted = Contract::readStartCapture(arguments);
    QFuture<Contract::CaptureReply> future =
        runOn<Contract::CaptureReply>(*audioQueue_, [this, wanted] { return startCaptureNow(wanted); });
    const bool finished = co_await finishesWithin(future, options_.startTimeout);
    if (finished)
        co_return Contract::captureReply(future.result());

    // A sound server that hangs must not hold the caller for ever: report every
    // wanted source as failed and stop whatever the late start brings up.
    log(QStringLiteral("[MeetingNative] startCapture timed out after %1 ms").arg(options_.startTimeout.count()));
    audioQueue_->async([this] { stopAudio(false); });
    Contract::CaptureReply reply;
    if (wanted.system)
        reply.errors[Contract::system()] = soundServerTimeoutMessage();
    if (wanted.mic)
        reply.errors[Contract::mic()] = soundServerTimeoutMessage();
    co_return Contract::captureReply(reply);
}

QCoro::Task<Value> MeetingNative::stopCapture()
{
    QFuture<bool> future = runOn<bool>(*audioQueue_, [this] {
        stopAudio(true);
        return true;
    });
    co_await resultOf(future);
    // The stopped run's last events are queued on the messenger; a future that
    // finished before it was awaited would answer ahead of them. One more turn
    // through the same queue puts the answer after every one of them.
    Promise<void> delivered;
    QMetaObject::invokeMethod(messenger_, [delivered]() mutable { delivered.resolve(); }, Qt::QueuedConnection);
    co_await delivered;
    co_return Value();
}

QCoro::Task<Value> MeetingNative::backgroundWork(Value arguments)
{
    if (Contract::readBackgroundWork(arguments)) {
        if (!workActivity_)
            workActivity_ = options_.activities(QStringLiteral("회의록 정리 (정밀 회의록, 요약)"));
    } else {
        workActivity_.reset();
    }
    co_return Value();
}

QCoro::Task<Value> MeetingNative::activateApp()
{
    if (QWindow* window = window_.data()) {
        window->show();
        window->raise();
        window->requestActivate();
    }
    co_return Value();
}

MeetingChannelContract::CaptureReply MeetingNative::startCaptureNow(Contract::CaptureSources wanted)
{
    stopAudio(false);
    Contract::CaptureReply reply;
    if (wanted.system) {
        const std::optional<bool> allowed = options_.probe->request(PermissionProbe::Source::System);
        if (allowed == false) {
            reply.errors[Contract::system()] = systemAudioDeniedMessage();
        } else {
            auto tap = std::make_unique<SystemTap>(options_.soundServer, [this](const QString& l) { log(l); });
            try {
                tap->start(*convertQueue_, sampleHandler(Contract::system()), wanted.since);
                tap_ = std::move(tap);
                reply.started.append(Contract::system());
            } catch (const AppException& error) {
                tap->stop();
                reply.errors[Contract::system()] = error.message();
            }
        }
    }
    if (wanted.mic) {
        auto mic = std::make_unique<MicRecorder>(options_.soundServer, [this](const QString& l) { log(l); });
        try {
            mic->start(*convertQueue_, sampleHandler(Contract::mic()), wanted.since);
            log(QStringLiteral("[MeetingNative] mic started (voice processing: %1)")
                    .arg(mic->voiceProcessing() ? QStringLiteral("true") : QStringLiteral("false")));
            mic_ = std::move(mic);
            reply.started.append(Contract::mic());
        } catch (const AppException& error) {
            mic->stop();
            reply.errors[Contract::mic()] = error.message();
        }
    }
    if (!reply.started.isEmpty())
        captureActivity_ = options_.activities(QStringLiteral("회의 녹음과 실시간 전사"));
    return reply;
}

void MeetingNative::stopAudio(bool keepTail)
{
    captureActivity_.reset();
    const std::chrono::milliseconds drain = keepTail ? kCaptureDrainLimit : std::chrono::milliseconds(0);
    if (tap_) {
        tap_->stop(drain);
        tap_.reset();
    }
    if (mic_) {
        mic_->stop(drain);
        mic_.reset();
    }
    // No sample handler of the stopped run may still be running when the
    // remainders and the levels are cleared; the drained tails go out first.
    if (convertQueue_)
        convertQueue_->drain();
    pcm_->clear();
    meter_->clear();
}

SampleHandler MeetingNative::sampleHandler(const QString& source)
{
    return [alive = alive_, meter = meter_, pcm = pcm_, source](const std::vector<float>& samples) {
        if (!alive->load())
            return;
        meter->feed(source, samples);
        pcm->push(source, samples);
    };
}

bool MeetingNative::capturing()
{
    bool running = false;
    audioQueue_->sync([&] { running = tap_ || mic_; });
    return running;
}

void MeetingNative::shutdown()
{
    for (const auto& step : shutdownSteps_)
        step();
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto signal = std::make_shared<Signal>();
    audioQueue_->async([this, signal] {
        stopAudio(false);
        std::lock_guard lock(signal->mutex);
        signal->done = true;
        signal->cv.notify_all();
    });
    std::unique_lock lock(signal->mutex);
    signal->cv.wait_for(lock, options_.shutdownTimeout, [&] { return signal->done; });
}

namespace {
MeetingNative* g_bridge = nullptr;
}

MeetingNative& installMeetingBridge(Messenger& messenger, QWindow* window)
{
    if (g_bridge)
        return *g_bridge;
    // Kept for the life of the process, never destroyed: work queues may still
    // be finishing while statics go away.
    auto* holder = new std::shared_ptr<MeetingNative>(MeetingNative::create(messenger));
    g_bridge = holder->get();
    g_bridge->setWindow(window);
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { g_bridge->shutdown(); });
    return *g_bridge;
}

MeetingNative* meetingBridge()
{
    return g_bridge;
}

}  // namespace orv::host
