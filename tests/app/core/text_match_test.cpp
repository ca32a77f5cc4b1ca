#include "app/core/text_match.h"

#include <gtest/gtest.h>

namespace {

QSet<QString> set(std::initializer_list<const char*> items)
{
    QSet<QString> out;
    for (const char* i : items)
        out.insert(QString::fromUtf8(i));
    return out;
}

}  // namespace

TEST(TextMatch, FoldForMatch)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"Hello, World!", "helloworld"},
        {"안녕 하세요?", "안녕하세요"},
        {"ÀB-12", "àb12"},
        {"١٢٣ ٤", "١٢٣٤"},  // Arabic-Indic digits are numbers too
        {"  ...  ", ""},
        {"", ""},
        {"회의 😀 끝", "회의끝"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(orv::foldForMatch(in), want) << in.toStdString();
}

TEST(TextMatch, CharBigrams)
{
    const std::vector<std::pair<QString, QSet<QString>>> cases = {
        {"", {}},
        {"!?", {}},
        {"a", set({"a"})},
        {"-A-", set({"a"})},
        {"abab", set({"ab", "ba"})},
        {"회의 록", set({"회의", "의록"})},
        {"𝐀", set({"𝐀"})},  // one code point, two code units: one bigram of both units
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(orv::charBigrams(in), want) << in.toStdString();
}

TEST(TextMatch, SimilarityMeasures)
{
    struct Case {
        QString a, b;
        double jaccard, overlap;
    };
    const std::vector<Case> cases = {
        {"같은 문장입니다", "같은 문장입니다!", 1.0, 1.0},
        {"abc", "xyz", 0.0, 0.0},
        {"", "abc", 0.0, 0.0},
        {"...", "...", 0.0, 0.0},
        {"a", "A", 1.0, 1.0},
        {"abc", "abd", 1.0 / 3.0, 0.5},
        // One syllable inserted: 5 of the 6 bigrams of the first text survive.
        {"지금회의시작해", "지금 회의를 시작해", 5.0 / 8.0, 5.0 / 6.0},
        {"abcdefg", "abcXdefg", 5.0 / 8.0, 5.0 / 6.0},
        // A short line contained in a longer one: a full overlap, a weak Jaccard.
        {"회의 시작", "오늘 회의 시작합니다", 3.0 / 8.0, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(orv::bigramSimilarity(c.a, c.b), c.jaccard) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_DOUBLE_EQ(orv::bigramSimilarity(c.b, c.a), c.jaccard);
        EXPECT_DOUBLE_EQ(orv::wordOverlapRatio(c.a, c.b), c.overlap) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_DOUBLE_EQ(orv::wordOverlapRatio(c.b, c.a), c.overlap);
    }
}
