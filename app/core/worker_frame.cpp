/*
 * Packs one message into a single buffer, the payload length first and the encoded value after it.
 */
#include "app/core/worker_frame.h"

#include "app/core/message_codec.h"

namespace orv {

QByteArray encodeFrame(const Value& envelope)
{
    // The header space is reserved up front and filled in last, because the length is known only
    // after encoding.
    QByteArray frame(kFrameHeaderSize, '\0');
    encodeValueInto(envelope, frame);
    const qsizetype length = frame.size() - kFrameHeaderSize;
    if (length > qsizetype(kMaxFrameSize))
        throw CodecException(QStringLiteral("message of %1 bytes is too large").arg(length));
    auto* b = reinterpret_cast<uint8_t*>(frame.data());
    // Lowest byte first, on any machine, with the header not counted: 300 is written as 44, 1, 0,
    // 0.
    b[0] = uint8_t(length);
    b[1] = uint8_t(length >> 8);
    b[2] = uint8_t(length >> 16);
    b[3] = uint8_t(length >> 24);
    return frame;
}

}  // namespace orv
