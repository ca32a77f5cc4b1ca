#pragma once

#include <QString>
#include <QStringList>

namespace orv {

class AppSettings;

// The switch and hot-word list that go with one meeting's transcripts. The hot
// words are handed on to the engines; the rewrite itself does not use them.
struct TranscriptNormalizerOptions {
    QStringList hotwords;
    bool koreanPostprocess = true;

    // The given hot words and the settings' post-processing switch.
    static TranscriptNormalizerOptions fromSettings(const AppSettings& settings, QStringList hotwords);

    bool operator==(const TranscriptNormalizerOptions&) const = default;
};

// The text unchanged when post-processing is off, else normalizeKorean of it.
QString normalizeTranscript(const TranscriptNormalizerOptions& options, const QString& text);

// Rewrites recognised Korean: number echoes, spoken digit runs, mobile numbers,
// native numerals before counters, sentence-end marks, stutters and fillers.
QString normalizeKorean(const QString& text);

namespace korean {
// Digits of a spoken number ("공일공" -> "010"), or empty when it is not one.
QString spokenToDigits(const QString& text);
// Number of digit words the text splits into, or -1 when some part is not one.
int countSpokenDigits(const QString& text);
bool digitsAgree(const QString& converted, const QString& digits);
QString collapseSpaces(const QString& text);

QString dropSpokenNumberEcho(const QString& text);
QString spellSpokenAfterDigits(const QString& text);
QString convertSpokenDigitRuns(const QString& text);
QString spaceMobileNumbers(const QString& text);
QString nativeCounters(const QString& text);
QString punctuateSentenceEnds(const QString& text);
QString tidyFillers(const QString& text);
}  // namespace korean

}  // namespace orv
