/*
 * Checks how the knowledge screen's plain values become text: byte sizes, document status chips,
 * tooltip and detail lines, file type colours and graph progress. The functions under test are
 * called with literal values and their results compared at once, so no window, model or event loop
 * takes part. The cases sit on both sides of the points where the wording changes, such as 999 and
 * 1000 bytes, or a missing and a given error text.
 */
#include "app/screens/knowledge/models/knowledge_text.h"

#include <gtest/gtest.h>

using namespace orv;

namespace {

TEST(KnowledgeTextTest, ByteSizesKeepTheirUnitUntilTheValueReaches1000)
{
    // Units step by 1000, so 1024 still reads 1.0 KB. The decimal is chosen before rounding: 9999
    // is 9.999 KB, below ten, and prints as 10.0 KB, while 10000 prints as 10 KB. The unit is
    // chosen before rounding too, which is why 999999 gives 1000 KB. GB is the largest unit here,
    // so 2000000000000 stays 2000 GB.
    const struct { qint64 bytes; const char* text; } cases[] = {
        {0, "0 B"},           {512, "512 B"},          {999, "999 B"},              {1000, "1.0 KB"},
        {1024, "1.0 KB"},     {1500, "1.5 KB"},        {9999, "10.0 KB"},           {10000, "10 KB"},
        {999999, "1000 KB"},  {1000000, "1.0 MB"},     {3200000000, "3.2 GB"},      {2000000000000, "2000 GB"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatByteSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(KnowledgeTextTest, StatusChipsTooltipsAndDetails)
{
    const struct { const char* status; const char* label; StatusTone tone; bool spinner; } chips[] = {
        {"ready", "준비됨", StatusTone::success, false}, {"parsing", "분석 중", StatusTone::progress, true},
        {"indexing", "색인 중", StatusTone::progress, true}, {"failed", "실패", StatusTone::error, false},
        {"pending", "대기 중", StatusTone::muted, false},  {"odd", "odd", StatusTone::muted, false}};
    for (const auto& c : chips)
        EXPECT_EQ(documentStatusChip(QString::fromUtf8(c.status)),
                  (StatusChip{QString::fromUtf8(c.label), c.tone, c.spinner}))
            << c.status;

    // A ready document without a chunk count reads as 0 chunks, while its missing page count is
    // left out of the text.
    DocumentState d{"ready", std::nullopt, std::nullopt, std::nullopt, 2048, "pdf"};
    EXPECT_EQ(documentStatusText(d), QStringLiteral("준비됨 · 청크 0개"));
    EXPECT_EQ(documentDetailText(d), QStringLiteral("청크 0개 · 2.0 KB · PDF"));
    d.chunkCount = 12;
    d.pageCount = 3;
    EXPECT_EQ(documentDetailText(d), QStringLiteral("청크 12개 · 3쪽 · 2.0 KB · PDF"));

    DocumentState pending{"pending", std::nullopt, std::nullopt, 0, 100, "txt"};
    EXPECT_EQ(documentStatusText(pending), QStringLiteral("대기 중"));
    EXPECT_EQ(documentDetailText(pending), QStringLiteral("100 B · TXT"));
    pending.error = QStringLiteral("지식 엔진을 기다리는 중");
    EXPECT_EQ(documentStatusText(pending), QStringLiteral("대기 중 · 지식 엔진을 기다리는 중"));
    EXPECT_EQ(documentDetailText(pending), QStringLiteral("100 B · TXT\n지식 엔진을 기다리는 중"));

    // A failed document without an error text gets the fallback wording in both texts.
    DocumentState failed{"failed", std::nullopt, std::nullopt, std::nullopt, 100, "docx"};
    EXPECT_EQ(documentStatusText(failed), QStringLiteral("실패: 알 수 없음"));
    EXPECT_EQ(documentDetailText(failed), QStringLiteral("100 B · DOCX\n알 수 없음"));
}

TEST(KnowledgeTextTest, TypeColoursAndProgressText)
{
    EXPECT_EQ(documentTypeColor("pdf", false), QStringLiteral("#D0503F"));
    EXPECT_EQ(documentTypeColor("xlsx", true), QStringLiteral("#6FD3A0"));
    // A type without a colour of its own gives nullopt, not a default colour.
    EXPECT_EQ(documentTypeColor("md", false), std::nullopt);

    const QString layout = QStringLiteral("그래프 계산 중");
    // The number shown is the step in work, done plus one, held at the total: 2 of 5 reads 3/5 and
    // 5 of 5 stays 5/5. A total of 0 leaves the bare label.
    EXPECT_EQ(graphProgressText(layout, 0, 0), layout);
    EXPECT_EQ(graphProgressText(layout, 0, 1), layout + QStringLiteral(" 1/1"));
    EXPECT_EQ(graphProgressText(layout, 2, 5), layout + QStringLiteral(" 3/5"));
    EXPECT_EQ(graphProgressText(layout, 5, 5), layout + QStringLiteral(" 5/5"));
}

}  // namespace
