#pragma once

#include "app/core/message_value.h"

#include <QString>

namespace orv {

// What the whisper worker loads. An empty whisper model path means voice
// activity only (no recognition context).
struct WhisperConfig {
    QString whisperModelPath;
    QString vadModelPath;
    QString language = QStringLiteral("ko");
    bool useGpu = true;
    bool flashAttention = true;
    int threads = 4;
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
        return c;
    }
};

}  // namespace orv
