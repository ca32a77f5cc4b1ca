#pragma once

// The runtime's engine over llama.cpp: one model, one context whose cache
// holds several token sequences side by side (cells shared), each reused by
// prefix, and one runtime thread that runs the queued turns of all
// conversations in order. A turn takes the sequence that already holds the
// longest prefix of its prompt, so a conversation's next turn, a prompt
// decoded ahead by a prefill, and prompts sharing a system prompt pay only for
// what is new.

#include "lm_runtime/free_cores.h"
#include "lm_runtime/llama_library.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <optional>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::lm {

struct Message {
    std::string role;
    std::string content;
    bool operator==(const Message&) const = default;
};

struct SamplerSettings {
    int32_t topK = 40;
    float topP = 0.95f;
    float temperature = 0.8f;
    // Without a seed of the caller's every turn draws anew, so asking again
    // gives another answer; with one the same state gives the same draw.
    std::optional<uint32_t> seed;
};

// One streamed piece, as handed to the caller's callback.
struct Chunk {
    bool hasText = false;
    std::string text;  // message JSON
    bool final = false;
    bool hasError = false;
    std::string error;
};

class EngineCore;

// What one turn cost: prompt tokens decoded, prompt tokens found in the cache,
// tokens generated (the end-of-turn token not counted).
struct TurnStats {
    int64_t promptDecoded = 0;
    int64_t promptCached = 0;
    int64_t generated = 0;
};

// What a conversation holds: its messages and the tokens they come to.
struct ConversationState {
    std::vector<Message> messages;
    std::vector<llama_token> tokens;
    SamplerSettings sampler;
};

struct Turn;

class Conversation {
public:
    Conversation(std::shared_ptr<EngineCore> engine, ConversationState state);

    std::shared_ptr<EngineCore> engine() const { return engine_; }
    ConversationState snapshot() const;
    void commit(ConversationState state);
    int32_t tokenCount() const;
    // The figures of the last turn that ended on this conversation.
    TurnStats lastStats() const;
    void setLastStats(TurnStats stats);

    // The turn running or queued on this conversation, for cancel.
    void setCurrentTurn(const std::shared_ptr<Turn>& turn);
    void clearCurrentTurn(const Turn* turn);
    void cancelCurrentTurn();

private:
    std::shared_ptr<EngineCore> engine_;
    mutable std::mutex mutex_;
    ConversationState state_;
    TurnStats lastStats_;
    std::mutex turnMutex_;
    std::weak_ptr<Turn> current_;
};

using ChunkSink = std::function<void(const Chunk&)>;

struct Turn {
    std::shared_ptr<Conversation> conversation;
    Message user;
    float repetitionPenalty = 1.0f;
    // Decode the prompt (history, message and the assistant's opening) into
    // the cache and end without generating; the conversation stays as it was.
    bool prefillOnly = false;
    ChunkSink sink;
    std::atomic<bool> cancelled{false};
};

class EngineCore : public std::enable_shared_from_this<EngineCore> {
public:
    // Loads the model; null with the reason in `error`.
    static std::shared_ptr<EngineCore> create(const std::string& engineDir, const std::string& modelPath,
                                              int32_t maxTokens, std::string& error);
    ~EngineCore();

    // Ends every turn (each gets its last chunk) and frees the model. Idempotent.
    void shutdown();

    int32_t maxTokens() const { return nCtx_; }
    // Tokens of a plain text (no special tokens parsed). -1 on failure.
    int64_t countTokens(const std::string& text, std::string& error) const;
    // Renders messages with the model's chat template and tokenises them;
    // message contents never turn into control tokens.
    bool renderTokens(const std::vector<Message>& messages, bool addAssistant, std::vector<llama_token>& out,
                      std::string& error) const;
    // Queues a turn; false once the engine is shut down.
    bool submit(std::shared_ptr<Turn> turn);

    static void setLogLevel(int32_t level);

    // Sequences the cache holds and the cells of each.
    int32_t sequenceCount() const { return int32_t(seqs_.size()); }
    int32_t cacheCells() const { return nCells_; }

    // How the context is sized: each sequence is a stream of its own with
    // cells for `maxTokens`, so a turn attends only over its own prompt and
    // the others' cached prompts cost it nothing. As many sequences as
    // `budgetBytes` holds at `bytesPerCell` (at most kSequences); one when it
    // holds fewer than two, since a single extra stream is not worth it.
    struct CacheShape {
        int32_t cells = 0;  // per sequence
        int32_t sequences = 1;
    };
    static constexpr int32_t kSequences = 8;
    static CacheShape cacheShape(int32_t maxTokens, int64_t bytesPerCell, int64_t budgetBytes) {
        const int64_t turn = std::max<int32_t>(maxTokens, 16);
        const int64_t fits = bytesPerCell > 0 ? budgetBytes / (turn * bytesPerCell) : kSequences;
        if (fits < 2)
            return CacheShape{int32_t(turn), 1};
        return CacheShape{int32_t(turn), int32_t(std::min<int64_t>(fits, kSequences))};
    }

    // The cache's memory unless $ORVANE_LLM_CACHE_MB says: a twelfth of the
    // machine's, from 1 to 4 GiB, so a larger model still keeps the prompts
    // of a meeting's kinds of work (the live brief, the correction, the
    // chunks, the merges) apart on a machine that has the room.
    static int64_t defaultCacheBudget(int64_t physicalBytes) {
        constexpr int64_t kGiB = int64_t(1) << 30;
        return std::clamp<int64_t>(physicalBytes / 12, kGiB, 4 * kGiB);
    }
    // The most threads a decode takes unless $ORVANE_LLM_THREADS fixes
    // them: every core but one, kept for the app and the sound. Each decode
    // takes as many as the other programs leave cores free (threadsBeside),
    // so while the live recogniser works the model steps back to the cores
    // it does not use.
    static int32_t defaultMaxThreads(unsigned hardwareThreads) {
        return std::max<int32_t>(1, int32_t(hardwareThreads) - 1);
    }

    // Turns from now on compute at a low CPU priority (a meeting records:
    // the live recogniser and the capture go first), or at the normal one.
    void setBackground(bool background) { background_ = background; }

private:
    EngineCore() = default;
    void run();
    void runTurn(Turn& turn);
    void tokenizeInto(const std::string& text, bool addSpecial, bool parseSpecial,
                      std::vector<llama_token>& out) const;
    // Picks the sequence for a prompt and makes it hold the longest cached
    // prefix (trimmed in place, or copied from another sequence); returns its
    // index and the prefix length.
    size_t pickSequence(const std::vector<llama_token>& tokens, size_t& common);
    // Empties one sequence's stream and its record.
    void dropSequence(size_t seq);
    // Decodes tokens[from..) into the sequence, in batches.
    int32_t decodeInto(size_t seq, const std::vector<llama_token>& tokens, size_t from, Turn& turn);
    // Brings the sequence's record in step with the cache after a failed decode.
    void resyncSequence(size_t seq, const std::vector<llama_token>& tokens);
    void forgetEverything();
    bool syncCache(const std::vector<llama_token>& tokens, Turn& turn, bool needLogits, size_t& seq,
                   TurnStats& stats, std::string& error, bool& cancelled);
    int64_t bytesPerCell() const;
    static bool abortCallback(void* data);
    // Before a decode: the threads the free cores allow (runtime thread).
    void adaptThreads();

    std::shared_ptr<llama::LlamaLibrary> lib_;
    const llama::LlamaApi* api_ = nullptr;
    llama_model* model_ = nullptr;
    llama_context* ctx_ = nullptr;
    const llama_vocab* vocab_ = nullptr;
    std::string template_;
    int32_t nCtx_ = 0;
    int32_t nBatch_ = 512;
    int32_t nVocab_ = 0;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Turn>> queue_;
    bool closed_ = false;
    bool shutDown_ = false;
    std::thread thread_;
    std::atomic<Turn*> active_{nullptr};
    std::atomic<bool> closing_{false};
    // What each sequence of the context's cache holds (runtime thread only).
    struct CachedSequence {
        std::vector<llama_token> tokens;
        uint64_t lastUse = 0;
        // Filled by a prefill whose reply has not come yet: kept over
        // sequences a reply has used, which are given up first.
        bool warm = false;
    };
    std::vector<CachedSequence> seqs_;
    uint64_t useClock_ = 0;
    int32_t nCells_ = 0;
    std::atomic<bool> background_{false};
    // None: $ORVANE_LLM_THREADS fixed the threads.
    std::optional<FreeCores> freeCores_;
    int32_t maxThreads_ = 1;
    int32_t threads_ = 1;
    llama_batch batch_{};
    bool batchMade_ = false;
};

}  // namespace orv::lm
