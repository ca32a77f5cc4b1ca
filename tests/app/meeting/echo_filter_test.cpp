// Echo removal between the microphone and system audio.
#include "app/meeting/echo_filter.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// Decodes as UTF-8, which the Korean texts in these tests depend on.
LiveSegment line(AudioSource s, int64_t start, int64_t end, const char* text)
{
    return LiveSegment{s, start, end, QString::fromUtf8(text)};
}

TEST(EchoFilter, DropsAMicLineRepeatingASystemLineWithinTheSlack)
{
    struct Case {
        int64_t micStart;
        const char* micText;
        bool kept;
    };
    const Case cases[] = {
        {6400, "ask not what your country can do", false},   // 1.4 s after the system line ended
        {6600, "ask not what your country can do", true},    // 1.6 s after: beyond the slack
        {5500, "네", true},                                    // too short to be an echo
        {5500, "completely different words here", true},
    };
    for (const Case& c : cases) {
        // A fresh filter for each case, so no case is compared with a microphone line left by an
        // earlier one.
        EchoFilter f;
        const LiveSegment s = line(AudioSource::system, 2000, 5000, "ask not what your country can do");
        ASSERT_TRUE(f.check(s).keep);
        EXPECT_FALSE(f.record(s, 1));
        const auto d = f.check(line(AudioSource::mic, c.micStart, c.micStart + 2000, c.micText));
        EXPECT_EQ(d.keep, c.kept) << c.micStart << " " << c.micText;
        EXPECT_TRUE(d.retract.empty());
    }
}

// The seven-letter text has six bigrams and the eight-letter one seven. The inserted letter splits
// one bigram into two others, and the remaining five are common to both.
TEST(EchoFilter, ASyllableInsertedStillMatches)
{
    // Seven letters against eight: five of six bigrams shared.
    EXPECT_TRUE(EchoFilter::isEcho(line(AudioSource::mic, 0, 1000, "회의를시작합니"),
                                   line(AudioSource::system, 0, 1000, "회의를잘시작합니")));
}

TEST(EchoFilter, ALaterSystemLineRetractsTheStoredMicLine)
{
    EchoFilter f;
    const LiveSegment mic = line(AudioSource::mic, 1000, 3000, "we choose to go to the moon");
    ASSERT_TRUE(f.check(mic).keep);
    // The row id given here is what the later retraction must name, since check() alone knows no
    // id.
    f.record(mic, 7);
    const LiveSegment sys = line(AudioSource::system, 900, 3100, "we choose to go to the moon");
    const auto d = f.check(sys);
    EXPECT_TRUE(d.keep);
    ASSERT_EQ(d.retract.size(), 1u);
    EXPECT_EQ(d.retract[0].rowId, 7);
}

// The system line arrives between check() and record() of the microphone line, when there is no
// row to name yet. The filter has to remember the match and report it from record(), once the row
// exists.
TEST(EchoFilter, APendingMicLineMatchedLaterIsRetractedWhenStored)
{
    EchoFilter f;
    const LiveSegment mic = line(AudioSource::mic, 1000, 3000, "we choose to go to the moon");
    ASSERT_TRUE(f.check(mic).keep);  // being stored
    const LiveSegment sys = line(AudioSource::system, 900, 3100, "we choose to go to the moon");
    EXPECT_TRUE(f.check(sys).keep);
    EXPECT_TRUE(f.record(mic, 3).has_value());
    EXPECT_FALSE(f.record(sys, 4).has_value());
}

TEST(EchoFilter, HistoryKeepsAboutTwoHundredWords)
{
    EchoFilter f;
    for (int i = 0; i < 100; ++i) {
        const LiveSegment s{AudioSource::system, i * 1000, i * 1000 + 900, QStringLiteral("one two three four five")};
        f.check(s);
        f.record(s, i);
    }
    // Each line has five words, so the bounds allow 39 or 40 of the 100 lines. The last row id
    // shows that the oldest lines are the ones dropped.
    const int words = int(f.history().size()) * 5;
    EXPECT_LE(words, 200);
    EXPECT_GE(words, 195);
    EXPECT_EQ(f.history().back().rowId, 99);
}

}  // namespace
}  // namespace orv
