#pragma once

#include "app/core/app_exception.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace orv {

// A track could not be opened, written or closed.
ORV_DECLARE_EXCEPTION(WavWriteException, AppException)
// Appending would push a track past what a WAV header can describe.
ORV_DECLARE_EXCEPTION(WavLimitException, WavWriteException)

// The canonical 44-byte header of a 16 kHz mono 16-bit track.
QByteArray wavHeader(uint32_t dataBytes);

// One track open for appending. Every append goes straight to the file (no
// buffer in the process), and the header follows the data at least once per
// second of audio, so a killed recorder leaves a readable track that loses
// only what never reached it. The header is rewritten at close.
class WavWriter {
public:
    // Largest data size whose RIFF size (data + 36) still fits 32 bits, in whole samples.
    static constexpr int64_t kMaxSamples = (int64_t(0xFFFFFFFFu) - 36) / 2;
    // Samples appended between two header rewrites while the track is open.
    static constexpr int64_t kHeaderEverySamples = 16000;

    // Reopens an existing track (> 43 bytes) at its end, cutting a half sample;
    // otherwise starts a fresh one. Throws WavWriteException.
    static std::unique_ptr<WavWriter> open(const QString& path, int64_t maxSamples = kMaxSamples);
    ~WavWriter();

    // Throws WavWriteException, WavLimitException (nothing written then).
    void appendFloat(const std::vector<float>& samples);
    void appendZeros(int64_t count);
    // Rewrites the header with the final size and closes. Throws WavWriteException.
    void close();

    int64_t samples() const { return samples_; }
    const QString& path() const { return path_; }

    static int16_t toSample(float x);
    // Samples the header on disk announces.
    int64_t headerSamples() const { return headerSamples_; }

private:
    WavWriter(QString path, int64_t maxSamples);
    void write(const QByteArray& bytes, int64_t count);
    // Writes the header for the current count and returns to the end.
    bool writeHeader();

    QString path_;
    QFile file_;
    int64_t samples_ = 0;
    int64_t headerSamples_ = 0;
    int64_t maxSamples_;
};

}  // namespace orv
