// The skw_ functions over the prebuilt whisper.cpp.
//
// Finding the engine: sk_whisper is linked against libwhisper.so and finds it
// through its RUNPATH (the prebuilt folder in a build tree, $ORIGIN when the
// libraries are installed side by side). The CPU back-ends of ggml are loaded
// from the engine folder before the first context: $SKW_ENGINE_DIR when set,
// else the folder the loaded libwhisper.so came from.
//
// Voice activity: whisper.cpp 1.8.3 resets the detector on every call, so this
// library evaluates the Silero network itself and keeps the LSTM state in its
// context. When the loaded whisper.cpp exports the streaming entry points
// (whisper_vad_detect_speech_no_reset, whisper_vad_reset_state) those are used
// instead.

#include "app/core/dynamic_library.h"
#include "speech_library/sk_whisper.h"
#include "speech_library/silero_model.h"
#include "speech_library/whisper_abi.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

struct skw_ctx {
    whisper_context* whisper = nullptr;
};

struct skw_vad_ctx {
    // Our own evaluation.
    std::unique_ptr<skw::SileroModel> model;
    skw::SileroModel::State state;
    // Samples of a window that is not yet whole; its probability is provisional
    // and is computed again once the window fills.
    std::vector<float> pending;
    // whisper.cpp's streaming detection, when the engine has it.
    whisper_vad_context* native = nullptr;
};

namespace {

struct Engine {
    bool ok = false;
    whisper_vad_detect_speech_no_reset_fn detectNoReset = nullptr;
    whisper_vad_reset_state_fn resetState = nullptr;
    ggml_log_set_fn ggmlLogSet = nullptr;
};

// The libwhisper.so we are linked against. It is loaded already, so this only
// takes one more reference, dropped again when the result goes.
orv::DynamicLibrary whisperLibrary(std::string* folder)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&whisper_version), &info) == 0 || !info.dli_fname)
        return {};
    if (folder) {
        std::string path = info.dli_fname;
        const auto slash = path.rfind('/');
        *folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }
    return orv::DynamicLibrary::open(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

// Checked once: the version must be the one our declarations describe.
const Engine& engine()
{
    static Engine e;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* version = whisper_version();
        if (!version || std::strcmp(version, SKW_EXPECTED_WHISPER_VERSION) != 0) {
            std::fprintf(stderr, "sk_whisper: whisper.cpp %s found, %s expected; engine not used\n",
                         version ? version : "(unknown)", SKW_EXPECTED_WHISPER_VERSION);
            return;
        }
        if (orv::DynamicLibrary whisper = whisperLibrary(nullptr)) {
            e.detectNoReset = whisper.symbol<whisper_vad_detect_speech_no_reset_fn>("whisper_vad_detect_speech_no_reset");
            e.resetState = whisper.symbol<whisper_vad_reset_state_fn>("whisper_vad_reset_state");
            e.ggmlLogSet = whisper.symbol<ggml_log_set_fn>("ggml_log_set");
        }
        e.ok = true;
    });
    return e;
}

// ggml has no CPU back-end until it loads one from the engine folder; this
// must happen before whisper.cpp makes its first context.
const Engine& engineWithBackends()
{
    const Engine& e = engine();
    static std::once_flag once;
    if (!e.ok)
        return e;
    std::call_once(once, [] {
        std::string folder;
        orv::DynamicLibrary whisper = whisperLibrary(&folder);
        if (const char* dir = std::getenv("SKW_ENGINE_DIR"); dir && *dir)
            folder = dir;
        if (!whisper)
            return;
        auto loadAll = whisper.symbol<ggml_backend_load_all_from_path_fn>("ggml_backend_load_all_from_path");
        if (loadAll && !folder.empty())
            loadAll(folder.c_str());
    });
    return e;
}

void discardLog(ggml_log_level, const char*, void*) {}

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

extern "C" {

const char* skw_version(void) { return whisper_version(); }

void skw_set_quiet(int quiet)
{
    const Engine& e = engine();
    ggml_log_callback cb = quiet ? &discardLog : nullptr;
    whisper_log_set(cb, nullptr);
    if (e.ggmlLogSet)
        e.ggmlLogSet(cb, nullptr);
    // Loading the back-ends logs too, so it comes after the setting.
    engineWithBackends();
}

skw_ctx* skw_init(const char* model_path, int use_gpu, int flash_attn)
{
    if (!model_path || !engineWithBackends().ok)
        return nullptr;
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = use_gpu != 0;
    params.flash_attn = flash_attn != 0;
    whisper_context* w = whisper_init_from_file_with_params(model_path, params);
    if (!w)
        return nullptr;
    auto* ctx = new (std::nothrow) skw_ctx;
    if (!ctx) {
        whisper_free(w);
        return nullptr;
    }
    ctx->whisper = w;
    return ctx;
}

void skw_free(skw_ctx* ctx)
{
    if (!ctx)
        return;
    whisper_free(ctx->whisper);
    delete ctx;
}

char* skw_transcribe(skw_ctx* ctx, const float* samples, int n_samples, const char* language, int n_threads,
                     double* elapsed_ms, float* no_speech_prob)
{
    return skw_transcribe_ctx(ctx, samples, n_samples, language, n_threads, 0, 1, elapsed_ms, no_speech_prob);
}

char* skw_transcribe_ctx(skw_ctx* ctx, const float* samples, int n_samples, const char* language, int n_threads,
                         int audio_ctx, int temperature_fallback, double* elapsed_ms, float* no_speech_prob)
{
    if (no_speech_prob)
        *no_speech_prob = 0.0f;
    if (!ctx || !ctx->whisper || n_samples < 0 || (n_samples > 0 && !samples) || audio_ctx < 0)
        return nullptr;

    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = n_threads;
    p.language = language;
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = true;
    p.single_segment = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.suppress_blank = true;
    p.audio_ctx = audio_ctx;  // whisper.cpp refuses a context beyond the model's
    if (!temperature_fallback)
        p.temperature_inc = 0.0f;  // greedy at temperature 0, never decoded again

    const double t0 = nowMs();
    const int rc = whisper_full(ctx->whisper, p, samples, n_samples);
    const double t1 = nowMs();
    if (elapsed_ms)
        *elapsed_ms = t1 - t0;
    if (rc != 0)
        return nullptr;

    size_t cap = 256;
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf)
        return nullptr;
    buf[0] = '\0';
    size_t len = 0;
    float maxNoSpeech = 0.0f;
    const int n = whisper_full_n_segments(ctx->whisper);
    for (int i = 0; i < n; ++i) {
        const char* text = whisper_full_get_segment_text(ctx->whisper, i);
        const float ns = whisper_full_get_segment_no_speech_prob(ctx->whisper, i);
        if (ns > maxNoSpeech)
            maxNoSpeech = ns;
        if (!text)
            continue;
        const size_t add = std::strlen(text);
        if (len + add + 1 > cap) {
            size_t grown = cap;
            while (len + add + 1 > grown)
                grown *= 2;
            char* bigger = static_cast<char*>(std::realloc(buf, grown));
            if (!bigger) {
                std::free(buf);
                return nullptr;
            }
            buf = bigger;
            cap = grown;
        }
        std::memcpy(buf + len, text, add + 1);
        len += add;
    }
    if (no_speech_prob)
        *no_speech_prob = n > 0 ? maxNoSpeech : 0.0f;
    return buf;
}

void skw_free_str(char* text) { std::free(text); }

skw_vad_ctx* skw_vad_init(const char* model_path, int n_threads)
{
    if (!model_path)
        return nullptr;
    const Engine& e = engine();
    auto* ctx = new (std::nothrow) skw_vad_ctx;
    if (!ctx)
        return nullptr;
    if (e.ok && e.detectNoReset && e.resetState) {
        engineWithBackends();
        whisper_vad_context_params params = whisper_vad_default_context_params();
        params.n_threads = n_threads;
        params.use_gpu = false;
        ctx->native = whisper_vad_init_from_file_with_params(model_path, params);
        if (!ctx->native) {
            delete ctx;
            return nullptr;
        }
        return ctx;
    }
    ctx->model = skw::SileroModel::load(model_path);
    if (!ctx->model) {
        delete ctx;
        return nullptr;
    }
    return ctx;
}

int skw_vad_probs(skw_vad_ctx* ctx, const float* samples, int n_samples, float* out, int capacity)
{
    constexpr int W = skw::SileroModel::kWindow;
    if (!ctx || n_samples < 0 || (n_samples > 0 && !samples) || capacity < 0 || (capacity > 0 && !out))
        return -1;

    if (ctx->native) {
        // The window count is known before detection, so a refusal leaves the state alone.
        const long long windows = (static_cast<long long>(n_samples) + W - 1) / W;
        if (windows > capacity)
            return -1;
        if (!engine().detectNoReset(ctx->native, samples, n_samples))
            return -1;
        const int count = whisper_vad_n_probs(ctx->native);
        if (count > capacity || count < 0)
            return -1;
        if (count > 0)
            std::memcpy(out, whisper_vad_probs(ctx->native), size_t(count) * sizeof(float));
        return count;
    }

    const long long total = static_cast<long long>(ctx->pending.size()) + n_samples;
    const long long windows = (total + W - 1) / W;
    if (windows > capacity)
        return -1;

    float window[W];
    int written = 0;
    long long pos = 0;  // position in pending + samples
    const long long held = static_cast<long long>(ctx->pending.size());
    auto fill = [&](long long from, long long count) {
        for (long long i = 0; i < count; ++i) {
            const long long p = from + i;
            window[i] = p < held ? ctx->pending[size_t(p)] : samples[p - held];
        }
        for (long long i = count; i < W; ++i)
            window[i] = 0.0f;
    };
    for (; pos + W <= total; pos += W) {
        fill(pos, W);
        out[written++] = ctx->model->window(window, ctx->state);
    }
    std::vector<float> rest;
    if (pos < total) {
        // A short last window: zero-padded for its provisional probability, the
        // state left as it was, the samples held for the next call.
        const long long count = total - pos;
        fill(pos, count);
        skw::SileroModel::State scratch = ctx->state;
        out[written++] = ctx->model->window(window, scratch);
        rest.assign(window, window + count);
    }
    ctx->pending.swap(rest);
    return written;
}

void skw_vad_reset(skw_vad_ctx* ctx)
{
    if (!ctx)
        return;
    if (ctx->native) {
        engine().resetState(ctx->native);
        return;
    }
    ctx->state = skw::SileroModel::State{};
    ctx->pending.clear();
}

void skw_vad_free(skw_vad_ctx* ctx)
{
    if (!ctx)
        return;
    if (ctx->native)
        whisper_vad_free(ctx->native);
    delete ctx;
}

}  // extern "C"
