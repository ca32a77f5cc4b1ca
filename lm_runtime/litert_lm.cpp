// The exported C functions of the runtime: thin handles over EngineCore.

#include "lm_runtime/litert_lm.h"

#include "lm_runtime/json_text.h"
#include "lm_runtime/lm_engine.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

using orv::lm::Chunk;
using orv::lm::Conversation;
using orv::lm::ConversationState;
using orv::lm::EngineCore;
using orv::lm::Message;
using orv::lm::SamplerSettings;

namespace {

// Atomic because handles may be made and deleted on different threads.
std::atomic<int64_t> g_live{0};

// Counts itself among the live objects.
struct Counted {
    Counted() { ++g_live; }
    // A copy must count too, since its destructor will subtract one; the implicit copy constructor
    // would skip the increment and let the total drift down. Assignment makes no new object, so it
    // leaves the count alone.
    Counted(const Counted&) { ++g_live; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --g_live; }
};

// One error per thread: a caller has to ask for the message on the thread whose call failed, and
// failures elsewhere do not overwrite it.
thread_local std::string t_lastError;
// Kept apart from the text so that an empty message still counts as an error.
thread_local bool t_hasError = false;

void clearError() {
    t_hasError = false;
    t_lastError.clear();
}

// Records the error and returns a null of the caller's handle type, so a failing function can do
// both in one return statement. The default type serves callers that ignore the result and return
// an integer code.
template <typename T = void*>
T* fail(std::string message) {
    t_lastError = std::move(message);
    t_hasError = true;
    return nullptr;
}

// stat follows symbolic links, so a link to a regular file passes, while a folder or a missing
// path does not.
bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    // For "/x.so" this gives an empty string, and adding "/llama" to it still yields the right
    // path, "/llama".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The llama.cpp engine folder: $ORVANE_LLAMA_DIR, else "llama" beside this
// library, else (development builds only) the unpacked prebuilt.
std::string engineDir(std::string& tried) {
    std::vector<std::string> candidates;
    // A set but empty variable counts as unset. A folder without the library is not final either:
    // the search goes on to the next candidate.
    if (const char* env = std::getenv("ORVANE_LLAMA_DIR"); env && *env)
        candidates.emplace_back(env);
    Dl_info info{};
    // Asks the dynamic loader which file holds one of our own functions, which gives the place of
    // this library whatever the working directory is.
    if (dladdr(reinterpret_cast<void*>(&litert_lm_engine_create), &info) && info.dli_fname)
        candidates.push_back(folderOf(info.dli_fname) + "/llama");
#ifdef ORVANE_DEV_LLAMA_DIR
    candidates.emplace_back(ORVANE_DEV_LLAMA_DIR);
#endif
    for (const auto& dir : candidates) {
        if (isFile(dir + "/" + orv::llama::LlamaLibrary::kLlamaFile))
            return dir;
        // Collects the rejected folders, one per line, for the caller's error message; an empty
        // return value means that none fitted.
        tried += "\n" + dir;
    }
    return {};
}

// A message's text: a string, or the "text" of its "type": "text" items.
std::optional<std::string> contentText(const orv::lm::Json& content) {
    using Type = orv::lm::Json::Type;
    // nullopt means content of a wrong kind (number, boolean, null). An object that is not a text
    // item gives an empty string instead, so it adds nothing and does not make the message
    // invalid.
    if (content.type == Type::String)
        return content.string;
    if (content.type == Type::Object) {
        const auto* type = content.find("type");
        const auto* text = content.find("text");
        // "type" may be missing, but if present it must be the string "text".
        if (text && text->type == Type::String && (!type || (type->type == Type::String && type->string == "text")))
            return text->string;
        return std::string();
    }
    if (content.type != Type::Array)
        return std::nullopt;
    // Parts are joined without a separator: ["a", {"type": "text", "text": "b"}, {"type":
    // "image"}] gives "ab". Numbers and nested arrays among the items are passed over, and an
    // empty array gives an empty text.
    std::string out;
    for (const auto& item : content.array) {
        if (item.type == Type::String) {
            out += item.string;
            continue;
        }
        auto t = contentText(item);
        if (item.type == Type::Object && t)
            out += *t;
    }
    return out;
}

// A missing or non-string role falls back to defaultRole, but missing content makes the message
// invalid. Empty content is accepted.
std::optional<Message> parseMessage(const orv::lm::Json& json, const char* defaultRole) {
    using Type = orv::lm::Json::Type;
    if (json.type != Type::Object)
        return std::nullopt;
    Message m;
    const auto* role = json.find("role");
    m.role = role && role->type == Type::String ? role->string : defaultRole;
    const auto* content = json.find("content");
    if (!content)
        return std::nullopt;
    auto text = contentText(*content);
    if (!text)
        return std::nullopt;
    m.content = *text;
    return m;
}

}  // namespace

// Plain values collected by the setters; nothing is checked against the file system or the engine
// until litert_lm_engine_create.
struct LiteRtLmEngineSettings : Counted {
    std::string modelPath;
    std::string backend;
    std::string cacheDir;
    int32_t maxTokens = 4096;
};

// The core is shared: each conversation is given the same pointer, so the core can outlive this
// handle.
struct LiteRtLmEngine : Counted {
    std::shared_ptr<EngineCore> core;
};

struct LiteRtLmTokenizeResult : Counted {
    int64_t count = 0;
};

// Sampler settings travel by value from here to the session config, the conversation config and at
// last the conversation's state. Each step is a snapshot, so a source may be changed or deleted
// afterwards without effect on the later ones.
struct LiteRtLmSamplerParams : Counted {
    SamplerSettings sampler;
};

struct LiteRtLmSessionConfig : Counted {
    SamplerSettings sampler;
};

// The JSON is stored as given and parsed in litert_lm_conversation_create, so malformed text is
// reported there and not by the setters.
struct LiteRtLmConversationConfig : Counted {
    SamplerSettings sampler;
    std::optional<std::string> systemJson;
    std::optional<std::string> messagesJson;
};

// Owns only a share of the conversation; a turn holds another share while it exists.
struct LiteRtLmConversation : Counted {
    std::shared_ptr<Conversation> conversation;
};

struct LiteRtLmRepetitionPenaltyConfig : Counted {
    float penalty = 1.0f;
};

struct LiteRtLmConversationOptionalArgs : Counted {
    float penalty = 1.0f;
    bool prefillOnly = false;
};

// A view of a chunk that lives on the stack during one callback. It owns nothing and is not
// counted among the live objects.
struct LiteRtLmStreamChunk {
    const Chunk* chunk;
};

extern "C" {

void litert_lm_set_min_log_level(int32_t level) {
    // Maps 0 and below to debug, 1 to warnings and 2 to errors; 3 and above give a value one past
    // CONT.
    int32_t engineLevel = level <= 0 ? LLAMA_LOG_LEVEL_DEBUG
                          : level == 1 ? LLAMA_LOG_LEVEL_WARN
                          : level == 2 ? LLAMA_LOG_LEVEL_ERROR
                                       : LLAMA_LOG_LEVEL_CONT + 1;
    EngineCore::setLogLevel(engineLevel);
}

// The pointer leads into the thread's own string, so it is good only until the next call on this
// thread that clears or sets the error. Copy the text to keep it.
const char* litert_lm_get_last_error_message(void) { return t_hasError ? t_lastError.c_str() : nullptr; }

LiteRtLmEngineSettings* litert_lm_engine_settings_create(const char* model_path, const char* backend, const char*,
                                                         const char*) {
    clearError();
    if (!model_path || !*model_path)
        return fail<LiteRtLmEngineSettings>("INVALID_ARGUMENT: no model path");
    auto* s = new LiteRtLmEngineSettings();
    s->modelPath = model_path;
    // The name is not checked here; a back end other than "cpu" is refused when the engine is
    // created.
    s->backend = backend ? backend : "cpu";
    return s;
}

void litert_lm_engine_settings_set_cache_dir(LiteRtLmEngineSettings* settings, const char* dir) {
    if (settings)
        settings->cacheDir = dir ? dir : "";
}

void litert_lm_engine_settings_set_max_num_tokens(LiteRtLmEngineSettings* settings, int32_t n) {
    // Zero and negative counts are ignored, so the earlier value, at first 4096, stays.
    if (settings && n > 0)
        settings->maxTokens = n;
}

void litert_lm_engine_settings_delete(LiteRtLmEngineSettings* settings) { delete settings; }

LiteRtLmEngine* litert_lm_engine_create(const LiteRtLmEngineSettings* settings) {
    clearError();
    if (!settings)
        return fail<LiteRtLmEngine>("INVALID_ARGUMENT: no engine settings");
    // The checks run from cheap to costly, so a wrong back end or path is reported before the
    // engine folder is searched and the core is created.
    if (settings->backend != "cpu")
        return fail<LiteRtLmEngine>("UNAVAILABLE: back end \"" + settings->backend +
                                    "\" is not available in this engine build (cpu only)");
    if (!isFile(settings->modelPath))
        return fail<LiteRtLmEngine>("NOT_FOUND: model file " + settings->modelPath);
    std::string tried;
    const std::string dir = engineDir(tried);
    if (dir.empty())
        return fail<LiteRtLmEngine>("NOT_FOUND: llama engine not found; tried:" + tried);
    std::string error;
    auto core = EngineCore::create(dir, settings->modelPath, settings->maxTokens, error);
    if (!core)
        return fail<LiteRtLmEngine>("INTERNAL: " + error);
    auto* engine = new LiteRtLmEngine();
    engine->core = std::move(core);
    return engine;
}

void litert_lm_engine_delete(LiteRtLmEngine* engine) {
    if (!engine)
        return;
    // The core is shut down explicitly, since deleting the handle only drops one reference and
    // conversations may still hold others. A later send on such a conversation reports a refused
    // submit as -3.
    engine->core->shutdown();
    delete engine;
}

void litert_lm_engine_set_background(LiteRtLmEngine* engine, bool background) {
    if (engine)
        engine->core->setBackground(background);
}

LiteRtLmTokenizeResult* litert_lm_engine_tokenize(LiteRtLmEngine* engine, const char* text) {
    clearError();
    if (!engine || !text)
        return fail<LiteRtLmTokenizeResult>("INVALID_ARGUMENT: no engine or text");
    std::string error;
    int64_t n = engine->core->countTokens(text, error);
    // A negative count is the failure signal; zero is a valid result.
    if (n < 0)
        return fail<LiteRtLmTokenizeResult>("INTERNAL: " + error);
    auto* r = new LiteRtLmTokenizeResult();
    r->count = n;
    return r;
}

int64_t litert_lm_tokenize_result_get_num_tokens(const LiteRtLmTokenizeResult* result) {
    return result ? result->count : 0;
}

void litert_lm_tokenize_result_delete(LiteRtLmTokenizeResult* result) { delete result; }

LiteRtLmSamplerParams* litert_lm_sampler_params_create(int32_t) { return new LiteRtLmSamplerParams(); }
void litert_lm_sampler_params_set_top_k(LiteRtLmSamplerParams* p, int32_t v) {
    if (p)
        p->sampler.topK = v;
}
void litert_lm_sampler_params_set_top_p(LiteRtLmSamplerParams* p, float v) {
    if (p)
        p->sampler.topP = v;
}
void litert_lm_sampler_params_set_temperature(LiteRtLmSamplerParams* p, float v) {
    if (p)
        p->sampler.temperature = v;
}
void litert_lm_sampler_params_set_seed(LiteRtLmSamplerParams* p, int32_t v) {
    // Negative seeds wrap around: -1 becomes 4294967295.
    if (p)
        p->sampler.seed = uint32_t(v);
}
void litert_lm_sampler_params_delete(LiteRtLmSamplerParams* p) { delete p; }

LiteRtLmSessionConfig* litert_lm_session_config_create(void) { return new LiteRtLmSessionConfig(); }
void litert_lm_session_config_set_sampler_params(LiteRtLmSessionConfig* c, const LiteRtLmSamplerParams* p) {
    if (c && p)
        c->sampler = p->sampler;
}
void litert_lm_session_config_delete(LiteRtLmSessionConfig* c) { delete c; }

LiteRtLmConversationConfig* litert_lm_conversation_config_create(void) { return new LiteRtLmConversationConfig(); }
void litert_lm_conversation_config_set_session_config(LiteRtLmConversationConfig* c, const LiteRtLmSessionConfig* s) {
    if (c && s)
        c->sampler = s->sampler;
}
void litert_lm_conversation_config_set_system_message(LiteRtLmConversationConfig* c, const char* json) {
    // Null removes a message set earlier, whereas an empty string is kept and then fails to parse.
    if (c)
        c->systemJson = json ? std::optional<std::string>(json) : std::nullopt;
}
void litert_lm_conversation_config_set_messages(LiteRtLmConversationConfig* c, const char* json) {
    if (c)
        c->messagesJson = json ? std::optional<std::string>(json) : std::nullopt;
}
void litert_lm_conversation_config_delete(LiteRtLmConversationConfig* c) { delete c; }

// Builds the starting state in full before allocating the handle, so the error returns have
// nothing to free. The system message goes first, then the listed messages in their order, and the
// rendered tokens are stored beside them.
LiteRtLmConversation* litert_lm_conversation_create(LiteRtLmEngine* engine, const LiteRtLmConversationConfig* config) {
    clearError();
    if (!engine || !config)
        return fail<LiteRtLmConversation>("INVALID_ARGUMENT: no engine or config");
    ConversationState state;
    state.sampler = config->sampler;
    if (config->systemJson) {
        auto json = orv::lm::parseJson(*config->systemJson);
        // Accepts what contentText accepts: a JSON string, a text item or an array of these. Bare
        // unquoted text is not JSON and is refused.
        auto text = json ? contentText(*json) : std::nullopt;
        if (!text)
            return fail<LiteRtLmConversation>("INVALID_ARGUMENT: system message is not a text item");
        state.messages.push_back({"system", *text});
    }
    if (config->messagesJson) {
        auto json = orv::lm::parseJson(*config->messagesJson);
        if (!json || json->type != orv::lm::Json::Type::Array)
            return fail<LiteRtLmConversation>("INVALID_ARGUMENT: messages are not a JSON array");
        for (const auto& item : json->array) {
            auto m = parseMessage(item, "user");
            // One invalid message fails the whole call; skipping it would silently change the
            // history.
            if (!m)
                return fail<LiteRtLmConversation>("INVALID_ARGUMENT: a message has no text content");
            state.messages.push_back(std::move(*m));
        }
    }
    std::string error;
    if (!engine->core->renderTokens(state.messages, false, state.tokens, error))
        return fail<LiteRtLmConversation>(error);
    // Equality is refused too, so that at least one token of room is left: with a limit of 4096,
    // 4095 tokens pass and 4096 do not.
    if (int64_t(state.tokens.size()) >= engine->core->maxTokens())
        return fail<LiteRtLmConversation>("INVALID_ARGUMENT: the messages need " + std::to_string(state.tokens.size()) +
                                          " tokens, more than the limit of " +
                                          std::to_string(engine->core->maxTokens()) + " tokens");
    auto* c = new LiteRtLmConversation();
    c->conversation = std::make_shared<Conversation>(engine->core, std::move(state));
    return c;
}

// Starts a new conversation on the same engine from a snapshot of the state, so the history is
// neither parsed nor rendered again here. The new handle needs its own delete.
LiteRtLmConversation* litert_lm_conversation_clone(LiteRtLmConversation* conversation) {
    clearError();
    if (!conversation)
        return fail<LiteRtLmConversation>("INVALID_ARGUMENT: no conversation");
    auto* c = new LiteRtLmConversation();
    c->conversation =
        std::make_shared<Conversation>(conversation->conversation->engine(), conversation->conversation->snapshot());
    return c;
}

void litert_lm_conversation_delete(LiteRtLmConversation* conversation) {
    if (!conversation)
        return;
    // Cancel before dropping the handle: a running turn holds its own share of the conversation,
    // so deleting the handle alone would not stop it.
    conversation->conversation->cancelCurrentTurn();
    delete conversation;
}

void litert_lm_conversation_cancel_process(LiteRtLmConversation* conversation) {
    if (conversation)
        conversation->conversation->cancelCurrentTurn();
}

int32_t litert_lm_conversation_get_token_count(LiteRtLmConversation* conversation) {
    return conversation ? conversation->conversation->tokenCount() : 0;
}

void litert_lm_conversation_get_last_stats(LiteRtLmConversation* conversation, int64_t* prompt_decoded,
                                           int64_t* prompt_cached, int64_t* generated) {
    // A null conversation yields default statistics, and each output pointer may be null on its
    // own when the caller does not need that number.
    const orv::lm::TurnStats stats = conversation ? conversation->conversation->lastStats() : orv::lm::TurnStats{};
    if (prompt_decoded)
        *prompt_decoded = stats.promptDecoded;
    if (prompt_cached)
        *prompt_cached = stats.promptCached;
    if (generated)
        *generated = stats.generated;
}

LiteRtLmConversationOptionalArgs* litert_lm_conversation_optional_args_create(void) {
    return new LiteRtLmConversationOptionalArgs();
}
void litert_lm_conversation_optional_args_set_repetition_penalty_config(LiteRtLmConversationOptionalArgs* args,
                                                                        const LiteRtLmRepetitionPenaltyConfig* c) {
    if (args && c)
        args->penalty = c->penalty;
}
void litert_lm_conversation_optional_args_set_prefill_only(LiteRtLmConversationOptionalArgs* args, bool prefill_only) {
    if (args)
        args->prefillOnly = prefill_only;
}
void litert_lm_conversation_optional_args_delete(LiteRtLmConversationOptionalArgs* args) { delete args; }
LiteRtLmRepetitionPenaltyConfig* litert_lm_repetition_penalty_config_create(void) {
    return new LiteRtLmRepetitionPenaltyConfig();
}
void litert_lm_repetition_penalty_config_set_repetition_penalty(LiteRtLmRepetitionPenaltyConfig* c, float penalty) {
    if (c)
        c->penalty = penalty;
}
void litert_lm_repetition_penalty_config_delete(LiteRtLmRepetitionPenaltyConfig* c) { delete c; }

// Queues one turn and returns; the answer arrives through the callback. 0 means the turn was
// accepted, -1 a null argument, -2 a message that does not parse, -3 an engine that takes no more
// work. After a nonzero code the reason is in the last error message of this thread.
int litert_lm_conversation_send_message_stream(LiteRtLmConversation* conversation, const char* message_json,
                                               const char*, const LiteRtLmConversationOptionalArgs* args,
                                               LiteRtLmStreamCallback callback, void* callback_data) {
    clearError();
    if (!conversation || !message_json || !callback) {
        fail("INVALID_ARGUMENT: no conversation, message or callback");
        return -1;
    }
    auto json = orv::lm::parseJson(message_json);
    auto message = json ? parseMessage(*json, "user") : std::nullopt;
    if (!message) {
        fail("INVALID_ARGUMENT: the message is not {\"role\": ..., \"content\": [...]}");
        return -2;
    }
    auto turn = std::make_shared<orv::lm::Turn>();
    // Keeps the conversation alive for the turn even if the caller deletes the handle meanwhile.
    turn->conversation = conversation->conversation;
    turn->user = std::move(*message);
    // The options are copied into the turn, so the caller may delete args once this call returns.
    turn->repetitionPenalty = args ? args->penalty : 1.0f;
    turn->prefillOnly = args && args->prefillOnly;
    // Captures the two raw pointers by value, so callback_data must stay valid for as long as
    // chunks can arrive. The handle is a local, so the callback must copy what it wants to keep
    // and not store the handle.
    turn->sink = [callback, callback_data](const Chunk& chunk) {
        LiteRtLmStreamChunk handle{&chunk};
        callback(callback_data, &handle);
    };
    // Registered before submit, so that a cancel arriving as soon as the engine has the turn can
    // find it. If submit refuses, the registration is taken back below.
    conversation->conversation->setCurrentTurn(turn);
    if (!conversation->conversation->engine()->submit(turn)) {
        conversation->conversation->clearCurrentTurn(turn.get());
        fail("FAILED_PRECONDITION: the engine was deleted");
        return -3;
    }
    return 0;
}

const char* litert_lm_stream_chunk_get_text(const LiteRtLmStreamChunk* chunk) {
    // Null means that the chunk carries no text, which differs from an empty text. The pointer
    // belongs to the chunk and must not be used after the callback returns.
    return chunk && chunk->chunk->hasText ? chunk->chunk->text.c_str() : nullptr;
}

bool litert_lm_stream_chunk_is_final(const LiteRtLmStreamChunk* chunk) { return chunk && chunk->chunk->final; }

const char* litert_lm_stream_chunk_get_error(const LiteRtLmStreamChunk* chunk) {
    return chunk && chunk->chunk->hasError ? chunk->chunk->error.c_str() : nullptr;
}

// Covers the handle types derived from Counted, not the cores or conversations behind them. It
// returns to zero once each such handle has been deleted, which makes a leaked handle visible.
int64_t lm_runtime_live_objects(void) { return g_live.load(); }

}  // extern "C"
