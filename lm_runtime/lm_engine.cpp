/*
 * Answers chat turns with one llama.cpp model, one turn at a time, on a worker thread fed by a
 * queue. create() loads the engine and the model, sizes the cache and starts the worker last;
 * shutdown() stops the worker before it frees what the worker uses. A turn takes a snapshot of its
 * conversation, is rendered to tokens, reuses the cached sequence that shares its longest useful
 * prefix, decodes the rest, then samples the reply piece by piece into its sink. The new state is
 * committed after a complete reply, so a failed or cancelled turn leaves the conversation as it
 * was. seqs_ records the tokens the engine's cache holds for each sequence, and a change to one
 * has to be matched in the other.
 */
#include "lm_runtime/lm_engine.h"

#include "lm_runtime/json_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>
#include <tuple>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orv::lm {

namespace {

// Kept for the whole process, so that a level set before the engine is loaded still reaches it:
// create() applies it after the load.
std::atomic<int32_t> g_logLevel{LLAMA_LOG_LEVEL_WARN};

// $ORVANE_LLM_THREADS: the same threads for every decode.
std::optional<int32_t> fixedThreads() {
    // Text that does not begin with a number reads as 0 and counts as unset, as does a negative
    // number. A fixed count also turns off the adapting to free cores, see create().
    if (const char* env = std::getenv("ORVANE_LLM_THREADS")) {
        int n = std::atoi(env);
        if (n > 0)
            return n;
    }
    return std::nullopt;
}

// How often the free cores are looked at: a generated token or a prompt
// batch apart at least, and no more than this.
constexpr std::chrono::milliseconds kCoresInterval{200};

// The calling thread and the threads it starts (the engine's compute
// threads are started by the thread that decodes) run at a low priority.
void lowerThisThreadsPriority() {
#ifdef __linux__
    // On Linux the nice value belongs to a thread, and PRIO_PROCESS with a thread id reaches that
    // thread alone; the process id would name the main thread.
    const id_t self = id_t(syscall(SYS_gettid));
    // getpriority may return -1 as a real priority, so a failure shows only in errno, which must
    // be cleared before the call.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    // The nice value is only ever moved up to 10; a thread already at 10 or above keeps its own.
    if (errno == 0 && now < 10)
        setpriority(PRIO_PROCESS, self, 10);
#endif
}

// The memory the cached sequences may take.
int64_t cacheBudgetBytes() {
    // Unlike the thread count, 0 is accepted here as a budget. 512 gives 536870912 bytes.
    if (const char* env = std::getenv("ORVANE_LLM_CACHE_MB")) {
        const long long mb = std::atoll(env);
        if (mb >= 0)
            return int64_t(mb) * 1024 * 1024;
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it does not know; the budget is then asked for a memory size of 0
    // instead of a negative product.
    return EngineCore::defaultCacheBudget(pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0);
}

// A sequence whose tail past the shared prefix is at most this long is
// trimmed in place (the follow-up of its own turn, the generation after its
// prefill); a longer tail is kept and the prefix copied to another sequence.
constexpr size_t kTailSlack = 48;
// The shortest shared prefix worth copying to another sequence.
constexpr size_t kMinCopied = 32;

// A seed for every turn whose caller gave none, so that the same request
// draws the same reply (reproducible runs); none: every turn draws anew.
std::optional<uint32_t> defaultSeed() {
    if (const char* env = std::getenv("ORVANE_LLM_SEED")) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(env, &end, 10);
        // The whole text has to be a number: "12" is taken, while "12a" and an empty value count
        // as unset.
        if (end != env && *end == '\0')
            return uint32_t(v);
    }
    return std::nullopt;
}

// Length of the longest prefix that does not end inside a UTF-8 sequence.
size_t completeUtf8(const std::string& s) {
    // Looks back over at most four bytes for the last lead byte and compares the length it
    // announces with the bytes present. "a" followed by E2 82 stops at E2, which needs 3 bytes and
    // has 2, so the answer is 1 and the two bytes wait for the next token.
    size_t n = s.size();
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
        unsigned char c = static_cast<unsigned char>(s[n - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // continuation byte: look further back
        // A byte that can start no sequence counts as complete, so it is not held back for a
        // continuation that would never come; validUtf8 replaces it later.
        size_t need = (c & 0x80) == 0 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return back >= need ? n : n - back;
    }
    // Reached for an empty string or when the last bytes are all continuation bytes without a
    // lead: waiting would not complete them, so everything is let through.
    return n;
}

// Invalid UTF-8 (a token may hold a stray byte) becomes U+FFFD.
std::string validUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Zero marks a byte that cannot begin a character, such as a lone continuation byte.
        size_t need = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = need > 0 && i + need <= s.size();
        for (size_t k = 1; ok && k < need; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && need > 1) {
            // The code point is worked out to refuse what the bit patterns alone let through:
            // overlong forms, surrogates and values above 10FFFF. C0 80 has the shape of a
            // two-byte character but decodes to 0, below 0x80, so it is refused.
            unsigned cp = need == 2 ? (c & 0x1F) : need == 3 ? (c & 0x0F) : (c & 0x07);
            for (size_t k = 1; k < need; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            ok = (need == 2 && cp >= 0x80) || (need == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
                 (need == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
        }
        if (ok) {
            out.append(s, i, need);
            i += need;
        } else {
            out += "\xEF\xBF\xBD";
            // Just one byte is skipped, so that a good character behind a bad lead byte survives:
            // E2 41 becomes U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

// The piece is repaired before it is quoted, so the JSON stays valid UTF-8 whatever bytes the
// tokens held.
std::string chunkJson(const std::string& piece) {
    return "{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":" + quoteJson(validUtf8(piece)) + "}]}";
}

// An empty piece sets no text at all; with `final` set, the chunk is then a bare end mark, which
// is how a prefill finishes.
Chunk textChunk(const std::string& piece, bool final) {
    Chunk c;
    c.hasText = !piece.empty();
    if (c.hasText)
        c.text = chunkJson(piece);
    c.final = final;
    return c;
}

// An error is always the last chunk of its turn, so it carries `final` as well.
Chunk errorChunk(const std::string& error) {
    Chunk c;
    c.final = true;
    c.hasError = true;
    c.error = error;
    return c;
}

// Marks a message's place in a rendered template; control characters no
// template rewrites and no message is expected to hold.
std::string sentinel(size_t i) { return "\x1e" + std::to_string(i) + "\x1f"; }

}  // namespace

// --- Conversation ---------------------------------------------------------

Conversation::Conversation(std::shared_ptr<EngineCore> engine, ConversationState state)
    : engine_(std::move(engine)), state_(std::move(state)) {}

// Returns a copy, so the turn can work on it for as long as the reply takes without holding the
// lock.
ConversationState Conversation::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Replaces the whole state instead of merging. That holds together because the worker runs one
// turn at a time, so no other turn commits between a turn's snapshot and its commit.
void Conversation::commit(ConversationState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

int32_t Conversation::tokenCount() const {
    std::lock_guard lock(mutex_);
    return int32_t(state_.tokens.size());
}

TurnStats Conversation::lastStats() const {
    std::lock_guard lock(mutex_);
    return lastStats_;
}

void Conversation::setLastStats(TurnStats stats) {
    std::lock_guard lock(mutex_);
    lastStats_ = stats;
}

void Conversation::setCurrentTurn(const std::shared_ptr<Turn>& turn) {
    std::lock_guard lock(turnMutex_);
    // The reference is weak: the conversation can reach its turn to cancel it but does not keep it
    // alive.
    current_ = turn;
}

void Conversation::clearCurrentTurn(const Turn* turn) {
    std::lock_guard lock(turnMutex_);
    // Clears the entry only if it is still this turn, so that a turn ending late does not wipe out
    // a newer one set meanwhile.
    if (current_.lock().get() == turn)
        current_.reset();
}

void Conversation::cancelCurrentTurn() {
    std::shared_ptr<Turn> turn;
    {
        std::lock_guard lock(turnMutex_);
        // The strong reference keeps the turn alive until the flag is set, even if the worker
        // finishes with it at that moment. The flag is read between tokens and batches, and by
        // abortCallback during a decode.
        turn = current_.lock();
    }
    if (turn)
        turn->cancelled = true;
}

// --- EngineCore -----------------------------------------------------------

void EngineCore::setLogLevel(int32_t level) {
    // Stored before the library is looked up: if a load is under way and loaded() still answers
    // null, create() reads the new level afterwards, so the change is not lost.
    g_logLevel = level;
    if (auto lib = llama::LlamaLibrary::loaded())
        lib->setStderrLevel(level);
}

std::shared_ptr<EngineCore> EngineCore::create(const std::string& engineDir, const std::string& modelPath,
                                               int32_t maxTokens, std::string& error) {
    // On an early return the destructor runs shutdown(), which copes with a half-built core: it
    // checks the thread, api_, the batch, the context and the model before touching each.
    std::shared_ptr<EngineCore> core(new EngineCore());
    try {
        core->lib_ = llama::LlamaLibrary::load(engineDir);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    core->lib_->setStderrLevel(g_logLevel);
    const auto& api = core->lib_->api();
    core->api_ = &api;

    // Clears older messages, so that a reason read later in this function comes from this attempt.
    core->lib_->clearLastLogError();
    llama_model_params mp = api.llama_model_default_params();
    // No layer goes to a GPU; the model runs on the CPU, which is why the thread count below
    // matters.
    mp.n_gpu_layers = 0;
    std::string why;
    core->model_ = core->lib_->loadModel(modelPath, mp, why);
    if (!core->model_) {
        error = "cannot load model " + modelPath + ": " + why;
        return nullptr;
    }
    core->vocab_ = api.llama_model_get_vocab(core->model_);
    core->nVocab_ = api.llama_vocab_n_tokens(core->vocab_);
    // A model that brings no template of its own falls back on the one llama.cpp knows by the name
    // "chatml".
    if (const char* t = api.llama_model_chat_template(core->model_, nullptr))
        core->template_ = t;
    else
        core->template_ = "chatml";

    // The cores this process may use (a taskset or a container may allow
    // fewer than the machine has).
    FreeCores cores(allowedCpus(), std::thread::hardware_concurrency());
    if (const std::optional<int32_t> fixed = fixedThreads()) {
        // freeCores_ stays empty in this branch, and that is what makes adaptThreads() do nothing.
        core->maxThreads_ = *fixed;
    } else {
        // Starts at the maximum and is adjusted before each decode. The count is read before
        // `cores` is moved away.
        core->maxThreads_ = defaultMaxThreads(cores.cores());
        core->freeCores_ = std::move(cores);
    }
    core->threads_ = core->maxThreads_;
    // A request below 16 tokens, 0 included, still needs a workable size to plan with; it is
    // treated further down as "no limit given".
    const int32_t asked = std::max(maxTokens, 16);
    auto makeContext = [&](CacheShape shape) {
        llama_context_params cp = api.llama_context_default_params();
        // n_ctx is the total over all sequences, so 4096 cells for each of 4 sequences ask for
        // 16384.
        cp.n_ctx = uint32_t(shape.cells) * uint32_t(shape.sequences);
        cp.n_batch = uint32_t(core->nBatch_);
        cp.n_ubatch = uint32_t(core->nBatch_);
        cp.n_seq_max = uint32_t(shape.sequences);
        // A stream per sequence: a shared pool makes every decode attend over
        // all the sequences' cells, slowing each turn by what the others hold.
        cp.kv_unified = false;
        cp.n_threads = core->threads_;
        cp.n_threads_batch = core->threads_;
        cp.embeddings = false;
        cp.no_perf = true;
        cp.abort_callback = &EngineCore::abortCallback;
        // The context keeps this raw pointer, which stays valid because the core frees the context
        // itself in shutdown().
        cp.abort_callback_data = core.get();
        return api.llama_init_from_model(core->model_, cp);
    };
    // bytesPerCell() reads the model through api_, so both must be set by now.
    CacheShape shape = cacheShape(asked, core->bytesPerCell(), cacheBudgetBytes());
    core->ctx_ = makeContext(shape);
    if (!core->ctx_ && shape.sequences > 1) {
        // No room for more: one sequence of the size asked, as a plain context.
        shape = CacheShape{asked, 1};
        core->ctx_ = makeContext(shape);
    }
    if (!core->ctx_) {
        // The engine's reason is fetched before the model is freed, while it is still the latest
        // message.
        std::string why = core->lib_->lastLogError();
        error = "cannot create a context of " + std::to_string(maxTokens) + " tokens" + (why.empty() ? "" : ": " + why);
        api.llama_model_free(core->model_);
        // Set to null so that shutdown(), run by the destructor on return, does not free the model
        // a second time.
        core->model_ = nullptr;
        return nullptr;
    }
    // What the engine granted may differ from what was asked, so the sizes are read back. 16384
    // cells over 4 streams leave 4096 for each.
    const uint32_t streams = std::max<uint32_t>(1, api.llama_n_seq_max(core->ctx_));
    core->nCells_ = int32_t(api.llama_n_ctx(core->ctx_) / streams);
    core->seqs_.resize(size_t(std::min<uint32_t>(uint32_t(shape.sequences), streams)));
    // The limit on a turn's tokens: never more than one sequence can hold, nor more than the
    // caller asked for, even if the engine rounded the cells up.
    core->nCtx_ = std::min(core->nCells_, asked);
    if (maxTokens < 16)
        core->nCtx_ = core->nCells_;
    // Room for nBatch_ tokens with one sequence id each, which is why the decoding code fills in
    // just seq_id[i][0].
    core->batch_ = api.llama_batch_init(core->nBatch_, 0, 1);
    core->batchMade_ = true;
    // Comes last, since run() uses the fields set above without a lock. The thread gets a raw
    // pointer: a shared one would keep the core alive for as long as its own thread ran.
    core->thread_ = std::thread([raw = core.get()] { raw->run(); });
    return core;
}

EngineCore::~EngineCore() { shutdown(); }

void EngineCore::adaptThreads() {
    if (!freeCores_)
        return;
    // Nothing comes back when there is no measurement to act on, and the current count then stays.
    const std::optional<double> others = freeCores_->sample(std::chrono::steady_clock::now(), kCoresInterval);
    if (!others)
        return;
    const unsigned cores = freeCores_->cores();
    const int32_t want = threadsBeside(cores, *others, maxThreads_);
    if (want == threads_)
        return;
    threads_ = want;
    // Touches the context, so it must run between decodes, on the thread that decodes; its two
    // callers call it right before llama_decode. One count serves both single tokens and batches.
    api_->llama_set_n_threads(ctx_, want, want);
}

void EngineCore::shutdown() {
    {
        // The first call does the work and later ones return at once, so an explicit shutdown
        // followed by the destructor frees nothing twice.
        std::lock_guard lock(mutex_);
        if (shutDown_)
            return;
        shutDown_ = true;
        closed_ = true;
    }
    // closed_ refuses new turns and wakes the worker, while closing_ makes abortCallback break off
    // a decode already running, so the join below need not wait for a whole reply.
    closing_ = true;
    cv_.notify_all();
    // The handle's owner calls this before letting go, so it never runs on
    // the runtime thread itself.
    if (thread_.joinable())
        thread_.join();
    // The engine's objects go only after the worker has ended, and the context before the model it
    // was made from.
    if (api_) {
        if (batchMade_)
            api_->llama_batch_free(batch_);
        batchMade_ = false;
        if (ctx_)
            api_->llama_free(ctx_);
        if (model_)
            api_->llama_model_free(model_);
    }
    ctx_ = nullptr;
    model_ = nullptr;
}

bool EngineCore::submit(std::shared_ptr<Turn> turn) {
    {
        std::lock_guard lock(mutex_);
        // False means the turn was not queued and its sink will never be called, so the caller has
        // to report the refusal itself.
        if (closed_)
            return false;
        queue_.push_back(std::move(turn));
    }
    cv_.notify_all();
    return true;
}

// llama.cpp asks this during a decode; true stops the work, and llama_decode then returns
// LLAMA_DECODE_ABORTED. The raw turn pointer is good because run() holds the turn for as long as
// active_ names it.
bool EngineCore::abortCallback(void* data) {
    auto* self = static_cast<EngineCore*>(data);
    if (self->closing_)
        return true;
    Turn* turn = self->active_.load();
    return turn && turn->cancelled.load();
}

void EngineCore::run() {
    while (true) {
        std::shared_ptr<Turn> turn;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
            // The wait ends with an empty queue only when the engine is closed. Turns still queued
            // at that point are taken out first, so each gets its final chunk.
            if (queue_.empty())
                return;
            turn = std::move(queue_.front());
            queue_.pop_front();
        }
        if (closing_) {
            turn->conversation->clearCurrentTurn(turn.get());
            turn->sink(errorChunk("CANCELLED: the engine is shutting down"));
            continue;
        }
        active_ = turn.get();
        std::thread low;
        // Looked at once per turn, so a change takes effect from the next turn on.
        if (background_) {
            // A thread of its own, since a thread's priority, once lowered,
            // cannot be raised again; none to be had: at the normal one.
            try {
                low = std::thread([&] {
                    lowerThisThreadsPriority();
                    runTurn(*turn);
                });
            } catch (const std::system_error&) {
            }
        }
        // The join keeps turns strictly one after another and the captured references valid. If no
        // thread could be started, `low` is not joinable and the turn runs here, so it runs
        // exactly once either way.
        if (low.joinable())
            low.join();
        else
            runTurn(*turn);
        active_ = nullptr;
    }
}

void EngineCore::tokenizeInto(const std::string& text, bool addSpecial, bool parseSpecial,
                              std::vector<llama_token>& out) const {
    // With addSpecial even an empty text goes on, because it may still yield the
    // beginning-of-sequence token.
    if (text.empty() && !addSpecial)
        return;
    // A first guess of one token per byte and a few for special tokens. When the buffer is too
    // small, llama_tokenize returns the needed count as a negative number, and the second call
    // uses it.
    std::vector<llama_token> buf(text.size() + 8);
    int32_t n = api_->llama_tokenize(vocab_, text.data(), int32_t(text.size()), buf.data(), int32_t(buf.size()),
                                     addSpecial, parseSpecial);
    if (n < 0) {
        buf.resize(size_t(-n));
        n = api_->llama_tokenize(vocab_, text.data(), int32_t(text.size()), buf.data(), int32_t(buf.size()),
                                 addSpecial, parseSpecial);
    }
    // Tokens are appended, which lets renderTokens() build a prompt from several pieces.
    if (n > 0)
        out.insert(out.end(), buf.begin(), buf.begin() + n);
}

int64_t EngineCore::countTokens(const std::string& text, std::string& error) const {
    if (!model_) {
        error = "engine deleted";
        return -1;
    }
    std::vector<llama_token> out;
    // Counts the bare text: no beginning token, no template, and control-token texts read as
    // ordinary characters.
    tokenizeInto(text, false, false, out);
    return int64_t(out.size());
}

bool EngineCore::renderTokens(const std::vector<Message>& messages, bool addAssistant, std::vector<llama_token>& out,
                              std::string& error) const {
    out.clear();
    if (messages.empty() && !addAssistant)
        return true;
    // Renders the chat with the given contents in place of the messages' own, so the same call
    // serves for the marks and for the real texts.
    auto apply = [&](const std::vector<std::string>& contents, std::string& rendered) {
        std::vector<llama_chat_message> chat;
        chat.reserve(messages.size());
        for (size_t i = 0; i < messages.size(); ++i)
            chat.push_back({messages[i].role.c_str(), contents[i].c_str()});
        // A first guess at the size: two marks of 3 bytes give 256 + 2 * 67 = 390.
        size_t total = 256;
        for (const auto& c : contents)
            total += c.size() + 64;
        std::vector<char> buf(total);
        int32_t n = api_->llama_chat_apply_template(template_.c_str(), chat.data(), chat.size(), addAssistant,
                                                    buf.data(), int32_t(buf.size()));
        // The result is the full length of the rendering, even when it did not fit, so one retry
        // at that size is enough.
        if (n > int32_t(buf.size())) {
            buf.resize(size_t(n));
            n = api_->llama_chat_apply_template(template_.c_str(), chat.data(), chat.size(), addAssistant, buf.data(),
                                                int32_t(buf.size()));
        }
        if (n < 0)
            return false;
        rendered.assign(buf.data(), size_t(n));
        return true;
    };

    std::vector<std::string> marks;
    bool clean = true;
    for (size_t i = 0; i < messages.size(); ++i) {
        marks.push_back(sentinel(i));
        if (messages[i].content.find('\x1e') != std::string::npos)
            clean = false;
    }
    std::string rendered;
    // The template is first rendered around marks instead of the messages. The places of the marks
    // then separate template text, where control tokens count, from message text, where they must
    // not.
    if (!apply(marks, rendered)) {
        error = "INVALID_ARGUMENT: the model's chat template cannot render these messages";
        return false;
    }
    const bool addBos = api_->llama_vocab_get_add_bos(vocab_);
    // Template text may hold control tokens; message contents are tokenised as plain text.
    size_t pos = 0;
    std::vector<std::pair<size_t, size_t>> places;
    for (size_t i = 0; i < marks.size() && clean; ++i) {
        // Each search starts behind the previous mark, so a message the template dropped or moved
        // out of order is noticed as well as one it changed.
        size_t at = rendered.find(marks[i], pos);
        if (at == std::string::npos) {
            clean = false;
            break;
        }
        places.emplace_back(at, marks[i].size());
        pos = at + marks[i].size();
    }
    if (!clean) {
        // The template rewrote a message: tokenise the whole rendering, with
        // control-token texts inside messages left as plain text.
        std::vector<std::string> contents;
        for (const auto& m : messages)
            contents.push_back(m.content);
        if (!apply(contents, rendered)) {
            error = "INVALID_ARGUMENT: the model's chat template cannot render these messages";
            return false;
        }
        tokenizeInto(rendered, addBos, true, out);
        return true;
    }
    pos = 0;
    bool first = true;
    for (size_t i = 0; i < places.size(); ++i) {
        // The beginning token goes with the first piece alone, even if that piece is empty. With
        // chatml the first piece is "<|im_start|>user\n", then comes the message, tokenised by
        // itself so that its tokens do not depend on the text beside it.
        tokenizeInto(rendered.substr(pos, places[i].first - pos), first && addBos, true, out);
        first = false;
        tokenizeInto(messages[i].content, false, false, out);
        pos = places[i].first + places[i].second;
    }
    // What follows the last message, such as the opening of the assistant's reply. Without
    // messages this is the whole rendering, and the beginning token is added here.
    tokenizeInto(rendered.substr(pos), first && addBos, true, out);
    return true;
}

// Cache memory for one token, from the model's metadata. 32 layers, width 4096, 32 heads and 8
// key-value heads give lengths of 128 and 32 * 8 * 256 * 2 = 131072 bytes, so 4096 cells take 512
// MiB.
int64_t EngineCore::bytesPerCell() const {
    const auto& api = *api_;
    auto meta = [&](const std::string& key) -> int64_t {
        char buf[128];
        // A missing key reads as 0, which the code below takes as "unknown" and replaces by a
        // derived value.
        if (api.llama_model_meta_val_str(model_, key.c_str(), buf, sizeof buf) <= 0)
            return 0;
        return std::atoll(buf);
    };
    char archBuf[64] = {};
    std::string arch = api.llama_model_meta_val_str(model_, "general.architecture", archBuf, sizeof archBuf) > 0
                           ? std::string(archBuf)
                           : std::string("llama");
    const int64_t layers = api.llama_model_n_layer(model_);
    const int64_t embd = api.llama_model_n_embd(model_);
    const int64_t heads = meta(arch + ".attention.head_count");
    int64_t kvHeads = meta(arch + ".attention.head_count_kv");
    if (heads <= 0)
        return 2 * layers * embd * 2;  // unknown shape: as if every head had its own keys
    // Without a separate count, each head has its own keys and values.
    if (kvHeads <= 0)
        kvHeads = heads;
    int64_t keyLength = meta(arch + ".attention.key_length");
    int64_t valueLength = meta(arch + ".attention.value_length");
    if (keyLength <= 0)
        keyLength = embd / heads;
    if (valueLength <= 0)
        valueLength = embd / heads;
    return layers * kvHeads * (keyLength + valueLength) * 2;  // F16 keys and values
}

// The way out when the cache's content is no longer known: cache and records are emptied together,
// and the next turns decode their prompts from the start.
void EngineCore::forgetEverything() {
    api_->llama_memory_clear(api_->llama_get_memory(ctx_), true);
    for (auto& s : seqs_) {
        s.tokens.clear();
        s.warm = false;
    }
}

void EngineCore::dropSequence(size_t seq) {
    // -1, -1 stands for the whole range of positions. If the engine refuses, everything is
    // cleared, since a record must not claim cells that are not there.
    if (!api_->llama_memory_seq_rm(api_->llama_get_memory(ctx_), llama_seq_id(seq), -1, -1)) {
        forgetEverything();
        return;
    }
    seqs_[seq].tokens.clear();
    seqs_[seq].warm = false;
}

// Chooses the sequence for a prompt and sets `common` to the tokens it can reuse. On return the
// chosen sequence's record is exactly the first `common` tokens of the prompt, which decodeInto()
// relies on.
size_t EngineCore::pickSequence(const std::vector<llama_token>& tokens, size_t& common) {
    auto shared = [&](const std::vector<llama_token>& held) {
        size_t n = 0;
        while (n < held.size() && n < tokens.size() && held[n] == tokens[n])
            ++n;
        return n;
    };
    std::optional<size_t> best;
    size_t bestLength = 0;
    for (size_t i = 0; i < seqs_.size(); ++i) {
        const size_t n = shared(seqs_[i].tokens);
        if (n == 0)
            continue;
        // The longest shared prefix wins; between equals the one used longest ago is taken,
        // leaving the fresher one alone.
        if (!best || n > bestLength || (n == bestLength && seqs_[i].lastUse < seqs_[*best].lastUse)) {
            best = i;
            bestLength = n;
        }
    }
    // An empty sequence first, else the one a reply used longest ago, else
    // the shortest prefill: a prefill is made for a reply still to come
    // (the cheapest to make again goes first), while a reply's prompt is
    // seldom asked again.
    auto leastRecent = [&](std::optional<size_t> other) {
        std::optional<size_t> pick;
        for (size_t i = 0; i < seqs_.size(); ++i) {
            if (other && i == *other)
                continue;
            auto rank = [&](size_t k) {
                const CachedSequence& s = seqs_[k];
                // Tuples compare from the left, and the smallest goes first. Of replies last used
                // at 3 and 7 and a prefill of 900 tokens, the reply at 3 is given up; of two
                // prefills with 900 and 200 tokens, the one with 200.
                return std::make_tuple(!s.tokens.empty(), s.warm, s.warm ? uint64_t(s.tokens.size()) : s.lastUse);
            };
            if (!pick || rank(i) < rank(*pick))
                pick = i;
        }
        return pick.value_or(0);
    };
    // A short shared prefix, such as the chat template's opening, is worth
    // neither cutting another prompt back to it nor copying a whole stream
    // (see below): decoding it again is cheaper.
    if (best && seqs_.size() > 1 && bestLength < kMinCopied && bestLength < seqs_[*best].tokens.size())
        best.reset();
    llama_memory_t mem = api_->llama_get_memory(ctx_);
    size_t seq = 0;
    if (!best) {
        seq = leastRecent(std::nullopt);
        common = 0;
    } else if (seqs_[*best].tokens.size() - bestLength <= kTailSlack || seqs_.size() == 1) {
        // Holding 500 tokens with 470 shared, the tail of 30 is cut off here; holding 900, the
        // tail of 430 is kept and the other branch copies. A lone sequence has nowhere to copy to
        // and is always cut.
        seq = *best;
        common = bestLength;
    } else {
        // Keep the other sequence's longer tail (another prompt still wanted)
        // and copy it to another stream, cut back to the shared prefix below.
        // Between streams this library copies only a whole stream: a copy of
        // a range (p0, p1 >= 0) fails an assertion and aborts the process.
        seq = leastRecent(best);
        if (!api_->llama_memory_seq_rm(mem, llama_seq_id(seq), -1, -1)) {
            forgetEverything();
            common = 0;
            return seq;
        }
        api_->llama_memory_seq_cp(mem, llama_seq_id(*best), llama_seq_id(seq), -1, -1);
        // The record takes the whole token list, just as the cache took the whole stream; the cut
        // below then shortens both.
        seqs_[seq].tokens = seqs_[*best].tokens;
        common = bestLength;
    }
    if (common < seqs_[seq].tokens.size()) {
        // Removing only a tail can be refused by the engine; the whole sequence is then removed
        // and the prompt starts from position 0.
        if (!api_->llama_memory_seq_rm(mem, llama_seq_id(seq), llama_pos(common), -1)) {
            api_->llama_memory_seq_rm(mem, llama_seq_id(seq), -1, -1);
            common = 0;
        }
        seqs_[seq].tokens.resize(common);
    }
    return seq;
}

void EngineCore::resyncSequence(size_t seq, const std::vector<llama_token>& tokens) {
    // Processed micro-batches stay in the cache: keep our record in step.
    llama_pos maxPos = api_->llama_memory_seq_pos_max(api_->llama_get_memory(ctx_), llama_seq_id(seq));
    // Positions count from 0, so a highest position of 1023 means 1024 tokens are held; an empty
    // sequence reports -1. `tokens` must therefore be the full list from the start, not just the
    // part being decoded.
    size_t kept = maxPos < 0 ? 0 : std::min(size_t(maxPos) + 1, tokens.size());
    seqs_[seq].tokens.assign(tokens.begin(), tokens.begin() + long(kept));
}

// Decodes tokens[from..] into the sequence, whose record must already hold the first `from`
// tokens. With nothing left to decode it returns 0 without calling the engine.
int32_t EngineCore::decodeInto(size_t seq, const std::vector<llama_token>& tokens, size_t from, Turn& turn) {
    const auto& api = *api_;
    size_t pos = from;
    while (pos < tokens.size()) {
        if (turn.cancelled || closing_)
            return LLAMA_DECODE_ABORTED;
        const int32_t n = int32_t(std::min<size_t>(size_t(nBatch_), tokens.size() - pos));
        batch_.n_tokens = n;
        for (int32_t i = 0; i < n; ++i) {
            batch_.token[i] = tokens[pos + size_t(i)];
            // A token's position is its index in the full prompt, which is what lets a shared
            // prefix be reused by length alone.
            batch_.pos[i] = llama_pos(pos + size_t(i));
            batch_.n_seq_id[i] = 1;
            batch_.seq_id[i][0] = llama_seq_id(seq);
            // Only the prompt's very last token asks for logits. With batches of 512, a prompt of
            // 1200 goes in as 512, 512 and 176, and just token 1199 has them.
            batch_.logits[i] = pos + size_t(i) + 1 == tokens.size();
        }
        adaptThreads();
        int32_t rc = api.llama_decode(ctx_, batch_);
        if (rc == 1) {
            // The sequence's own stream is full, which the turn's length
            // check rules out: its record cannot be trusted, so it goes.
            dropSequence(seq);
            return rc;
        }
        if (rc != 0)
            return rc;
        // Recorded only after the batch succeeded, so that on an error the record does not run
        // ahead of the cache.
        seqs_[seq].tokens.insert(seqs_[seq].tokens.end(), tokens.begin() + long(pos), tokens.begin() + long(pos) + n);
        pos += size_t(n);
    }
    return 0;
}

bool EngineCore::syncCache(const std::vector<llama_token>& tokens, Turn& turn, bool needLogits, size_t& seq,
                           TurnStats& stats, std::string& error, bool& cancelled) {
    size_t common = 0;
    seq = pickSequence(tokens, common);
    // A running count instead of a time, so two uses never tie. `warm` marks a sequence filled for
    // a reply still to come and is cleared as soon as a reply uses it.
    seqs_[seq].lastUse = ++useClock_;
    seqs_[seq].warm = turn.prefillOnly;
    if (needLogits && common == tokens.size() && common > 0) {
        // The last token is decoded again for its logits.
        --common;
        if (!api_->llama_memory_seq_rm(api_->llama_get_memory(ctx_), llama_seq_id(seq), llama_pos(common), -1)) {
            api_->llama_memory_seq_rm(api_->llama_get_memory(ctx_), llama_seq_id(seq), -1, -1);
            common = 0;
        }
        seqs_[seq].tokens.resize(common);
    }
    stats.promptCached = int64_t(common);
    stats.promptDecoded = int64_t(tokens.size() - common);
    const int32_t rc = decodeInto(seq, tokens, common, turn);
    if (rc == 0)
        return true;
    if (rc == LLAMA_DECODE_ABORTED) {
        resyncSequence(seq, tokens);
        // Replaces the count set before the decode by what was really done: 300 cached and 812
        // held after the abort make 512. The max keeps it from going negative if fewer tokens are
        // left than were cached.
        stats.promptDecoded = int64_t(std::max(seqs_[seq].tokens.size(), common) - common);
        cancelled = true;
    } else {
        // For rc 1 decodeInto() has already dropped the one sequence; after another failure the
        // state of the cache is unknown, so all of it goes.
        if (rc != 1)
            forgetEverything();
        error = rc == 1 ? "INTERNAL: the model's cache has no room for the prompt"
                        : "INTERNAL: decoding the prompt failed (rc=" + std::to_string(rc) + ")";
    }
    return false;
}

void EngineCore::runTurn(Turn& turn) {
    const auto& api = *api_;
    TurnStats stats;
    // Each path ends here once. The statistics are stored and the turn is cleared before the last
    // chunk goes out, so whoever receives it can read them or start the next turn straight away.
    auto finish = [&](const Chunk& chunk) {
        turn.conversation->setLastStats(stats);
        turn.conversation->clearCurrentTurn(&turn);
        turn.sink(chunk);
    };
    // Catches a turn cancelled while it was still queued, before any work is spent on it.
    if (turn.cancelled) {
        finish(errorChunk("CANCELLED: the turn was cancelled"));
        return;
    }

    ConversationState state = turn.conversation->snapshot();
    std::vector<Message> messages = state.messages;
    messages.push_back(turn.user);
    std::vector<llama_token> tokens;
    std::string error;
    if (!renderTokens(messages, true, tokens, error)) {
        finish(errorChunk(error));
        return;
    }
    // A prompt equal to the limit is refused too, as the reply needs at least one place: with a
    // limit of 4096, 4095 tokens pass and 4096 do not.
    if (int64_t(tokens.size()) >= nCtx_) {
        finish(errorChunk("INVALID_ARGUMENT: the conversation needs " + std::to_string(tokens.size()) +
                          " tokens, more than the limit of " + std::to_string(nCtx_) + " tokens"));
        return;
    }

    bool cancelled = false;
    size_t seq = 0;
    if (!syncCache(tokens, turn, !turn.prefillOnly, seq, stats, error, cancelled)) {
        finish(cancelled ? errorChunk("CANCELLED: the turn was cancelled") : errorChunk(error));
        return;
    }
    // Nothing is committed: a prefill leaves the conversation unchanged and its only gain is the
    // sequence now in the cache.
    if (turn.prefillOnly) {
        finish(textChunk("", true));
        return;
    }

    // Sampling: repetition penalty, top-k, top-p, temperature, then the draw.
    llama_sampler* chain = api.llama_sampler_chain_init(api.llama_sampler_chain_default_params());
    const SamplerSettings& s = state.sampler;
    // A penalty of 1 changes nothing, so it is left out. The penalty looks at the last 64 tokens
    // this chain has drawn; the prompt is not fed to it.
    if (turn.repetitionPenalty > 0 && turn.repetitionPenalty != 1.0f)
        api.llama_sampler_chain_add(chain, api.llama_sampler_init_penalties(nVocab_, 64, turn.repetitionPenalty, 0, 0));
    // Both cases mean the likeliest token is taken each time, so the seed plays no part.
    if (s.temperature <= 0.0f || s.topK == 1) {
        api.llama_sampler_chain_add(chain, api.llama_sampler_init_greedy());
    } else {
        // A top-k of 0 or less and a top-p outside 0 to 1 leave their filter out.
        if (s.topK > 0)
            api.llama_sampler_chain_add(chain, api.llama_sampler_init_top_k(s.topK));
        if (s.topP > 0.0f && s.topP < 1.0f)
            api.llama_sampler_chain_add(chain, api.llama_sampler_init_top_p(s.topP, 1));
        api.llama_sampler_chain_add(chain, api.llama_sampler_init_temp(s.temperature));
        // The environment is read once per process, at the first turn that draws at random.
        static const std::optional<uint32_t> fallbackSeed = defaultSeed();
        const std::optional<uint32_t> given = s.seed ? s.seed : fallbackSeed;
        // The prompt's length is mixed in so that successive turns with one seed do not repeat the
        // same draws, while the same request still does. Seed 0 with 10 tokens gives 405031;
        // larger products wrap at 32 bits, which is well defined for unsigned numbers.
        const uint32_t seed = given ? *given * 2654435761u + uint32_t(tokens.size()) * 40503u + 1u
                                    : uint32_t(std::random_device{}());
        api.llama_sampler_chain_add(chain, api.llama_sampler_init_dist(seed));
    }
    // Frees the chain, and with it the samplers added to it, on each way out of the turn.
    struct ChainGuard {
        const llama::LlamaApi& api;
        llama_sampler* chain;
        ~ChainGuard() { api.llama_sampler_free(chain); }
    } guard{api, chain};

    std::string content;
    std::string pending;  // bytes not yet emitted: an incomplete UTF-8 sequence
    std::vector<llama_token> generated;
    char piece[256];
    while (true) {
        if (turn.cancelled || closing_) {
            cancelled = true;
            break;
        }
        // -1 means the last logits computed: the prompt's last token at first, then the single
        // token decoded at the end of each round.
        llama_token t = api.llama_sampler_sample(chain, ctx_, -1);
        // The end token is neither sent nor recorded, and it is not decoded into the cache.
        if (api.llama_vocab_is_eog(vocab_, t))
            break;
        int32_t n = api.llama_token_to_piece(vocab_, t, piece, int32_t(sizeof piece), 0, false);
        std::string text;
        // A negative result is the size needed, for the rare token longer than the buffer.
        if (n < 0) {
            std::vector<char> big(size_t(-n));
            n = api.llama_token_to_piece(vocab_, t, big.data(), int32_t(big.size()), 0, false);
            if (n > 0)
                text.assign(big.data(), size_t(n));
        } else {
            text.assign(piece, size_t(n));
        }
        generated.push_back(t);
        content += text;
        pending += text;
        // A character may be split over tokens: F0 9F alone gives 0 and nothing is sent; once 98
        // 80 arrives, all 4 bytes go out in one chunk.
        const size_t ready = completeUtf8(pending);
        if (ready > 0) {
            turn.sink(textChunk(pending.substr(0, ready), false));
            pending.erase(0, ready);
        }
        // The token that reaches the limit has been sent and counted but is not decoded, so the
        // cache record ends one token short of the reply.
        if (int64_t(tokens.size() + generated.size()) >= nCtx_)
            break;  // the context is full: the answer ends here
        // The index of the new token in prompt plus reply: after a prompt of 100 tokens the first
        // one goes to position 100.
        const size_t at = tokens.size() + generated.size() - 1;
        batch_.n_tokens = 1;
        batch_.token[0] = t;
        batch_.pos[0] = llama_pos(at);
        batch_.n_seq_id[0] = 1;
        batch_.seq_id[0][0] = llama_seq_id(seq);
        // Without logits for this token the next round would have nothing to sample from.
        batch_.logits[0] = 1;
        adaptThreads();
        const int32_t rc = api.llama_decode(ctx_, batch_);
        if (rc != 0) {
            if (rc == LLAMA_DECODE_ABORTED) {
                cancelled = true;
                std::vector<llama_token> all = tokens;
                all.insert(all.end(), generated.begin(), generated.end());
                // The record is rebuilt from what the cache really holds, so the part of the reply
                // already decoded can still serve a later turn.
                resyncSequence(seq, all);
                break;
            }
            if (rc == 1)
                dropSequence(seq);  // its own stream full: see decodeInto
            else
                forgetEverything();
            stats.generated = int64_t(generated.size());
            finish(errorChunk("INTERNAL: decoding failed (rc=" + std::to_string(rc) + ")"));
            return;
        }
        // Added only after the decode succeeded, so the record matches the cache. The fresh
        // lastUse keeps this sequence from being the next one given up.
        seqs_[seq].tokens.push_back(t);
        seqs_[seq].lastUse = ++useClock_;
    }
    stats.generated = int64_t(generated.size());
    // Pieces already sent stay with the receiver, but the message and the partial reply do not
    // enter the conversation.
    if (cancelled) {
        finish(errorChunk("CANCELLED: the turn was cancelled"));
        return;
    }
    // `s` refers into `state` and must not be used from here on.
    ConversationState next = std::move(state);
    next.messages = std::move(messages);
    next.messages.push_back({"assistant", content});
    next.tokens = std::move(tokens);
    next.tokens.insert(next.tokens.end(), generated.begin(), generated.end());
    // Committed before the final chunk, so a turn started on receiving that chunk already sees
    // this reply.
    turn.conversation->commit(std::move(next));
    // Bytes still waiting here belong to a character that was never completed; they go out now,
    // and validUtf8 turns them into U+FFFD.
    finish(textChunk(pending, true));
}

}  // namespace orv::lm
