// CPU time of the host's audio path per second of two-source audio, as a
// share of one core (real time = 1.0).
//
// 1. Offline: 100 ms blocks of 48 kHz stereo ("system") and 44.1 kHz mono
//    ("mic") are copied as the capture callback does, resampled on the
//    conversion queue, metered, cut into 1,600-sample events and delivered on
//    the main thread through the event channel. Reference: a plain copy and
//    sum of the same input, measured in the same run.
// 2. Live, when PulseAudio can be started: the bridge captures both sources
//    from a private null sink while speech plays into it; process CPU over
//    wall time.
#include "app/meeting/meeting_channel_contract.h"
#include "host/audio/dispatch_queue.h"
#include "host/audio/level_meter.h"
#include "host/audio/meeting_native.h"
#include "host/audio/pcm_stream.h"
#include "host/audio/resampler.h"
#include "tests/host/audio/pulse_server.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

using namespace orv;
using namespace orv::host;
using Contract = MeetingChannelContract;

namespace {

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<float> tone(size_t frames, double rate, int channels, double hz)
{
    std::vector<float> out(frames * size_t(channels));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[f * size_t(channels) + size_t(c)] =
                0.3f * float(std::sin(2 * M_PI * hz * double(f) / rate)) + 0.01f * float((f * 7919 % 1000) / 1000.0 - 0.5);
    return out;
}

struct SourceSpec {
    QString name;
    CaptureFormat format;
    std::vector<float> signal;  // one second, repeated
};

void offline(double seconds)
{
    std::vector<SourceSpec> sources{
        {QStringLiteral("system"), {48000, 2}, tone(48000, 48000, 2, 440)},
        {QStringLiteral("mic"), {44100, 1}, tone(44100, 44100, 1, 220)},
    };
    const int blocks = int(seconds * 10);

    // Reference: copy and sum every input sample once.
    double sink = 0;
    const double refStart = cpuSeconds();
    for (int b = 0; b < blocks; ++b)
        for (const SourceSpec& s : sources) {
            const size_t frames = size_t(s.format.sampleRate / 10) * size_t(s.format.channels);
            const size_t offset = (size_t(b) % 10) * frames;
            std::vector<float> copy(s.signal.begin() + ptrdiff_t(offset), s.signal.begin() + ptrdiff_t(offset + frames));
            for (float v : copy)
                sink += v;
        }
    const double refCpu = cpuSeconds() - refStart;

    Messenger messenger;
    EventChannel events(Contract::pcmChannelName(), &messenger);
    size_t delivered = 0;
    size_t samples = 0;
    const int subscription = messenger.listen(Contract::pcmChannelName(), [&](const Value& event) {
        ++delivered;
        samples += event[QStringLiteral("pcm")].as<std::vector<float>>().size();
    });
    DispatchQueue convert(QStringLiteral("bench.convert"));
    LevelMeter meter;
    PcmStream pcm([events](const QString& source, std::vector<float> s) {
        events.send(Contract::pcmEvent(source, std::move(s)));
    });
    std::vector<std::shared_ptr<Resampler>> resamplers;
    for (const SourceSpec& s : sources)
        resamplers.push_back(Resampler::make(s.format));

    const double start = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int b = 0; b < blocks; ++b) {
        for (size_t i = 0; i < sources.size(); ++i) {
            const SourceSpec& s = sources[i];
            const size_t frames = size_t(s.format.sampleRate / 10) * size_t(s.format.channels);
            const size_t offset = (size_t(b) % 10) * frames;
            std::vector<float> copy(frames);
            std::memcpy(copy.data(), s.signal.data() + offset, frames * sizeof(float));
            convert.async([&, i, copy = std::move(copy)] {
                const std::vector<float> out = resamplers[i]->convert(copy);
                meter.feed(sources[i].name, out);
                pcm.push(sources[i].name, out);
            });
        }
        // Deliver as the main thread would while capture runs.
        if (b % 10 == 9)
            QCoreApplication::processEvents();
    }
    convert.drain();
    const size_t expected = size_t(seconds * 16000 / 1600) * 2;
    test::waitUntil([&] { return delivered + 4 >= expected; }, 20000);
    const double cpu = cpuSeconds() - start;
    messenger.cancel(subscription);

    std::printf("offline: %.0f s of two-source audio (48 kHz stereo + 44.1 kHz mono), %zu events, %zu samples\n",
                seconds, delivered, samples);
    std::printf("offline: path CPU %.4f s = %.3f %% of one core in real time (%.1fx faster than real time)\n", cpu,
                100.0 * cpu / seconds, seconds / cpu);
    std::printf("offline: reference copy+sum CPU %.4f s; path / reference = %.1f (checksum %.1f)\n", refCpu,
                refCpu > 0 ? cpu / refCpu : 0.0, sink);
}

// A failed call answers null (QCoro's waitFor would never return from it).
QCoro::Task<Value> invokeQuietly(Messenger* messenger, MethodCall call)
{
    Value result;
    try {
        result = co_await messenger->invoke(Contract::channelName(), ChannelSide::App, std::move(call));
    } catch (...) {
    }
    co_return result;
}

void live(double seconds)
{
    test::PulseServer server(test::PulseServer::nullSinkModules(QStringLiteral("orvbench")));
    if (!server.started()) {
        std::printf("live: skipped (%s)\n", qPrintable(server.error()));
        return;
    }
    Messenger messenger;
    size_t delivered = 0;
    const int subscription = messenger.listen(Contract::pcmChannelName(), [&](const Value&) { ++delivered; });
    MeetingNative::Options options;
    options.soundServer = SoundServer{server.address(), std::chrono::milliseconds(3000)};
    options.log = [](const QString&) {};
    auto bridge = MeetingNative::create(messenger, options);

    auto call = [&](const QString& method, Value arguments) {
        return QCoro::waitFor(invokeQuietly(&messenger, MethodCall{method, std::move(arguments)}));
    };
    const Value reply = call(QStringLiteral("startCapture"), Value(ValueList{Value("system"), Value("mic")}));
    // Let the streams settle before measuring.
    test::waitUntil([&] { return delivered >= 4; }, 10000);
    QProcess paplay;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server.address()));
    paplay.setProcessEnvironment(env);
    const size_t before = delivered;
    const double start = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    paplay.start(QStringLiteral("paplay"),
                 {QStringLiteral("--device=orvbench"), QStringLiteral(ORVANE_BENCH_TESTDATA_DIR "/whisper/jfk.wav")});
    {
        // Sleep in the event loop: only the audio path may spend CPU here.
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double cpu = cpuSeconds() - start;
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const size_t got = delivered - before;
    call(QStringLiteral("stopCapture"), Value());
    paplay.kill();
    paplay.waitForFinished(2000);
    messenger.cancel(subscription);
    bridge.reset();
    server.stop();
    std::printf("live: started %s; %.1f s wall, %zu events (%.1f per second per source)\n",
                qPrintable(QStringList([&] {
                               QStringList s;
                               for (const Value& v : reply[QStringLiteral("started")].toList())
                                   s << v.toString();
                               return s;
                           }()).join(QLatin1Char(','))),
                elapsed, got, double(got) / elapsed / 2.0);
    std::printf("live: process CPU %.4f s = %.3f %% of one core in real time (client library threads included)\n",
                cpu, 100.0 * cpu / elapsed);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double offlineSeconds = 600;
    double liveSeconds = 10;
    if (argc > 1)
        offlineSeconds = std::atof(argv[1]);
    if (argc > 2)
        liveSeconds = std::atof(argv[2]);
    offline(offlineSeconds);
    if (liveSeconds > 0)
        live(liveSeconds);
    return 0;
}
