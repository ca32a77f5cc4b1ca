#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skh {

// What the helper needs of an embedding model: its own tokenizer and one
// pooled, L2-normalised vector per token sequence. Not thread-safe; the
// service serialises calls.
class Embedder {
public:
    virtual ~Embedder() = default;

    virtual int dimension() const = 0;
    // "cpu" or the name of the accelerator the model runs on.
    virtual std::string backend() const = 0;
    // Most tokens one embed call takes (without the model's special tokens).
    virtual int maxSequenceTokens() const = 0;

    // Text to tokens without special tokens.
    virtual std::vector<int32_t> tokenize(std::string_view text) = 0;
    virtual std::string detokenize(std::span<const int32_t> tokens) = 0;
    // The bytes one token stands for; a multi-byte character may be split
    // over several tokens, so a piece need not be valid UTF-8 on its own.
    virtual std::string piece(int32_t token) = 0;
    // Adds the model's special tokens itself. Throws EmbedderError.
    virtual std::vector<float> embed(std::span<const int32_t> tokens) = 0;

    // Another embedder over the same loaded model with its own working state
    // and `threads` compute threads, usable on another thread at the same
    // time as this one.
    virtual std::unique_ptr<Embedder> sibling(int threads) = 0;
};

class EmbedderError : public std::exception {
public:
    explicit EmbedderError(std::string message)
        : message_(std::move(message))
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Scales the vector to unit length; a zero vector stays zero.
void normalize(std::span<float> v);

} // namespace skh
