#pragma once

#include "app/core/app_exception.h"
#include "app/core/message_value.h"

#include <QByteArray>

namespace orv {

ORV_DECLARE_EXCEPTION(CodecException, AppException)

// Compact binary form of a message value: one tag byte per value, little-endian
// numbers, varint lengths, typed lists as raw element arrays.
QByteArray encodeValue(const Value& value);
void encodeValueInto(const Value& value, QByteArray& out);
// Throws CodecException on truncated or malformed input, or trailing bytes.
Value decodeValue(const QByteArray& bytes);
Value decodeValue(const char* data, qsizetype size);

}  // namespace orv
