#pragma once

// Token table, token choice and the greedy transducer search shared by the
// offline and the streaming recogniser.

#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/vq_protocol.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace orv {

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
