/*
 * Forwards each call to the host together with the handle itself, so the host can check which
 * worker it belongs to. Without a host, cancel does nothing and the other requests fail.
 */
#include "app/llm/llm_conversation.h"

#include "app/llm/llm_exception.h"
#include "app/llm/llm_worker_host.h"

namespace orv {

ReplyStreamPtr LlmConversation::send(const QString& text) const {
    // The failure travels in the stream, so callers handle it where they read the pieces.
    if (!host_) {
        auto s = ReplyStream::create();
        s->fail(std::make_exception_ptr(LlmException("backend not loaded")));
        return s;
    }
    return host_->sendMessage(*this, text);
}

QCoro::Task<int64_t> LlmConversation::tokenCount() const {
    if (!host_)
        throw LlmException("backend not loaded");
    co_return co_await host_->tokenCount(*this);
}

bool LlmConversation::isLive() const { return !host_ || host_->owns(*this); }

void LlmConversation::cancel() const {
    if (host_)
        host_->cancel(*this);
}

QCoro::Task<void> LlmConversation::dispose() const {
    if (!host_)
        throw LlmException("backend not loaded");
    co_await host_->disposeConversation(*this);
}

}  // namespace orv
