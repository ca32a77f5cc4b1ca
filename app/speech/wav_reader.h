#pragma once

#include "app/core/app_exception.h"

#include <QFile>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <memory>
#include <vector>

namespace orv {

// A file that is not a 16 kHz mono 16-bit PCM WAV.
ORV_DECLARE_EXCEPTION(WavFormatException, AppException)

// Random-access reader of the recorded tracks (16 kHz mono 16-bit PCM WAV).
// File system failures raise FileSystemException; a format chunk cut short by
// the end of the file raises std::out_of_range.
class WavReader {
public:
    static WavReader open(const QString& path);
    static std::vector<float> readAll(const QString& path);

    WavReader(WavReader&&) noexcept = default;
    WavReader& operator=(WavReader&&) noexcept = default;
    ~WavReader();

    // Samples [from, to) after clamping, as s / 32768.
    std::vector<float> readRange(int64_t from, int64_t to);
    void close();

    int64_t dataOffset() const { return dataOffset_; }
    int64_t sampleCount() const { return sampleCount_; }

private:
    WavReader(std::unique_ptr<QFile> file, int64_t dataOffset, int64_t sampleCount);

    std::unique_ptr<QFile> file_;
    int64_t dataOffset_ = 0;
    int64_t sampleCount_ = 0;
};

// Waveform overview: args = [path, bucket count]; one peak |s / 32768| per bucket,
// the samples taken to start right after a 44-byte header.
std::vector<float> computeWaveformPeaks(const QVariantList& args);

}  // namespace orv
