#pragma once

#include "app/llm/reply_stream.h"

#include <cstdint>

#include <QCoro/QCoroTask>

namespace orv {

class LlmWorkerHost;

// A conversation inside the worker that opened it; once that worker ends the
// host refuses it, since a later worker gives out the same ids again.
class LlmConversation {
public:
    LlmConversation() = default;
    LlmConversation(LlmWorkerHost* host, int64_t id, uint64_t worker = 0) : host_(host), id_(id), worker_(worker) {}

    int64_t id() const { return id_; }
    LlmWorkerHost* host() const { return host_; }
    // The worker it was opened in, as the host counts its workers.
    uint64_t worker() const { return worker_; }
    // Still inside the host's running worker (always true without a host).
    bool isLive() const;

    // Pieces of one turn; ends when the turn ends or is cancelled.
    ReplyStreamPtr send(const QString& text) const;
    QCoro::Task<int64_t> tokenCount() const;
    // Asks the worker to stop this conversation's running turn; no answer.
    void cancel() const;
    // Completes once the worker has deleted it (after its running turn).
    QCoro::Task<void> dispose() const;

    bool operator==(const LlmConversation& o) const
    {
        return host_ == o.host_ && id_ == o.id_ && worker_ == o.worker_;
    }

private:
    LlmWorkerHost* host_ = nullptr;  // owned by the service; outlives its conversations
    int64_t id_ = 0;
    uint64_t worker_ = 0;
};

}  // namespace orv
