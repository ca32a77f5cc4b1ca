#pragma once

#include "app/core/message_value.h"

#include <QString>

#include <algorithm>
#include <cstddef>

namespace orv {

// Whisper's encoder works on positions of 20 ms and pads every call to its
// full 30 s window (1500 positions), so a short utterance costs as much as a
// long one. Fitted, the context covers the utterance plus one second of the
// padding the model was trained to see after speech, rounded up to 64
// positions; 30 s and longer keep the full window.
inline constexpr int kWhisperFullContext = 1500;
inline constexpr int whisperAudioContext(size_t samples)
{
    constexpr size_t kSamplesPerPosition = 320;  // 16 kHz, 10 ms mel hop, stride 2
    constexpr size_t kMargin = 50;               // one second
    constexpr size_t kStep = 64;
    const size_t positions = (samples + kSamplesPerPosition - 1) / kSamplesPerPosition + kMargin;
    const size_t rounded = (positions + kStep - 1) / kStep * kStep;
    return int(std::min(rounded, size_t(kWhisperFullContext)));
}

// What the whisper worker loads. An empty whisper model path means voice
// activity only (no recognition context).
struct WhisperConfig {
    QString whisperModelPath;
    QString vadModelPath;
    QString language = QStringLiteral("ko");
    bool useGpu = true;
    bool flashAttention = true;
    int threads = 4;
    // Encoder context fitted to each utterance (whisperAudioContext); off, every call pays for 30 s.
    bool fitAudioContext = true;
    bool operator==(const WhisperConfig&) const = default;

    Value toValue() const
    {
        return Value(ValueMap{
            {QStringLiteral("whisperModelPath"), Value(whisperModelPath)},
            {QStringLiteral("vadModelPath"), Value(vadModelPath)},
            {QStringLiteral("language"), Value(language)},
            {QStringLiteral("useGpu"), Value(useGpu)},
            {QStringLiteral("flashAttention"), Value(flashAttention)},
            {QStringLiteral("threads"), Value(int64_t(threads))},
            {QStringLiteral("fitAudioContext"), Value(fitAudioContext)},
        });
    }

    static WhisperConfig fromValue(const Value& v)
    {
        WhisperConfig c;
        c.whisperModelPath = v["whisperModelPath"].toString();
        c.vadModelPath = v["vadModelPath"].toString();
        c.language = v["language"].toString();
        c.useGpu = v["useGpu"].toBool();
        c.flashAttention = v["flashAttention"].toBool();
        c.threads = int(v["threads"].toInt());
        c.fitAudioContext = v["fitAudioContext"].toBool();
        return c;
    }
};

}  // namespace orv
