// The refinement's pure steps: spans, lines, speakers, the merge of tracks.
#include "app/speech/engine/transcript_merge.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using refine::RefinedTrack;

TEST(TranscriptMerge, HalvesRoundAwayFromZero)
{
    // 2.5 tells this rule from rounding to even, which gives 2, and -0.5 tells it from adding a
    // half and flooring, which gives 0.
    const std::pair<double, int64_t> cases[] = {{0.4, 0}, {0.5, 1}, {1.5, 2}, {2.5, 3}, {-0.5, -1}, {2100.0000001, 2100}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(refine::roundHalfAway(in), out) << in;
}

TEST(TranscriptMerge, SpeechSpansSortAndJoinRegionsUpToHalfASecondApart)
{
    struct Case {
        const char* name;
        std::vector<SpeechRegion> regions;
        std::vector<SpeechRegion> spans;
    };
    // In the unsorted case 1.5 follows 1 by 0.5 s and joins, while 2.6 follows 2 by 0.6 s and
    // stays apart. The nested case shows that a join keeps the later end, 4, and not the end of
    // the last region.
    const Case cases[] = {
        {"none", {}, {}},
        {"unsorted, joined and kept apart", {{5, 6}, {0, 1}, {1.5, 2}, {2.6, 3}}, {{0, 2}, {2.6, 3}, {5, 6}}},
        {"exactly half a second joins", {{0, 1}, {1.5, 2}}, {{0, 2}}},
        {"a region inside another", {{0, 4}, {1, 2}}, {{0, 4}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refine::speechSpans(c.regions), c.spans) << c.name;
}

TEST(TranscriptMerge, WordsToLinesBreakOnGapsAndLength)
{
    struct Case {
        const char* name;
        std::vector<TimedWord> words;
        std::vector<RefineSegmentDraft> lines;
    };
    const AudioSource sys = AudioSource::system;
    const Case cases[] = {
        {"no words", {}, {}},
        {"a gap over 1.5 s and a line past 30 s",
         {{"a", 0, 0.5}, {"b", 2.1, 2.5}, {"c", 2.6, 31}, {"d", 31.2, 32.5}},
         {{sys, 0, 500, "a", std::nullopt}, {sys, 2100, 31000, "b c", std::nullopt}, {sys, 31200, 32500, "d", std::nullopt}}},
        {"a gap of exactly 1.5 s stays", {{"a", 0, 0.5}, {"b", 2.0, 2.4}}, {{sys, 0, 2400, "a b", std::nullopt}}},
        {"an earlier end does not shorten the line", {{"a", 0, 3}, {"b", 1, 2}}, {{sys, 0, 3000, "a b", std::nullopt}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refine::wordsToLines(sys, c.words), c.lines) << c.name;
}

TEST(TranscriptMerge, SpeakerOfPrefersTheLongestOverlapThenTheNearestTurn)
{
    // Each turn is start, end and speaker. The hole between 3 and 5 s lets a word overlap nobody,
    // which is what brings in the nearest-turn rule.
    const std::vector<SpeakerTurn> turns{{0, 1, 0}, {1, 3, 1}, {5, 6, 2}};
    struct Case {
        TimedWord word;
        std::vector<SpeakerTurn> turns;
        int speaker;
    };
    // With no turns at all the answer is -1, so callers must be ready for a word without a
    // speaker.
    const Case cases[] = {
        {{"w", 0.8, 1.5}, turns, 1},   // 0.5 s with speaker 1, 0.2 s with 0
        {{"w", 0.2, 0.9}, turns, 0},
        {{"w", 4.2, 4.5}, turns, 2},   // no overlap: 0.5 s to speaker 2, 1.2 s to 1
        {{"w", 3.2, 3.4}, turns, 1},
        {{"w", 4.2, 4.5}, {}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refine::speakerOf(c.word, c.turns), c.speaker) << c.word.toString().toStdString();
}

TEST(TranscriptMerge, MergeDropsEchoesOrdersMicFirstAndNamesTheMicrophone)
{
    // Both tracks call their speaker 0, but these are different people: numbers are local to a
    // track, and the merge must give them separate keys. "solo" and "x" overlap in time with
    // different text, so neither is taken for an echo.
    const RefinedTrack micTrack{AudioSource::mic, {{0, 10, 0}}, {{"hello", 1, 1.5}, {"there", 1.6, 2}, {"solo", 5, 5.5}}};
    const RefinedTrack sysTrack{AudioSource::system, {{0, 10, 0}}, {{"hello", 1.1, 1.5}, {"there", 1.6, 2}, {"x", 5, 5.4}}};
    const auto [lines, names] = refine::mergeTracks({micTrack, sysTrack});
    // The microphone's "hello there" repeats system audio; equal starts put the
    // microphone first; keys follow the order of first appearance.
    EXPECT_EQ(lines, (std::vector<RefineSegmentDraft>{{AudioSource::system, 1100, 2000, "hello there", "S1"},
                                                      {AudioSource::mic, 5000, 5500, "solo", "S2"},
                                                      {AudioSource::system, 5000, 5400, "x", "S1"}}));
    // Only the microphone's speaker is named, with the Korean word for "me"; the system speaker
    // keeps just its key.
    EXPECT_EQ(names, (SpeakerNames{{"S2", "나"}}));
}

TEST(TranscriptMerge, OnlyASingleMicrophoneSpeakerBesideSystemAudioIsNamed)
{
    const RefinedTrack oneMic{AudioSource::mic, {{0, 1, 0}}, {{"a", 0.2, 0.5}}};
    const RefinedTrack twoMics{AudioSource::mic, {{0, 1, 0}, {3, 4, 1}}, {{"a", 0.2, 0.5}, {"b", 3.2, 3.5}}};
    const RefinedTrack sys{AudioSource::system, {{0, 10, 0}}, {{"x", 6, 6.5}}};
    struct Case {
        const char* name;
        std::vector<RefinedTrack> tracks;
        size_t named;
    };
    // Two voices at one microphone leave it unclear which is the user, so neither is named. A lone
    // microphone track gets no name even with one speaker.
    const Case cases[] = {
        {"one microphone speaker and system audio", {oneMic, sys}, 1},
        {"two microphone speakers", {twoMics, sys}, 0},
        {"the microphone alone", {oneMic}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refine::mergeTracks(c.tracks).second.size(), c.named) << c.name;
}

TEST(TranscriptMerge, SpeakerChangesGapsAndLengthStartNewRuns)
{
    // "b" starts exactly 1.5 s after "a" ends, which alone would not break, so the speaker change
    // causes that split. "d" starts 1.6 s after "c" ends, so the gap splits it off though the
    // speaker is the same.
    const RefinedTrack track{AudioSource::mic,
                             {{0, 2, 0}, {2, 4, 1}},
                             {{"a", 0, 1}, {"b", 2.5, 3}, {"c", 3.1, 3.5}, {"d", 5.1, 5.5}}};
    const auto lines = refine::mergeTracks({track}).first;
    QStringList texts;
    // A line without a speaker would show as text with nothing after the slash, so a missing key
    // fails the comparison visibly.
    for (const auto& l : lines)
        texts << l.text + QLatin1Char('/') + l.speakerKey.value_or(QString());
    // "d" is nearest speaker 1 but comes 2.1 s after "c".
    EXPECT_EQ(texts, (QStringList{"a/S1", "b c/S2", "d/S2"}));
}

TEST(TranscriptMerge, NormalisingDropsLinesLeftEmptyOnlyWithPostProcessing)
{
    const std::vector<RefineSegmentDraft> lines{{AudioSource::mic, 0, 1, "  ", std::nullopt},
                                                {AudioSource::mic, 1, 2, "hello", std::nullopt}};
    // With post-processing off even the blank line comes back untouched.
    EXPECT_EQ(refine::normalizeLines({{}, false}, lines), lines);
    const auto normalised = refine::normalizeLines({{}, true}, lines);
    ASSERT_EQ(normalised.size(), 1u);
    // The start time identifies the survivor: 1 belongs to "hello", while the blank line started
    // at 0.
    EXPECT_EQ(normalised[0].startMs, 1);
}

}  // namespace
}  // namespace orv
