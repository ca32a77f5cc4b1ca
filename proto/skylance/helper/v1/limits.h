#pragma once

#include <cstdint>

namespace skylance::helper::v1 {

// Protocol version both sides accept.
inline constexpr const char* kProtocolVersion = "2.1.0";

// The app sends a document's whole text in one message. Source files are
// capped at 50 MiB; their text as UTF-8 (UTF-16 input, XML-heavy office files)
// can grow past that, so both ends allow well above it.
inline constexpr int kMaxMessageBytes = 192 * 1024 * 1024;

} // namespace skylance::helper::v1
