// The capture path's pure layers: resampling, event cutting, the level meter,
// the serial queues and the permission mapping.
#include "host/audio/capture_engine.h"
#include "host/audio/dispatch_queue.h"
#include "host/audio/level_meter.h"
#include "host/audio/pcm_stream.h"
#include "host/audio/permission_probe.h"
#include "host/audio/resampler.h"

#include <gtest/gtest.h>
#include <pulse/def.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>

using namespace orv::host;

namespace {

// Counts up by one from start, so a sample's value tells its place in the input. Whole numbers
// this small are exact in a float, which lets the cutting tests compare whole vectors with ==.
std::vector<float> ramp(size_t count, float start = 0)
{
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), start);
    return values;
}

// Writes the same tone into each channel, interleaved by frame: channel c of frame f sits at f *
// channels + c. The result holds frames * channels values, not frames.
std::vector<float> sine(size_t frames, double rate, double hz, float amplitude, int channels = 1)
{
    std::vector<float> out(frames * size_t(channels));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[f * size_t(channels) + size_t(c)] = amplitude * float(std::sin(2 * M_PI * hz * double(f) / rate));
    return out;
}

// Root mean square of v from index from to the end, summed in double so a long signal loses little
// precision. A start at or past the end gives 0 instead of a division by zero.
double rms(const std::vector<float>& v, size_t from = 0)
{
    double sum = 0;
    for (size_t i = from; i < v.size(); ++i)
        sum += double(v[i]) * v[i];
    return v.size() > from ? std::sqrt(sum / double(v.size() - from)) : 0;
}

// Zero crossings per second of a mono signal at 16 kHz.
double frequencyOf(const std::vector<float>& v, size_t from)
{
    int crossings = 0;
    // Zero counts as positive, so a sample that lands exactly on zero between two half waves does
    // not add a second crossing.
    for (size_t i = from + 1; i < v.size(); ++i)
        if ((v[i - 1] < 0) != (v[i] < 0))
            ++crossings;
    // A full wave crosses zero twice, hence the half. 440 Hz over 14,000 samples is 0.875 s with
    // about 770 crossings: 770 / 2 / 0.875 = 440.
    return crossings / 2.0 / (double(v.size() - from) / 16000.0);
}

}  // namespace

// ---- The silence ahead of a stream that came up late ----

TEST(LeadIn, IsTheTimeFromTheRunStartToTheFirstSampleAt16kHz)
{
    struct Case {
        int64_t runStartMs;
        int64_t firstSampleMs;
        int64_t samples;
    };
    // 1'300 - 1'000 is 300 ms, which at 16 samples per ms makes 4'800. The last row is an hour
    // late, yet gives no more than 60'000 * 16 = 960'000 samples.
    const Case cases[] = {
        {1'000, 1'300, 4'800},        // 300 ms late
        {1'000, 1'000, 0},
        {1'000, 990, 0},              // the stream seems to start before the run: nothing is cut
        {0, 3'600'000, 60'000 * 16},  // a clock that jumped: at most a minute
    };
    for (const Case& c : cases)
        EXPECT_EQ(leadInSamples(c.runStartMs, c.firstSampleMs), c.samples) << c.firstSampleMs - c.runStartMs;
}

// ---- Resampler ----

TEST(Resampler, RefusesFormatsItCannotConvert)
{
    struct Case {
        CaptureFormat format;
        bool ok;
    };
    // The rate must be a positive number and there must be at least one channel. NAN has its own
    // row because comparing it with < or > is false either way, so a plain test for rate <= 0
    // would let it through.
    const Case cases[] = {
        {{48000, 2}, true}, {{44100, 1}, true}, {{16000, 1}, true}, {{8000, 6}, true},
        {{0, 2}, false},    {{-1, 1}, false},   {{48000, 0}, false}, {{NAN, 2}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bool(Resampler::make(c.format)), c.ok) << c.format.sampleRate << " Hz " << c.format.channels;
}

// The expected values are the output frames rounded down plus 32 spare: 4800 * 16000 / 48000 + 32
// = 1632. One frame at 48 kHz is a third of a sample, which leaves just the 32; 100 frames at 8
// kHz become 200 + 32 = 232.
TEST(Resampler, OutputCapacity)
{
    EXPECT_EQ(Resampler::outputCapacity(4800, 48000), 1632u);
    EXPECT_EQ(Resampler::outputCapacity(4410, 44100), 1632u);
    EXPECT_EQ(Resampler::outputCapacity(1, 48000), 32u);
    EXPECT_EQ(Resampler::outputCapacity(0, 48000), 32u);
    EXPECT_EQ(Resampler::outputCapacity(100, 8000), 232u);
}

TEST(Resampler, StereoBlocksOf100msGiveAbout1600MonoSamplesAtTheSamePitch)
{
    auto resampler = Resampler::make({48000, 2});
    ASSERT_TRUE(resampler);
    const std::vector<float> whole = sine(48000, 48000, 440, 0.5f, 2);
    std::vector<float> out;
    size_t total = 0;
    for (size_t block = 0; block < 10; ++block) {
        // The pointer moves in floats, two per frame, while the length is given in frames.
        const std::vector<float> part = resampler->convert(whole.data() + block * 4800 * 2, 4800);
        EXPECT_LE(part.size(), Resampler::outputCapacity(4800, 48000));
        // The first block may come out short while the filter fills, so only the later ones must
        // be near 4800 / 3 = 1600.
        if (block > 0) {
            EXPECT_NEAR(double(part.size()), 1600.0, 40.0) << "block " << block;
        }
        total += part.size();
        out.insert(out.end(), part.begin(), part.end());
    }
    // Whatever the filter holds back is small and comes out with later blocks.
    EXPECT_NEAR(double(total), 16000.0, 400.0);
    // The first 2000 samples, 125 ms, are left out so the filter's start does not count. A sine of
    // amplitude 0.5 has an RMS of about 0.354; adding the two equal channels without halving would
    // give twice that.
    EXPECT_NEAR(frequencyOf(out, 2000), 440.0, 5.0);
    EXPECT_NEAR(rms(out, 2000), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(Resampler, MixesChannelsDownByTheirMean)
{
    auto resampler = Resampler::make({16000, 2});
    ASSERT_TRUE(resampler);
    // Left a tone, right its inverse: the mix is silence.
    std::vector<float> in = sine(16000, 16000, 300, 0.8f, 2);
    for (size_t f = 0; f < 16000; ++f)
        in[f * 2 + 1] = -in[f * 2];
    const std::vector<float> out = resampler->convert(in.data(), 16000);
    // An empty result would have an RMS of 0 and pass the next check without testing anything.
    ASSERT_FALSE(out.empty());
    EXPECT_LT(rms(out), 1e-4);
}

TEST(Resampler, BlockwiseEqualsWholeBecauseStateCarriesOver)
{
    const std::vector<float> in = sine(44100, 44100, 1000, 0.3f, 1);
    // Two resamplers, because each one keeps filter state between its calls. The second gets 10 ms
    // at a time; if that state were lost at a block border, the outputs would differ from there
    // on.
    auto whole = Resampler::make({44100, 1});
    auto blocks = Resampler::make({44100, 1});
    std::vector<float> a = whole->convert(in.data(), in.size());
    std::vector<float> b;
    for (size_t at = 0; at < in.size(); at += 441) {
        auto part = blocks->convert(in.data() + at, std::min<size_t>(441, in.size() - at));
        b.insert(b.end(), part.begin(), part.end());
    }
    // Only the common length is compared. The floor of 15000 makes sure that this is nearly the
    // whole second of 16000 samples.
    const size_t n = std::min(a.size(), b.size());
    ASSERT_GT(n, 15000u);
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(a[i], b[i], 1e-5) << i;
}

TEST(Resampler, AFlushAtTheEndGivesTheFilterTailSoNothingIsLost)
{
    struct Case {
        double rate;
        int channels;
    };
    for (const Case c : {Case{48000, 2}, Case{44100, 1}, Case{16000, 1}}) {
        auto r = Resampler::make({c.rate, c.channels});
        ASSERT_TRUE(r);
        // One second in blocks of 100 ms.
        const size_t frames = size_t(c.rate / 10);
        std::vector<float> block(frames * size_t(c.channels), 0.25f);
        size_t converted = 0;
        for (int i = 0; i < 10; ++i)
            converted += r->convert(block).size();
        // The flush comes after the last block and hands out what the filter still holds. Only
        // together with it do ten blocks of a tenth of a second add up to 16000 samples, within
        // one for rounding.
        const size_t tail = r->flush().size();
        EXPECT_NEAR(double(converted + tail), 16000.0, 1.0) << c.rate << " converted " << converted;
        // A second flush finds nothing left, so the tail cannot be handed out twice.
        EXPECT_TRUE(r->flush().empty());
    }
}

TEST(Resampler, EmptyInputGivesEmptyOutput)
{
    auto resampler = Resampler::make({48000, 2});
    EXPECT_TRUE(resampler->convert(nullptr, 0).empty());
    EXPECT_TRUE(resampler->convert(std::vector<float>{}).empty());
}

// ---- PcmStream ----

namespace {
struct Recorded {
    QString source;
    std::vector<float> samples;
};
}  // namespace

class PcmStreamTest : public ::testing::Test {
protected:
    std::vector<Recorded> events;
    // The sink writes to events through this, so events is declared first: it is then built before
    // the stream and destroyed after it.
    PcmStream stream{[this](const QString& source, std::vector<float> samples) {
        events.push_back({source, std::move(samples)});
    }};
};

TEST_F(PcmStreamTest, CutsExactly1600SamplesInOrder)
{
    stream.push(QStringLiteral("mic"), ramp(1599));
    EXPECT_TRUE(events.empty());
    // The single value 1599 completes the event. Comparing with ramp(1600) shows that nothing is
    // lost, doubled or swapped where two pushes meet.
    stream.push(QStringLiteral("mic"), ramp(1, 1599));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, QStringLiteral("mic"));
    EXPECT_EQ(events[0].samples, ramp(1600));
    EXPECT_EQ(stream.pending(QStringLiteral("mic")), 0u);
}

TEST_F(PcmStreamTest, A4000SamplePushSendsTwoAndKeeps800)
{
    stream.push(QStringLiteral("system"), ramp(4000));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].samples, ramp(1600));
    EXPECT_EQ(events[1].samples, ramp(1600, 1600));
    EXPECT_EQ(stream.pending(QStringLiteral("system")), 800u);
    // Values 4000 to 4799 join the 800 kept from the first push, so the third event runs from 3200
    // to 4799 across both.
    stream.push(QStringLiteral("system"), ramp(800, 4000));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].samples, ramp(1600, 3200));
}

TEST_F(PcmStreamTest, RemaindersArePerSource)
{
    stream.push(QStringLiteral("mic"), ramp(1599));
    // With one shared buffer, 1599 + 1 would complete an event that mixes two sources.
    stream.push(QStringLiteral("system"), ramp(1));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(stream.pending(QStringLiteral("mic")), 1599u);
    EXPECT_EQ(stream.pending(QStringLiteral("system")), 1u);
}

TEST_F(PcmStreamTest, EmptyPushChangesNothingAndClearDropsRemainders)
{
    stream.push(QStringLiteral("mic"), std::vector<float>{});
    EXPECT_EQ(stream.pending(QStringLiteral("mic")), 0u);
    stream.push(QStringLiteral("mic"), ramp(1000));
    stream.clear();
    // Had clear kept the first 1000 samples, this push would reach 2000 and send an event. As it
    // is, 1000 + 600 make exactly one, which starts at 5000.
    stream.push(QStringLiteral("mic"), ramp(1000, 5000));
    EXPECT_TRUE(events.empty());
    stream.push(QStringLiteral("mic"), ramp(600, 6000));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].samples, ramp(1600, 5000));
}

TEST(PcmStream, EventsWithoutSinkAreDroppedAndCuttingGoesOn)
{
    PcmStream stream;
    stream.push(QStringLiteral("mic"), ramp(3300));
    // 3300 - 2 * 1600 = 100: the remainder stays below one event even when nobody takes the
    // events.
    EXPECT_EQ(stream.pending(QStringLiteral("mic")), 100u);
}

// ---- LevelMeter ----

class LevelMeterTest : public ::testing::Test {
protected:
    // The meter's clock in seconds. It moves only when a test sets it, so ages are exact and no
    // test has to sleep.
    double now = 0.0;
    LevelMeter meter{[this] { return now; }};
};

TEST_F(LevelMeterTest, LevelsFollowDecibelsOfFullScale)
{
    struct Case {
        float amplitude;  // of a constant block
        double level;
    };
    // The expected level is (dB + 55) / 40, held within 0 and 1. At -35 dB that is 20 / 40 = 0.5,
    // at -45 dB it is 10 / 40 = 0.25.
    const Case cases[] = {
        {0.0f, 0.0},                              // silence: -120 dB
        {1.0f, 1.0},                              // full scale
        {2.0f, 1.0},                              // above full scale is clamped
        {float(std::pow(10.0, -35 / 20.0)), 0.5}, // -35 dB
        {float(std::pow(10.0, -55 / 20.0)), 0.0}, // -55 dB
        {float(std::pow(10.0, -15 / 20.0)), 1.0}, // -15 dB
        {float(std::pow(10.0, -45 / 20.0)), 0.25},
    };
    for (const Case& c : cases) {
        // The RMS of a constant block is its amplitude. The clock stands still between rows, so
        // each block must replace the level before it rather than be averaged with it or held as a
        // peak.
        meter.feed(QStringLiteral("mic"), std::vector<float>(160, c.amplitude));
        const auto levels = meter.snapshot();
        ASSERT_EQ(levels.count(QStringLiteral("mic")), 1u) << c.amplitude;
        EXPECT_NEAR(levels.at(QStringLiteral("mic")), c.level, 1e-4) << c.amplitude;
    }
}

TEST_F(LevelMeterTest, RmsOfAMixedBlock)
{
    const std::vector<float> block{0.5f, -0.5f, 0.5f, -0.5f};
    EXPECT_FLOAT_EQ(LevelMeter::rmsOf(block.data(), block.size()), 0.5f);
    // 1600 samples of 100 Hz are ten whole waves, so no partial wave shifts the RMS away from 1 /
    // sqrt(2).
    const std::vector<float> tone = sine(1600, 16000, 100, 1.0f);
    EXPECT_NEAR(LevelMeter::rmsOf(tone.data(), tone.size()), 1 / std::sqrt(2.0), 1e-3);
}

TEST_F(LevelMeterTest, SourcesAgeOutAt600ms)
{
    meter.feed(QStringLiteral("mic"), std::vector<float>(10, 0.1f));
    now = 0.59;
    EXPECT_EQ(meter.snapshot().count(QStringLiteral("mic")), 1u);
    // The limit itself is already too old: 0.59 s is in, 0.6 s is out.
    now = 0.6;
    EXPECT_EQ(meter.snapshot().count(QStringLiteral("mic")), 0u);
    EXPECT_EQ(meter.size(), 1u);  // aged out, not cleared
}

TEST_F(LevelMeterTest, EmptyBlockNeitherRefreshesNorChanges)
{
    meter.feed(QStringLiteral("system"), std::vector<float>(10, 1.0f));
    now = 0.5;
    // Had the empty block counted as fresh, the source would still be there at 0.6 s; had it
    // counted as silence, the level would have dropped from 1.
    meter.feed(QStringLiteral("system"), std::vector<float>{});
    EXPECT_DOUBLE_EQ(meter.snapshot().at(QStringLiteral("system")), 1.0);
    now = 0.6;
    EXPECT_TRUE(meter.snapshot().empty());
}

TEST_F(LevelMeterTest, ClearEmptiesEverySource)
{
    meter.feed(QStringLiteral("system"), std::vector<float>(10, 1.0f));
    meter.feed(QStringLiteral("mic"), std::vector<float>(10, 0.01f));
    EXPECT_EQ(meter.snapshot().size(), 2u);
    meter.clear();
    EXPECT_TRUE(meter.snapshot().empty());
    // size() also counts sources that have aged out, so 0 shows that the entries are really gone.
    EXPECT_EQ(meter.size(), 0u);
}

// ---- DispatchQueue ----

TEST(DispatchQueue, RunsJobsOneAtATimeInOrder)
{
    DispatchQueue queue(QStringLiteral("test.queue"));
    // A plain vector without a lock: it relies on the jobs not overlapping, and on drain() before
    // the test reads it.
    std::vector<int> order;
    std::atomic_int running = 0;
    std::atomic_bool overlapped = false;
    for (int i = 0; i < 50; ++i)
        queue.async([&, i] {
            // fetch_add returns the value before the addition, so anything but 0 means another job
            // was still inside.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    queue.drain();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);
}

TEST(DispatchQueue, AFailingJobDoesNotStopTheQueueAndSyncInsideRunsInline)
{
    DispatchQueue queue(QStringLiteral("test.queue"));
    // The queue has to catch this itself: an exception that leaves a thread's function ends the
    // process.
    queue.async([] { throw std::runtime_error("boom"); });
    bool inner = false;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        // Queued as usual, this job would wait for the outer one, which in turn waits here: a
        // deadlock. Running it inline avoids that.
        queue.sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchQueue, DestructionRunsWhatIsQueued)
{
    // Declared outside the block because the jobs still write to it while the queue is being
    // destroyed. Their short sleep makes it likely that some are still waiting at that point.
    std::atomic_int ran = 0;
    {
        DispatchQueue queue(QStringLiteral("test.queue"));
        for (int i = 0; i < 10; ++i)
            queue.async([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 10);
}

// ---- Permission mapping ----

TEST(PermissionProbe, StatesOfWhatTheServerSaid)
{
    using O = PermissionProbe::Outcome;
    struct Case {
        O outcome;
        const char* state;
    };
    // The refusal code decides first: ACCESS and AUTHKEY mean denied whether or not the connection
    // was reached. Without one of these, only a source that was found counts as granted, and the
    // rest stays unknown.
    const Case cases[] = {
        {O{true, 0, true}, "granted"},
        {O{true, 0, false}, "unknown"},                   // no such source
        {O{false, PA_ERR_CONNECTIONREFUSED, false}, "unknown"},  // no server
        {O{false, PA_ERR_TIMEOUT, false}, "unknown"},     // no answer in time
        {O{false, PA_ERR_ACCESS, false}, "denied"},       // the server refuses this client
        {O{false, PA_ERR_AUTHKEY, false}, "denied"},
        {O{true, PA_ERR_ACCESS, false}, "denied"},        // refused the lookup after connecting
    };
    for (const Case& c : cases)
        EXPECT_EQ(PermissionProbe::stateOf(c.outcome), QString::fromLatin1(c.state))
            << c.outcome.reached << " " << c.outcome.refusedCode << " " << c.outcome.sourceFound;
}

TEST(PermissionProbe, NoServerIsUnknownAndARequestHasNoAnswer)
{
    PermissionProbe probe(SoundServer{QByteArrayLiteral("unix:/nonexistent/orvane/pulse/native"),
                                      std::chrono::milliseconds(500)});
    EXPECT_EQ(probe.state(PermissionProbe::Source::Mic), QStringLiteral("unknown"));
    EXPECT_EQ(probe.state(PermissionProbe::Source::System), QStringLiteral("unknown"));
    // nullopt stands for no answer, which is different from the answer "unknown".
    EXPECT_EQ(probe.request(PermissionProbe::Source::System), std::nullopt);
}
