#pragma once

// What the second speech engine answers for one utterance or stream.

#include <QString>
#include <cstdint>
#include <vector>

namespace orv {

struct TimedWord {
    QString word;
    double start = 0;
    double end = 0;
    bool operator==(const TimedWord&) const = default;
    // "word[0.24-0.32]"
    QString toString() const
    {
        return word + QLatin1Char('[') + QString::number(start, 'f', 2) + QLatin1Char('-') + QString::number(end, 'f', 2)
               + QLatin1Char(']');
    }
};

struct EngineTranscript {
    QString text;
    std::vector<TimedWord> words;
    int64_t elapsedMs = 0;
    bool operator==(const EngineTranscript&) const = default;
};

}  // namespace orv
