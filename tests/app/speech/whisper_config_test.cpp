// The encoder context fitted to an utterance, and the configuration's way to
// the worker.

#include "app/speech/whisper_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(WhisperConfig, EncoderContextCoversTheUtterancePlusASecond)
{
    struct Case {
        size_t samples;
        int context;  // positions of 20 ms
    };
    const Case cases[] = {
        {0, 64},               // silence still gets the one second
        {320, 64},             // one position + 50 = 51
        {16'000, 128},         // 1 s: 50 + 50 = 100
        {32'000, 192},         // 2 s: 150
        {44'480, 192},         // 139 + 50 = 189, still within 192
        {45'760, 256},         // 143 + 50 = 193: the next step
        {80'000, 320},         // 5 s: 300
        {160'000, 576},        // 10 s: 550
        {242'688, 832},        // the segmenter's longest utterance, 474 frames: 759 + 50
        {400'000, 1344},       // 25 s: 1300
        {456'000, 1500},       // 28.5 s: 1475 rounds past the window, capped
        {480'000, 1500},       // 30 s: the full window
        {1'600'000, 1500},     // longer audio never asks for more than the model has
    };
    for (const Case& c : cases)
        EXPECT_EQ(whisperAudioContext(c.samples), c.context) << c.samples << " samples";
    for (size_t n = 0; n <= 480'000; n += 3'217) {
        const int ctx = whisperAudioContext(n);
        EXPECT_GE(size_t(ctx) * 320, std::min<size_t>(n + 16'000, 480'000)) << n;  // never cuts speech
        EXPECT_TRUE(ctx % 64 == 0 || ctx == kWhisperFullContext) << n;
    }
}

TEST(WhisperConfig, ReachesTheWorkerWhole)
{
    WhisperConfig c;
    EXPECT_TRUE(c.fitAudioContext);  // what the app loads
    c.whisperModelPath = QStringLiteral("/m/whisper.bin");
    c.vadModelPath = QStringLiteral("/m/vad.bin");
    c.language = QStringLiteral("ja");
    c.threads = 6;
    for (bool fit : {true, false})
        for (bool fallback : {true, false}) {
            c.fitAudioContext = fit;
            c.temperatureFallback = fallback;
            EXPECT_EQ(WhisperConfig::fromValue(c.toValue()), c);
        }
    // A peer that does not send the switch keeps whisper's fallback.
    ValueMap older = c.toValue().as<ValueMap>();
    older.erase(QStringLiteral("temperatureFallback"));
    EXPECT_TRUE(WhisperConfig::fromValue(Value(older)).temperatureFallback);
}

// Live recognition takes the free cores less a reserve for capture, the app
// and the language model's brief, bounded; the app's live configuration uses it.
TEST(WhisperConfig, LiveThreadsFollowTheMachine)
{
    struct Case {
        int cores;
        double busy;
        int threads;
    };
    for (const Case c : {Case{1, 0, 1}, Case{2, 0, 1}, Case{4, 0, 3}, Case{6, 0, 4}, Case{8, 0, 6}, Case{12, 0, 8},
                         Case{15, 0, 8}, Case{64, 0, 8}, Case{8, 1.2, 6}, Case{8, 3.6, 4}, Case{15, 9, 6},
                         Case{15, 45, 2}, Case{4, 0.4, 3}, Case{4, 3, 2}, Case{2, 5, 1}})
        EXPECT_EQ(whisperThreadsFor(c.cores, c.busy), c.threads) << c.cores << " cores, " << c.busy << " busy";
    const WhisperConfig live = liveWhisperConfig(QStringLiteral("/m/w.bin"), QStringLiteral("/m/v.bin"), QStringLiteral("ko"));
    EXPECT_GE(live.threads, 1);
    EXPECT_LE(live.threads, whisperThreadsFor(availableCores()));
    EXPECT_FALSE(live.temperatureFallback);
    EXPECT_TRUE(live.fitAudioContext);
    EXPECT_GE(availableCores(), 1);
    EXPECT_GE(busyCores(), 0.0);
}

// Other programs' threads that run now: the app's own process and its
// workers (children) are not counted, another program's sleeping threads
// neither.
TEST(WhisperConfig, TheBusyCoresLeaveOutTheAppsOwnWorkers)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    auto task = [&](int pid, int tid, const char* state, int ppid) {
        const QString dir = root.path() + QStringLiteral("/%1/task/%2").arg(pid).arg(tid);
        ASSERT_TRUE(QDir().mkpath(dir));
        const QByteArray line = QByteArray::number(pid) + " (a (b) c) " + state + " " + QByteArray::number(ppid) + " 1 1\n";
        for (const QString& file : {dir + QStringLiteral("/stat"), root.path() + QStringLiteral("/%1/stat").arg(pid)}) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(line);
        }
    };
    const int self = 500;
    task(100, 100, "R", 1);     // another program, running
    task(100, 101, "R", 1);
    task(100, 102, "S", 1);     // its sleeping thread
    task(500, 500, "R", 1);     // the app itself
    task(600, 600, "R", self);  // the app's worker
    task(600, 601, "R", self);
    task(700, 700, "S", 1);
    EXPECT_EQ(otherRunnableThreads(root.path().toUtf8().constData(), self), 2);
    EXPECT_EQ(otherRunnableThreads((root.path() + QStringLiteral("/none")).toUtf8().constData(), self), -1);
}

}  // namespace
}  // namespace orv
