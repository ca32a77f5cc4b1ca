/*
 * Stands in for a language model with no worker or engine behind it. A test fills the public
 * fields as the script, drives the consumer, then reads the recorded calls back. Streams are
 * filled and ended before they are returned, so a consumer's first read already finds the outcome.
 * Conversations are plain ids: opening one adds its id to a set, disposing removes it, and replies
 * and conversation token counts are refused for an id outside that set.
 */
#pragma once

// A scripted LanguageModel for tests of its consumers: each reply streams the
// next scripted pieces (or fails), and every call is recorded.

#include "app/llm/language_model.h"
#include "app/llm/llm_exception.h"

#include <QStringList>
#include <deque>
#include <set>
#include <vector>

namespace orv::test {

class FakeLanguageModel : public LanguageModel {
public:
    struct Reply {
        QStringList pieces;
        std::optional<QString> failure;  // after the pieces, as an LlmException
    };
    struct Opened {
        SamplingParams sampling;
        std::optional<QString> systemPrompt;
        QList<ChatTurn> history;
    };
    struct Sent {
        int64_t conversation;
        QString text;
        LlmPriority priority;
    };

    // Replies in the order they will be given; none left: an empty reply.
    std::deque<Reply> replies;
    // Token count of a text: its words unless set.
    std::function<int64_t(const QString&)> tokensOf = [](const QString& text) {
        // Only the space character splits, and runs of it count once: "a  b" gives 2, an empty
        // text 0, and two words joined by a newline 1.
        return int64_t(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
    };
    // What conversationTokenCount answers for an open conversation.
    int64_t conversationTokens = 0;

    std::vector<Opened> opened;
    std::vector<Sent> sent;
    // Records every call, even for an id already disposed, so a double dispose shows up as two
    // entries.
    std::vector<int64_t> disposed;
    int cancelled = 0;

    QCoro::Task<LlmConversation> openConversation(SamplingParams sampling, std::optional<QString> systemPrompt,
                                                  QList<ChatTurn> history = {}) override
    {
        opened.push_back({sampling, systemPrompt, history});
        // The id is the number of conversations opened so far: the first gets 1, and a disposed id
        // is not given out again. Clearing the opened list in mid-test would make ids repeat.
        const int64_t id = int64_t(opened.size());
        open_.insert(id);
        co_return LlmConversation(nullptr, id);
    }

    QCoro::Task<void> disposeConversation(LlmConversation conversation) override
    {
        disposed.push_back(conversation.id());
        open_.erase(conversation.id());
        co_return;
    }

    ReplyStreamPtr streamReply(LlmConversation conversation, QString text,
                               std::function<void(GenerationStats)> onStats = {},
                               LlmPriority priority = LlmPriority::normal) override
    {
        // Recorded before the id is checked, so a refused message appears in the list too. It also
        // uses up a scripted reply.
        sent.push_back({conversation.id(), text, priority});
        Reply reply = replies.empty() ? Reply{} : replies.front();
        if (!replies.empty())
            replies.pop_front();
        auto stream = ReplyStream::create();
        // The hook captures this model, so the model must outlive any stream that may still be
        // cancelled.
        stream->setCancelHook([this] { ++cancelled; });
        if (!open_.count(conversation.id())) {
            stream->fail(std::make_exception_ptr(LlmException("unknown conversation " + QString::number(conversation.id()))));
            return stream;
        }
        for (const QString& piece : reply.pieces)
            stream->push(piece);
        if (reply.failure) {
            stream->fail(std::make_exception_ptr(LlmException(*reply.failure)));
            return stream;
        }
        // Statistics are given only on success and before the stream is finished, so a reader that
        // has seen the end already has them. Three pieces give a count of 3.
        if (onStats)
            onStats(GenerationStats{0, int64_t(reply.pieces.size())});
        stream->finish();
        return stream;
    }

    // Prefills asked (system prompt, text); a failure set fails each one.
    std::vector<std::pair<std::optional<QString>, QString>> prefilled;
    std::optional<QString> prefillFailure;
    ReplyStreamPtr streamPrefill(SamplingParams, std::optional<QString> systemPrompt, QString text,
                                 std::function<void(GenerationStats)> onStats, LlmPriority) override
    {
        prefilled.emplace_back(systemPrompt, text);
        auto stream = ReplyStream::create();
        if (prefillFailure) {
            stream->fail(std::make_exception_ptr(LlmException(*prefillFailure)));
            return stream;
        }
        // Only the text is counted here; the system prompt adds nothing to the number.
        if (onStats)
            onStats(GenerationStats{0, 0, tokensOf(text), 0, 0});
        stream->finish();
        return stream;
    }

    QCoro::Task<int64_t> countTokens(QString text, LlmPriority = LlmPriority::normal) override
    {
        co_return tokensOf(text);
    }

    QCoro::Task<int64_t> conversationTokenCount(LlmConversation conversation) override
    {
        if (!open_.count(conversation.id()))
            throw LlmException("unknown conversation " + QString::number(conversation.id()));
        co_return conversationTokens;
    }

private:
    std::set<int64_t> open_;  // conversation ids not yet disposed
};

}  // namespace orv::test
