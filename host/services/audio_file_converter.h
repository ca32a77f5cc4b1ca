#pragma once

#include "host/services/audio_conversion_failure.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace orv::host {

// Converts media files to the recording format (16 kHz mono 16-bit WAV).
// Streams the source, so any length converts in constant memory. Output goes
// to a temporary file beside the destination that replaces it only on
// success: a failed run leaves no file behind. Only regular files are read;
// rates outside 8–384 kHz and 1–8 channels are refused before decoding, and
// the output never outgrows the decoded input, 32-bit sizes or free space.
class AudioFileConverter {
public:
    // Returns the duration of the written audio in whole milliseconds.
    static int64_t convert(const QString& source, const QString& destination);
    // The 44-byte header of a 16 kHz mono 16-bit PCM WAV file.
    static QByteArray header(uint32_t dataBytes);

    static constexpr int sampleRate = 16000;
};

}  // namespace orv::host
