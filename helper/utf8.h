#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace skh {

// Offset of the first byte that is not part of a well-formed UTF-8 sequence
// (overlong forms, surrogates and values above U+10FFFF are ill-formed), or
// none when the whole text is valid.
std::optional<size_t> firstInvalidUtf8(std::string_view text);

// True when `pos` (0..size) does not fall inside a multi-byte character.
bool isCharBoundary(std::string_view text, size_t pos);

// Valid UTF-8 from possibly broken text: partial characters at either end are
// dropped (a cut through a character), every other ill-formed sequence
// becomes U+FFFD.
std::string repairUtf8(std::string_view text);

} // namespace skh
