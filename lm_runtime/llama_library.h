#pragma once

// Loads the prebuilt llama.cpp engine from its folder and resolves the
// functions we call into a table. The engine's structures are declared for one
// exact build, so the version is checked before anything else is called.

#include "lm_runtime/llama_api.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace orv::llama {

// A load failure; its text names the folder, the file or symbol, and why.
class LlamaLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LlamaLibrary {
public:
    // The version our declarations were measured on.
    static constexpr const char* kExpectedVersion = "0.4.0-dev";
    // Files of the engine folder, loaded in this order.
    static constexpr const char* kGgmlBaseFile = "libggml-base.so";
    static constexpr const char* kGgmlFile = "libggml.v0.4.0.so";
    static constexpr const char* kLlamaFile = "libllama.v0.4.0.so";

    // Loads the engine in `engineDir` once per process: dlopen (RTLD_LOCAL) of
    // ggml-base, ggml and llama, symbol resolution, version and layout checks,
    // ggml_backend_load_all_from_path(engineDir) (the CPU variants), then
    // llama_backend_init(). Later calls with the same folder answer the same
    // instance; a different folder is refused, since ggml's backend registry is
    // process-wide. Throws LlamaLoadError.
    static std::shared_ptr<LlamaLibrary> load(const std::string& engineDir);

    // The instance already loaded in this process, or null.
    static std::shared_ptr<LlamaLibrary> loaded();

    const LlamaApi& api() const { return api_; }
    const std::string& version() const { return version_; }
    const std::string& engineDir() const { return engineDir_; }
    // Back-end devices ggml registered (at least the CPU one after a good load).
    size_t deviceCount() const { return deviceCount_; }

    // Checks the file (checkGgufFile), then loads it with the engine's own
    // error lines captured: on failure null, with `error` the cause the
    // engine gave ("tensor ... data is not within the file bounds ...") or
    // the check's reason. Loads are serialised. Thread-safe.
    llama_model* loadModel(const std::string& path, const llama_model_params& params, std::string& error);

    // The last error or warning line the engine logged (for example why a
    // model file was refused); empty if none. Thread-safe.
    std::string lastLogError() const;
    void clearLastLogError();

    // Engine log lines at or above this level (llama_log_level_value) go to
    // stderr; default LLAMA_LOG_LEVEL_WARN. Above ERROR silences the engine.
    void setStderrLevel(int32_t level);

    LlamaLibrary(const LlamaLibrary&) = delete;
    LlamaLibrary& operator=(const LlamaLibrary&) = delete;
    ~LlamaLibrary();

    struct State;  // internal

private:
    LlamaLibrary() = default;

    LlamaApi api_{};
    std::string version_;
    std::string engineDir_;
    size_t deviceCount_ = 0;
    std::unique_ptr<State> state_;
};

}  // namespace orv::llama
