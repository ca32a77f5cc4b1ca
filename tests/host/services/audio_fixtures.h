#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace orv::test {

// A 16-bit PCM WAV of a sine tone.
void writeToneWav(const QString& path, int sampleRate, int channels, int64_t frames, double hz = 440.0);
// An MP3 of a sine tone, encoded with LAME through the FFmpeg libraries.
void writeToneMp3(const QString& path, int sampleRate, int channels, double seconds, double hz = 440.0);
// Duration in ms and stream facts of a media file, read with the FFmpeg libraries.
struct MediaInfo {
    int64_t durationMs = -1;
    int sampleRate = 0;
    int channels = 0;
    QString codec;
};
MediaInfo probeMedia(const QString& path);

}  // namespace orv::test
