/*
 * Walks the chunks of a WAV file to the first "data" chunk and scales its samples to floats from
 * -1 up to just below 1. The format chunk is skipped unread.
 */
#pragma once

// Reads a 16 kHz mono 16-bit WAV of the shared test data into floats.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace orv::test {

// An unreadable file or one without a data chunk gives an empty vector.
inline std::vector<float> readPcm16Wav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    // Skips "RIFF", the size and "WAVE".
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[pos + 4], 4);
        if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            // A declared size beyond the file's end is cut to the bytes present.
            const size_t n = std::min<size_t>(size, bytes.size() - pos - 8) / 2;
            out.resize(n);
            for (size_t i = 0; i < n; ++i) {
                int16_t s;
                std::memcpy(&s, &bytes[pos + 8 + 2 * i], 2);
                out[i] = float(s) / 32768.0f;
            }
            break;
        }
        // Chunks are padded to even length.
        pos += 8 + size + (size & 1);
    }
    return out;
}

}  // namespace orv::test
