// The meeting bridge's capture, permission, background-work and activation
// methods, against a private PulseAudio server where sound is needed.
#include "app/meeting/meeting_channel_contract.h"
#include "host/audio/meeting_native.h"
#include "tests/host/audio/pulse_server.h"
#include "tests/host/audio/signal_match.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

using namespace orv;
using namespace orv::host;
using Contract = MeetingChannelContract;

namespace {

// Counts activities begun and ended, from any thread.
struct Activities {
    // The mutex guards only reasons; the two counters are atomics, so the tokens' destructors can
    // count without a lock.
    std::atomic_int begun = 0;
    std::atomic_int ended = 0;
    std::mutex mutex;
    QStringList reasons;

    class Token : public ProcessActivity {
    public:
        // Keeps a pointer into Activities, so Activities must outlive each token. The fixture
        // declares it before the bridge, which is therefore destroyed first.
        explicit Token(std::atomic_int* ended) : ended_(ended) {}
        ~Token() override { ++*ended_; }

    private:
        std::atomic_int* ended_;
    };

    ActivityFactory factory()
    {
        // The factory captures this, so Activities must also outlive whoever holds the factory.
        return [this](const QString& reason) -> std::unique_ptr<ProcessActivity> {
            {
                std::lock_guard lock(mutex);
                reasons << reason;
            }
            ++begun;
            return std::make_unique<Token>(&ended);
        };
    }
    // Tokens not yet destroyed. A result of 0 means that each activity begun was also released.
    int held() const { return begun - ended; }
};

// Collects the host's log lines. Writing and counting take the same mutex, so a line may come from
// another thread while the test is looking.
struct Log {
    std::mutex mutex;
    QStringList lines;
    HostLog fn()
    {
        return [this](const QString& line) {
            std::lock_guard lock(mutex);
            lines << line;
        };
    }
    // Counts the lines that contain part, not how often it occurs in them.
    int count(const QString& part)
    {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const QString& line : lines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }
};

// A probe that answers what the test says.
class FixedProbe : public PermissionProbe {
public:
    FixedProbe(QString mic, QString system) : mic_(std::move(mic)), system_(std::move(system)) {}
    // Only state() is replaced. The bridge's permission answers and its decision to skip a denied
    // source can then be tested without a server.
    QString state(Source source) override { return source == Source::Mic ? mic_ : system_; }

private:
    QString mic_;
    QString system_;
};

// Polls pred while running this thread's event loop, since events reach the test's listeners only
// when that loop turns. The predicate is checked before the deadline, so it is tried at least once
// even with a timeout of 0.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Builds the argument of startCapture: a list of source names, kept in the order given.
Value list(std::initializer_list<const char*> names)
{
    ValueList items;
    for (const char* name : names)
        items.emplace_back(name);
    return Value(std::move(items));
}

QStringList textsOf(const Value& value)
{
    QStringList out;
    for (const Value& item : value.toList())
        out << item.toString();
    return out;
}

// Turns the "errors" part of a startCapture reply into source name and message, so a test can
// count the failures and look each one up.
std::map<QString, QString> errorsOf(const Value& reply)
{
    std::map<QString, QString> out;
    for (const auto& [key, value] : reply[QStringLiteral("errors")].toMap())
        out[key] = value.toString();
    return out;
}

// An address whose socket does not exist, so connecting is refused at once instead of running into
// the step limit.
SoundServer noServer(int stepMs = 500)
{
    return SoundServer{QByteArrayLiteral("unix:/nonexistent/orvane-test/pulse/native"), std::chrono::milliseconds(stepMs)};
}

MeetingNative::Options optionsFor(SoundServer server)
{
    MeetingNative::Options options;
    options.soundServer = std::move(server);
    return options;
}

// One bridge on a private messenger, with the PCM events it sends.
class MeetingNativeTest : public ::testing::Test {
protected:
    void makeBridge(MeetingNative::Options options)
    {
        // The counters and the log replace whatever the caller had set, so each test can look at
        // them. Tests must not rely on their own activities or log option.
        options.activities = activities.factory();
        options.log = log.fn();
        bridge = MeetingNative::create(messenger, std::move(options));
        // Listens before any capture can start, so the first event is not missed. Sizes are kept
        // per event and samples joined per source: the one shows the cutting, the other gives the
        // continuous signal.
        subscription = messenger.listen(Contract::pcmChannelName(), [this](const Value& event) {
            const QString source = event[QStringLiteral("src")].toString();
            const auto& pcm = event[QStringLiteral("pcm")].as<std::vector<float>>();
            sizes[source].push_back(pcm.size());
            samples[source].insert(samples[source].end(), pcm.begin(), pcm.end());
        });
    }

    void TearDown() override
    {
        if (bridge) {
            // Capture is stopped while the bridge can still answer, and the subscription goes
            // last, because its callback writes into this fixture's maps.
            call(QStringLiteral("stopCapture"));
            bridge.reset();
        }
        messenger.cancel(subscription);
    }

    // QCoro's waitFor never returns from a task that failed: carry the failure out.
    struct Outcome {
        Value value;
        std::exception_ptr error;
    };
    // Static, with the call taken by value: a coroutine keeps copies of its parameters in its own
    // frame, so nothing here depends on a temporary of the caller. ChannelSide::App is the side
    // that makes the call.
    static QCoro::Task<Outcome> invoke(Messenger* messenger, MethodCall call)
    {
        Outcome outcome;
        try {
            outcome.value = co_await messenger->invoke(Contract::channelName(), ChannelSide::App, std::move(call));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        co_return outcome;
    }
    // Calls the bridge as the app would and blocks until the reply. A failure is thrown again here
    // in the test's own frame, which is what lets EXPECT_THROW and try blocks see it.
    Value call(const QString& method, Value arguments = {})
    {
        Outcome outcome = QCoro::waitFor(invoke(&messenger, MethodCall{method, std::move(arguments)}));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        return outcome.value;
    }

    // A source not seen yet is added to the map with no events, so this gives 0 rather than
    // failing.
    size_t events(const QString& source) { return sizes[source].size(); }

    Messenger messenger;
    Activities activities;
    Log log;
    std::shared_ptr<MeetingNative> bridge;
    int subscription = 0;
    std::map<QString, std::vector<size_t>> sizes;
    std::map<QString, std::vector<float>> samples;
};

// ---- Without a sound server ----

TEST_F(MeetingNativeTest, NothingWantedStartsNothing)
{
    makeBridge(optionsFor(noServer()));
    // Only a list counts, and only the exact names in it: a bare "mic", a map with that key and
    // names in another case all ask for nothing. The reply is then empty on both sides, without an
    // error.
    for (const Value& arguments : {Value(), Value(ValueList{}), Value("mic"), Value(ValueMap{{"mic", true}}),
                                   list({"speaker", "MIC", "System"})}) {
        const Value reply = call(QStringLiteral("startCapture"), arguments);
        EXPECT_EQ(reply, Contract::captureReply({}));
    }
    EXPECT_EQ(activities.begun, 0);
}

TEST_F(MeetingNativeTest, UnreachableServerFailsEachSourceWithItsMessage)
{
    makeBridge(optionsFor(noServer()));
    // "mic" is named twice but tried once, and "other" is dropped without an error, which leaves
    // two entries in errors.
    const Value reply = call(QStringLiteral("startCapture"), list({"mic", "system", "mic", "other"}));
    EXPECT_TRUE(textsOf(reply[QStringLiteral("started")]).isEmpty());
    const auto errors = errorsOf(reply);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors.at(QStringLiteral("system")).startsWith(QStringLiteral("connect 실패 ("))) << errors.at(QStringLiteral("system")).toStdString();
    EXPECT_TRUE(errors.at(QStringLiteral("mic")).startsWith(QStringLiteral("connect 실패 (")));
    // The microphone is tried once, with its one retry; nothing is held.
    EXPECT_EQ(log.count(QStringLiteral("mic start failed")), 1);
    EXPECT_EQ(activities.begun, 0);
    EXPECT_FALSE(bridge->capturing());
}

TEST_F(MeetingNativeTest, HungServerCostsABoundedTime)
{
    QTemporaryDir dir;
    QLocalServer silent;  // accepts connections and never answers
    ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("native"))));
    makeBridge(optionsFor(SoundServer{QByteArrayLiteral("unix:") + QFile::encodeName(silent.fullServerName()),
                                      std::chrono::milliseconds(300)}));
    QElapsedTimer timer;
    timer.start();
    const Value reply = call(QStringLiteral("startCapture"), list({"system", "mic"}));
    // Each step may take 300 ms. The bound leaves room for two sources and a retry, but not for a
    // wait without a limit.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(textsOf(reply[QStringLiteral("started")]).isEmpty());
    const auto errors = errorsOf(reply);
    // The connection itself succeeds here, so the message is the one for a step without an answer,
    // with the step's name in brackets.
    EXPECT_EQ(errors.at(QStringLiteral("system")), QStringLiteral("사운드 서버가 응답하지 않습니다 (connect)"));
    EXPECT_EQ(errors.at(QStringLiteral("mic")), QStringLiteral("사운드 서버가 응답하지 않습니다 (connect)"));
}

TEST_F(MeetingNativeTest, StartThatOutlivesItsLimitIsReportedAndStopped)
{
    QTemporaryDir dir;
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("native"))));
    MeetingNative::Options options = optionsFor(SoundServer{
        QByteArrayLiteral("unix:") + QFile::encodeName(silent.fullServerName()), std::chrono::milliseconds(400)});
    // The limit for the whole start, 100 ms, is shorter than the 400 ms of a single step, so it
    // runs out first. The error then names no step, unlike in the test before.
    options.startTimeout = std::chrono::milliseconds(100);
    makeBridge(options);
    QElapsedTimer timer;
    timer.start();
    const Value reply = call(QStringLiteral("startCapture"), list({"mic"}));
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_EQ(reply, Contract::captureReply({{}, {{QStringLiteral("mic"), QStringLiteral("사운드 서버가 응답하지 않습니다")}}}));
    EXPECT_EQ(log.count(QStringLiteral("startCapture timed out")), 1);
    // The late start finishes on the audio queue and is followed by a stop.
    EXPECT_FALSE(bridge->capturing());
    EXPECT_EQ(activities.held(), 0);
}

TEST_F(MeetingNativeTest, PermissionsWithoutServerAreUnknown)
{
    makeBridge(optionsFor(noServer()));
    EXPECT_EQ(call(QStringLiteral("permissions")), Contract::permissionsReply(QStringLiteral("unknown"), QStringLiteral("unknown")));
    // Both request methods answer with a state word even when there was no server to ask, not with
    // null.
    EXPECT_EQ(call(QStringLiteral("requestMicrophone")), Value("unknown"));
    EXPECT_EQ(call(QStringLiteral("requestSystemAudio")), Value("unknown"));
}

TEST_F(MeetingNativeTest, PermissionsComeFromTheProbe)
{
    MeetingNative::Options options = optionsFor(noServer());
    options.probe = std::make_shared<FixedProbe>(QStringLiteral("granted"), QStringLiteral("denied"));
    makeBridge(options);
    EXPECT_EQ(call(QStringLiteral("permissions")), Contract::permissionsReply(QStringLiteral("granted"), QStringLiteral("denied")));
    // The requests give the same words as the fixed probe's states, one for each source.
    EXPECT_EQ(call(QStringLiteral("requestMicrophone")), Value("granted"));
    EXPECT_EQ(call(QStringLiteral("requestSystemAudio")), Value("denied"));
}

TEST_F(MeetingNativeTest, DeniedSystemAudioIsNotTriedAndHasItsMessage)
{
    // The server cannot be reached either, so an attempt would have failed with the connect
    // message. Getting the permission message instead shows that no attempt was made.
    MeetingNative::Options options = optionsFor(noServer());
    options.probe = std::make_shared<FixedProbe>(QStringLiteral("granted"), QStringLiteral("denied"));
    makeBridge(options);
    const Value reply = call(QStringLiteral("startCapture"), list({"system"}));
    EXPECT_EQ(reply, Contract::captureReply({{}, {{QStringLiteral("system"), MeetingNative::systemAudioDeniedMessage()}}}));
    EXPECT_EQ(MeetingNative::systemAudioDeniedMessage(),
              QStringLiteral("시스템 오디오 녹음 권한이 없습니다 (시스템 설정 > 개인정보 보호 및 보안 > 화면 및 시스템 오디오 녹음)"));
}

TEST_F(MeetingNativeTest, MethodNamesMatchExactlyAndServicesPlugIn)
{
    makeBridge(optionsFor(noServer()));
    // "showHud" is a name of the contract but has no handler yet; to the app that looks the same
    // as a name that does not exist.
    for (const char* method : {"StartCapture", "startcapture", "showHud", "nothing"})
        EXPECT_THROW(call(QString::fromLatin1(method)), MissingPluginException) << method;

    // A name outside the contract is turned down with false, so a misspelt handler is noticed when
    // it is set.
    EXPECT_FALSE(bridge->setMethodHandler(QStringLiteral("notInTheContract"), [](Value) -> QCoro::Task<Value> { co_return Value(); }));
    Value seen;
    EXPECT_TRUE(bridge->setMethodHandler(QStringLiteral("showHud"), [&seen](Value arguments) -> QCoro::Task<Value> {
        seen = arguments;
        co_return Value();
    }));
    const Value arguments(ValueMap{{QStringLiteral("mode"), Value("answer")}});
    EXPECT_EQ(call(QStringLiteral("showHud"), arguments), Value());
    EXPECT_EQ(seen, arguments);
    // A plugged-in handler's error triple reaches the app unchanged.
    bridge->setMethodHandler(QStringLiteral("registerHotkey"), [](Value) -> QCoro::Task<Value> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // error is then carried by the task instead of leaving the handler call directly.
        throw Contract::hotkeyArgsError();
        co_return Value();
    });
    try {
        call(QStringLiteral("registerHotkey"));
        ADD_FAILURE() << "no error";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("bad_args"));
        EXPECT_EQ(e.platformMessage(), QStringLiteral("keyCode, modifiers required"));
    }
    // An empty handler removes the old one. That also drops the lambda that refers to the local
    // variable seen.
    bridge->setMethodHandler(QStringLiteral("showHud"), {});
    EXPECT_THROW(call(QStringLiteral("showHud")), MissingPluginException);
}

TEST_F(MeetingNativeTest, CallsToTheAppAreSentWithoutWaiting)
{
    makeBridge(optionsFor(noServer()));
    std::vector<MethodCall> received;
    // The outer lambda is a plain function, so the call is recorded as soon as the handler is
    // entered; only the inner one, which captures nothing, is a coroutine. The handler refers to
    // received and is removed again before that goes out of scope.
    messenger.setHandler(Contract::channelName(), ChannelSide::App, [&](MethodCall call) -> QCoro::Task<Value> {
        received.push_back(call);
        return []() -> QCoro::Task<Value> { co_return Value(); }();
    });
    bridge->invokeOnApp(Contract::onHotkey());
    bridge->invokeOnApp(Contract::onHudAction(), Value("stopMeeting"));
    // invokeOnApp gives back nothing to wait for, so the test runs the event loop until both calls
    // have arrived. They must come in the order they were sent.
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }, 2000));
    EXPECT_EQ(received[0].method, QStringLiteral("onHotkey"));
    EXPECT_TRUE(received[0].arguments.isNull());
    EXPECT_EQ(received[1].method, QStringLiteral("onHudAction"));
    EXPECT_EQ(received[1].arguments, Value("stopMeeting"));
    // Without a handler on the app side nothing fails on the host.
    messenger.setHandler(Contract::channelName(), ChannelSide::App, {});
    bridge->invokeOnApp(Contract::onHotkey());
}

TEST_F(MeetingNativeTest, BackgroundWorkHoldsOneActivityWhileTrue)
{
    makeBridge(optionsFor(noServer()));
    struct Step {
        Value argument;
        bool held;
        int begun;
    };
    // Only the boolean true holds the activity; false, null, "true" and 1 all release it. A second
    // true while held begins nothing new, so begun goes 1, 1, 1, 1, 2, 2, 3, 3.
    const Step steps[] = {
        {Value(true), true, 1},  {Value(true), true, 1},     {Value(false), false, 1}, {Value(), false, 1},
        {Value(true), true, 2},  {Value("true"), false, 2},  {Value(true), true, 3},   {Value(1), false, 3},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(call(QStringLiteral("backgroundWork"), step.argument), Value());
        EXPECT_EQ(bridge->holdsWorkActivity(), step.held);
        EXPECT_EQ(activities.begun, step.begun);
    }
    EXPECT_EQ(activities.reasons.first(), QStringLiteral("회의록 정리 (정밀 회의록, 요약)"));
}

TEST_F(MeetingNativeTest, MethodsThatAlwaysAnswerNull)
{
    makeBridge(optionsFor(noServer()));
    for (const Value& argument : {Value("mic"), Value("system"), Value(), Value(3)})
        EXPECT_EQ(call(QStringLiteral("openPrivacySettings"), argument), Value());
    EXPECT_EQ(call(QStringLiteral("activateApp")), Value());
    EXPECT_EQ(call(QStringLiteral("stopCapture")), Value());
    EXPECT_EQ(call(QStringLiteral("stopCapture"), Value("junk")), Value());
}

TEST_F(MeetingNativeTest, ShutdownWaitsAtMostItsLimit)
{
    makeBridge(optionsFor(noServer()));
    int steps = 0;
    // The step is expected to run once even though the audio queue does not get free in time.
    bridge->addShutdownStep([&] { ++steps; });
    std::atomic_bool release = false;
    // Keeps the serial queue busy, so the stop that shutdown needs cannot run until release is
    // set.
    bridge->audioQueue().async([&] {
        while (!release)
            QThread::msleep(5);
    });
    QElapsedTimer timer;
    timer.start();
    bridge->shutdown();
    const qint64 took = timer.elapsed();
    // The limit is about two seconds. The lower bound shows that shutdown really waits for the
    // queue, the upper one that it gives up.
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(steps, 1);
    // The blocked job refers to this local and would keep the queue from ending, so it must be let
    // go before the test returns. The checks above are EXPECT, which do not leave the function
    // early.
    release = true;
    // With the queue free, shutdown returns as soon as capture has stopped.
    timer.restart();
    bridge->shutdown();
    EXPECT_LT(timer.elapsed(), 1000);
}

// ---- Against a private PulseAudio server ----

class MeetingNativeLiveTest : public MeetingNativeTest {
protected:
    void startServer(QStringList modules)
    {
        server = std::make_unique<test::PulseServer>(std::move(modules));
        ASSERT_TRUE(server->started()) << server->error().toStdString();
    }
    void TearDown() override
    {
        // The bridge stops capture and goes first, while its server is still running; then the
        // server is stopped.
        MeetingNativeTest::TearDown();
        if (server)
            server->stop();
    }
    MeetingNative::Options live() const
    {
        // Three seconds per step, longer than in the tests without a server, because here the
        // steps are meant to succeed even on a slow machine.
        return optionsFor(SoundServer{server->address(), std::chrono::milliseconds(3000)});
    }

    std::unique_ptr<test::PulseServer> server;
};

// The reference clip: the first seconds of the test speech as 16 kHz floats.
std::vector<float> readFloats(const QString& wav, double seconds)
{
    // Needs sox on the path. It writes raw 32-bit mono floats to its output, cut after the given
    // seconds. If it fails, the result is empty, which the caller checks by size.
    QProcess sox;
    sox.start(QStringLiteral("sox"), {wav, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-c"),
                                      QStringLiteral("1"), QStringLiteral("-r"), QStringLiteral("16000"),
                                      QStringLiteral("-"), QStringLiteral("trim"), QStringLiteral("0"),
                                      QString::number(seconds)});
    sox.waitForFinished(20000);
    const QByteArray bytes = sox.readAllStandardOutput();
    std::vector<float> out(size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

// Likeness of ref to the part of cap that starts at lag, from -1 to 1 and independent of loudness.
// With ref {1, 2}, cap {0, 2, 4} and lag 1: 10 / sqrt(5 * 20) = 1. Only the overlap counts, and
// silence on either side gives 0.
double normalizedDot(const std::vector<float>& ref, const std::vector<float>& cap, size_t lag)
{
    double dot = 0, rr = 0, cc = 0;
    for (size_t i = 0; i < ref.size() && lag + i < cap.size(); ++i) {
        dot += double(ref[i]) * cap[lag + i];
        rr += double(ref[i]) * ref[i];
        cc += double(cap[lag + i]) * cap[lag + i];
    }
    return rr > 0 && cc > 0 ? dot / std::sqrt(rr * cc) : 0;
}

// A run whose first sample belongs to a second ago: each source's events
// open with exactly the silence from then to its stream's first sample, and
// the sound playing all along follows it.
TEST_F(MeetingNativeLiveTest, ARunThatBeganEarlierOpensWithTheSilenceUpToItsFirstSample)
{
    startServer(test::PulseServer::nullSinkModules(QStringLiteral("orvtest")));
    makeBridge(live());
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                                         tone, QStringLiteral("synth"), QStringLiteral("20"),
                                                         QStringLiteral("sine"), QStringLiteral("440"),
                                                         QStringLiteral("vol"), QStringLiteral("0.5")}),
              0);
    QProcess paplay;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the player to the private server instead of the one of the user's session.
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server->address()));
    paplay.setProcessEnvironment(env);
    paplay.start(QStringLiteral("paplay"), {QStringLiteral("--device=orvtest"), QStringLiteral("--latency-msec=40"), tone});
    // The null sink starts out mixing far ahead; the tone is heard once it has caught up.
    ASSERT_TRUE(waitFor([&] {
        // No value means that the latency could not be read yet, and the wait goes on. Under 50 ms
        // the sink is close enough to real time.
        const std::optional<int64_t> ahead = server->sinkLatencyUs(QStringLiteral("orvtest"));
        return ahead && *ahead < 50'000;
    }, 10000));

    // The run is said to have begun 1000 ms ago, so at least 1000 * 16 = 16000 samples of silence
    // must open each source.
    const int64_t since = QDateTime::currentMSecsSinceEpoch() - 1000;
    const Value reply = call(QStringLiteral("startCapture"), Contract::startCaptureArguments({"system", "mic"}, since));
    ASSERT_EQ(reply, Contract::captureReply({{QStringLiteral("system"), QStringLiteral("mic")}, {}}));
    const int64_t answered = QDateTime::currentMSecsSinceEpoch();
    // Three seconds per source: about one of silence and the rest tone, so there is enough of both
    // to measure.
    ASSERT_TRUE(waitFor([&] { return samples[QStringLiteral("system")].size() >= 48000 &&
                                     samples[QStringLiteral("mic")].size() >= 48000; }, 10000));
    for (const QString& source : {QStringLiteral("system"), QStringLiteral("mic")}) {
        const std::vector<float>& got = samples[source];
        // The silence put in front is exactly zero, so the first other value marks its end.
        // Without one, silent is the full length and the loudness check below fails.
        const int64_t silent = std::find_if(got.begin(), got.end(), [](float v) { return v != 0.0f; }) - got.begin();
        // At least the second before the call, at most what passed until its answer.
        EXPECT_GE(silent, 16000) << source.toStdString();
        // Allows 100 ms on top, for a first sample that arrives shortly after the reply.
        EXPECT_LE(silent, (answered - since + 100) * 16) << source.toStdString();
        // Then the tone, from its first sample on.
        double sum = 0;
        // Skips 2 ms after the first sound. The tone's RMS is near 0.5 / sqrt(2) = 0.35, so 0.1 is
        // passed only if it goes on without long gaps. The max keeps an empty rest from dividing
        // by zero.
        const int64_t from = std::min<int64_t>(silent + 32, int64_t(got.size()));
        for (int64_t i = from; i < int64_t(got.size()); ++i)
            sum += double(got[size_t(i)]) * got[size_t(i)];
        EXPECT_GT(std::sqrt(sum / double(std::max<int64_t>(1, int64_t(got.size()) - from))), 0.1) << source.toStdString();
    }
    // The tone lasts 20 seconds, longer than the test needs it.
    paplay.kill();
    paplay.waitForFinished(3000);
}

TEST_F(MeetingNativeLiveTest, CapturesSpeechPlayedIntoTheDefaultSinkFromBothSources)
{
    // The null sink is the default sink, its monitor the default source: the
    // microphone hears what system audio hears.
    startServer(test::PulseServer::nullSinkModules(QStringLiteral("orvtest")));
    makeBridge(live());
    EXPECT_EQ(call(QStringLiteral("permissions")), Contract::permissionsReply(QStringLiteral("granted"), QStringLiteral("granted")));

    const double seconds = 4.0;
    QTemporaryDir dir;
    const QString jfk = test::testdataDir() + QStringLiteral("/whisper/jfk.wav");
    const QString clip = dir.filePath(QStringLiteral("clip.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {jfk, clip, QStringLiteral("trim"), QStringLiteral("0"),
                                                         QString::number(seconds)}), 0);
    const std::vector<float> reference = readFloats(clip, seconds);
    // Four seconds are 64000 samples and the floor is 63600. This also catches a missing or failed
    // sox before the comparisons below.
    ASSERT_GT(reference.size(), size_t(15900 * seconds));

    const Value reply = call(QStringLiteral("startCapture"), list({"mic", "system"}));
    // The reply lists system before mic, although the call named them the other way round.
    ASSERT_EQ(reply, Contract::captureReply({{QStringLiteral("system"), QStringLiteral("mic")}, {}}));
    // One activity for the whole run, not one for each source.
    EXPECT_EQ(activities.held(), 1);
    EXPECT_EQ(log.count(QStringLiteral("[MeetingNative] mic started (voice processing: false)")), 1);

    // Some silence first, so the speech starts inside the capture.
    ASSERT_TRUE(waitFor([&] { return events(QStringLiteral("system")) >= 3; }, 10000));
    QProcess paplay;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server->address()));
    paplay.setProcessEnvironment(env);
    paplay.start(QStringLiteral("paplay"), {QStringLiteral("--device=orvtest"), clip});
    bool meterFed = false;
    ASSERT_TRUE(waitFor([&] {
        // Looked at while the clip plays, because levels age out. meterFed stays true once set,
        // since speech has pauses in which the level falls again. A level of 0.3 is -43 dB.
        const auto levels = bridge->meter()->snapshot();
        meterFed = meterFed || (levels.count(QStringLiteral("system")) && levels.count(QStringLiteral("mic")) &&
                                levels.at(QStringLiteral("system")) > 0.3);
        return paplay.state() == QProcess::NotRunning;
    }, 30000));
    EXPECT_EQ(paplay.exitCode(), 0);
    EXPECT_TRUE(meterFed);
    // Everything played is in: the speech plus a little of the silence after it.
    const size_t before = samples[QStringLiteral("system")].size();
    // 8000 samples are half a second, time for sound still on its way through the server when the
    // player ended.
    ASSERT_TRUE(waitFor([&] { return samples[QStringLiteral("system")].size() >= before + 8000; }, 10000));

    for (const QString& source : {QStringLiteral("system"), QStringLiteral("mic")}) {
        ASSERT_GT(events(source), 40u) << source.toStdString();
        // Events are sent full, 100 ms each; a shorter or longer one would mean the cutting went
        // wrong.
        for (size_t size : sizes[source])
            ASSERT_EQ(size, 1600u) << source.toStdString();
    }

    // Find where the clip lies in the capture: coarse by envelope, fine by sample.
    const std::vector<float>& captured = samples[QStringLiteral("system")];
    const size_t hop = 160;
    // The capture must be longer than the clip, or there would be no place where the clip fits in
    // whole.
    ASSERT_GT(captured.size(), reference.size());
    const size_t bestBlock = test::bestEnvelopeLag(reference, captured, hop);
    double bestDot = -1;
    size_t bestLag = 0;
    // Searches two hops, 20 ms, to either side of the coarse place. The check comes before the
    // subtraction because size_t cannot go below 0: block 5 starts at 800 - 320 = 480, block 1 at
    // 0.
    const size_t from = bestBlock * hop > 2 * hop ? bestBlock * hop - 2 * hop : 0;
    for (size_t lag = from; lag < bestBlock * hop + 2 * hop; ++lag) {
        const double r = normalizedDot(reference, captured, lag);
        // bestDot starts at -1, the lowest possible value, and of equal lags the first one wins.
        if (r > bestDot) {
            bestDot = r;
            bestLag = lag;
        }
    }
    EXPECT_GT(bestDot, 0.9) << "lag " << bestLag;
    // Loudness per event follows the speech, and the capture before it is silent.
    const size_t eventBlocks = reference.size() / 1600;
    EXPECT_GT(test::pearson(test::envelope(reference, 0, 1600, eventBlocks), test::envelope(captured, bestLag, 1600, eventBlocks)), 0.95);
    EXPECT_GT(bestLag, 1600u);
    EXPECT_LT(test::envelope(captured, 0, 1600, 1).front(), 1e-3);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(call(QStringLiteral("stopCapture")), Value());
    EXPECT_LT(timer.elapsed(), 3000);
    // Counted after the reply to stopCapture. In the 300 ms that follow, a capture still running
    // would send about three more events per source.
    const size_t systemEvents = events(QStringLiteral("system"));
    const size_t micEvents = events(QStringLiteral("mic"));
    QDeadlineTimer quiet(300);
    while (!quiet.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(events(QStringLiteral("system")), systemEvents);
    EXPECT_EQ(events(QStringLiteral("mic")), micEvents);
    EXPECT_TRUE(bridge->meter()->snapshot().empty());
    // Levels take 600 ms to age out, so an empty snapshot could come from waiting as well; a size
    // of 0 shows that stopping cleared the meter.
    EXPECT_EQ(bridge->meter()->size(), 0u);
    EXPECT_EQ(activities.held(), 0);
    EXPECT_FALSE(bridge->capturing());
}

TEST_F(MeetingNativeLiveTest, MissingOutputDeviceFailsSystemAudioWhileTheMicStarts)
{
    // A server with a source but no sink: the microphone has a device, while system audio has no
    // output to listen to.
    startServer({QStringLiteral("module-null-source source_name=orvmic")});
    makeBridge(live());
    EXPECT_EQ(call(QStringLiteral("permissions")), Contract::permissionsReply(QStringLiteral("granted"), QStringLiteral("unknown")));
    const Value reply = call(QStringLiteral("startCapture"), list({"system", "mic"}));
    // Here "unknown" does not keep system audio from being tried, as "denied" does. It fails with
    // its own message, and the microphone starts all the same.
    EXPECT_EQ(reply, Contract::captureReply({{QStringLiteral("mic")}, {{QStringLiteral("system"), QStringLiteral("출력 장치를 찾지 못했습니다")}}}));
    EXPECT_TRUE(waitFor([&] { return events(QStringLiteral("mic")) >= 2; }, 10000));
    EXPECT_EQ(activities.held(), 1);
}

TEST_F(MeetingNativeLiveTest, RefusedSystemAudioLeavesTheMicRunning)
{
    startServer(test::PulseServer::nullSinkModules(QStringLiteral("orvtest")));
    MeetingNative::Options options = live();
    options.probe = std::make_shared<FixedProbe>(QStringLiteral("granted"), QStringLiteral("denied"));
    makeBridge(options);
    const Value reply = call(QStringLiteral("startCapture"), list({"mic", "system"}));
    EXPECT_EQ(reply, Contract::captureReply({{QStringLiteral("mic")}, {{QStringLiteral("system"), MeetingNative::systemAudioDeniedMessage()}}}));
    EXPECT_TRUE(waitFor([&] { return events(QStringLiteral("mic")) >= 2; }, 10000));
    // Checked after two microphone events, so system audio had time to show up if it had been
    // started after all.
    EXPECT_EQ(events(QStringLiteral("system")), 0u);
}

TEST_F(MeetingNativeLiveTest, ASecondStartStopsTheFirstRun)
{
    startServer(test::PulseServer::nullSinkModules(QStringLiteral("orvtest")));
    makeBridge(live());
    EXPECT_EQ(call(QStringLiteral("startCapture"), list({"system"})), Contract::captureReply({{QStringLiteral("system")}, {}}));
    ASSERT_TRUE(waitFor([&] { return events(QStringLiteral("system")) >= 1; }, 10000));
    EXPECT_EQ(call(QStringLiteral("startCapture"), list({"mic"})), Contract::captureReply({{QStringLiteral("mic")}, {}}));
    // Two activities were begun and one is held, so the first run's was released when the second
    // took over.
    EXPECT_EQ(activities.begun, 2);
    EXPECT_EQ(activities.held(), 1);
    // Counted after the second reply. Three microphone events later the number must be the same,
    // so nothing of the first run is still sending.
    const size_t systemEvents = events(QStringLiteral("system"));
    ASSERT_TRUE(waitFor([&] { return events(QStringLiteral("mic")) >= 3; }, 10000));
    EXPECT_EQ(events(QStringLiteral("system")), systemEvents);
}

TEST_F(MeetingNativeLiveTest, ServerThatGoesAwayEndsTheEventsAndStopStillAnswers)
{
    startServer(test::PulseServer::nullSinkModules(QStringLiteral("orvtest")));
    makeBridge(live());
    EXPECT_EQ(call(QStringLiteral("startCapture"), list({"system"})), Contract::captureReply({{QStringLiteral("system")}, {}}));
    ASSERT_TRUE(waitFor([&] { return events(QStringLiteral("system")) >= 1; }, 10000));
    // The server goes away in the middle of a capture. The stop that follows has no server left to
    // talk to, yet must answer in time and release the activity.
    server->stop();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(call(QStringLiteral("stopCapture")), Value());
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(activities.held(), 0);
}

}  // namespace
