/*
 * Checks the filter that drops text the recogniser made up over silence or music. A text goes when
 * it has no letters or digits, when the no-speech probability is too high, or when it is little
 * more than a known stock phrase.
 */
#include "app/speech/transcript_filter.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(TranscriptFilter, DropsInventedText)
{
    struct Case {
        const char* text;
        double noSpeech;
        bool dropped;
    };
    // The probability limit is exclusive: 0.61 drops the sentence and 0.6 keeps it. Phrases match
    // without regard to spacing, case or punctuation.
    const Case cases[] = {
        {"", 0, true},
        {"   \t ", 0, true},
        {"...", 0, true},
        {"♪ ♪♪", 0, true},
        {"회의를 시작하겠습니다", 0.61, true},
        {"회의를 시작하겠습니다", 0.6, false},
        {"회의를 시작하겠습니다", 0, false},
        {"Thank you for watching.", 0, true},
        {"시청해주셔서감사합니다!", 0, true},
        {"구독, 좋아요", 0, true},
        {"thanks for watching and see you tomorrow", 0, false},
        {"MBC 뉴스 김철수", 0, true},          // "mbc뉴스" + 3 letters
        {"MBC 뉴스 김철수 기자가 전합니다", 0, false},  // more than 8 letters beyond the phrase
        {"MBC 뉴스 김철수입니다 오늘", 0, true},      // exactly 8 beyond
        {"오늘 회의 자료는 자막 제공 업체에서 받았어요", 0, false},  // 19 > 4 + 8
        {"자막 제공", 0, true},
        {"자막 by 홍길동", 0, true},
        {"42", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isHallucination(QString::fromUtf8(c.text), c.noSpeech), c.dropped) << c.text << " " << c.noSpeech;
}

TEST(TranscriptFilter, PhraseKeyKeepsLettersAndDigitsOfAllScripts)
{
    EXPECT_EQ(normalizeForPhraseMatch(QStringLiteral("Hello, World! 안녕 123 ½")), QStringLiteral("helloworld안녕123½"));
    // Confirms the length of 19 that the table above relies on for its 4 + 8 limit.
    const QString n = normalizeForPhraseMatch(QStringLiteral("오늘 회의 자료는 자막 제공 업체에서 받았어요"));
    EXPECT_EQ(n.size(), 19);
}

}  // namespace
}  // namespace orv
