#pragma once

#include <QString>

namespace orv {

// Above this no-speech probability a result is dropped (exactly 0.6 passes).
inline constexpr double kNoSpeechThreshold = 0.6;

// Lower-cased, with every run of characters that are neither letters nor digits removed.
QString normalizeForPhraseMatch(const QString& text);

// Whether a recognised text is an invention of the recogniser (stock phrases,
// lone punctuation, text on audio without speech) and is to be dropped.
bool isHallucination(const QString& text, double noSpeechProbability = 0);

}  // namespace orv
