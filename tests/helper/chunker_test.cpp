/*
 * Checks how a token sequence is cut into overlapping windows, how window edges move to character
 * starts, and how text is split into pages and repaired as UTF-8. planChunks takes one page number
 * per token and returns half-open ranges, each with a page. alignToCharacters takes such ranges
 * along with the positions where characters start. Most tests run a table of cases and name the
 * failing one in the message.
 */
#include "helper/chunker.h"
#include "helper/utf8.h"

#include <gtest/gtest.h>

using skh::planChunks;
using skh::TokenChunk;

namespace {

std::vector<int> onePage(int n)
{
    return std::vector<int>(size_t(n), 1);
}

} // namespace

TEST(Chunker, WindowCountsFollowSizeAndOverlap)
{
    struct Case {
        int tokens;
        int max;
        int overlap;
        size_t chunks;
    };
    // Each window starts max minus overlap after the last, here 350. With 750 tokens the second
    // window, 350 to 750, reaches the end; token 751 needs a third from 700. With 4 and 3 the step
    // is 1, so ten tokens give starts 0 to 6.
    const Case cases[] = {
        { 0, 400, 50, 0 },
        { 1, 400, 50, 1 },
        { 400, 400, 50, 1 },
        { 401, 400, 50, 2 },
        { 750, 400, 50, 2 },
        { 751, 400, 50, 3 },
        { 1100, 400, 50, 3 },
        { 1101, 400, 50, 4 },
        { 10, 4, 0, 3 },
        { 10, 4, 3, 7 },
    };
    for (const auto& c : cases) {
        const auto plan = planChunks(onePage(c.tokens), c.max, c.overlap);
        EXPECT_EQ(plan.size(), c.chunks) << c.tokens << " tokens, " << c.max << "/" << c.overlap;
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_LE(plan[i].end - plan[i].start, c.max);
            if (i > 0) { // neighbours share exactly the overlap
                EXPECT_EQ(plan[i - 1].end - plan[i].start, c.overlap);
            }
        }
        // Together with the shared overlap, this shows that no token is left out.
        if (!plan.empty()) {
            EXPECT_EQ(plan.front().start, 0);
            EXPECT_EQ(plan.back().end, c.tokens);
        }
    }
}

TEST(Chunker, InvalidSettingsGiveNoChunks)
{
    EXPECT_TRUE(planChunks(onePage(10), 0, 0).empty());
    // An overlap as large as the window would give a step of 0 and never advance.
    EXPECT_TRUE(planChunks(onePage(10), 4, 4).empty());
    EXPECT_TRUE(planChunks(onePage(10), 4, -1).empty());
}

TEST(Chunker, PageOfAChunkIsThePageOfItsFirstToken)
{
    // Five tokens per page: positions 0 to 4, 5 to 9 and 10 to 14. Window 3 to 7 crosses into page
    // 2 but keeps page 1.
    std::vector<int> pages;
    for (int p = 1; p <= 3; ++p)
        pages.insert(pages.end(), 5, p);
    const auto plan = planChunks(pages, 4, 1);
    ASSERT_EQ(plan.size(), 5u);
    EXPECT_EQ(plan[0], (TokenChunk { 0, 4, 1 }));
    EXPECT_EQ(plan[1], (TokenChunk { 3, 7, 1 }));
    EXPECT_EQ(plan[2], (TokenChunk { 6, 10, 2 }));
    EXPECT_EQ(plan[3], (TokenChunk { 9, 13, 2 }));
    EXPECT_EQ(plan[4], (TokenChunk { 12, 15, 3 }));
}

TEST(Chunker, FormFeedsSeparatePages)
{
    // Two form feeds in a row leave an empty page, so later pages keep their numbers.
    const auto pages = skh::splitPages("one\ftwo\f\ffour");
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0], "one");
    EXPECT_EQ(pages[1], "two");
    EXPECT_EQ(pages[2], "");
    EXPECT_EQ(pages[3], "four");
    EXPECT_EQ(skh::splitPages("").size(), 1u);
}

TEST(Chunker, WindowsMoveToCharacterStarts)
{
    using skh::alignToCharacters;
    // Positions 0..10; a character starts at 0, 3, 6 and 10 only.
    std::vector<bool> starts(11, false);
    // Position 10 is the end of the tokens and is marked too, so a window may end there.
    for (int i : { 0, 3, 6, 10 })
        starts[size_t(i)] = true;
    struct Case {
        const char* name;
        std::vector<TokenChunk> in;
        int max;
        std::vector<TokenChunk> out;
    };
    // Starts move back and ends move forward while the result fits max. For 3 to 7 with max 4,
    // widening to 10 would make 7 tokens, so the end goes back to 6.
    const Case cases[] = {
        { "already aligned", { { 0, 3, 1 }, { 3, 6, 1 } }, 4, { { 0, 3, 1 }, { 3, 6, 1 } } },
        { "both ends widened", { { 1, 5, 1 } }, 8, { { 0, 6, 1 } } },
        { "end narrowed when widening overflows", { { 3, 7, 1 } }, 4, { { 3, 6, 1 } } },
        { "last window reaches the end", { { 4, 10, 1 } }, 8, { { 3, 10, 1 } } },
        { "a window that becomes its neighbour is dropped", { { 0, 3, 1 }, { 1, 2, 1 } }, 4, { { 0, 3, 1 } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(alignToCharacters(c.in, starts, c.max), c.out) << c.name;
}

TEST(Utf8, ValidityBoundariesAndRepair)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<size_t> firstBad;
        std::string repaired;
    };
    // Pieces of a character cut off at either end are dropped, while bad bytes inside the text
    // become U+FFFD.
    const Case cases[] = {
        { "ascii", "abc", std::nullopt, "abc" },
        { "hangul", "\xED\x95\x9C\xEA\xB8\x80", std::nullopt, "\xED\x95\x9C\xEA\xB8\x80" },
        { "cut at the start", "\x95\x9C\xEA\xB8\x80", 0, "\xEA\xB8\x80" },
        { "cut at the end", "\xED\x95\x9C\xEA\xB8", 3, "\xED\x95\x9C" },
        { "lone surrogate", "a\xED\xA0\x80z", 1, "a\xEF\xBF\xBDz" },
        { "overlong slash", "\xC0\xAF!", 0, "\xEF\xBF\xBD\xEF\xBF\xBD!" },
        { "stray byte inside", "a\xFFz", 1, "a\xEF\xBF\xBDz" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", 0, "\xEF\xBF\xBD" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skh::firstInvalidUtf8(c.text), c.firstBad) << c.name;
        EXPECT_EQ(skh::repairUtf8(c.text), c.repaired) << c.name;
        EXPECT_FALSE(skh::firstInvalidUtf8(skh::repairUtf8(c.text))) << c.name;
    }
    // The three-byte character fills bytes 1 to 3, and the end of the string counts as a boundary.
    const std::string s = "a\xED\x95\x9C";
    EXPECT_TRUE(skh::isCharBoundary(s, 1));
    EXPECT_FALSE(skh::isCharBoundary(s, 2));
    EXPECT_TRUE(skh::isCharBoundary(s, 4));
}
