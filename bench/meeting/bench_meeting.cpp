// Live capture lag: from a PCM frame's arrival to the stored line that ends in
// it, over a synthetic two-source meeting, with a recogniser double and the
// real voice-activity model. Prints median and worst lag, both as ratios to
// the round trip of one voice-activity call measured in the same run, and the
// main thread's busy share.
//
//   bench_meeting [minutes=10] [speed=10]
// speed is how many times faster than real time the frames are sent.
#include "app/meeting/meeting_controller.h"
#include "app/speech/wav_reader.h"
#include "app/speech/whisper_backend.h"
#include "tests/support/run_task.h"
#include "tests/app/meeting/capture_test_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <ctime>

using namespace orv;

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

QCoro::Task<MeetingSettings> settings() { co_return MeetingSettings{}; }
QCoro::Task<bool> yes() { co_return true; }

// One source's audio: the speech clip with pauses, repeated to the length.
std::vector<float> track(const std::vector<float>& clip, size_t total, size_t pause, size_t shift)
{
    std::vector<float> out(total, 0.0f);
    size_t at = shift;
    while (at < total) {
        for (size_t i = 0; i < clip.size() && at + i < total; ++i)
            out[at + i] = clip[i];
        at += clip.size() + pause;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double speed = argc > 2 ? std::atof(argv[2]) : 10.0;
    const QString dataDir = QStringLiteral(ORVANE_BENCH_TESTDATA) + QStringLiteral("/whisper/");
    const std::vector<float> clip = WavReader::readAll(dataDir + QStringLiteral("jfk.wav"));
    const size_t total = size_t(minutes * 60.0 * 16000.0) / 1600 * 1600;
    // System audio talks; the microphone answers in between, more quietly.
    std::vector<float> system = track(clip, total, 16000 * 6, 0);
    std::vector<float> mic = track(clip, total, 16000 * 6, 16000 * 13);
    for (float& x : mic)
        x *= 0.7f;

    Messenger messenger;
    test::FakeHost host(messenger);
    MeetingChannel channel(&messenger);
    WhisperBackend backend;
    test::FakeEngineOpener opener;
    EngineAsr engine(&backend, opener.opener());
    engine.setSelectedPack(QStringLiteral("/packs/bench"));
    TranscriptionGate gate;
    test::MemoryStore store;
    QTemporaryDir dir;
    MeetingRecorder recorder(dir.filePath(QStringLiteral("recordings")), {});
    test::ReadyModels models(dataDir + QStringLiteral("for-tests-silero-v6.2.0-ggml.bin"));
    MeetingController::Deps d;
    d.engine = &engine;
    d.gate = &gate;
    d.models = &models;
    d.channel = &channel;
    d.recorder = &recorder;
    d.store = &store;
    d.settings = [] { return settings(); };
    d.checkVoiceEngine = [](MeetingSettings, std::optional<QString>) { return yes(); };
    MeetingController controller(std::move(d));
    test::runTask(controller.requestStart(), 60'000);
    if (controller.phase() != MeetingPhase::recording) {
        QTextStream(stderr) << "start failed: " << controller.errorText().value_or(QString()) << Qt::endl;
        return 1;
    }

    // Reference: one voice-activity round trip of a PCM frame's 3 windows.
    std::vector<double> refs;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        test::runTask(engine.vadProbs(1, std::vector<float>(1536, 0.0f)));
        refs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(refs.begin(), refs.end());
    const double reference = refs[refs.size() / 2];

    // Arrival wall time of each PCM frame, per source; lag is measured from
    // the frame holding a line's last sample.
    const size_t frames = total / 1600;
    std::vector<double> arrival(frames, 0.0);
    QElapsedTimer clock;
    clock.start();
    std::vector<double> lags;
    size_t seen = 0;
    QObject::connect(&controller, &MeetingController::meetingEvent, [&](const MeetingEvent& e) {
        if (!std::holds_alternative<SegmentStored>(e) || store.lines.size() <= seen)
            return;
        const auto& line = store.lines.back();
        seen = store.lines.size();
        const size_t frame = std::min(frames - 1, size_t(line.endMs * 16) / 1600);
        if (arrival[frame] > 0)
            lags.push_back(clock.nsecsElapsed() / 1e6 - arrival[frame]);
    });

    const double cpu0 = threadCpuMs();
    const double wall0 = clock.nsecsElapsed() / 1e6;
    const double intervalMs = 100.0 / speed;
    // Frames are sent from a precise timer, so the main thread sleeps in its
    // event loop between them as it does behind the host.
    size_t next = 0;
    QEventLoop loop;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    pace.setInterval(std::max(1, int(intervalMs)));
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const double now = clock.nsecsElapsed() / 1e6;
        // Catch up when the timer runs late, keeping the audio clock.
        while (next < frames && wall0 + double(next) * intervalMs <= now) {
            const size_t f = next++;
            arrival[f] = clock.nsecsElapsed() / 1e6;
            host.sendPcm(AudioSource::system, std::vector<float>(system.begin() + std::ptrdiff_t(f * 1600),
                                                                 system.begin() + std::ptrdiff_t(f * 1600 + 1600)));
            host.sendPcm(AudioSource::mic, std::vector<float>(mic.begin() + std::ptrdiff_t(f * 1600),
                                                              mic.begin() + std::ptrdiff_t(f * 1600 + 1600)));
        }
        if (next >= frames)
            loop.quit();
    });
    pace.start();
    loop.exec();
    pace.stop();
    const double wall1 = clock.nsecsElapsed() / 1e6;
    const double cpu1 = threadCpuMs();
    test::runTask(controller.stop(), 60'000);
    test::runTask(controller.shutdown(), 60'000);

    std::sort(lags.begin(), lags.end());
    QTextStream out(stdout);
    out << "synthetic meeting: " << minutes << " min, two sources, sent at " << speed << "x real time\n";
    out << "stored lines: " << store.lines.size() << ", recognised utterances: " << opener.calls
        << ", lag samples: " << lags.size() << "\n";
    out << "reference (voice-activity round trip, median of 50): " << QString::number(reference, 'f', 2) << " ms\n";
    if (!lags.empty()) {
        const double median = lags[lags.size() / 2];
        const double worst = lags.back();
        out << "lag frame -> stored line: median " << QString::number(median, 'f', 1) << " ms ("
            << QString::number(median / reference, 'f', 1) << "x reference), worst "
            << QString::number(worst, 'f', 1) << " ms (" << QString::number(worst / reference, 'f', 1)
            << "x reference)\n";
        out << "  (includes the closing pause the voice-activity cut waits for, "
            << QString::number(1000.0 / speed * 1.0, 'f', 0) << " ms per second of audio at this speed)\n";
    }
    out << "main thread busy share while sending: "
        << QString::number(100.0 * (cpu1 - cpu0) / (wall1 - wall0), 'f', 1) << " %\n";
    return 0;
}
