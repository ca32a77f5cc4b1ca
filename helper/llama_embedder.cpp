/*
 * Turns text into tokens and tokens into unit vectors with llama.cpp, called through a function
 * table from a library loaded at run time. The constructor loads library and model, then makes a
 * context; embed adds the special tokens that tokenize leaves out, runs the model and normalises
 * the result. Siblings share library and model but have their own context, so each can run beside
 * the others.
 */
#include "helper/llama_embedder.h"

#include "lm_runtime/llama_library.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#ifndef SKH_DEFAULT_LLAMA_DIR
#define SKH_DEFAULT_LLAMA_DIR ""
#endif

namespace skh {

using namespace orv::llama;

struct LlamaEmbedder::Impl {
    std::shared_ptr<LlamaLibrary> lib;
    // Points into lib, so it is valid only while lib is held.
    const LlamaApi* api = nullptr;
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    const llama_vocab* vocab = nullptr;
    int dim = 0;
    int nCtx = 0;
    int pooling = LLAMA_POOLING_TYPE_NONE;
    bool addBos = false;
    bool addEos = false;
    int threads = 1;
    // Set in a sibling: the embedder that owns the model, kept alive here.
    std::shared_ptr<Impl> owner;

    // The context uses the model and so goes first. Members outlive this body, so lib is still
    // held during both calls, and in a sibling owner still keeps the model.
    ~Impl()
    {
        if (ctx)
            api->llama_free(ctx);
        if (model && !owner)
            api->llama_model_free(model);
    }

    void makeContext()
    {
        const LlamaApi& a = *api;
        const int trained = a.llama_model_n_ctx_train(model);
        llama_context_params cp = a.llama_context_default_params();
        // A trained length of 512 stays 512, 8192 is cut to 2048, and an unreported one becomes
        // 512.
        const uint32_t n = uint32_t(std::clamp(trained > 0 ? trained : 512, 64, 2048));
        cp.n_ctx = n;
        // A non-causal encoder must see the whole sequence in one micro-batch.
        cp.n_batch = n;
        cp.n_ubatch = n;
        cp.n_seq_max = 1;
        cp.embeddings = true;
        cp.pooling_type = LLAMA_POOLING_TYPE_UNSPECIFIED; // as the file says
        cp.n_threads = threads;
        cp.n_threads_batch = threads;
        ctx = a.llama_init_from_model(model, cp);
        if (!ctx)
            throw EmbedderError(why("cannot create an embedding context"));
        // Read back from the context, since the engine may settle on other values than those asked
        // for; embed checks its input against nCtx.
        nCtx = int(a.llama_n_ctx(ctx));
        pooling = a.llama_pooling_type(ctx);
    }

    std::string why(const std::string& what) const
    {
        const std::string log = lib ? lib->lastLogError() : std::string();
        return log.empty() ? what : what + ": " + log;
    }
};

// Tries the environment variable, then lib/llama next to the executable's own directory, then the
// built-in default. For the second, /usr/bin/helper leads to /usr/lib/llama.
std::string defaultLlamaDir()
{
    if (const char* env = std::getenv("SKH_LLAMA_DIR"); env && *env)
        return env;
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        const auto beside = std::filesystem::path(std::string(buf, size_t(n))).parent_path().parent_path()
            / "lib" / "llama";
        std::error_code ec;
        if (std::filesystem::is_directory(beside, ec))
            return beside.string();
    }
    return SKH_DEFAULT_LLAMA_DIR;
}

LlamaEmbedder::LlamaEmbedder(const std::string& engineDir, const std::string& modelPath, int threads)
    : d(std::make_shared<Impl>())
{
    try {
        d->lib = LlamaLibrary::load(engineDir);
    } catch (const std::exception& e) {
        throw EmbedderError(e.what());
    }
    d->api = &d->lib->api();
    const LlamaApi& a = *d->api;
    d->lib->clearLastLogError();

    llama_model_params mp = a.llama_model_default_params();
    mp.n_gpu_layers = 0;
    std::string cause;
    d->model = d->lib->loadModel(modelPath, mp, cause);
    // A throw from this constructor destroys d, and ~Impl then frees whatever has been made so
    // far.
    if (!d->model)
        throw EmbedderError("cannot load the embedding model " + modelPath + ": " + cause);
    d->vocab = a.llama_model_get_vocab(d->model);
    d->dim = a.llama_model_n_embd(d->model);
    d->addBos = a.llama_vocab_get_add_bos(d->vocab);
    d->addEos = a.llama_vocab_get_add_eos(d->vocab);

    d->threads = threads;
    d->makeContext();
    // Pooling is known only once the context exists. Rank pooling gives a score, not a vector to
    // compare.
    if (d->pooling == LLAMA_POOLING_TYPE_RANK)
        throw EmbedderError("the model is a reranker, not an embedding model: " + modelPath);
    if (d->dim <= 0)
        throw EmbedderError("the model reports no embedding dimension: " + modelPath);
}

LlamaEmbedder::LlamaEmbedder(std::shared_ptr<Impl> owner, int threads)
    : d(std::make_shared<Impl>())
{
    d->lib = owner->lib;
    d->api = owner->api;
    d->model = owner->model;
    d->vocab = owner->vocab;
    d->dim = owner->dim;
    d->addBos = owner->addBos;
    d->addEos = owner->addEos;
    d->threads = std::max(1, threads);
    // Must be set before makeContext: if that throws, ~Impl would otherwise free the model the
    // owner still uses. A sibling of a sibling refers to the first embedder, so no chain builds
    // up.
    d->owner = owner->owner ? owner->owner : owner;
    d->makeContext();
}

LlamaEmbedder::~LlamaEmbedder() = default;

std::unique_ptr<Embedder> LlamaEmbedder::sibling(int threads)
{
    return std::unique_ptr<Embedder>(new LlamaEmbedder(d, threads));
}

std::string LlamaEmbedder::piece(int32_t token)
{
    const LlamaApi& a = *d->api;
    char buf[64];
    int n = a.llama_token_to_piece(d->vocab, token, buf, int32_t(sizeof buf), 0, false);
    if (n >= 0)
        return std::string(buf, size_t(n));
    // A negative result is the size needed: -80 means a second call with 80 bytes.
    std::string out(size_t(-n), '\0');
    n = a.llama_token_to_piece(d->vocab, token, out.data(), int32_t(out.size()), 0, false);
    if (n < 0)
        throw EmbedderError("token to text failed");
    out.resize(size_t(n));
    return out;
}

int LlamaEmbedder::dimension() const
{
    return d->dim;
}

int LlamaEmbedder::poolingType() const
{
    return d->pooling;
}

int LlamaEmbedder::maxSequenceTokens() const
{
    // Takes off what embed adds: a context of 512 with both special tokens leaves 510.
    return d->nCtx - (d->addBos ? 1 : 0) - (d->addEos ? 1 : 0);
}

std::vector<int32_t> LlamaEmbedder::tokenize(std::string_view text)
{
    if (text.empty())
        return {};
    // The engine takes 32-bit lengths; the limit also leaves room for the 8 extra slots below.
    if (text.size() > size_t(INT_MAX / 2))
        throw EmbedderError("text too long to tokenise");
    const LlamaApi& a = *d->api;
    std::vector<int32_t> out(text.size() + 8);
    int n = a.llama_tokenize(
        d->vocab, text.data(), int32_t(text.size()), out.data(), int32_t(out.size()), false, false);
    // One token per byte plus 8 is normally enough; if not, minus n is the count to make room for
    // in the retry.
    if (n < 0) {
        out.resize(size_t(-n));
        n = a.llama_tokenize(
            d->vocab, text.data(), int32_t(text.size()), out.data(), int32_t(out.size()), false, false);
    }
    if (n < 0)
        throw EmbedderError("tokenisation failed");
    out.resize(size_t(n));
    return out;
}

std::string LlamaEmbedder::detokenize(std::span<const int32_t> tokens)
{
    if (tokens.empty())
        return {};
    const LlamaApi& a = *d->api;
    // Eight bytes a token is a first guess; too small a buffer is handled by the same retry as in
    // tokenize.
    std::string out(tokens.size() * 8 + 16, '\0');
    int n = a.llama_detokenize(
        d->vocab, tokens.data(), int32_t(tokens.size()), out.data(), int32_t(out.size()), true, false);
    if (n < 0) {
        out.resize(size_t(-n));
        n = a.llama_detokenize(
            d->vocab, tokens.data(), int32_t(tokens.size()), out.data(), int32_t(out.size()), true, false);
    }
    if (n < 0)
        throw EmbedderError("detokenisation failed");
    out.resize(size_t(n));
    return out;
}

std::vector<float> LlamaEmbedder::embed(std::span<const int32_t> tokens)
{
    const LlamaApi& a = *d->api;
    std::vector<int32_t> seq;
    seq.reserve(tokens.size() + 2);
    if (d->addBos)
        seq.push_back(a.llama_vocab_bos(d->vocab));
    seq.insert(seq.end(), tokens.begin(), tokens.end());
    if (d->addEos)
        seq.push_back(a.llama_vocab_eos(d->vocab));
    if (seq.empty())
        throw EmbedderError("nothing to embed");
    if (int(seq.size()) > d->nCtx)
        throw EmbedderError("sequence of " + std::to_string(seq.size()) + " tokens exceeds the context of "
            + std::to_string(d->nCtx));

    // Each sequence starts at position 0, so leftovers of the last call would mix with this one.
    a.llama_memory_clear(a.llama_get_memory(d->ctx), true);
    llama_batch batch = a.llama_batch_init(int32_t(seq.size()), 0, 1);
    // Frees the batch on each way out, including the throws below.
    struct BatchGuard {
        const LlamaApi& a;
        llama_batch& b;
        ~BatchGuard() { a.llama_batch_free(b); }
    } guard { a, batch };
    for (size_t i = 0; i < seq.size(); ++i) {
        batch.token[i] = seq[i];
        batch.pos[i] = llama_pos(i);
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        // Asks for an output at each token, as the averaging below reads them all.
        batch.logits[i] = 1;
    }
    batch.n_tokens = int32_t(seq.size());
    // Without this, the message from why() could carry an error left over from an earlier call.
    d->lib->clearLastLogError();
    const int32_t rc = a.llama_decode(d->ctx, batch);
    if (rc != LLAMA_DECODE_OK)
        throw EmbedderError(d->why("embedding failed (decode " + std::to_string(rc) + ")"));

    std::vector<float> out(size_t(d->dim), 0.0f);
    if (d->pooling == LLAMA_POOLING_TYPE_NONE) {
        // No pooling in the file: average the token vectors ourselves.
        for (size_t i = 0; i < seq.size(); ++i) {
            const float* e = a.llama_get_embeddings_ith(d->ctx, int32_t(i));
            if (!e)
                throw EmbedderError("the engine returned no token embedding");
            // Dividing before adding makes the sum the mean: with 4 tokens each adds a quarter.
            // Special tokens count as well.
            for (int k = 0; k < d->dim; ++k)
                out[size_t(k)] += e[k] / float(seq.size());
        }
    } else {
        const float* e = a.llama_get_embeddings_seq(d->ctx, 0);
        if (!e)
            throw EmbedderError("the engine returned no pooled embedding");
        // The vector belongs to the context and the next decode may overwrite it, so it is copied.
        std::copy(e, e + d->dim, out.begin());
    }
    normalize(out);
    return out;
}

} // namespace skh
