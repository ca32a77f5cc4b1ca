#pragma once

#include "helper/embedder.h"
#include "helper/vector_store.h"
#include "skylance/helper/v1/rag_service.grpc.pb.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace skh {

namespace pb = ::skylance::helper::v1;

// Loads a model file; throws EmbedderError with the reason.
using EmbedderFactory = std::function<std::unique_ptr<Embedder>(const std::string& modelPath)>;

// The helper's gRPC service over one store and one embedding model.
class RagService final : public pb::RagService::Service {
public:
    using Log = std::function<void(const std::string&)>;
    RagService(VectorStore& store, EmbedderFactory factory, Log log);

    grpc::Status Ping(grpc::ServerContext*, const pb::PingRequest*, pb::PingResponse*) override;
    grpc::Status UpdateModelPaths(
        grpc::ServerContext*, const pb::UpdateModelPathsRequest*, pb::UpdateModelPathsResponse*) override;
    grpc::Status IndexDocument(grpc::ServerContext*, const pb::IndexRequest*, pb::IndexResponse*) override;
    grpc::Status DeleteDocument(grpc::ServerContext*, const pb::DeleteRequest*, pb::DeleteResponse*) override;
    grpc::Status RetrieveContext(
        grpc::ServerContext*, const pb::RetrieveRequest*, pb::RetrieveResponse*) override;
    grpc::Status ListChunks(
        grpc::ServerContext*, const pb::ListChunksRequest*, pb::ListChunksResponse*) override;
    grpc::Status DocumentVectors(
        grpc::ServerContext*, const pb::DocumentVectorsRequest*, pb::DocumentVectorsResponse*) override;

    // Chunks and vectors of one document, without storing (benchmark, tests).
    struct Embedded {
        std::vector<NewChunk> chunks;
        // Wall time of tokenising and cutting into chunks, and of embedding.
        std::chrono::nanoseconds chunking{0};
        std::chrono::nanoseconds embedding{0};
    };
    // Requires a loaded model; throws EmbedderError otherwise.
    Embedded embedDocument(const std::string& content, int maxTokens, int overlap);

private:
    // With engineMutex_ held; `cancelled` is polled between chunks.
    Embedded embedLocked(
        const std::string& content, int maxTokens, int overlap, const std::function<bool()>& cancelled);
    bool modelReady() const;

    VectorStore& store_;
    EmbedderFactory factory_;
    Log log_;

    // Guards the indexing embedder and its use; a context is not thread-safe.
    std::mutex engineMutex_;
    std::unique_ptr<Embedder> embedder_;
    // Queries run on their own context, so a long indexing job never holds
    // up a search. Taken after engineMutex_ when both are needed.
    std::mutex queryMutex_;
    std::unique_ptr<Embedder> queryEmbedder_;

    mutable std::mutex stateMutex_; // cheap state Ping reads while the engine is busy
    bool ready_ = false;
    std::string backend_;
    std::string modelPath_;
};

} // namespace skh
