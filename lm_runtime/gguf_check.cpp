/*
 * Checks the header and metadata of a GGUF model file before the engine gets it, and answers with
 * an empty text or the reason for refusal. checkGgufFile() opens the file and check() walks it
 * front to back through Reader, which throws Failure when the bytes run out or cannot be read.
 * Values of interest are collected on the way and judged by checkValues() at the end, once the
 * architecture that prefixes their keys is known. Tensor records are not read; their count is
 * merely held against the file size.
 */
#include "lm_runtime/gguf_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace orv::llama {

namespace {

// The numbers are the type codes stored in the file, from kU8 = 0 to kF64 = 12, so the order must
// not change. kTypeCount is the first code that is not valid.
enum ValueType : uint32_t {
    kU8, kI8, kU16, kI16, kU32, kI32, kF32, kBool, kString, kArray, kU64, kI64, kF64, kTypeCount
};

// Strings and arrays have no fixed size and give 0; callers handle them beforehand, as check()
// divides by the result.
size_t fixedSize(uint32_t type) {
    switch (type) {
    case kU8: case kI8: case kBool: return 1;
    case kU16: case kI16: return 2;
    case kU32: case kI32: case kF32: return 4;
    case kU64: case kI64: case kF64: return 8;
    default: return 0;
    }
}

// Thrown by Reader and caught in checkGgufFile(), so the parsing code need not test each read.
// Findings about the content are returned as texts instead.
struct Failure {
    std::string why;
};

// Buffered sequential reads; every length read from the file is checked
// against what is left before anything is allocated for it.
class Reader {
public:
    Reader(int fd, uint64_t size) : fd_(fd), size_(size) {}

    // Cannot wrap below zero, because read() and skip() compare with it before they advance pos_.
    uint64_t left() const { return size_ - pos_; }

    void read(void* out, size_t n, const char* where) {
        if (n > left())
            throw Failure{std::string("the file ends inside its ") + where};
        auto* dst = static_cast<char*>(out);
        while (n > 0) {
            if (at_ == end_)
                fill(where);
            // A value may straddle two buffer fills, so it is copied in pieces: with 3 bytes
            // buffered, an 8-byte number takes 3, then 5 after fill().
            const size_t take = std::min(n, end_ - at_);
            std::memcpy(dst, buffer_.data() + at_, take);
            at_ += take;
            dst += take;
            n -= take;
            pos_ += take;
        }
    }
    // Reads through the bytes instead of seeking, so a file that has become shorter is noticed
    // here just as in read().
    void skip(uint64_t n, const char* where) {
        if (n > left())
            throw Failure{std::string("the file ends inside its ") + where};
        while (n > 0) {
            if (at_ == end_)
                fill(where);
            const uint64_t take = std::min<uint64_t>(n, end_ - at_);
            at_ += take;
            n -= take;
            pos_ += take;
        }
    }
    // Copies the bytes as they stand, in the host's byte order, so T has to be a plain number
    // type.
    template <typename T> T get(const char* where) {
        T v;
        read(&v, sizeof v, where);
        return v;
    }
    // A text longer than keep is stepped over and comes back empty, which limits what is
    // allocated: with keep 4096, a text of 5000 bytes gives "". With keep 0 the call merely moves
    // past the text.
    std::string string(const char* where, uint64_t keep) {
        const uint64_t n = get<uint64_t>(where);
        if (n > left())
            throw Failure{std::string("a text in its ") + where + " is longer than the file"};
        if (n > keep) {
            skip(n, where);
            return {};
        }
        std::string s(size_t(n), '\0');
        read(s.data(), size_t(n), where);
        return s;
    }

private:
    // Call it only when the buffer is used up, since it overwrites the contents. A signal during
    // the read is retried, and end of file here means that the file is shorter than the size given
    // to the constructor.
    void fill(const char* where) {
        ssize_t n;
        do {
            n = ::read(fd_, buffer_.data(), buffer_.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            throw Failure{std::string("cannot read the file: ") + std::strerror(errno)};
        if (n == 0)
            throw Failure{std::string("the file ends inside its ") + where};
        at_ = 0;
        end_ = size_t(n);
    }

    int fd_;
    uint64_t size_;
    // Counts bytes handed out, not bytes fetched; the descriptor itself can be up to one buffer of
    // 64 KiB further on.
    uint64_t pos_ = 0;
    std::vector<char> buffer_ = std::vector<char>(1 << 16);
    size_t at_ = 0, end_ = 0;
};

// An integer value as the engine would read it; nullopt for other types or
// negative numbers (which no count may be).
std::optional<uint64_t> readInteger(Reader& r, uint32_t type, bool& negative) {
    // Tells the two reasons for nullopt apart: true for a negative number, false for a type that
    // is not an integer. In both cases the value has been consumed, so the reader stands at the
    // next one.
    negative = false;
    switch (type) {
    case kU8: return r.get<uint8_t>("metadata");
    case kBool: return r.get<uint8_t>("metadata");
    case kU16: return r.get<uint16_t>("metadata");
    case kU32: return r.get<uint32_t>("metadata");
    case kU64: return r.get<uint64_t>("metadata");
    case kI8: case kI16: case kI32: case kI64: {
        int64_t v = type == kI8 ? r.get<int8_t>("metadata")
                  : type == kI16 ? r.get<int16_t>("metadata")
                  : type == kI32 ? r.get<int32_t>("metadata")
                                 : r.get<int64_t>("metadata");
        if (v < 0) {
            negative = true;
            return std::nullopt;
        }
        return uint64_t(v);
    }
    default:
        r.skip(fixedSize(type), "metadata");
        return std::nullopt;
    }
}

// What is remembered of a checked key. A floating-point value leaves scalar empty with negative
// false, which checkValues() reports as not being a number or count.
struct Value {
    bool negative = false;
    std::optional<uint64_t> scalar;
    bool isArray = false;
    uint64_t arrayLength = 0;
    std::vector<uint64_t> items;  // integer arrays of the keys we check
    bool negativeItem = false;
};

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Keys whose values we check, by their part after the architecture prefix.
const char* const kCheckedSuffixes[] = {".block_count", ".context_length", ".embedding_length",
                                        ".attention.head_count", ".attention.head_count_kv", ".vocab_size"};

// Matches by ending, whatever the prefix, because "general.architecture" may come later in the
// file than the keys that depend on it. checkValues() then looks up those with the right prefix.
bool isChecked(const std::string& key) {
    if (key == "tokenizer.ggml.tokens")
        return true;
    for (const char* s : kCheckedSuffixes)
        if (endsWith(key, s))
            return true;
    return false;
}

std::string range(const char* what, uint64_t value, uint64_t low, uint64_t high) {
    return std::string(what) + " " + std::to_string(value) + " is out of range (" + std::to_string(low) + " to " +
           std::to_string(high) + ")";
}

// Recurrent architectures have no attention heads in some or all layers.
bool headsMayBeZero(const std::string& arch) {
    // Tests the start of the name, so "mamba2" counts as well as "mamba".
    return arch.rfind("mamba", 0) == 0 || arch.rfind("rwkv", 0) == 0;
}

// Returns the first problem found, or an empty text. Apart from the type and range rules, a key
// that is missing is accepted. The block count goes first because the per-layer lists are measured
// against it.
std::string checkValues(const std::string& arch, const std::map<std::string, Value>& values) {
    auto find = [&](const std::string& key) -> const Value* {
        auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    };
    const std::string p = arch + ".";

    // Stays 0 when the file gives no block count, which turns off the comparison with the list
    // lengths below.
    uint64_t layers = 0;
    if (const Value* v = find(p + "block_count")) {
        if (v->negative)
            return "the block count is negative";
        if (!v->scalar)
            return "the block count is not a number";
        layers = *v->scalar;
        if (layers < 1 || layers > GgufLimits::kMaxLayers)
            return range("block count", layers, 1, GgufLimits::kMaxLayers);
    }
    struct Scalar {
        const char* key;
        const char* name;
        uint64_t low, high;
    };
    const Scalar scalars[] = {
        {"context_length", "context length", 1, GgufLimits::kMaxContext},
        {"embedding_length", "embedding length", 1, GgufLimits::kMaxEmbedding},
        {"vocab_size", "vocabulary size", 1, GgufLimits::kMaxVocabulary},
    };
    for (const Scalar& s : scalars) {
        const Value* v = find(p + s.key);
        if (!v)
            continue;
        if (v->negative || !v->scalar)
            return std::string("the ") + s.name + " is not a count";
        if (*v->scalar < s.low || *v->scalar > s.high)
            return range(s.name, *v->scalar, s.low, s.high);
    }
    // Head counts come as one number or one per layer.
    const uint64_t minHeads = headsMayBeZero(arch) ? 0 : 1;
    std::optional<uint64_t> heads;
    // The order matters: the plain head count has to be known before the key/value count is
    // compared with it.
    for (const char* key : {"attention.head_count", "attention.head_count_kv"}) {
        const Value* v = find(p + key);
        if (!v)
            continue;
        const bool kv = std::strcmp(key, "attention.head_count_kv") == 0;
        const char* name = kv ? "key/value head count" : "head count";
        if (v->negative || v->negativeItem)
            return std::string("the ") + name + " is negative";
        if (v->isArray) {
            // With 32 layers, a list of 31 head counts is refused. The limit after this still
            // applies when the number of layers is unknown.
            if (layers && v->arrayLength != layers)
                return std::string("the ") + name + " lists " + std::to_string(v->arrayLength) + " layers of " +
                       std::to_string(layers);
            if (v->arrayLength > GgufLimits::kMaxLayers)
                return std::string("the ") + name + " lists too many layers";
            // In a list, 0 is accepted for every architecture, while a single number has to reach
            // minHeads.
            for (uint64_t h : v->items)
                if (h > GgufLimits::kMaxHeads)
                    return range(name, h, 0, GgufLimits::kMaxHeads);
            continue;
        }
        if (!v->scalar)
            return std::string("the ") + name + " is not a count";
        if (*v->scalar < minHeads || *v->scalar > GgufLimits::kMaxHeads)
            return range(name, *v->scalar, minHeads, GgufLimits::kMaxHeads);
        // The two counts are compared when both are single numbers: 8 key/value heads for 32 heads
        // pass, 40 do not.
        if (!kv)
            heads = *v->scalar;
        else if (heads && *v->scalar > *heads)
            return "the key/value head count " + std::to_string(*v->scalar) + " exceeds the head count " +
                   std::to_string(*heads);
    }
    if (const Value* v = find("tokenizer.ggml.tokens")) {
        if (!v->isArray)
            return "the vocabulary is not a list";
        if (v->arrayLength < 1 || v->arrayLength > GgufLimits::kMaxVocabulary)
            return range("vocabulary size", v->arrayLength, 1, GgufLimits::kMaxVocabulary);
    }
    return {};
}

std::string check(int fd, uint64_t size) {
    Reader r(fd, size);
    char magic[4];
    r.read(magic, 4, "header");
    if (std::memcmp(magic, "GGUF", 4) != 0)
        return "invalid magic: not a GGUF file";
    const uint32_t version = r.get<uint32_t>("header");
    if (version < 2 || version > 3)
        return "GGUF version " + std::to_string(version) + " is not supported";
    const uint64_t tensors = r.get<uint64_t>("header");
    // The smallest metadata entry is an 8-byte key length, a 4-byte type and a 1-byte value, 13
    // bytes together. With 130 bytes left, 10 entries could fit and 11 are refused. Dividing what
    // is left, instead of multiplying the count, cannot overflow.
    const uint64_t kvCount = r.get<uint64_t>("header");
    // Each record takes at least this many bytes, so larger counts cannot fit.
    if (kvCount > r.left() / 13 || tensors > r.left() / 24)
        return "its header counts more entries than the file can hold";
    // Models carry some dozens of metadata entries; millions would only
    // exhaust memory, here and in the engine.
    if (kvCount > GgufLimits::kMaxMetadata)
        return "its header counts " + std::to_string(kvCount) + " metadata entries";

    std::map<std::string, Value> values;
    std::set<std::string> keys;
    std::string arch;
    for (uint64_t i = 0; i < kvCount; ++i) {
        const std::string key = r.string("metadata", 1 << 16);
        // With a key twice, what is checked here need not be what the engine reads.
        if (!key.empty() && !keys.insert(key).second)
            return "metadata \"" + key + "\" appears twice";
        const uint32_t type = r.get<uint32_t>("metadata");
        if (type >= kTypeCount)
            return "metadata \"" + key + "\" has an unknown type " + std::to_string(type);
        if (type == kString) {
            // Texts are read to get past them; the architecture is the one that is kept.
            const std::string text = r.string("metadata", 4096);
            if (key == "general.architecture")
                arch = text;
            continue;
        }
        Value v;
        if (type != kArray) {
            v.scalar = readInteger(r, type, v.negative);
            if (isChecked(key))
                values[key] = v;
            continue;
        }
        const uint32_t itemType = r.get<uint32_t>("metadata");
        const uint64_t count = r.get<uint64_t>("metadata");
        if (itemType >= kTypeCount || itemType == kArray)
            return "metadata \"" + key + "\" is a list of an unsupported type";
        // A string takes at least the 8 bytes of its length, so that serves as its smallest size.
        // The type test above rules out a size of 0 in the division.
        const size_t item = itemType == kString ? 8 : fixedSize(itemType);
        if (count > r.left() / item)
            return "the file ends inside its metadata (\"" + key + "\" lists " + std::to_string(count) + " items)";
        v.isArray = true;
        v.arrayLength = count;
        // Token lists need just their length. Over-long lists are not stored either, as
        // checkValues() refuses them by length alone.
        const bool keep = isChecked(key) && key != "tokenizer.ggml.tokens" && count <= GgufLimits::kMaxLayers;
        if (itemType == kString) {
            for (uint64_t k = 0; k < count; ++k)
                r.string("metadata", 0);
        } else if (keep) {
            for (uint64_t k = 0; k < count; ++k) {
                bool negative = false;
                auto n = readInteger(r, itemType, negative);
                v.negativeItem = v.negativeItem || negative;
                if (n)
                    v.items.push_back(*n);
            }
        } else {
            // The product cannot overflow, because count was held to r.left() / item.
            r.skip(count * item, "metadata");
        }
        if (isChecked(key))
            values[key] = std::move(v);
    }
    if (arch.empty())
        return {};  // the engine refuses a file without an architecture itself
    return checkValues(arch, values);
}

}  // namespace

std::string checkGgufFile(const std::string& path) {
    // O_NONBLOCK keeps open() from hanging on a named pipe that has no writer; it makes no
    // difference for regular files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot open the file: ") + std::strerror(errno);
    struct stat st {};
    std::string why;
    // Asks about the open descriptor, not the path, so type and size belong to the very file that
    // is read.
    if (::fstat(fd, &st) != 0)
        why = std::string("cannot read the file: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else {
        try {
            why = check(fd, uint64_t(st.st_size));
        } catch (const Failure& f) {
            // Caught here so that the descriptor is closed on this way out too.
            why = f.why;
        }
    }
    ::close(fd);
    return why;
}

}  // namespace orv::llama
