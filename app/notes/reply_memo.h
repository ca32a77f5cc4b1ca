#pragma once

#include "app/llm/chat_turn.h"
#include "app/llm/sampling_params.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace orv {

// Replies of background model calls, each kept under a checksum of its whole
// request (system prompt, the conversation's earlier turns, prompt with its
// transcript lines, sampling, cap).
// Work done while a meeting runs lands here and the wrap-up takes it back
// only for a request that is byte for byte the same: an edited or
// re-recognised line changes the request, so that call is made again.
// Held in memory with its meeting: lost work is only made again.
class ReplyMemo {
public:
    static QByteArray keyOf(const QString& systemPrompt, const QString& prompt, const SamplingParams& sampling,
                            int maxChars, const QList<ChatTurn>& history = {});

    std::optional<QString> find(const QByteArray& key);
    void store(const QByteArray& key, const QString& reply);
    bool contains(const QByteArray& key) const { return replies_.contains(key); }

    qsizetype size() const { return replies_.size(); }
    // Requests answered from here, and replies kept.
    int hits() const { return hits_; }
    int stored() const { return stored_; }

private:
    QHash<QByteArray, QString> replies_;
    int hits_ = 0;
    int stored_ = 0;
};

}  // namespace orv
