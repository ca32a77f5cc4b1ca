#pragma once

// The runtime's engine over llama.cpp: one model, one context whose cache is
// reused by prefix, and one runtime thread that runs the queued turns of all
// conversations in order.

#include "lm_runtime/llama_library.h"

#include <atomic>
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

    // The turn running or queued on this conversation, for cancel.
    void setCurrentTurn(const std::shared_ptr<Turn>& turn);
    void clearCurrentTurn(const Turn* turn);
    void cancelCurrentTurn();

private:
    std::shared_ptr<EngineCore> engine_;
    mutable std::mutex mutex_;
    ConversationState state_;
    std::mutex turnMutex_;
    std::weak_ptr<Turn> current_;
};

using ChunkSink = std::function<void(const Chunk&)>;

struct Turn {
    std::shared_ptr<Conversation> conversation;
    Message user;
    float repetitionPenalty = 1.0f;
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

private:
    EngineCore() = default;
    void run();
    void runTurn(Turn& turn);
    void tokenizeInto(const std::string& text, bool addSpecial, bool parseSpecial,
                      std::vector<llama_token>& out) const;
    bool syncCache(const std::vector<llama_token>& tokens, Turn& turn, std::string& error, bool& cancelled);
    static bool abortCallback(void* data);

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
    std::vector<llama_token> cached_;  // what the context's cache holds (runtime thread only)
};

}  // namespace orv::lm
