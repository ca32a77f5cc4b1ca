// The whisper worker: owns the recognition context, one voice-activity context
// per stream key and the language text, and answers one request at a time.
// sk_whisper is loaded by name at run time, never linked: this process must not
// share one with the llama.cpp worker's ggml.

#include "app/core/dynamic_library.h"
#include "app/speech/asr_exception.h"
#include "app/speech/whisper_config.h"
#include "app/speech/whisper_protocol.h"
#include "worker/worker_runtime.h"


#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace orv::worker {

namespace {

namespace wp = whisper_protocol;

// Opaque handles: only pointers to them are passed around, and the library alone creates and frees
// them.
struct skw_ctx;
struct skw_vad_ctx;

// The speech library's functions, each looked up on its first call and kept.
class SkWhisper {
public:
    void setQuiet(int quiet) { fn(setQuiet_, "skw_set_quiet")(quiet); }
    skw_ctx* init(const char* path, int gpu, int flash) { return fn(init_, "skw_init")(path, gpu, flash); }
    void free(skw_ctx* c) { fn(free_, "skw_free")(c); }
    char* transcribe(skw_ctx* c, const float* s, int n, const char* lang, int threads, int audioCtx, bool fallback,
                     double* ms, float* ns)
    {
        // The library takes a plain int where the callers have a bool. The text it returns must go
        // back through freeStr.
        return fn(transcribe_, "skw_transcribe_ctx")(c, s, n, lang, threads, audioCtx, fallback ? 1 : 0, ms, ns);
    }
    void freeStr(char* t) { fn(freeStr_, "skw_free_str")(t); }
    skw_vad_ctx* vadInit(const char* path, int threads) { return fn(vadInit_, "skw_vad_init")(path, threads); }
    int vadProbs(skw_vad_ctx* c, const float* s, int n, float* out, int cap)
    {
        return fn(vadProbs_, "skw_vad_probs")(c, s, n, out, cap);
    }
    void vadReset(skw_vad_ctx* c) { fn(vadReset_, "skw_vad_reset")(c); }
    void vadFree(skw_vad_ctx* c) { fn(vadFree_, "skw_vad_free")(c); }

private:
    // F is deduced from the slot, so the slot's declared type is the only description of the C
    // function; a wrong signature there would compile and break at the call. A failed open or
    // lookup leaves the slot null, so the next call tries again.
    template <typename F> F fn(F& slot, const char* name)
    {
        if (slot)
            return slot;
        if (!library_) {
            // Found through this executable's RUNPATH (the build's lib folder, or lib beside bin when installed).
            library_ = DynamicLibrary::open("libsk_whisper.so");
            if (!library_)
                throw AsrException(QStringLiteral("speech library not found: ")
                                   + QString::fromLocal8Bit(library_.error().c_str()));
        }
        slot = library_.symbol<F>(name);
        if (!slot)
            throw AsrException(QStringLiteral("speech library lacks ") + QString::fromLatin1(name));
        return slot;
    }

    DynamicLibrary library_;  // closed with the worker
    void (*setQuiet_)(int) = nullptr;
    skw_ctx* (*init_)(const char*, int, int) = nullptr;
    void (*free_)(skw_ctx*) = nullptr;
    char* (*transcribe_)(skw_ctx*, const float*, int, const char*, int, int, int, double*, float*) = nullptr;
    void (*freeStr_)(char*) = nullptr;
    skw_vad_ctx* (*vadInit_)(const char*, int) = nullptr;
    int (*vadProbs_)(skw_vad_ctx*, const float*, int, float*, int) = nullptr;
    void (*vadReset_)(skw_vad_ctx*) = nullptr;
    void (*vadFree_)(skw_vad_ctx*) = nullptr;
};

// Loaded means config_ is set. context_ may still be null then: a config without a whisper model
// gives a worker that only does voice activity, and transcribe refuses.
class WhisperWorker {
public:
    ~WhisperWorker() { freeAll(); }

    Value handle(const Value& body)
    {
        const QString op = body[wp::kOp].toString();
        if (op == wp::kLoad) {
            load(WhisperConfig::fromValue(body[wp::kConfig]));
            return {};
        }
        // A missing thread count becomes 0, which transcribe reads as "use the configured number".
        if (op == wp::kTranscribe)
            return transcribe(body[wp::kPcm].as<std::vector<float>>(),
                              body[wp::kThreads].isNull() ? 0 : int(body[wp::kThreads].toInt()));
        if (op == wp::kVadReset) {
            vadReset(int(body[wp::kKey].toInt()));
            return {};
        }
        if (op == wp::kVadProbs)
            return Value(vadProbs(int(body[wp::kKey].toInt()), body[wp::kPcm].as<std::vector<float>>()));
        if (op == wp::kDispose) {
            // Contexts are freed before the stop is requested, while this request is still being
            // served; its empty reply still goes out because the write side stays open.
            freeAll();
            stopWorker();
            return {};
        }
        throw AsrException(QStringLiteral("unknown request: ") + op);
    }

private:
    // Loads once. Either everything opens or the worker returns to its unloaded state, so a failed
    // load can be tried again.
    void load(const WhisperConfig& config)
    {
        // Both are tested because a load without a whisper model sets config_ but leaves context_
        // null.
        if (context_ || config_)
            throw AsrException(QStringLiteral("already loaded"));
        try {
            lib_.setQuiet(1);
            if (!config.whisperModelPath.isEmpty()) {
                // Held in a local so that the pointer from constData() stays valid during the
                // call.
                const QByteArray path = config.whisperModelPath.toUtf8();
                context_ = lib_.init(path.constData(), config.useGpu ? 1 : 0, config.flashAttention ? 1 : 0);
                if (!context_)
                    throw AsrException(QStringLiteral("whisper 모델을 열 수 없습니다: ") + config.whisperModelPath);
                // Must be set before the next calls: vadContext reads the model path from it,
                // transcribe the thread count and options.
                config_ = config;
                languageText_ = config.language.toUtf8();
                // Opens the context for key 0 now, so a bad voice-activity model fails the load
                // and not the first request that needs it.
                vadContext(0);
                transcribe(std::vector<float>(16000, 0.0f));  // warm-up: the first real call is as fast as later ones
            } else {
                config_ = config;
                vadContext(0);
            }
        } catch (...) {
            // Undoes a partial load, such as a whisper context opened just before the
            // voice-activity model failed. Without it the "already loaded" test would refuse the
            // next try.
            freeAll();
            throw;
        }
    }

    // Returns the key's context and creates it on first use. Each key has its own, so the state of
    // one stream doesn't mix with another's. The map owns the pointer; callers must not free it.
    skw_vad_ctx* vadContext(int key)
    {
        if (auto it = vad_.find(key); it != vad_.end())
            return it->second;
        if (!config_)
            throw AsrException(QStringLiteral("engine not loaded"));
        const QByteArray path = config_->vadModelPath.toUtf8();
        skw_vad_ctx* ctx = lib_.vadInit(path.constData(), 1);
        // A null context isn't stored, so a later call with this key tries again.
        if (!ctx)
            throw AsrException(QStringLiteral("VAD 모델을 열 수 없습니다: ") + config_->vadModelPath);
        vad_.emplace(key, ctx);
        return ctx;
    }

    Value transcribe(const std::vector<float>& samples, int threads = 0)
    {
        if (!context_)
            throw AsrException(QStringLiteral("engine not loaded"));
        double elapsed = 0;
        float noSpeech = 0;
        // data() of an empty vector may be null; the library gets a valid pointer with a length of
        // 0 instead.
        const float silence = 0.0f;
        // 0 when fitting is off; otherwise the context size is derived from the number of samples.
        const int audioCtx = config_->fitAudioContext ? whisperAudioContext(samples.size()) : 0;
        // A positive threads value applies to this call only, so with 4 configured, 0 gives 4 and
        // 2 gives 2.
        char* text = lib_.transcribe(context_, samples.empty() ? &silence : samples.data(), int(samples.size()),
                                     languageText_.constData(), threads > 0 ? threads : config_->threads, audioCtx,
                                     config_->temperatureFallback, &elapsed, &noSpeech);
        if (!text)
            throw AsrException(QStringLiteral("전사 실패"));
        // Copied into a QString before freeStr releases the buffer it was read from.
        const QString decoded = QString::fromUtf8(text).trimmed();
        lib_.freeStr(text);
        return Value(ValueMap{
            {wp::kText, Value(decoded)},
            {wp::kElapsedMs, Value(int64_t(std::llround(elapsed)))},
            {wp::kNoSpeech, Value(double(noSpeech))},
        });
    }

    std::vector<float> vadProbs(int key, const std::vector<float>& samples)
    {
        skw_vad_ctx* ctx = vadContext(key);
        // Room for each full window plus one for a partial one: two and a half windows of samples
        // give 3 slots, exactly two windows also give 3.
        std::vector<float> out(samples.size() / wp::kVadWindow + 1);
        const int n = lib_.vadProbs(ctx, samples.data(), int(samples.size()), out.data(), int(out.size()));
        if (n < 0)
            throw AsrException(QStringLiteral("VAD 실패"));
        // Cuts the spare slots, since n is the number of probabilities actually written.
        out.resize(size_t(n));
        return out;
    }

    void vadReset(int key)
    {
        // A key never used has nothing to reset, so no context is created for it and no error is
        // raised.
        if (auto it = vad_.find(key); it != vad_.end())
            lib_.vadReset(it->second);
    }

    // Can run more than once: the map is emptied and context_ is nulled as it is freed, so
    // "dispose" followed by the destructor frees nothing twice. With nothing open it makes no
    // library call.
    void freeAll()
    {
        for (auto& [key, ctx] : vad_)
            lib_.vadFree(ctx);
        vad_.clear();
        if (context_)
            lib_.free(std::exchange(context_, nullptr));
        languageText_.clear();
        config_.reset();
    }

    // Has to outlive the contexts, which are freed through it; the destructor's freeAll() runs
    // before any member is destroyed.
    SkWhisper lib_;
    skw_ctx* context_ = nullptr;
    std::optional<WhisperConfig> config_;
    std::map<int, skw_vad_ctx*> vad_;
    QByteArray languageText_;
};

}  // namespace

ORV_REGISTER_WORKER("whisper_worker", serialWorker([](Connection&) -> SerialHandler {
                        // One worker state per connection, held by the handler and so destroyed
                        // only after the runner's thread has been joined.
                        auto state = std::make_shared<WhisperWorker>();
                        return [state](const Value& body, Connection&) { return state->handle(body); };
                    }));

}  // namespace orv::worker
