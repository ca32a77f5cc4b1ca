#pragma once

// Hot-word biasing: hot words cut into vocabulary pieces and compiled into an
// Aho-Corasick automaton over token ids whose per-state bias is added to the
// joiner's scores once the model has decided to emit a token.

#include "app/speech/engine/engine_pack.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orv {

class Value;

struct VqHotwordVocabulary {
    QHash<QString, int> pieces;
    std::vector<double> scores;
    int size() const { return int(scores.size()); }
    static VqHotwordVocabulary load(const EnginePath& path);
};

class HotwordGraph {
public:
    static constexpr double kScale = 1.5;
    static constexpr size_t kCacheLimit = 4096;

    static HotwordGraph build(const std::vector<std::vector<int>>& idLists, int hotwordCount, int vocabSize);

    int vocabSize() const { return vocabSize_; }
    int hotwordCount() const { return hotwordCount_; }
    int nodeCount() const { return int(transitions_.size()); }
    int advance(int state, int token) const;
    const std::vector<float>& bias(int state) const;
    size_t cachedVectors() const { return biasCache_.size(); }
    // Node of a path of tokens from the root; -1 when absent (tests).
    int nodeOf(const std::vector<int>& path) const;
    int failOf(int node) const { return fail_[size_t(node)]; }
    double failScoreOf(int node) const { return failScore_[size_t(node)]; }

private:
    int vocabSize_ = 0;
    int hotwordCount_ = 0;
    std::vector<std::map<int, std::pair<int, double>>> transitions_;
    std::vector<int32_t> fail_;
    std::vector<double> failScore_;
    mutable std::unordered_map<int, std::vector<float>> biasCache_;
};

QString normalizeHotword(const QString& text);
std::vector<int> tokenizeHotword(const QString& text, const VqHotwordVocabulary& vocabulary);

// Per worker: the vocabulary path and the vocabulary once read.
struct VqHotwordSlot {
    EnginePath vocabularyPath;  // file empty: none
    std::optional<VqHotwordVocabulary> vocabulary;
};

struct HotwordContext {
    std::shared_ptr<const HotwordGraph> graph;  // null: biasing off
    int count = 0;
};
// The "hotwords" method of both recogniser workers; the argument must be a list of texts.
HotwordContext buildHotwordContext(const Value& argument, VqHotwordSlot& slot);

}  // namespace orv
