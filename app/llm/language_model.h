#pragma once

#include "app/llm/chat_turn.h"
#include "app/llm/generation_stats.h"
#include "app/llm/llm_conversation.h"
#include "app/llm/llm_priority.h"
#include "app/llm/reply_stream.h"
#include "app/llm/sampling_params.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// What chat and notes need of the on-device language model: conversations,
// streamed replies and token counts. LlmService is the app's; tests hand
// their consumers a fake. Failures are LlmExceptions.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    virtual QCoro::Task<LlmConversation> openConversation(SamplingParams sampling, std::optional<QString> systemPrompt,
                                                          QList<ChatTurn> history = {}) = 0;
    // Completes once the conversation is gone (after its running turn).
    virtual QCoro::Task<void> disposeConversation(LlmConversation conversation) = 0;
    // The reply's pieces, run as a job at the priority; cancelling the stream
    // stops the turn. onStats is called when the reply has ended normally.
    virtual ReplyStreamPtr streamReply(LlmConversation conversation, QString text,
                                       std::function<void(GenerationStats)> onStats = {},
                                       LlmPriority priority = LlmPriority::normal) = 0;
    // Decodes the prompt that a fresh conversation with this system prompt
    // would make of `text` into the model's cache, generating nothing, so that
    // a later request whose prompt starts the same way pays only for the
    // rest. Run as a job at the priority; cancelling the stream stops it (what
    // was decoded stays cached). onStats gets the token figures when it ends.
    // A model without such a cache has nothing to do: the stream just ends.
    virtual ReplyStreamPtr streamPrefill(SamplingParams /*sampling*/, std::optional<QString> /*systemPrompt*/,
                                         QString /*text*/, std::function<void(GenerationStats)> /*onStats*/,
                                         LlmPriority /*priority*/)
    {
        auto stream = ReplyStream::create();
        stream->finish();
        return stream;
    }
    // streamPrefill, awaited to its end; failures are LlmExceptions.
    virtual QCoro::Task<void> prefill(SamplingParams sampling, std::optional<QString> systemPrompt, QString text,
                                      LlmPriority priority)
    {
        auto stream = streamPrefill(sampling, std::move(systemPrompt), std::move(text), {}, priority);
        co_await stream->readAll();
    }
    // Tokens of a text by the model's tokenizer, run as a job at the priority.
    virtual QCoro::Task<int64_t> countTokens(QString text, LlmPriority priority = LlmPriority::normal) = 0;
    // Tokens the conversation holds so far.
    virtual QCoro::Task<int64_t> conversationTokenCount(LlmConversation conversation) = 0;
};

}  // namespace orv
