#pragma once

// Token table, token choice and the greedy transducer search shared by the
// offline and the streaming recogniser.

#include "app/core/app_exception.h"
#include "app/speech/engine/engine_pack.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace orv {

// Argument and state errors of the recognisers; text forms as in the workers' replies.
ORV_DECLARE_EXCEPTION(ArgumentError, AppException)
ORV_DECLARE_EXCEPTION(StateError, AppException)
ORV_DECLARE_EXCEPTION(RangeError, AppException)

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

class VqTokenTable {
public:
    static VqTokenTable load(const EnginePath& path);
    static VqTokenTable fromPieces(QStringList pieces);
    int size() const { return int(pieces_.size()); }
    int blankId() const { return size() - 1; }
    const QString& piece(int id) const;
    QString decode(const std::vector<int>& ids) const;
    std::vector<TimedWord> timedWords(const std::vector<int>& ids, const std::vector<int>& frames, double secondsPerFrame) const;

private:
    QStringList pieces_;
};

// Index of the best score, lowest index on ties; with a bias vector a
// non-blank choice is re-made among [0, blank) with the bias added. A bias
// shorter than the blank id raises RangeError rather than reading past it.
int pickToken(const float* scores, int count, int blank, const std::vector<float>* bias);

struct GreedySearch {
    int frames = 0;                  // F
    const float* encoder = nullptr;  // channel-major [C, stride]
    int channels = 0;                // C
    int stride = 0;                  // T (frames held in the buffer)
    int blank = 0;
    // Runs the joiner on [1, C, m] frames and the current decoder output; m rows of scores.
    std::function<std::vector<float>(std::vector<float> frames, int m)> joiner;
    std::function<int(const float* row, int width)> choose;
    std::function<void(int token, int frame)> emit;
};
void transducerGreedySearch(const GreedySearch& search);

}  // namespace orv
