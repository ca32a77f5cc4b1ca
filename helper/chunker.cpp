#include "helper/chunker.h"

namespace skh {

std::vector<TokenChunk> planChunks(const std::vector<int>& tokenPages, int maxTokens, int overlap)
{
    std::vector<TokenChunk> out;
    const int n = static_cast<int>(tokenPages.size());
    if (n == 0 || maxTokens <= 0 || overlap < 0 || overlap >= maxTokens)
        return out;
    const int step = maxTokens - overlap;
    for (int start = 0;; start += step) {
        const int end = std::min(n, start + maxTokens);
        out.push_back({ start, end, tokenPages[start] });
        if (end == n)
            break;
    }
    return out;
}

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
