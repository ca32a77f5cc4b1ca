#pragma once

#include <QString>

namespace orv {

// One recognised utterance.
struct AsrResult {
    QString text;
    int elapsedMs = 0;                 // the engine's computing time
    double noSpeechProbability = 0;    // 0 for engines that give none
    bool operator==(const AsrResult&) const = default;
};

}  // namespace orv
