#pragma once

// sk_whisper: a small C interface over whisper.cpp for one-shot transcription
// of 16 kHz mono float samples and for voice-activity probabilities whose
// recurrent state carries from one call to the next. Every context is an
// opaque handle owned by the caller.

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SKW_API __attribute__((visibility("default")))
#else
#define SKW_API
#endif

typedef struct skw_ctx skw_ctx;
typedef struct skw_vad_ctx skw_vad_ctx;

SKW_API const char* skw_version(void);
SKW_API void skw_set_quiet(int quiet);

SKW_API skw_ctx* skw_init(const char* model_path, int use_gpu, int flash_attn);
SKW_API void skw_free(skw_ctx* ctx);
// Newly allocated UTF-8 text (release with skw_free_str), or null on failure.
SKW_API char* skw_transcribe(skw_ctx* ctx, const float* samples, int n_samples, const char* language,
                             int n_threads, double* elapsed_ms, float* no_speech_prob);
// As skw_transcribe, with the encoder's context in positions of 20 ms (at most
// the model's 1500, i.e. 30 s); 0 keeps the model's full window. With
// temperature_fallback 0 a decode that whisper judges poor is kept as it is
// instead of being decoded again at rising temperatures (live recognition:
// one pass, bounded time); 1 keeps whisper.cpp's fallback.
SKW_API char* skw_transcribe_ctx(skw_ctx* ctx, const float* samples, int n_samples, const char* language,
                                 int n_threads, int audio_ctx, int temperature_fallback, double* elapsed_ms,
                                 float* no_speech_prob);
SKW_API void skw_free_str(char* text);

SKW_API skw_vad_ctx* skw_vad_init(const char* model_path, int n_threads);
// One probability per 512-sample window; the number written, or -1 (nothing
// written, state unchanged) on failure or when the output is too small.
SKW_API int skw_vad_probs(skw_vad_ctx* ctx, const float* samples, int n_samples, float* out, int capacity);
SKW_API void skw_vad_reset(skw_vad_ctx* ctx);
SKW_API void skw_vad_free(skw_vad_ctx* ctx);

#ifdef __cplusplus
}
#endif
