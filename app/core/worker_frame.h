#pragma once

// Framing shared by ProcessWorker and the worker executable: a 32-bit
// little-endian length, then one encoded envelope map {kind, id, value | message}.
//   app -> worker: "req" (id, value), "post" (value), "stop"
//   worker -> app: "ready", "ok" (id, value), "err" (id, message), "msg" (value)

#include "app/core/message_value.h"

#include <QByteArray>
#include <cstdint>

namespace orv {

inline constexpr qsizetype kFrameHeaderSize = 4;
// Declared lengths above this are refused before anything is allocated.
inline constexpr uint32_t kMaxFrameSize = 1u << 30;

inline constexpr const char* kFrameReq = "req";
inline constexpr const char* kFramePost = "post";
inline constexpr const char* kFrameStop = "stop";
inline constexpr const char* kFrameReady = "ready";
inline constexpr const char* kFrameOk = "ok";
inline constexpr const char* kFrameErr = "err";
inline constexpr const char* kFrameMsg = "msg";

// Header and encoded envelope in one buffer; throws CodecException when the
// encoded value exceeds kMaxFrameSize.
QByteArray encodeFrame(const Value& envelope);

inline uint32_t readFrameLength(const char* header)
{
    const auto* b = reinterpret_cast<const uint8_t*>(header);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace orv
