/*
 * Checks and repairs UTF-8 held as plain bytes. One helper measures the well-formed sequence at a
 * position; the validity check and the repair both walk the text with it and differ in what they
 * do when it returns 0. The functions share no state.
 */
#include "helper/utf8.h"

#include <algorithm>

namespace skh {
namespace {

// Length of the well-formed sequence starting at `i`, or 0.
size_t sequenceAt(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80)
        return 1;
    size_t len = 0;
    // Bounds for the second byte, narrowed below for four lead bytes: after E0 a byte under A0
    // would make an overlong form, after F4 one above 8F would pass U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < len; ++k)
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
    return len;
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

std::optional<size_t> firstInvalidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequenceAt(text, i);
        if (n == 0)
            return i;
        i += n;
    }
    return std::nullopt;
}

bool isCharBoundary(std::string_view text, size_t pos)
{
    return pos == 0 || pos >= text.size() || !isContinuation(static_cast<unsigned char>(text[pos]));
}

std::string repairUtf8(std::string_view text)
{
    // One cut character leaves at most three continuation bytes at the front; a fourth is an error
    // of its own and becomes U+FFFD.
    size_t from = 0;
    while (from < text.size() && from < 3 && isContinuation(static_cast<unsigned char>(text[from])))
        ++from;
    std::string out;
    out.reserve(text.size() - from);
    for (size_t i = from; i < text.size();) {
        const size_t n = sequenceAt(text, i);
        if (n > 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        // A lead byte whose character the end cut off: drop it and its tail.
        size_t tail = i + 1;
        while (tail < text.size() && isContinuation(static_cast<unsigned char>(text[tail])))
            ++tail;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (tail == text.size() && c >= 0xC2 && c <= 0xF4 && tail - i < 4)
            break;
        out += "\xEF\xBF\xBD";
        // A lead byte takes its continuation bytes with it, so ED A0 80 before a letter gives one
        // U+FFFD, while a stray byte counts alone. At least one byte is consumed, so the loop
        // ends.
        i = std::max(i + 1, c >= 0xC2 ? tail : i + 1);
    }
    return out;
}

} // namespace skh
