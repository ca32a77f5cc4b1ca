#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace skh {

// One chunk as a range [start, end) of the document's token stream.
struct TokenChunk {
    int start = 0;
    int end = 0;
    int page = 1; // page of the chunk's first token, counted from 1
    bool operator==(const TokenChunk&) const = default;
};

// Windows of at most maxTokens tokens; neighbours share `overlap` tokens.
// The last window ends at the last token. Requires maxTokens > 0 and
// 0 <= overlap < maxTokens.
std::vector<TokenChunk> planChunks(const std::vector<int>& tokenPages, int maxTokens, int overlap);

// Moves each window's ends to token positions where a character starts
// (`charStart[i]` for the position before token i; size n+1), so no chunk
// cuts through a character whose bytes span several tokens. Ends are widened;
// a window that would then exceed `maxTokens` has its end narrowed instead.
// Windows that become identical to their predecessor are dropped.
std::vector<TokenChunk> alignToCharacters(
    const std::vector<TokenChunk>& chunks, const std::vector<bool>& charStart, int maxTokens);

// Splits text at form feeds; page i (from 1) is the text before the i-th feed.
std::vector<std::string_view> splitPages(std::string_view text);

} // namespace skh
