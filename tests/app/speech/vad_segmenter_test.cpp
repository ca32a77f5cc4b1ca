/*
 * Checks how a stream of voice probabilities is cut into speech segments, and how raw audio is
 * gathered into the 512-sample frames this needs. The synthetic samples hold their own position,
 * so a segment's content proves its bounds. Segments come out of feeding, flushing or skipping,
 * and positions keep counting from the start of the stream across all three.
 */
#include "app/speech/pcm_chunker.h"
#include "app/speech/vad_segmenter.h"

#include <QString>
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace orv {
namespace {

constexpr int F = 512;

// Frames whose samples carry their absolute sample index, so cuts can be checked.
std::vector<float> framesFrom(int64_t firstFrame, size_t n)
{
    // Floats hold whole numbers exactly up to 16777216, far above the largest index used here, so
    // the samples can be compared for equality.
    std::vector<float> s(n * F);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(firstFrame * F + int64_t(i));
    return s;
}

struct FeedResult {
    std::vector<SpeechSegment> segments;
    std::vector<int64_t> atFrame;  // frameIndex right after the call that emitted each segment
};

// Feeds the probabilities one frame per call.
FeedResult feed(VadSegmenter& seg, const std::vector<float>& probs)
{
    FeedResult r;
    for (float p : probs) {
        // Read before the frame is added, so it is the zero-based index of the frame that triggers
        // the cut: with 100 + 8 + 13 frames the last one is 120.
        const int64_t f = seg.frameIndex();
        for (auto& s : seg.addFrames(framesFrom(f, 1), {p})) {
            r.segments.push_back(std::move(s));
            r.atFrame.push_back(f);
        }
    }
    return r;
}

// Expands runs of a count and a probability, so {10, 0.1} followed by {1, 0.9} gives eleven
// values.
std::vector<float> probs(std::initializer_list<std::pair<int, float>> runs)
{
    std::vector<float> out;
    for (auto [n, p] : runs)
        out.insert(out.end(), size_t(n), p);
    return out;
}

void expectSamplesMatch(const SpeechSegment& s)
{
    ASSERT_EQ(int64_t(s.samples.size()), s.end - s.start);
    EXPECT_EQ(s.samples.front(), float(s.start));
    EXPECT_EQ(s.samples.back(), float(s.end - 1));
}

TEST(VadSegmenter, CutsByTheRules)
{
    // Bounds carry six frames of padding on each side. In the second case speech covers frames 100
    // to 107, which gives 94 to 114, and the cut comes with the thirteenth quiet frame, 120.
    // Padding before the stream's start is clipped to 0. Speech begins at 0.6 but not at 0.49, and
    // once begun it continues at 0.4.
    struct Case {
        const char* name;
        std::vector<float> probs;
        std::vector<std::pair<int64_t, int64_t>> bounds;  // in frames
        std::vector<int64_t> emittedAt;
    };
    const Case cases[] = {
        {"one loud frame is too short", probs({{10, 0.1f}, {1, 0.9f}, {30, 0.1f}}), {}, {}},
        {"eight frames at 0.6 then silence", probs({{100, 0.1f}, {8, 0.6f}, {13, 0.1f}}), {{94, 114}}, {120}},
        {"hovering below the start threshold never starts", probs({{50, 0.45f}, {5, 0.36f}, {50, 0.49f}}), {}, {}},
        {"hovering above 0.35 keeps speech going",
         probs({{10, 0.1f}, {1, 0.6f}, {40, 0.4f}, {13, 0.1f}}), {{4, 57}}, {63}},
        {"speech at the very start is cut from sample 0", probs({{10, 0.9f}, {13, 0.1f}}), {{0, 16}}, {22}},
        {"twelve quiet frames do not end speech", probs({{10, 0.9f}, {12, 0.1f}, {10, 0.9f}, {13, 0.0f}}), {{0, 38}}, {44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VadSegmenter seg;
        const FeedResult r = feed(seg, c.probs);
        ASSERT_EQ(r.segments.size(), c.bounds.size());
        for (size_t i = 0; i < c.bounds.size(); ++i) {
            EXPECT_EQ(r.segments[i].start, c.bounds[i].first * F);
            EXPECT_EQ(r.segments[i].end, c.bounds[i].second * F);
            EXPECT_EQ(r.atFrame[i], c.emittedAt[i]);
            expectSamplesMatch(r.segments[i]);
        }
    }
}

// Speech starts at frame 10, so the first piece starts at frame 4, sample 2048. It is split after
// 468 frames of speech, at frame 478, with no trailing padding. The next piece runs 468 frames
// from there to 946, so the pieces meet without overlap or gap. The flush returns the 64 frames
// left.
TEST(VadSegmenter, SplitsLongSpeechWithoutLeadingPaddingOnContinuations)
{
    VadSegmenter seg;
    const FeedResult r = feed(seg, probs({{10, 0.1f}, {1000, 0.9f}}));
    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_EQ(r.segments[0].start, 2048);
    EXPECT_EQ(r.segments[0].end, 244736);
    EXPECT_EQ(r.atFrame[0], 477);
    EXPECT_EQ(r.segments[1].start, 478 * F);
    EXPECT_EQ(r.segments[1].end, 946 * F);
    EXPECT_EQ(r.atFrame[1], 945);
    expectSamplesMatch(r.segments[1]);
    ASSERT_TRUE(seg.openSpeechStart());
    EXPECT_EQ(*seg.openSpeechStart(), 946 * F);  // a continuation starts where the last piece ended
    const auto rest = seg.flush();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->start, 946 * F);
    EXPECT_EQ(rest->end, 1010 * F);  // trailing padding not yet arrived
    EXPECT_FALSE(seg.inSpeech());
}

TEST(VadSegmenter, FlushAndSkip)
{
    VadSegmenter idle;
    EXPECT_FALSE(idle.flush());
    EXPECT_FALSE(idle.openSpeechStart());

    VadSegmenter shortSpeech;
    feed(shortSpeech, probs({{20, 0.1f}, {4, 0.9f}}));
    EXPECT_EQ(*shortSpeech.openSpeechStart(), 14 * F);
    // Too little speech gives no segment, yet the flush still ends the speech state, so the next
    // utterance starts fresh.
    EXPECT_FALSE(shortSpeech.flush());  // 4 frames < 8
    EXPECT_FALSE(shortSpeech.inSpeech());

    VadSegmenter skip;
    feed(skip, probs({{20, 0.1f}, {10, 0.9f}}));
    EXPECT_FALSE(skip.skipFrames(0));
    // A skip first closes the open speech at frame 30, where the audio really ends, and only then
    // moves on by five. The buffer restarts empty at frame 35; skipping zero frames does not cut
    // anything.
    const auto s = skip.skipFrames(5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->start, 14 * F);
    EXPECT_EQ(s->end, 30 * F);
    EXPECT_EQ(skip.frameIndex(), 35);
    EXPECT_EQ(skip.bufferStart(), 35 * F);
    EXPECT_EQ(skip.bufferLength(), 0);
}

TEST(VadSegmenter, BufferHoldsOnlyWhatCanStillBeCut)
{
    VadSegmenter seg;
    seg.addFrames(framesFrom(0, 100), std::vector<float>(100, 0.1f));
    // In silence only the last six frames are kept, as leading padding for speech that may follow.
    EXPECT_EQ(seg.bufferStart(), 94 * F);
    EXPECT_EQ(seg.bufferLength(), 6 * F);
    // The request is clipped to what is buffered, so of frames 0 to 94 only frame 94 is returned.
    // Ranges past the end or running backwards give an empty result.
    EXPECT_EQ(seg.copyRange(0, 95 * F).size(), size_t(F));
    EXPECT_TRUE(seg.copyRange(200 * F, 300 * F).empty());
    EXPECT_TRUE(seg.copyRange(96 * F, 95 * F).empty());
    const auto part = seg.copyRange(95 * F + 3, 95 * F + 7);
    EXPECT_EQ(part, (std::vector<float>{float(95 * F + 3), float(95 * F + 4), float(95 * F + 5), float(95 * F + 6)}));
}

TEST(VadSegmenter, LengthMismatchIsAnArgumentErrorAndChangesNothing)
{
    VadSegmenter seg;
    try {
        // Three probabilities need 1536 samples, not 1600. The loud values matter: had a frame
        // been taken before the check, the state tested below would have changed.
        seg.addFrames(std::vector<float>(1600), {0.9f, 0.9f, 0.9f});
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("frames(1600) != probs(3) \u00d7 512"));
    }
    EXPECT_EQ(seg.frameIndex(), 0);
    EXPECT_EQ(seg.bufferLength(), 0);
    EXPECT_FALSE(seg.inSpeech());
}

TEST(PcmChunker, TakesWholeFramesAndClosesGapsOnTheTimeline)
{
    PcmChunker c;
    EXPECT_TRUE(c.take(std::vector<float>(100, 1.0f)).empty());
    // 100 waiting plus 1000 new samples make 1100: two whole frames go out and 76 samples wait.
    EXPECT_EQ(c.take(std::vector<float>(1000, 1.0f)).size(), 1024u);
    EXPECT_EQ(c.pending().size(), 76u);

    PcmChunker g;
    g.take(std::vector<float>(100, 1.0f));
    // The 100 waiting samples and the gap of 1600 make 1700, which is three whole frames and 164
    // samples over. The waiting audio is given up with the skipped frames, and the rest is filled
    // with silence so that later frames stay aligned with the timeline.
    EXPECT_EQ(g.closeGap(1600), 3);
    EXPECT_EQ(g.pending(), std::vector<float>(164, 0.0f));
}

}  // namespace
}  // namespace orv
