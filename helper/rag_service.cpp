/*
 * Answers the helper's gRPC calls by joining an embedding model to a vector store.
 * UpdateModelPaths loads a model and a second, smaller embedder made from it; indexing uses the
 * first under engineMutex_, searches use the second under queryMutex_, so a search does not queue
 * behind a long indexing job. stateMutex_ guards the few fields that describe the loaded model.
 * IndexDocument splits text into token chunks, embeds them and then replaces the document in the
 * store; RetrieveContext embeds the query and searches there. Until a model is loaded these two
 * report that none is, while the store-only calls work.
 */
#include "helper/rag_service.h"

#include "helper/chunker.h"
#include "helper/utf8.h"
#include "skylance/helper/v1/limits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace skh {
namespace {

constexpr const char* kNotLoaded = "embedding model not loaded";

// Thrown when the caller gave up (deadline or cancel) in the middle of a job.
struct Abandoned { };

// Request texts travel as bytes so that a broken one reaches us and gets a
// clear refusal instead of failing inside the transport.
std::optional<grpc::Status> refuseInvalidText(std::initializer_list<std::pair<const char*, const std::string*>> fields)
{
    // Stops at the first broken field and names it with the position of the bad byte; no value
    // means all fields are valid.
    for (const auto& [name, value] : fields) {
        if (const auto bad = firstInvalidUtf8(*value))
            return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                std::string(name) + " is not valid UTF-8 (byte " + std::to_string(*bad) + ")");
    }
    return std::nullopt;
}

// Every element is reported under the list's own name, and the first broken one ends the check.
std::optional<grpc::Status> refuseInvalidIds(const char* name, const google::protobuf::RepeatedPtrField<std::string>& ids)
{
    for (const auto& id : ids)
        if (auto refusal = refuseInvalidText({ { name, &id } }))
            return refusal;
    return std::nullopt;
}

} // namespace

// Scales the vector to length 1 in place: (3, 4) has the square sum 25 and becomes (0.6, 0.8). The
// sum is kept in double to limit rounding over many dimensions.
void normalize(std::span<float> v)
{
    double sum = 0;
    for (float x : v)
        sum += double(x) * x;
    // A zero or empty vector has no direction; it is left as it is rather than divided by zero.
    if (sum <= 0)
        return;
    const float inv = float(1.0 / std::sqrt(sum));
    for (float& x : v)
        x *= inv;
}

RagService::RagService(VectorStore& store, EmbedderFactory factory, Log log)
    : store_(store)
    , factory_(std::move(factory))
    , log_(std::move(log))
{
}

bool RagService::modelReady() const
{
    std::lock_guard lock(stateMutex_);
    return ready_;
}

// Does not take engineMutex_, so a running indexing job or model load does not hold it up on that
// lock. A failing store leaves the count unset and the ping still succeeds.
grpc::Status RagService::Ping(grpc::ServerContext*, const pb::PingRequest*, pb::PingResponse* resp)
{
    resp->set_version(pb::kProtocolVersion);
    resp->set_pid(int32_t(::getpid()));
    {
        std::lock_guard lock(stateMutex_);
        resp->set_model_ready(ready_);
        // With a backend of "cpu" this reads "llama.cpp/cpu"; it is empty until a model is ready.
        resp->set_embedding_backend(ready_ ? "llama.cpp/" + backend_ : std::string());
    }
    try {
        resp->set_chunk_count(store_.chunkCount());
    } catch (const std::exception&) {
        // The count is informative only.
    }
    return grpc::Status::OK;
}

// Apart from broken UTF-8, failures come back as success = false with a message under an OK
// status, so a caller must look at the response and not just the status.
grpc::Status RagService::UpdateModelPaths(
    grpc::ServerContext*, const pb::UpdateModelPathsRequest* req, pb::UpdateModelPathsResponse* resp)
{
    if (auto refusal = refuseInvalidText(
            { { "embeddingModelPath", &req->embedding_model_path() }, { "cacheDir", &req->cache_dir() } }))
        return *refusal;
    const std::string& path = req->embedding_model_path();
    struct stat st { };
    // Requires an absolute path, so the result does not depend on the working directory. stat
    // follows links, so a link to a regular file is accepted.
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        resp->set_success(false);
        resp->set_error_message("embedding model file not found: " + path);
        return grpc::Status::OK;
    }
    // Every reconnect sends the paths again; the loaded model is kept, and
    // answering needs no wait for a running indexing job.
    {
        std::lock_guard lock(stateMutex_);
        if (ready_ && path == modelPath_) {
            resp->set_success(true);
            resp->set_backend(backend_);
            return grpc::Status::OK;
        }
    }
    // Waits for a running indexing job and keeps new ones out until the swap is complete.
    std::lock_guard engine(engineMutex_);
    try {
        // Built in a local first: if loading, the sibling or the warm-up throws, the embedders in
        // use stay in place and the store has not been touched.
        auto fresh = factory_(path);
        // Queries are a few dozen tokens: two threads answer them quickly
        // without fighting an indexing job for every core.
        auto freshQuery = fresh->sibling(2);
        // The first decode on a context sets up its buffers; do it now, not
        // on the user's first search.
        if (const auto warm = freshQuery->tokenize("warm up"); !warm.empty())
            freshQuery->embed(warm);
        // The store must agree with the new model's vector size before anything is indexed with
        // it.
        const bool emptied = store_.useDimension(fresh->dimension());
        if (emptied)
            log_("model dimension changed; the index was emptied");
        {
            // Waits for a query that is being embedded right now, so the old embedder is not
            // destroyed under it.
            std::lock_guard query(queryMutex_);
            queryEmbedder_ = std::move(freshQuery);
        }
        {
            // Set after the query embedder is in place, so a caller that sees ready can search.
            // embedder_ follows a little later, but indexing cannot notice, as engineMutex_ is
            // still held.
            std::lock_guard lock(stateMutex_);
            ready_ = true;
            backend_ = fresh->backend();
            modelPath_ = path;
        }
        // Moved last, because the steps above still read from fresh; from here on the model is
        // reached through embedder_.
        embedder_ = std::move(fresh);
        resp->set_success(true);
        resp->set_backend(embedder_->backend());
        log_("embedding model loaded: " + path + " (dimension " + std::to_string(embedder_->dimension())
            + ")");
    } catch (const std::exception& e) {
        resp->set_success(false);
        resp->set_error_message(e.what());
        log_(std::string("model load failed: ") + e.what());
    }
    return grpc::Status::OK;
}

// Chunks and embeds without storing, by the same path as IndexDocument. It cannot be cancelled,
// and it throws when no model is loaded instead of returning a status.
RagService::Embedded RagService::embedDocument(const std::string& content, int maxTokens, int overlap)
{
    std::lock_guard engine(engineMutex_);
    if (!embedder_)
        throw EmbedderError(kNotLoaded);
    return embedLocked(content, maxTokens, overlap, {});
}

// The caller must hold engineMutex_ and have checked embedder_. Tokenizes page by page, plans
// chunks over the joined token list, then embeds them one by one. Throws Abandoned when the
// cancelled callback returns true; an empty callback means the job runs to its end.
RagService::Embedded RagService::embedLocked(
    const std::string& content, int maxTokens, int overlap, const std::function<bool()>& cancelled)
{
    // The document's bytes as its tokens spell them, with each token's offset,
    // so a chunk's text is the exact run of bytes its tokens stand for.
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::vector<int32_t> tokens;
    std::vector<int> pages;
    std::string spelled;
    std::vector<size_t> offsets;
    // Pages count from 1, and an empty page still uses up its number: text, nothing, text gives
    // tokens on pages 1 and 3.
    int page = 1;
    for (std::string_view text : splitPages(content)) {
        if (!text.empty()) {
            const auto t = embedder_->tokenize(text);
            for (int32_t token : t) {
                // Recorded before the piece is appended, so it is the token's first byte: pieces
                // "ab" and "c" get 0 and 2.
                offsets.push_back(spelled.size());
                spelled += embedder_->piece(token);
            }
            tokens.insert(tokens.end(), t.begin(), t.end());
            // One page entry per token, so that pages and tokens can be indexed alike.
            pages.insert(pages.end(), t.size(), page);
        }
        ++page;
    }
    // A closing offset, one more than there are tokens, so that a chunk reaching the last token
    // also finds its end. In the example above the list becomes 0, 2, 3.
    offsets.push_back(spelled.size());
    std::vector<bool> charStart(offsets.size());
    // A token may hold just part of a multi-byte character, so not every token offset is a place
    // where text can be cut.
    for (size_t i = 0; i < offsets.size(); ++i)
        charStart[i] = isCharBoundary(spelled, offsets[i]);

    // Lets a chunk exceed the requested size by up to 8 tokens if the model has room, and is never
    // below the request. With a model limit of 512, a request for 256 gives 264, 500 gives 508 and
    // 512 stays 512.
    const int limit = std::max(maxTokens, std::min(embedder_->maxSequenceTokens(), maxTokens + 8));
    Embedded out;
    const auto plan = alignToCharacters(planChunks(pages, maxTokens, overlap), charStart, limit);
    // Covers tokenizing as well as planning.
    out.chunking = Clock::now() - started;
    for (const auto& c : plan) {
        // Asked before each chunk, so an abandoned call costs at most the embedding already under
        // way.
        if (cancelled && cancelled())
            throw Abandoned {};
        // The end is exclusive: tokens start to end - 1 are embedded, and offsets[end] is where
        // their text stops.
        std::span<const int32_t> span(tokens.data() + c.start, size_t(c.end - c.start));
        const size_t from = offsets[size_t(c.start)];
        const size_t to = offsets[size_t(c.end)];
        std::string text = repairUtf8(std::string_view(spelled).substr(from, to - from));
        const auto embedStart = Clock::now();
        std::vector<float> vector = embedder_->embed(span);
        out.embedding += Clock::now() - embedStart;
        out.chunks.push_back({ std::move(text), c.page, std::move(vector) });
    }
    return out;
}

// Refused parameters and a missing model come back in error_message under an OK status, with
// success left false. Broken UTF-8, cancellation and failures while working come back as a gRPC
// status.
grpc::Status RagService::IndexDocument(
    grpc::ServerContext* ctx, const pb::IndexRequest* req, pb::IndexResponse* resp)
{
    const int maxTokens = req->max_tokens_per_chunk();
    const int overlap = req->chunk_overlap();
    if (auto refusal = refuseInvalidText({ { "documentId", &req->document_id() }, { "title", &req->title() },
            { "content", &req->content() }, { "mimeType", &req->mime_type() } }))
        return *refusal;
    if (req->document_id().empty()) {
        resp->set_error_message("documentId is empty");
        return grpc::Status::OK;
    }
    // The overlap must be smaller than the chunk, or the next chunk would bring no new tokens: 100
    // with 99 is accepted, 100 with 100 is not.
    if (maxTokens <= 0 || overlap < 0 || overlap >= maxTokens) {
        resp->set_error_message("invalid chunking: maxTokensPerChunk " + std::to_string(maxTokens)
            + ", chunkOverlap " + std::to_string(overlap));
        return grpc::Status::OK;
    }
    try {
        // Held until the chunks are stored, so that a model with another dimension cannot be
        // swapped in between embedding and storing.
        std::lock_guard engine(engineMutex_);
        if (!embedder_) {
            resp->set_error_message(kNotLoaded);
            return grpc::Status::OK;
        }
        // Refused rather than cut, since the chunk size is the caller's choice; a query that is
        // too long is shortened instead.
        if (maxTokens > embedder_->maxSequenceTokens()) {
            resp->set_error_message("maxTokensPerChunk " + std::to_string(maxTokens)
                + " exceeds the model's limit " + std::to_string(embedder_->maxSequenceTokens()));
            return grpc::Status::OK;
        }
        auto embedded = embedLocked(req->content(), maxTokens, overlap, [ctx] { return ctx->IsCancelled(); });
        const auto storeStart = std::chrono::steady_clock::now();
        // Reached only when every chunk has been embedded, so a cancelled or failed job leaves the
        // document's earlier chunks in the store.
        const int count = store_.replaceDocument(req->document_id(), embedded.chunks);
        const auto storing = std::chrono::steady_clock::now() - storeStart;
        resp->set_success(true);
        resp->set_chunk_count(count);
        // Where an indexing call's time goes, for anyone tuning the pipeline.
        auto ms = [](std::chrono::nanoseconds d) {
            // Nanoseconds to milliseconds with one decimal: 1234567 becomes "1.2".
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f", double(d.count()) / 1e6);
            return std::string(buf);
        };
        log_("indexed " + req->document_id() + ": " + std::to_string(count) + " chunks, chunking "
            + ms(embedded.chunking) + " ms, embedding " + ms(embedded.embedding) + " ms, storing "
            + ms(std::chrono::duration_cast<std::chrono::nanoseconds>(storing)) + " ms");
        return grpc::Status::OK;
    } catch (const Abandoned&) {
        // Abandoned does not derive from std::exception, so without its own handler it would
        // escape from this method.
        return { grpc::StatusCode::CANCELLED, "indexing abandoned by the caller" };
    } catch (const EmbedderError& e) {
        return { grpc::StatusCode::UNAVAILABLE, e.what() };
    } catch (const std::exception& e) {
        return { grpc::StatusCode::UNKNOWN, e.what() };
    }
}

// Needs no model and takes none of the service's locks. A store failure is reported in the
// response, not as a gRPC status.
grpc::Status RagService::DeleteDocument(
    grpc::ServerContext*, const pb::DeleteRequest* req, pb::DeleteResponse* resp)
{
    if (auto refusal = refuseInvalidText({ { "documentId", &req->document_id() } }))
        return *refusal;
    try {
        resp->set_deleted_chunks(store_.deleteDocument(req->document_id()));
        resp->set_success(true);
    } catch (const std::exception& e) {
        resp->set_error_message(e.what());
    }
    return grpc::Status::OK;
}

// Embeds the query with the query embedder, then searches after the lock is released, so a slow
// search does not hold up the next query's embedding.
grpc::Status RagService::RetrieveContext(
    grpc::ServerContext*, const pb::RetrieveRequest* req, pb::RetrieveResponse* resp)
{
    if (auto refusal = refuseInvalidText({ { "query", &req->query() } }))
        return *refusal;
    if (auto refusal = refuseInvalidIds("allowedDocumentIds", req->allowed_document_ids()))
        return *refusal;
    try {
        std::vector<float> query;
        {
            std::lock_guard engine(queryMutex_);
            // Checked under the lock, because a model load replaces this pointer.
            if (!queryEmbedder_)
                return { grpc::StatusCode::FAILED_PRECONDITION, kNotLoaded };
            auto tokens = queryEmbedder_->tokenize(req->query());
            // Nothing to embed, so the answer is a success without chunks.
            if (tokens.empty())
                return grpc::Status::OK;
            // Keeps the start of a long query: 600 tokens with a limit of 512 lose the last 88.
            if (int(tokens.size()) > queryEmbedder_->maxSequenceTokens())
                tokens.resize(size_t(queryEmbedder_->maxSequenceTokens()));
            query = queryEmbedder_->embed(tokens);
        }
        const std::vector<std::string> allowed(
            req->allowed_document_ids().begin(), req->allowed_document_ids().end());
        for (const auto& c : store_.search(query, req->max_results(), req->min_similarity_score(), allowed)) {
            auto* out = resp->add_chunks();
            out->set_document_id(c.documentId);
            out->set_text(c.text);
            out->set_score(c.score);
            out->set_page(c.page);
            out->set_chunk_index(c.chunkIndex);
        }
        return grpc::Status::OK;
    } catch (const EmbedderError& e) {
        return { grpc::StatusCode::UNAVAILABLE, e.what() };
    } catch (const std::exception& e) {
        return { grpc::StatusCode::UNKNOWN, e.what() };
    }
}

// Reads straight from the store and works without a model. No score is set, as nothing is compared
// here.
grpc::Status RagService::ListChunks(
    grpc::ServerContext*, const pb::ListChunksRequest* req, pb::ListChunksResponse* resp)
{
    if (auto refusal = refuseInvalidText({ { "documentId", &req->document_id() } }))
        return *refusal;
    try {
        for (const auto& c : store_.listChunks(req->document_id())) {
            auto* out = resp->add_chunks();
            out->set_document_id(c.documentId);
            out->set_text(c.text);
            out->set_page(c.page);
            out->set_chunk_index(c.chunkIndex);
        }
        return grpc::Status::OK;
    } catch (const std::exception& e) {
        return { grpc::StatusCode::UNKNOWN, e.what() };
    }
}

// Returns what the store computes for the given ids, one entry per centroid. It uses stored
// vectors, so no model has to be loaded.
grpc::Status RagService::DocumentVectors(
    grpc::ServerContext*, const pb::DocumentVectorsRequest* req, pb::DocumentVectorsResponse* resp)
{
    if (auto refusal = refuseInvalidIds("documentIds", req->document_ids()))
        return *refusal;
    try {
        const std::vector<std::string> ids(req->document_ids().begin(), req->document_ids().end());
        for (auto& d : store_.centroids(ids)) {
            auto* out = resp->add_documents();
            out->set_document_id(d.documentId);
            // Copies the floats into the response's repeated field in one go.
            out->mutable_centroid()->Assign(d.centroid.begin(), d.centroid.end());
            out->set_chunk_count(d.chunkCount);
        }
        return grpc::Status::OK;
    } catch (const std::exception& e) {
        return { grpc::StatusCode::UNKNOWN, e.what() };
    }
}

} // namespace skh
