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

// Splits text at form feeds; page i (from 1) is the text before the i-th feed.
std::vector<std::string_view> splitPages(std::string_view text);

} // namespace skh
