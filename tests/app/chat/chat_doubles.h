/*
 * Answers the chat's model and knowledge calls from fields a test fills in beforehand, and records
 * what was asked so that the test can check it afterwards. On the model side, opening a
 * conversation puts its id into a set and disposing takes it out; streaming a reply or asking for
 * the conversation's size works only while the id is there. Scripted replies are used up in order,
 * one for each stream, and one of them can be left open for the test to end or cancel. On the
 * knowledge side, retrievals are told apart only by their order.
 */
#pragma once

// Scripted stand-ins for the model and the knowledge base of the chat: a
// reply either streams its pieces at once or is held for the test to feed,
// and a cancelled stream ends as the real service's does.

#include "app/chat/answer_knowledge.h"
#include "app/knowledge/knowledge_exceptions.h"
#include "app/llm/language_model.h"
#include "app/llm/llm_exception.h"

#include <QStringList>
#include <deque>
#include <set>
#include <vector>

namespace orv::test {

class ScriptedModel : public LanguageModel {
public:
    // A default Reply streams nothing and finishes normally. `failure` is looked at only when
    // `hold` is false, because the hold branch returns first.
    struct Reply {
        QStringList pieces;
        std::optional<QString> failure;
        bool hold = false;  // left open in `held` after its pieces
    };
    struct Opened {
        std::optional<QString> systemPrompt;
        QList<ChatTurn> history;
    };

    std::deque<Reply> replies;
    // By default one UTF-16 unit counts as one token, so 300 letters are 300 tokens; tests replace
    // this to give chosen texts chosen sizes.
    std::function<int64_t(const QString&)> tokensOf = [](const QString& text) { return int64_t(text.size()); };
    bool countFails = false;
    std::optional<QString> openFailure;
    // One number for every open conversation, whatever its history holds.
    int64_t conversationTokens = 0;

    // Entry n - 1 belongs to conversation id n. Entries stay after a dispose, so ids are not
    // reused and the size is the newest id.
    std::vector<Opened> opened;
    std::vector<QString> sent;
    std::vector<int64_t> disposed;
    std::vector<QString> counted;
    int cancelled = 0;
    // Shares ownership, so the stream stays alive while the test feeds it. The next held reply
    // replaces it.
    ReplyStreamPtr held;

    QCoro::Task<LlmConversation> openConversation(SamplingParams, std::optional<QString> systemPrompt,
                                                  QList<ChatTurn> history = {}) override
    {
        // Thrown inside the coroutine, so the caller meets it when awaiting the task. No id is
        // used up and nothing is recorded.
        if (openFailure)
            throw LlmException(*openFailure);
        opened.push_back({systemPrompt, history});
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
    // Not a coroutine: pieces, statistics and the end of an unheld reply are all delivered before
    // the caller receives the stream.
    ReplyStreamPtr streamReply(LlmConversation conversation, QString text, std::function<void(GenerationStats)> onStats,
                               LlmPriority) override
    {
        sent.push_back(text);
        // Copied before the pop, which destroys the queue's front element. An empty queue gives an
        // empty reply, so a test that ignores the answer needs no script.
        Reply reply = replies.empty() ? Reply{} : replies.front();
        if (!replies.empty())
            replies.pop_front();
        auto stream = ReplyStream::create();
        // The hook is stored in the stream itself; a shared pointer in it would form a cycle and
        // the stream would never be freed.
        std::weak_ptr<ReplyStream> weak = stream;
        // A cancel reports statistics and then finishes the stream without an error, so the reader
        // can't tell it from a normal end by the stream alone.
        stream->setCancelHook([this, weak, onStats] {
            ++cancelled;
            if (auto s = weak.lock()) {
                if (onStats)
                    onStats(GenerationStats{7, 0});
                s->finish();
            }
        });
        // Checked after the script is popped, so a call on a closed conversation still uses up a
        // reply and is still listed in `sent`.
        if (!open_.count(conversation.id())) {
            stream->fail(std::make_exception_ptr(LlmException(QStringLiteral("unknown conversation"))));
            return stream;
        }
        for (const QString& piece : reply.pieces)
            stream->push(piece);
        if (reply.hold) {
            held = stream;
            heldStats_ = onStats;
            heldPieces_ = int(reply.pieces.size());
            return stream;
        }
        if (reply.failure) {
            stream->fail(std::make_exception_ptr(LlmException(*reply.failure)));
            return stream;
        }
        // Statistics go out before the finish, so a reader has them by the time the stream ends.
        if (onStats)
            onStats(GenerationStats{5, int64_t(reply.pieces.size())});
        stream->finish();
        return stream;
    }
    // Ends the held reply normally.
    void finishHeld()
    {
        if (!held)
            return;
        if (heldStats_)
            heldStats_(GenerationStats{5, heldPieces_});
        held->finish();
    }
    QCoro::Task<int64_t> countTokens(QString text, LlmPriority = LlmPriority::normal) override
    {
        counted.push_back(text);
        if (countFails)
            throw LlmException(QStringLiteral("tokenizer gone"));
        co_return tokensOf(text);
    }
    QCoro::Task<int64_t> conversationTokenCount(LlmConversation conversation) override
    {
        if (!open_.count(conversation.id()))
            throw LlmException(QStringLiteral("unknown conversation"));
        co_return conversationTokens;
    }
    bool isOpen(int64_t id) const { return open_.count(id) > 0; }

private:
    std::set<int64_t> open_;
    std::function<void(GenerationStats)> heldStats_;
    int64_t heldPieces_ = 0;
};

class ScriptedKnowledge : public AnswerKnowledge, public GraphExpansion {
public:
    QList<ReadyDocument> ready;
    QList<ChunkHit> hits;                 // the direct retrieval's answer
    QList<ChunkHit> graphHits;            // the retrieval restricted to graph documents
    QStringList related;                  // what the graph relates
    std::optional<QString> unavailable;   // KnowledgeUnavailableException
    std::optional<QString> failed;        // KnowledgeException
    struct Call {
        QStringList ids;
        int maxResults;
        double minScore;
    };
    std::vector<Call> calls;

    QCoro::Task<QList<ReadyDocument>> readyDocuments() override
    {
        QList<ReadyDocument> copy = ready;  // g++ 12 moves a member named in co_return
        co_return copy;
    }
    QCoro::Task<QList<ChunkHit>> retrieve(QString, QStringList ids, int maxResults, double minScore) override
    {
        // Recorded before the failure checks, so failed calls are listed and counted too.
        calls.push_back({ids, maxResults, minScore});
        if (unavailable)
            throw KnowledgeUnavailableException(*unavailable);
        if (failed)
            throw KnowledgeException(*failed);
        // The current call is already in the list, so a size of 1 means the first one. A second
        // question on the same object gets `graphHits` even for its direct retrieval.
        co_return calls.size() == 1 ? hits : graphHits;
    }
    // Keeps the order of `related` and drops the ids the caller excludes.
    QCoro::Task<QStringList> expand(QString, QSet<QString> exclude) override
    {
        QStringList out;
        for (const QString& id : related)
            if (!exclude.contains(id))
                out << id;
        co_return out;
    }
};

// The type decides the URI: doc("m", "meeting") gives "skmeeting:m", doc("a") gives "/d/a".
inline ReadyDocument doc(const QString& id, const QString& type = QStringLiteral("pdf"))
{
    const QString uri = type == QLatin1String("meeting") ? QStringLiteral("skmeeting:") + id : QStringLiteral("/d/") + id;
    return ReadyDocument{id, QStringLiteral("문서 ") + id, uri, type};
}

inline ChunkHit hit(const QString& documentId, const QString& text, double score = 0.8, int page = 0)
{
    return ChunkHit{documentId, text, score, page, 0};
}

}  // namespace orv::test
