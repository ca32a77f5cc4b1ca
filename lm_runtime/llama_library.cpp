/*
 * Loads the engine's shared libraries from one folder, fills the function table and keeps a single
 * instance for the whole process. load() checks in a fixed order, symbols, then version, then
 * structure defaults, before it installs the log callback and starts the back ends; the instance
 * is published last, so a failed attempt leaves nothing half ready behind. loadModel() switches on
 * capturing in the shared State, logCallback collects warnings and errors there, and causeOf()
 * picks the line that explains a refusal.
 */
#include "lm_runtime/llama_library.h"

#include "app/core/dynamic_library.h"
#include "lm_runtime/gguf_check.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace orv::llama {

// The engine holds a raw pointer to this object as the callback's user data, so it lives on the
// heap at a fixed address. The first mutex guards the log fields; loadMutex is separate because it
// is held during a whole model load, while the callback needs the first one.
struct LlamaLibrary::State {
    mutable std::mutex mutex;
    // The latest complete warning or error line, not only errors; it stays until another replaces
    // it or clearLastLogError() runs.
    std::string lastError;
    std::string pending;  // a line logged in pieces (CONT)
    // Starting at NONE keeps a continuation that arrives before any line from counting as a
    // warning.
    int32_t pendingLevel = LLAMA_LOG_LEVEL_NONE;
    int32_t stderrLevel = LLAMA_LOG_LEVEL_WARN;
    bool capturing = false;
    // Warning and error lines of the running load, with their level.
    std::vector<std::pair<int32_t, std::string>> captured;
    // Lets one model load run at a time; captured is shared, so two loads at once would mix their
    // reasons.
    std::mutex loadMutex;
    // Loaded for the life of the process, even after this goes: ggml's backend
    // registry and worker threads keep pointers into the loaded code.
    DynamicLibrary ggmlBase;
    DynamicLibrary ggml;
    DynamicLibrary llama;
    // Also runs when load() throws after opening a library, so a failed attempt leaves its code in
    // the process too.
    ~State() {
        ggmlBase.release();
        ggml.release();
        llama.release();
    }
};

namespace {

// Guards g_loaded and is held for all of load(), so two threads starting together cannot both
// bring up an engine.
std::mutex g_loadMutex;
// Null until a load has fully succeeded; afterwards this reference keeps the instance alive even
// when callers drop theirs.
std::shared_ptr<LlamaLibrary> g_loaded;

// Resolves links and relative parts, so that two spellings of one folder compare equal in load():
// "/opt/x/../engine" and "/opt/engine" give the same text.
std::string canonicalDir(const std::string& dir) {
    char buf[PATH_MAX];
    if (!realpath(dir.c_str(), buf))
        throw LlamaLoadError("llama engine folder not found: " + dir);
    // realpath also succeeds on a plain file, so the type needs its own check.
    struct stat st {};
    if (stat(buf, &st) != 0 || !S_ISDIR(st.st_mode))
        throw LlamaLoadError("llama engine folder is not a folder: " + dir);
    return buf;
}

DynamicLibrary openLibrary(const std::string& dir, const char* file) {
    const std::string path = dir + "/" + file;
    // Checked first so that an absent file gets its own message, apart from one that exists but
    // does not load.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw LlamaLoadError("llama engine file missing: " + path);
    DynamicLibrary lib = DynamicLibrary::open(path);
    if (!lib)
        throw LlamaLoadError("cannot load " + path + ": " + lib.error());
    return lib;
}

// Fn is deduced from the table slot, so the lookup goes by name alone and the signature in
// LlamaApi must match by hand. A missing symbol stops the load here instead of crashing at the
// first call.
template <typename Fn>
void resolve(DynamicLibrary& lib, const char* library, const char* name, Fn& slot) {
    slot = lib.symbol<Fn>(name);
    if (!slot)
        throw LlamaLoadError(std::string("llama engine symbol missing: ") + name + " in " + library);
}

// Joins pieces into lines. A WARN piece "bad " followed by a CONT piece "tensor\n" becomes one
// line "bad tensor" at level 3.
void logCallback(int32_t level, const char* text, void* userData) {
    auto* state = static_cast<LlamaLibrary::State*>(userData);
    if (!state || !text)
        return;
    std::lock_guard lock(state->mutex);
    // A piece with its own level begins a new line and drops whatever was left unfinished.
    if (level != LLAMA_LOG_LEVEL_CONT) {
        state->pending.clear();
        state->pendingLevel = level;
    }
    state->pending += text;
    // The level of the line, not of the piece: a continuation of an INFO line counts as 2 and
    // stays below the default stderr threshold of 3, though CONT itself is 5.
    const int32_t effective = state->pendingLevel;
    if (effective >= state->stderrLevel)
        std::fputs(text, stderr);
    // Printing happens piece by piece, but recording waits for the newline so that no half line is
    // kept as a reason.
    if (effective >= LLAMA_LOG_LEVEL_WARN && !state->pending.empty() && state->pending.back() == '\n') {
        std::string line = state->pending;
        // Leaves nothing of a bare newline, which therefore does not overwrite the last real
        // message.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty()) {
            state->lastError = line;
            // The first 64 lines are kept, which bounds memory for a file that draws endless
            // warnings; later ones still update lastError.
            if (state->capturing && state->captured.size() < 64)
                state->captured.emplace_back(effective, line);
        }
    }
}

// "function_name: text" → "text"; the engine prefixes its lines so.
std::string withoutFunction(const std::string& line) {
    // Only the first ": " counts. In "load: bad magic" it is at 4, so the text from 6 on, "bad
    // magic", is returned.
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || colon == 0)
        return line;
    // The prefix must look like an identifier. "tensor 'a': wrong size" has a space and quotes
    // before the colon and is returned whole.
    for (size_t i = 0; i < colon; ++i) {
        // The cast below matters for UTF-8 bytes: isalnum is undefined for negative char values.
        const char c = line[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return line;
    }
    return line.substr(colon + 2);
}

// The engine ends every refused load with the same summary line; the cause
// is an earlier line, usually "error loading model: <cause>".
std::string causeOf(const std::vector<std::pair<int32_t, std::string>>& lines) {
    // The marker has 21 characters. In "llama_model_load: error loading model: tensor missing" it
    // starts at 18, so the cause is taken from 39 on: "tensor missing".
    static const std::string marker = "error loading model: ";
    auto generic = [](const std::string& line) { return line.find("failed to load model") != std::string::npos; };
    // Lines are in logging order and the first match wins.
    for (const auto& [level, line] : lines) {
        const size_t at = line.find(marker);
        if (at != std::string::npos && !generic(line))
            return withoutFunction(line.substr(at + marker.size()));
    }
    // Errors say more than warnings; the summary line says nothing.
    for (int32_t wanted : {int32_t(LLAMA_LOG_LEVEL_ERROR), int32_t(LLAMA_LOG_LEVEL_WARN)})
        for (const auto& [level, line] : lines)
            if (level == wanted && !generic(line))
                return withoutFunction(line);
    // Reached when nothing was captured or only summary lines remain; an empty answer makes
    // loadModel() use its own wording.
    return lines.empty() ? std::string() : withoutFunction(lines.back().second);
}

}  // namespace

// Resolves every LlamaApi slot; X(handle, name).
#define ORV_LLAMA_SYMBOLS(X)                                 \
    X(ggml, ggml_backend_load_all_from_path)                 \
    X(ggml, ggml_backend_dev_count)                          \
    X(llama, llama_version)                                  \
    X(llama, llama_print_system_info)                        \
    X(llama, llama_backend_init)                             \
    X(llama, llama_backend_free)                             \
    X(llama, llama_log_set)                                  \
    X(llama, llama_time_us)                                  \
    X(llama, llama_model_default_params)                     \
    X(llama, llama_model_load_from_file)                     \
    X(llama, llama_model_free)                               \
    X(llama, llama_model_get_vocab)                          \
    X(llama, llama_model_chat_template)                      \
    X(llama, llama_model_n_embd)                             \
    X(llama, llama_model_n_ctx_train)                        \
    X(llama, llama_model_n_layer)                            \
    X(llama, llama_model_n_params)                           \
    X(llama, llama_model_meta_val_str)                       \
    X(llama, llama_model_desc)                               \
    X(llama, llama_context_default_params)                   \
    X(llama, llama_init_from_model)                          \
    X(llama, llama_free)                                     \
    X(llama, llama_get_model)                                \
    X(llama, llama_n_ctx)                                    \
    X(llama, llama_n_batch)                                  \
    X(llama, llama_n_seq_max)                                \
    X(llama, llama_pooling_type)                             \
    X(llama, llama_set_abort_callback)                       \
    X(llama, llama_set_n_threads)                            \
    X(llama, llama_set_embeddings)                           \
    X(llama, llama_synchronize)                              \
    X(llama, llama_get_memory)                               \
    X(llama, llama_memory_clear)                             \
    X(llama, llama_memory_seq_rm)                            \
    X(llama, llama_memory_seq_cp)                            \
    X(llama, llama_memory_seq_keep)                          \
    X(llama, llama_memory_seq_pos_min)                       \
    X(llama, llama_memory_seq_pos_max)                       \
    X(llama, llama_batch_init)                               \
    X(llama, llama_batch_free)                               \
    X(llama, llama_batch_get_one)                            \
    X(llama, llama_decode)                                   \
    X(llama, llama_encode)                                   \
    X(llama, llama_get_logits_ith)                           \
    X(llama, llama_get_embeddings)                           \
    X(llama, llama_get_embeddings_ith)                       \
    X(llama, llama_get_embeddings_seq)                       \
    X(llama, llama_vocab_n_tokens)                           \
    X(llama, llama_vocab_bos)                                \
    X(llama, llama_vocab_eos)                                \
    X(llama, llama_vocab_eot)                                \
    X(llama, llama_vocab_is_eog)                             \
    X(llama, llama_vocab_get_add_bos)                        \
    X(llama, llama_vocab_get_add_eos)                        \
    X(llama, llama_tokenize)                                 \
    X(llama, llama_token_to_piece)                           \
    X(llama, llama_detokenize)                               \
    X(llama, llama_chat_apply_template)                      \
    X(llama, llama_sampler_chain_default_params)             \
    X(llama, llama_sampler_chain_init)                       \
    X(llama, llama_sampler_chain_add)                        \
    X(llama, llama_sampler_chain_n)                          \
    X(llama, llama_sampler_init_greedy)                      \
    X(llama, llama_sampler_init_dist)                        \
    X(llama, llama_sampler_init_top_k)                       \
    X(llama, llama_sampler_init_top_p)                       \
    X(llama, llama_sampler_init_min_p)                       \
    X(llama, llama_sampler_init_temp)                        \
    X(llama, llama_sampler_init_penalties)                   \
    X(llama, llama_sampler_clone)                            \
    X(llama, llama_sampler_free)                             \
    X(llama, llama_sampler_reset)                            \
    X(llama, llama_sampler_accept)                           \
    X(llama, llama_sampler_sample)                           \
    X(llama, llama_sampler_get_seed)

// Throws LlamaLoadError on every refusal it detects. A second call for the same folder answers the
// existing instance.
std::shared_ptr<LlamaLibrary> LlamaLibrary::load(const std::string& engineDir) {
    const std::string dir = canonicalDir(engineDir);
    std::lock_guard guard(g_loadMutex);
    if (g_loaded) {
        if (g_loaded->engineDir_ == dir)
            return g_loaded;
        // The engine's back-end registry and log callback are process-wide, so two engines cannot
        // be kept apart.
        throw LlamaLoadError("a llama engine from " + g_loaded->engineDir_ +
                             " is already loaded in this process; cannot load " + dir);
    }

    // Held only locally until the last check has passed; a throw destroys it, g_loaded stays null
    // and a later call may try again.
    std::shared_ptr<LlamaLibrary> lib(new LlamaLibrary());
    lib->engineDir_ = dir;
    lib->state_ = std::make_unique<State>();
    State& st = *lib->state_;
    // Opened from the bottom up: ggml needs ggml-base, and llama needs both.
    st.ggmlBase = openLibrary(dir, kGgmlBaseFile);
    st.ggml = openLibrary(dir, kGgmlFile);
    st.llama = openLibrary(dir, kLlamaFile);

    // These two names must match the first argument of each X(...) entry, since the macro uses it
    // both as the variable and as the library name in messages.
    DynamicLibrary& ggml = st.ggml;
    DynamicLibrary& llama = st.llama;
    LlamaApi& api = lib->api_;
// A function added to LlamaApi needs an entry in the symbol list as well, or its slot is never
// resolved.
#define ORV_RESOLVE(handle, name) resolve(handle, #handle, #name, api.name);
    ORV_LLAMA_SYMBOLS(ORV_RESOLVE)
#undef ORV_RESOLVE

    const char* version = api.llama_version();
    // Building a std::string from a null pointer is undefined, hence the fallback.
    lib->version_ = version ? version : "";
    if (lib->version_ != kExpectedVersion)
        throw LlamaLoadError("llama engine in " + dir + " is version \"" + lib->version_ + "\"; this build needs \"" +
                             kExpectedVersion + "\"");

    // Defaults known for this build: a mismatch means our structure layouts
    // are wrong, and passing them by value would corrupt the call.
    const llama_context_params cp = api.llama_context_default_params();
    const llama_model_params mp = api.llama_model_default_params();
    // The probes are spread over the structures, from n_ctx at 0x00 to samplers at 0x88. One extra
    // four-byte field in front, for example, would make n_batch read 512 instead of 2048.
    if (cp.n_ctx != 512 || cp.n_batch != 2048 || cp.n_ubatch != 512 || cp.type_k != 1 || cp.type_v != 1 ||
        cp.samplers != nullptr || mp.load_mode != -1 || mp.lazy_mode != 1 || mp.vocab_only)
        throw LlamaLoadError("llama engine in " + dir + " has unexpected default parameters; structure layouts differ");

    // Installed before the back ends load, so that their warnings already reach lastError.
    api.llama_log_set(&logCallback, lib->state_.get());
    api.ggml_backend_load_all_from_path(dir.c_str());
    lib->deviceCount_ = api.ggml_backend_dev_count();
    if (lib->deviceCount_ == 0)
        throw LlamaLoadError("no ggml back-end could be loaded from " + dir + " (no libggml-cpu-*.so fits this processor)");
    api.llama_backend_init();

    g_loaded = lib;
    return lib;
}

// Answers null before the first success, and waits while another thread is inside load().
std::shared_ptr<LlamaLibrary> LlamaLibrary::loaded() {
    std::lock_guard guard(g_loadMutex);
    return g_loaded;
}

// On success the caller owns the model and releases it with llama_model_free, and error is empty;
// on failure the answer is null and error holds text.
llama_model* LlamaLibrary::loadModel(const std::string& path, const llama_model_params& params, std::string& error) {
    // Runs before the lock, so a file that fails the check neither waits for another load nor
    // reaches the engine.
    error = checkGgufFile(path);
    if (!error.empty())
        return nullptr;
    std::lock_guard serial(state_->loadMutex);
    {
        // This lock must end before the engine is called: the callback takes the same
        // non-recursive mutex and would deadlock.
        std::lock_guard lock(state_->mutex);
        state_->captured.clear();
        state_->capturing = true;
    }
    llama_model* model = api_.llama_model_load_from_file(path.c_str(), params);
    std::vector<std::pair<int32_t, std::string>> lines;
    {
        std::lock_guard lock(state_->mutex);
        state_->capturing = false;
        // Swapping takes the lines out in one step, so they are examined without blocking the log.
        // After a successful load they are dropped.
        lines.swap(state_->captured);
    }
    if (!model) {
        error = causeOf(lines);
        if (error.empty())
            error = "the engine refused the file";
    }
    return model;
}

// Returns a copy, because the callback may replace the text as soon as the lock is gone.
std::string LlamaLibrary::lastLogError() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastError;
}

void LlamaLibrary::clearLastLogError() {
    std::lock_guard lock(state_->mutex);
    state_->lastError.clear();
}

// Higher is quieter: 4 leaves only errors, and 5 silences those too. Recording for lastError and
// captured is not affected.
void LlamaLibrary::setStderrLevel(int32_t level) {
    std::lock_guard lock(state_->mutex);
    state_->stderrLevel = level;
}

// load() can fail before the table is filled, hence the check. This body runs before state_ is
// destroyed, so the engine lets go of the pointer first.
LlamaLibrary::~LlamaLibrary() {
    // The engine may still log while the process exits; stop pointing it at us.
    if (api_.llama_log_set)
        api_.llama_log_set(nullptr, nullptr);
}

}  // namespace orv::llama
