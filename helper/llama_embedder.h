#pragma once

#include "helper/embedder.h"

#include <memory>
#include <string>

namespace skh {

// An embedding model run by llama.cpp in this process. The pooling comes
// from the model file; vectors are L2-normalised.
class LlamaEmbedder final : public Embedder {
public:
    // Loads the engine from `engineDir` (once per process) and the model.
    // Throws EmbedderError.
    LlamaEmbedder(const std::string& engineDir, const std::string& modelPath, int threads);
    ~LlamaEmbedder() override;

    int dimension() const override;
    std::string backend() const override { return "cpu"; }
    int maxSequenceTokens() const override;
    std::vector<int32_t> tokenize(std::string_view text) override;
    std::string detokenize(std::span<const int32_t> tokens) override;
    std::string piece(int32_t token) override;
    std::vector<float> embed(std::span<const int32_t> tokens) override;
    std::unique_ptr<Embedder> sibling(int threads) override;

    int poolingType() const;

private:
    struct Impl;
    LlamaEmbedder(std::shared_ptr<Impl> sibling, int threads);
    std::shared_ptr<Impl> d;
};

// The folder of the llama.cpp engine for this helper: SKH_LLAMA_DIR when set,
// else "lib/llama" beside the executable's folder, else the build's default.
std::string defaultLlamaDir();

} // namespace skh
