/*
 * Pins down the Korean clean-up of recognised text with pairs of input and expected output. The
 * whole rewrite is checked first, then the single steps it is built from, so a failure can be
 * traced to one step. Spoken digits, phone numbers, counters, sentence ends and fillers are
 * covered, next to similar inputs that must stay as they are.
 */
#include "app/speech/korean_normalizer.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

struct Case {
    const char* in;
    const char* out;
};

// Takes a plain function pointer, so the whole rewrite and each step share one loop. The input is
// printed on failure because the table rows have no names.
void expectAll(QString (*fn)(const QString&), std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(fn(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << "input: " << c.in;
}

TEST(KoreanNormalizer, WholeRewrite)
{
    // Many rows come in pairs that mark a limit. Eleven digits are grouped 3-4-4 and ten 3-3-4,
    // but twelve are left alone. Counters turn into native words for 10 but not for 0, 11 or 1.5.
    // The bare word "일이" stays, while the spaced "일 이 삼" becomes digits.
    expectAll(&normalizeKorean, {
        {"", ""},
        {"공일공 010", "010"},
        {"010 공일공", "010"},
        {"12 삼사", "12 34"},
        {"일 이 삼", "1 2 3"},
        {"일이", "일이"},
        {"오늘", "오늘"},
        {"공일공 일이삼사 오육칠팔", "010 1234 5678"},
        {"01012345678", "010 1234 5678"},
        {"0111234567", "011 123 4567"},
        {"010-1234-5678", "010-1234-5678"},
        {"010123456789", "010123456789"},
        {"3개", "세 개"},
        {"2시간", "두 시간"},
        {"05명", "다섯 명"},
        {"11개", "11개"},
        {"10개", "열 개"},
        {"0개", "0개"},
        {"1.5시간", "1.5시간"},
        {"3번째", "세 번째"},
        {"3번 더", "세 번 더"},
        {"4번 더", "4번 더"},
        {"1번 오늘", "한 번 오늘"},
        {"네 알겠습니다 내일 뵙겠습니다", "네 알겠습니다. 내일 뵙겠습니다."},
        {"언제 오세요", "언제 오세요?"},
        {"좋아요, 그렇게 해요", "좋아요, 그렇게 해요."},
        {"할까요", "할까요?"},
        {"알겠습니다.", "알겠습니다."},
        {"괜찮습니까?", "괜찮습니까?"},
        {"네 네 네 네", "네 네"},
        {"음 그러니까 어 내일", "그러니까 내일"},
        {"아", ""},
        {"\t내일\n", "\t내일\n"},
    });
}

TEST(KoreanNormalizer, QuestionWordsCountOnlyInsideTheClause)
{
    expectAll(&korean::punctuateSentenceEnds, {
        // The question word ends more than 30 characters before the polite word.
        {"언제 가나다라마바사아자차카타파하가나다라마바사아자차카타파 오세요", "언제 가나다라마바사아자차카타파하가나다라마바사아자차카타파 오세요."},
        // An earlier sentence end closes the clause.
        {"언제 했다 오세요", "언제 했다. 오세요."},
        {"어디! 가세요", "어디! 가세요."},
        {"어디 가세요", "어디 가세요?"},
    });
}

TEST(KoreanNormalizer, Steps)
{
    // "12 삼사" passes this step unchanged because 34 does not repeat 12; the next step is the one
    // that writes it as digits.
    expectAll(&korean::dropSpokenNumberEcho, {{"공일공 010", "010"}, {"12 삼사", "12 삼사"}, {"  a  b ", "a b"}});
    expectAll(&korean::spellSpokenAfterDigits, {{"12 삼사", "12 34"}, {"12 사과", "12 사과"}});
    expectAll(&korean::convertSpokenDigitRuns, {{"하나 둘 셋", "1 2 3"}, {"번호는 일이삼", "번호는 123"}});
    expectAll(&korean::tidyFillers, {{"네 네 네", "네 네"}, {"어 어 어", ""}, {"음", ""}, {"아니 음 그래", "아니 그래"}});
}

TEST(KoreanNormalizer, BuildingBlocks)
{
    EXPECT_EQ(korean::spokenToDigits(QStringLiteral("공일 공 여덟")), QStringLiteral("0108"));
    EXPECT_EQ(korean::spokenToDigits(QStringLiteral("오늘")), QString());
    EXPECT_EQ(korean::spokenToDigits(QString()), QString());
    EXPECT_EQ(korean::countSpokenDigits(QStringLiteral("다섯하나")), 2);
    EXPECT_EQ(korean::countSpokenDigits(QStringLiteral("다섯개")), -1);
    // Two numbers agree when one begins or ends the other: 010 begins 0101234, and 34 ends 1234.
    // An empty number agrees with nothing.
    EXPECT_TRUE(korean::digitsAgree(QStringLiteral("010"), QStringLiteral("0101234")));
    EXPECT_TRUE(korean::digitsAgree(QStringLiteral("1234"), QStringLiteral("34")));
    EXPECT_FALSE(korean::digitsAgree(QStringLiteral("34"), QStringLiteral("12")));
    EXPECT_FALSE(korean::digitsAgree(QString(), QStringLiteral("12")));
    // Only spaces are collapsed and trimmed; the tab is kept.
    EXPECT_EQ(korean::collapseSpaces(QStringLiteral("  a   b\t ")), QStringLiteral("a b\t"));
}

TEST(KoreanNormalizer, SwitchedOffLeavesTheTextByteForByte)
{
    const QString text = QStringLiteral("  공일공 010  3개 음 ");
    EXPECT_EQ(normalizeTranscript({{}, false}, text), text);
    EXPECT_EQ(normalizeTranscript({{QStringLiteral("HBM")}, true}, text), normalizeKorean(text));
}

}  // namespace
}  // namespace orv
