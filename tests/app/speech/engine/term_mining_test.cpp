/*
 * Checks how terms are mined from meeting material: the length cap, which words count and in what
 * order, and the layout of the prompt that asks for more.
 */
#include "app/speech/engine/term_mining.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(TermMining, CapsMaterialAt20000Units)
{
    EXPECT_EQ(capMaterialText(QString(20001, QLatin1Char('a'))).size(), 20000);
    const QString exact(20000, QLatin1Char('b'));
    EXPECT_EQ(capMaterialText(exact), exact);
}

TEST(TermMining, Cases)
{
    // Latin tokens count from one appearance and keep their case. A Korean word has to appear
    // twice, compared without its particle: 고객사는 and 고객사가 together give 고객사.
    const std::vector<std::pair<QString, QStringList>> cases{
        {"HBM3E HBM3E hbm3e", {"HBM3E", "hbm3e"}},
        {"The WITH AI A", {"AI"}},
        {"GPT-4o 5G ver2.1", {"GPT-4o", "5G", "ver2.1"}},
        {"고객사 한번", {}},
        {"고객사는 고객사가", {"고객사"}},
        {"회의 회의 평가 평가", {}},
        {"서울에서 서울에서", {"서울"}},
        {"", {}},
    };
    for (const auto& [text, terms] : cases)
        EXPECT_EQ(mineTermsFromText(text), terms) << text.toStdString();
}

TEST(TermMining, LatinTokensComeFirstAndTheListStopsAt60)
{
    // The Korean term comes first in the text, yet the 70 Latin tokens fill all 60 places and push
    // it out.
    QString text = QStringLiteral("고객사는 고객사가 ");
    for (int i = 0; i < 70; ++i)
        text += QStringLiteral("T%1x ").arg(i);
    const QStringList terms = mineTermsFromText(text);
    EXPECT_EQ(terms.size(), 60);
    EXPECT_FALSE(terms.contains(QStringLiteral("고객사")));
    EXPECT_EQ(mineTermsFromText(QStringLiteral("제품 제품 제품 고객사는 고객사가 ABC")),
              (QStringList{"ABC", "제품", "고객사"}));
}

TEST(TermMining, PromptLayout)
{
    const QString p = termExtractionPrompt(QStringLiteral("안건"));
    EXPECT_TRUE(p.startsWith(QStringLiteral("[회의 자료]\n안건\n\n이 회의에서")));
    EXPECT_TRUE(p.endsWith(QStringLiteral("- [\"용어1\", \"용어2\"] 형식의 JSON 문자열 배열만 출력한다.")));
    // Seven breaks make eight lines, as the one-line material adds none.
    EXPECT_EQ(p.count(QLatin1Char('\n')), 7);
}

}  // namespace
}  // namespace orv
