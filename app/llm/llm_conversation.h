#pragma once

#include "app/llm/reply_stream.h"

#include <cstdint>

#include <QCoro/QCoroTask>

namespace orv {

class LlmWorkerHost;

// A conversation inside the current worker; meaningless once that worker ends.
class LlmConversation {
public:
    LlmConversation() = default;
    LlmConversation(LlmWorkerHost* host, int64_t id) : host_(host), id_(id) {}

    int64_t id() const { return id_; }
    LlmWorkerHost* host() const { return host_; }

    // Pieces of one turn; ends when the turn ends or is cancelled.
    ReplyStreamPtr send(const QString& text) const;
    QCoro::Task<int64_t> tokenCount() const;
    // Asks the worker to stop this conversation's running turn; no answer.
    void cancel() const;
    // Completes once the worker has deleted it (after its running turn).
    QCoro::Task<void> dispose() const;

    bool operator==(const LlmConversation& o) const { return host_ == o.host_ && id_ == o.id_; }

private:
    LlmWorkerHost* host_ = nullptr;  // owned by the service; outlives its conversations
    int64_t id_ = 0;
};

}  // namespace orv
