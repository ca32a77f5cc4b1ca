// The diariser's steps and the whole pipeline on the synthetic segmentation
// and embedding models, in this process.

#include "worker/vq/speaker_diarizer.h"
#include "tests/app/speech/engine/vq_fixture.h"
#include "tests/app/speech/engine/vq_pack_suite.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace diarization;

// Pieces of (seconds, frame value) at 16 kHz.
std::vector<float> signal(std::initializer_list<std::pair<double, float>> pieces)
{
    // The sample count is cut to a whole number: 0.2 s gives 3200 samples.
    std::vector<float> out;
    for (const auto& [seconds, value] : pieces)
        out.insert(out.end(), size_t(seconds * 16000), value);
    return out;
}

// Compares the turns one by one and prints the whole list on a mismatch. The size check returns
// from this helper, so the loop below cannot index past the shorter list; the calling test still
// goes on.
void expectTurns(const std::vector<SpeakerTurn>& got, const std::vector<SpeakerTurn>& want)
{
    QStringList a, b;
    for (const auto& t : got)
        a << speakerTurnText(t);
    for (const auto& t : want)
        b << speakerTurnText(t);
    ASSERT_EQ(got.size(), want.size()) << a.join(' ').toStdString();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].start, want[i].start, 1e-9) << a.join(' ').toStdString();
        EXPECT_NEAR(got[i].end, want[i].end, 1e-9) << a.join(' ').toStdString();
        EXPECT_EQ(got[i].speaker, want[i].speaker) << a.join(' ').toStdString() << " vs " << b.join(' ').toStdString();
    }
}

constexpr float kA = 0.05f;  // speaker A of the synthetic models
constexpr float kB = 0.10f;  // speaker B

TEST(DiarizerWindows, CountsWindowsWithTheDefaultStep)
{
    const DiarizerGeometry g;
    const int step = windowStep(g.windowSamples, 0.1);
    ASSERT_EQ(step, 16000);
    struct Case { int64_t samples; int64_t windows; };
    // Up to one window of 160000 samples counts as 1, even an empty track. Beyond that each
    // started step adds one: 176001 is 1.00006 steps past the first window, rounded up to 2, so 3
    // windows; 408000 is 15.5 steps past, so 17.
    for (const Case c : {Case{0, 1}, Case{159999, 1}, Case{160000, 1}, Case{176000, 2}, Case{176001, 3},
                         Case{400000, 16}, Case{408000, 17}})
        EXPECT_EQ(windowCount(c.samples, g.windowSamples, step), c.windows) << c.samples;
}

TEST(DiarizerWindows, FrameGridOfTheDefaultModel)
{
    const DiarizerGeometry g;
    const int step = 16000;
    // 17 windows span 26 s: round(26 / 0.016875) + 1 frames.
    EXPECT_EQ(globalFrameCount(17, g, step), 1542);
    EXPECT_EQ(windowStartFrame(0, g, step), 0);
    EXPECT_EQ(windowStartFrame(1, g, step), 59);  // 1 / 0.016875 = 59.26
    EXPECT_EQ(windowStartFrame(3, g, step), 178);  // 177.78
    // A half goes to the even neighbour, so 2.5 goes down and 3.5 goes up.
    EXPECT_DOUBLE_EQ(roundHalfEven(2.5), 2.0);
    EXPECT_DOUBLE_EQ(roundHalfEven(3.5), 4.0);
    // Speakers are numbered from 0 in the data and from 1 in the text.
    EXPECT_EQ(speakerTurnText({1.5, 3.25, 0}), QStringLiteral("[1.50-3.25 S1]"));
}

DiarizerGeometry tenthGrid()
{
    // With equal frame step and length the centres fall on 0.05, 0.15, 0.25 and so on, which keeps
    // the expected times easy to work out.
    return {10, 4, 0.1, 0.1};  // four 0.1 s frames per window of 10 samples (tests only)
}

TEST(DiarizerRegions, GapsShorterThanTheSettingAreBridged)
{
    const DiarizerGeometry g = tenthGrid();
    // A run lasts from the centre of its first frame to the centre of the first silent frame after
    // it: frames 1 and 2 give 0.15 to 0.35. The run that reaches the end of the counts closes one
    // frame past the last, at 1.45.
    const std::vector<uint8_t> counts{0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 2};
    // Frame k stands for k * 0.1 + 0.05.
    expectTurns(speechRegions(counts, g, 0), {{0.15, 0.35, 0}, {0.65, 0.75, 0}, {1.25, 1.45, 0}});
    // The silence from 0.35 to 0.75's run is 0.3 s and is bridged; the one from 0.75 to 1.25 is
    // 0.5 s, not shorter than the setting, and stays.
    expectTurns(speechRegions(counts, g, 0.5), {{0.15, 0.75, 0}, {1.25, 1.45, 0}});
    EXPECT_TRUE(speechRegions(std::vector<uint8_t>(5, 0), g, 0).empty());
}

TEST(DiarizerTurns, TwoVoicesInOneClusterMarkAnExtraSpeaker)
{
    // One window of four frames, two local speakers both active in frames 1 and 2,
    // both assigned to cluster 0: the count of 2 marks the empty column 1 as well.
    const DiarizerGeometry g = tenthGrid();
    // The mask is stored frame by frame, here in pairs: 0,0 then 1,1 then 1,1 then 0,0.
    const std::vector<std::vector<uint8_t>> act{{0, 0, 1, 1, 1, 1, 0, 0}};
    const std::vector<std::vector<int>> hard{{0, 0}};
    const std::vector<uint8_t> counts{0, 2, 2, 0};
    const auto turns = reconstruct(act, 2, hard, counts, g, 10, 0);
    expectTurns(turns, {{0.15, 0.35, 0}, {0.15, 0.35, 1}});
}

TEST(DiarizerTurns, SpeakersAreNumberedByTheirFirstTurn)
{
    // Cluster 1 speaks first; it becomes speaker 0. A run to the grid's end
    // ends at the last frame's time.
    const DiarizerGeometry g = tenthGrid();
    // Local speaker 0 has frames 0 and 1 and belongs to cluster 1; local speaker 1 has frames 2
    // and 3 and belongs to cluster 0.
    const std::vector<std::vector<uint8_t>> act{{1, 0, 1, 0, 0, 1, 0, 1}};
    const std::vector<std::vector<int>> hard{{1, 0}};
    const std::vector<uint8_t> counts{1, 1, 1, 1};
    const auto turns = reconstruct(act, 2, hard, counts, g, 10, 0);
    // Unlike in speechRegions, a run that reaches the end stops at the last frame's own centre,
    // 0.35 and not 0.45.
    expectTurns(turns, {{0.05, 0.25, 0}, {0.25, 0.35, 1}});
}

TEST(DiarizerTurns, AShortGapInOneColumnIsBridgedOnlyWithTheSetting)
{
    const DiarizerGeometry g = tenthGrid();
    const std::vector<std::vector<uint8_t>> act{{1, 0, 0, 0, 1, 0, 0, 0}};
    // The second local speaker is never active and has no cluster, written as -2.
    const std::vector<std::vector<int>> hard{{0, -2}};
    const std::vector<uint8_t> counts{1, 0, 1, 0};
    expectTurns(reconstruct(act, 2, hard, counts, g, 10, 0), {{0.05, 0.15, 0}, {0.25, 0.35, 0}});
    // The pause from 0.15 to 0.25 is 0.1 s, shorter than 0.5, so both pieces become one turn.
    expectTurns(reconstruct(act, 2, hard, counts, g, 10, 0.5), {{0.05, 0.35, 0}});
    // The counts decide how many columns are marked in a frame: with zeros there are no turns,
    // although the mask is active.
    EXPECT_TRUE(reconstruct(act, 2, hard, std::vector<uint8_t>(4, 0), g, 10, 0).empty());
}

TEST(DiarizerConfigParse, ReadsDefaultsAndRefusesBadSettings)
{
    const QString plda = QStringLiteral(R"("c7":{"c8":[0,0],"c9":[0],"c10":[[1],[1]],"c11":[0],"c12":[[1]],"c13":[1]})");
    // %1 takes the block above and %2 takes further members, so a refused text can alter one
    // setting and keep the rest valid.
    const QString base = QStringLiteral(R"({"c0":{"c1":{"c2":0.5,"c3":0.1,"c4":0.8},"c5":{}},%1,"c14":[[0,0,0],[1,0,0]]%2})");
    const DiarizerConfig c = DiarizerConfig::parse(base.arg(plda, QString()));
    EXPECT_EQ(c.localSpeakers(), 3);
    EXPECT_DOUBLE_EQ(c.stepRatio, 0.1);
    EXPECT_DOUBLE_EQ(c.minGap, 0);
    EXPECT_TRUE(c.exclusiveEmbeddings);
    // The text holds no 20, 0.2 or 7: these come from the defaults.
    EXPECT_EQ(c.clustering.maxIterations, 20);
    EXPECT_DOUBLE_EQ(c.clustering.leastSoloShare, 0.2);
    EXPECT_DOUBLE_EQ(c.clustering.initSmoothing, 7);

    // The refused texts cover a missing block, settings out of range, vectors whose length does
    // not fit the matrices (c8 with three numbers beside two rows of c10), rows of unequal length,
    // a 2 in c14, and text that is not JSON.
    const QString bad[] = {
        QStringLiteral(R"({"c7":{}})"),
        base.arg(plda, QStringLiteral(R"(,"c15":0)")),
        base.arg(plda, QStringLiteral(R"(,"c18":2.5)")),
        base.arg(QStringLiteral(R"("c7":{"c8":[0,0,0],"c9":[0],"c10":[[1],[1]],"c11":[0],"c12":[[1]],"c13":[1]})"), QString()),
        base.arg(QStringLiteral(R"("c7":{"c8":[0,0],"c9":[0],"c10":[[1],[1,2]],"c11":[0],"c12":[[1]],"c13":[1]})"), QString()),
        base.arg(QStringLiteral(R"("c7":{"c8":[0,0],"c9":[0],"c10":[[1],[1]],"c11":[0],"c12":[[1]],"c13":[1,2]})"), QString()),
        QStringLiteral(R"({"c0":{"c1":{"c2":0.5,"c3":0.1,"c4":0},"c5":{}},%1,"c14":[[1]]})").arg(plda),
        QStringLiteral(R"({"c0":{"c1":{"c2":0.5,"c3":0.1,"c4":0.8},"c5":{}},%1,"c14":[[1,0],[1]]})").arg(plda),
        QStringLiteral(R"({"c0":{"c1":{"c2":0.5,"c3":0.1,"c4":0.8},"c5":{}},%1,"c14":[[2]]})").arg(plda),
        QStringLiteral("not json"),
    };
    for (const QString& text : bad)
        EXPECT_THROW(DiarizerConfig::parse(text), AppException) << text.toStdString();
}

class DiarizerModelTest : public test::VqPackSuite<test::DiarizerPack> {};

TEST_F(DiarizerModelTest, TwoSpeakersGetTwoNumbersInOrderOfFirstTurn)
{
    auto d = Diarizer::open(root->diarFiles(), 1, false);
    // The sizes come from the pack: 16000 samples make a window of 1 s, a tenth of the default
    // geometry's window.
    EXPECT_EQ(d->geometry().windowSamples, 16000);
    EXPECT_EQ(d->geometry().framesPerWindow, 10);
    EXPECT_EQ(d->config().localSpeakers(), 3);
    std::vector<double> fractions;
    std::vector<std::vector<SpeakerTurn>> speech;
    // 1 s of A, 1 s apart from 1 s of B, then A again: 7 s, 13 windows.
    const auto turns = d->run(signal({{1, 0}, {1, kA}, {1, 0}, {1, kB}, {1, 0}, {1, kA}, {1, 0}}),
                              [&](double f) { fractions.push_back(f); },
                              [&](const std::vector<SpeakerTurn>& r) { speech.push_back(r); });
    // The speech callback comes once per run, with the regions found before voices are told apart;
    // hence speaker 0 throughout.
    ASSERT_EQ(speech.size(), 1u);
    expectTurns(speech[0], {{1.05, 2.05, 0}, {3.05, 4.05, 0}, {5.05, 6.05, 0}});
    expectTurns(turns, {{1.05, 2.05, 0}, {3.05, 4.05, 1}, {5.05, 6.05, 0}});
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // 7 s are 112000 samples; 13 windows of 16000 mean a step of 8000. The value is about 0.185,
    // as these windows fill the first 0.3 of the progress.
    EXPECT_DOUBLE_EQ(fractions.front(), 0.3 * 8 / 13);  // the first batch of 8 of 13 windows
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    d->close();
}

TEST_F(DiarizerModelTest, OneSpeakerAndSilence)
{
    auto d = Diarizer::open(root->diarFiles(), 1, false);
    // A short track is one zero-padded window; its one voice is speaker 0.
    const auto one = d->run(signal({{0.2, 0}, {0.5, kA}}), {}, {});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].speaker, 0);
    // The voice starts at 0.2 s, which is frame 2, and that frame's centre is 0.25.
    EXPECT_NEAR(one[0].start, 0.25, 1e-9);

    std::vector<std::vector<SpeakerTurn>> speech;
    bool finalProgress = false;
    EXPECT_TRUE(d->run(signal({{3, 0}}), [&](double f) { finalProgress = finalProgress || f == 1.0; },
                       [&](const std::vector<SpeakerTurn>& r) { speech.push_back(r); }).empty());
    // A silent track still reports its speech regions, once and as an empty list.
    ASSERT_EQ(speech.size(), 1u);
    EXPECT_TRUE(speech[0].empty());
    // Silence ends the run without a progress of 1.0, so a caller must take the return, not that
    // value, as the end.
    EXPECT_FALSE(finalProgress);
    // No samples give no turns, and empty callbacks are accepted.
    EXPECT_TRUE(d->run({}, {}, {}).empty());
}

TEST(DiarizerBadPack, FrameCountMismatchFailsTheRun)
{
    QTemporaryDir dir;
    EnginePackRoot root(test::makeVqPack(dir.path(), {"--diar-bad", "frames"}));
    // Opening succeeds with this pack; the wrong frame count shows when a window's output is
    // checked during run.
    auto d = Diarizer::open(root.diarFiles(), 1, false);
    try {
        d->run(signal({{2, kA}}), {}, {});
        FAIL() << "no error";
    } catch (const AppException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("frames 20 != 10"));
    }
    // The diariser stays usable for the next call's error too.
    EXPECT_THROW(d->run(signal({{1, kA}}), {}, {}), AppException);
}

}  // namespace
}  // namespace orv
