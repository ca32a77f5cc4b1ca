/*
 * Tells the compiler how whisper.cpp's memory and calls look from this side of the boundary. A
 * default function fills a parameter struct, the caller adjusts it and passes it by value to an
 * init function or to whisper_full, whose results stay in the context for the getters to read.
 * Contexts are opaque pointers, each kind with its own free function. The functions found at run
 * time appear as pointer types instead of prototypes, so nothing here links to them. The asserts
 * at the end assume 8-byte pointers and have to move together with the structs.
 */
#pragma once

// Our own declarations of the whisper.cpp 1.8.3 functions and structures that
// sk_whisper calls. The prebuilt engine ships without headers; these follow the
// public C interface of that exact release. Structures passed by value must
// match byte for byte, so their sizes are pinned below and the version is
// checked at run time before any of them crosses the boundary.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
#endif

// The asserts below see this header alone, not the library that gets loaded; comparing this string
// with whisper_version() covers that other half.
#define SKW_EXPECTED_WHISPER_VERSION "1.8.3"

#ifdef __cplusplus
extern "C" {
#endif

struct whisper_context;
struct whisper_state;
struct whisper_vad_context;

typedef int32_t whisper_token;

// The zero value is enough to leave the preset off, but the enum's four bytes still count in
// whisper_context_params.
enum whisper_alignment_heads_preset { WHISPER_AHEADS_NONE = 0 };

struct whisper_ahead {
    int n_text_layer;
    int n_head;
};

struct whisper_aheads {
    size_t n_heads;
    const struct whisper_ahead* heads;
};

struct whisper_context_params {
    bool use_gpu;
    bool flash_attn;
    // Lands at offset 4: the two bools fill bytes 0 and 1, then two bytes are padding.
    int gpu_device;
    bool dtw_token_timestamps;
    enum whisper_alignment_heads_preset dtw_aheads_preset;
    int dtw_n_top;
    // Holds a size_t and a pointer, so it aligns to 8: dtw_n_top ends at 20 and this starts at 24.
    struct whisper_aheads dtw_aheads;
    size_t dtw_mem_size;
};

struct whisper_vad_params {
    float threshold;
    int min_speech_duration_ms;
    int min_silence_duration_ms;
    float max_speech_duration_s;
    int speech_pad_ms;
    float samples_overlap;
};

struct whisper_vad_context_params {
    int n_threads;
    bool use_gpu;
    int gpu_device;
};

enum whisper_sampling_strategy {
    WHISPER_SAMPLING_GREEDY = 0,
    WHISPER_SAMPLING_BEAM_SEARCH = 1,
};

typedef void (*whisper_new_segment_callback)(struct whisper_context*, struct whisper_state*, int n_new,
                                             void* user_data);
typedef void (*whisper_progress_callback)(struct whisper_context*, struct whisper_state*, int progress,
                                          void* user_data);
// Returning false stops the run, the opposite of ggml_abort_callback, where true stops it.
typedef bool (*whisper_encoder_begin_callback)(struct whisper_context*, struct whisper_state*,
                                               void* user_data);
typedef bool (*ggml_abort_callback)(void* data);
typedef void (*whisper_logits_filter_callback)(struct whisper_context*, struct whisper_state*,
                                               const void* tokens, int n_tokens, float* logits,
                                               void* user_data);

// 1.8.3 layout: carry_initial_prompt follows initial_prompt (new in 1.8.1);
// there is no detected-language callback yet.
struct whisper_full_params {
    enum whisper_sampling_strategy strategy;

    int n_threads;
    int n_max_text_ctx;
    int offset_ms;
    int duration_ms;

    // Eight one-byte flags at offsets 20 to 27; token_timestamps takes 28 and three padding bytes
    // bring thold_pt to 32. Adding or dropping a flag can vanish into that padding without
    // changing the total size.
    bool translate;
    bool no_context;
    bool no_timestamps;
    bool single_segment;
    bool print_special;
    bool print_progress;
    bool print_realtime;
    bool print_timestamps;

    bool token_timestamps;
    float thold_pt;
    float thold_ptsum;
    int max_len;
    bool split_on_word;
    int max_tokens;

    bool debug_mode;
    // Counted in encoder positions of 20 ms, so 500 covers 10 s; 0 keeps the model's full window.
    int audio_ctx;

    bool tdrz_enable;

    const char* suppress_regex;

    // The struct borrows its strings and arrays, so they must stay alive until whisper_full
    // returns.
    const char* initial_prompt;
    bool carry_initial_prompt;
    const whisper_token* prompt_tokens;
    int prompt_n_tokens;

    const char* language;
    bool detect_language;

    bool suppress_blank;
    bool suppress_nst;

    float temperature;
    float max_initial_ts;
    float length_penalty;

    // Step for decoding again after a poor result: from 0.0 a step of 0.2 tries 0.2, 0.4 and so on
    // up to 1.0, while 0 turns the retries off.
    float temperature_inc;
    float entropy_thold;
    float logprob_thold;
    float no_speech_thold;

    // Both strategies' settings are present whatever strategy says; this is no union, so greedy
    // and beam_search take 12 bytes together.
    struct {
        int best_of;
    } greedy;

    struct {
        int beam_size;
        float patience;
    } beam_search;

    whisper_new_segment_callback new_segment_callback;
    void* new_segment_callback_user_data;

    whisper_progress_callback progress_callback;
    void* progress_callback_user_data;

    whisper_encoder_begin_callback encoder_begin_callback;
    void* encoder_begin_callback_user_data;

    ggml_abort_callback abort_callback;
    void* abort_callback_user_data;

    whisper_logits_filter_callback logits_filter_callback;
    void* logits_filter_callback_user_data;

    // Declared untyped because the element type is not needed for the layout: a pointer is 8 bytes
    // either way.
    const void** grammar_rules;
    size_t n_grammar_rules;
    size_t i_start_rule;
    float grammar_penalty;

    bool vad;
    const char* vad_model_path;

    struct whisper_vad_params vad_params;
};

// ggml's log levels and callback (shared by whisper_log_set and ggml_log_set).
enum ggml_log_level {
    GGML_LOG_LEVEL_NONE = 0,
    GGML_LOG_LEVEL_DEBUG = 1,
    GGML_LOG_LEVEL_INFO = 2,
    GGML_LOG_LEVEL_WARN = 3,
    GGML_LOG_LEVEL_ERROR = 4,
    // Continues the previous message and has no severity of its own, so a filter such as level >=
    // GGML_LOG_LEVEL_WARN lets it through.
    GGML_LOG_LEVEL_CONT = 5,
};
typedef void (*ggml_log_callback)(enum ggml_log_level level, const char* text, void* user_data);

const char* whisper_version(void);
// A null callback brings back the default output on stderr; silence needs a callback that does
// nothing.
void whisper_log_set(ggml_log_callback log_callback, void* user_data);

struct whisper_context_params whisper_context_default_params(void);
// The by_ref variants return heap memory, released with whisper_free_context_params or
// whisper_free_params.
struct whisper_context_params* whisper_context_default_params_by_ref(void);
struct whisper_context* whisper_init_from_file_with_params(const char* path_model,
                                                           struct whisper_context_params params);
void whisper_free(struct whisper_context* ctx);
void whisper_free_context_params(struct whisper_context_params* params);
void whisper_free_params(struct whisper_full_params* params);

struct whisper_full_params whisper_full_default_params(enum whisper_sampling_strategy strategy);
struct whisper_full_params* whisper_full_default_params_by_ref(enum whisper_sampling_strategy strategy);
// Returns 0 on success. A later run on the same context replaces the segments of the earlier one.
int whisper_full(struct whisper_context* ctx, struct whisper_full_params params, const float* samples,
                 int n_samples);
int whisper_full_n_segments(struct whisper_context* ctx);
// i_segment runs from 0 to whisper_full_n_segments - 1. The text belongs to the context, so copy
// it before the next run or whisper_free.
const char* whisper_full_get_segment_text(struct whisper_context* ctx, int i_segment);
float whisper_full_get_segment_no_speech_prob(struct whisper_context* ctx, int i_segment);

struct whisper_vad_context_params whisper_vad_default_context_params(void);
struct whisper_vad_context* whisper_vad_init_from_file_with_params(const char* path_model,
                                                                   struct whisper_vad_context_params params);
bool whisper_vad_detect_speech(struct whisper_vad_context* vctx, const float* samples, int n_samples);
int whisper_vad_n_probs(struct whisper_vad_context* vctx);
// Points into the context's own buffer, with whisper_vad_n_probs entries; copy them before the
// next detection.
float* whisper_vad_probs(struct whisper_vad_context* vctx);
void whisper_vad_free(struct whisper_vad_context* vctx);

// Not exported by 1.8.3; looked up at run time and used when present.
typedef bool (*whisper_vad_detect_speech_no_reset_fn)(struct whisper_vad_context* vctx, const float* samples,
                                                       int n_samples);
typedef void (*whisper_vad_reset_state_fn)(struct whisper_vad_context* vctx);
// In libggml; looked up at run time (never linked).
typedef void (*ggml_backend_load_all_from_path_fn)(const char* dir_path);
typedef void (*ggml_log_set_fn)(ggml_log_callback log_callback, void* user_data);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(whisper_context_params) == 48, "whisper_context_params differs from 1.8.3");
static_assert(offsetof(whisper_context_params, dtw_mem_size) == 40, "whisper_context_params differs from 1.8.3");
static_assert(sizeof(whisper_vad_params) == 24, "whisper_vad_params differs from 1.8.3");
static_assert(sizeof(whisper_vad_context_params) == 12, "whisper_vad_context_params differs from 1.8.3");
static_assert(sizeof(whisper_full_params) == 304, "whisper_full_params differs from 1.8.3");
// Catches a shift in the middle of the struct: without carry_initial_prompt, language would sit at
// 96 instead of 104.
static_assert(offsetof(whisper_full_params, language) == 104, "whisper_full_params differs from 1.8.3");
static_assert(offsetof(whisper_full_params, grammar_penalty) == 264, "whisper_full_params differs from 1.8.3");
// vad at 268 is padded up to the path pointer at 272, which puts the 24 bytes of vad_params at 280
// and the end at 304.
static_assert(offsetof(whisper_full_params, vad_params) == 280, "whisper_full_params differs from 1.8.3");
#endif
