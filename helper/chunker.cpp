/*
 * Cuts a token stream into overlapping windows and moves their ends out of the middle of
 * characters. alignToCharacters takes windows such as planChunks returns and keeps each one's
 * page, even where its start moves back. splitPages works on plain text, apart from both.
 */
#include "helper/chunker.h"

#include <algorithm>

namespace skh {

std::vector<TokenChunk> planChunks(const std::vector<int>& tokenPages, int maxTokens, int overlap)
{
    std::vector<TokenChunk> out;
    const int n = static_cast<int>(tokenPages.size());
    if (n == 0 || maxTokens <= 0 || overlap < 0 || overlap >= maxTokens)
        return out;
    const int step = maxTokens - overlap;
    // With 10 tokens, maxTokens 4 and overlap 1 the windows are [0, 4), [3, 7) and [6, 10).
    // Stopping once end reaches n avoids a last window that only repeats the overlap.
    for (int start = 0;; start += step) {
        const int end = std::min(n, start + maxTokens);
        out.push_back({ start, end, tokenPages[start] });
        if (end == n)
            break;
    }
    return out;
}

std::vector<TokenChunk> alignToCharacters(
    const std::vector<TokenChunk>& chunks, const std::vector<bool>& charStart, int maxTokens)
{
    const int n = static_cast<int>(charStart.size()) - 1;
    // Both ends of the stream count as character starts whatever the flags say, which also stops
    // the loops below.
    const auto ok = [&](int i) { return i <= 0 || i >= n || charStart[size_t(i)]; };
    std::vector<TokenChunk> out;
    out.reserve(chunks.size());
    for (TokenChunk c : chunks) {
        int start = std::clamp(c.start, 0, std::max(n, 0));
        while (!ok(start))
            --start;
        int end = std::clamp(c.end, start, std::max(n, 0));
        while (!ok(end))
            ++end;
        // With characters starting at 0, 3 and 6 and maxTokens 4, [0, 4) widens to [0, 6), six
        // tokens, so its end goes back to 3.
        if (end - start > maxTokens) {
            int narrowed = std::min(c.end, n);
            while (narrowed > start + 1 && !ok(narrowed))
                --narrowed;
            if (ok(narrowed) && narrowed > start)
                end = narrowed;
        }
        if (end <= start)
            continue;
        const TokenChunk aligned { start, end, c.page };
        if (!out.empty() && out.back().start == aligned.start && out.back().end == aligned.end)
            continue;
        out.push_back(aligned);
    }
    return out;
}

// The views point into text, so its buffer must outlive them. Text ending in a feed yields an
// empty last page.
std::vector<std::string_view> splitPages(std::string_view text)
{
    std::vector<std::string_view> pages;
    size_t from = 0;
    while (true) {
        const size_t ff = text.find('\f', from);
        if (ff == std::string_view::npos) {
            pages.push_back(text.substr(from));
            break;
        }
        pages.push_back(text.substr(from, ff - from));
        from = ff + 1;
    }
    return pages;
}

} // namespace skh
