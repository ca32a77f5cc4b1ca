#pragma once

// C interface of our LiteRT-LM-compatible runtime (liblm_runtime.so). Handles
// are opaque; every function is safe to call with the handles it documents.
// Texts are NUL-terminated UTF-8. A function that fails answers null (or a
// non-zero code) and leaves its reason for litert_lm_get_last_error_message()
// on the calling thread.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LM_RUNTIME_BUILDING)
#define LM_RUNTIME_API __attribute__((visibility("default")))
#else
#define LM_RUNTIME_API
#endif

typedef struct LiteRtLmEngineSettings LiteRtLmEngineSettings;
typedef struct LiteRtLmEngine LiteRtLmEngine;
typedef struct LiteRtLmTokenizeResult LiteRtLmTokenizeResult;
typedef struct LiteRtLmSamplerParams LiteRtLmSamplerParams;
typedef struct LiteRtLmSessionConfig LiteRtLmSessionConfig;
typedef struct LiteRtLmConversationConfig LiteRtLmConversationConfig;
typedef struct LiteRtLmConversation LiteRtLmConversation;
typedef struct LiteRtLmConversationOptionalArgs LiteRtLmConversationOptionalArgs;
typedef struct LiteRtLmRepetitionPenaltyConfig LiteRtLmRepetitionPenaltyConfig;
typedef struct LiteRtLmStreamChunk LiteRtLmStreamChunk;

// One call per chunk, on a runtime thread; the chunk is valid only during the call.
typedef void (*LiteRtLmStreamCallback)(void* callback_data, const LiteRtLmStreamChunk* chunk);

// 0 and below: everything; 1: warnings and errors; 2: errors; 3 and above: nothing.
LM_RUNTIME_API void litert_lm_set_min_log_level(int32_t level);
// The last failure on this thread, or null. Valid until the next failing call on it.
LM_RUNTIME_API const char* litert_lm_get_last_error_message(void);

// backend: "cpu" or "gpu" (this engine build has no GPU back end: creating an
// engine on "gpu" fails). The two other texts are unused and may be null.
LM_RUNTIME_API LiteRtLmEngineSettings* litert_lm_engine_settings_create(const char* model_path, const char* backend,
                                                                        const char* vision_backend,
                                                                        const char* audio_backend);
LM_RUNTIME_API void litert_lm_engine_settings_set_cache_dir(LiteRtLmEngineSettings* settings, const char* dir);
// Context size of the engine in tokens: every conversation's limit (default 4096).
LM_RUNTIME_API void litert_lm_engine_settings_set_max_num_tokens(LiteRtLmEngineSettings* settings, int32_t n);
LM_RUNTIME_API void litert_lm_engine_settings_delete(LiteRtLmEngineSettings* settings);
LM_RUNTIME_API LiteRtLmEngine* litert_lm_engine_create(const LiteRtLmEngineSettings* settings);
// Ends every running and queued turn (each gets its last chunk) and frees the model.
LM_RUNTIME_API void litert_lm_engine_delete(LiteRtLmEngine* engine);
// Turns started from now on compute at a low CPU priority (true: a meeting
// records, so the live recognition and the capture go first) or at the
// normal one. Every turn takes only the cores the rest of the machine leaves.
LM_RUNTIME_API void litert_lm_engine_set_background(LiteRtLmEngine* engine, bool background);

LM_RUNTIME_API LiteRtLmTokenizeResult* litert_lm_engine_tokenize(LiteRtLmEngine* engine, const char* text);
LM_RUNTIME_API int64_t litert_lm_tokenize_result_get_num_tokens(const LiteRtLmTokenizeResult* result);
LM_RUNTIME_API void litert_lm_tokenize_result_delete(LiteRtLmTokenizeResult* result);

// kind 1: top-k / top-p sampling.
LM_RUNTIME_API LiteRtLmSamplerParams* litert_lm_sampler_params_create(int32_t kind);
LM_RUNTIME_API void litert_lm_sampler_params_set_top_k(LiteRtLmSamplerParams* params, int32_t top_k);
LM_RUNTIME_API void litert_lm_sampler_params_set_top_p(LiteRtLmSamplerParams* params, float top_p);
LM_RUNTIME_API void litert_lm_sampler_params_set_temperature(LiteRtLmSamplerParams* params, float temperature);
LM_RUNTIME_API void litert_lm_sampler_params_set_seed(LiteRtLmSamplerParams* params, int32_t seed);
LM_RUNTIME_API void litert_lm_sampler_params_delete(LiteRtLmSamplerParams* params);

LM_RUNTIME_API LiteRtLmSessionConfig* litert_lm_session_config_create(void);
LM_RUNTIME_API void litert_lm_session_config_set_sampler_params(LiteRtLmSessionConfig* config,
                                                                const LiteRtLmSamplerParams* params);
LM_RUNTIME_API void litert_lm_session_config_delete(LiteRtLmSessionConfig* config);

LM_RUNTIME_API LiteRtLmConversationConfig* litert_lm_conversation_config_create(void);
LM_RUNTIME_API void litert_lm_conversation_config_set_session_config(LiteRtLmConversationConfig* config,
                                                                     const LiteRtLmSessionConfig* session);
// {"type": "text", "text": ...} (or a list of such items, or a plain JSON string).
LM_RUNTIME_API void litert_lm_conversation_config_set_system_message(LiteRtLmConversationConfig* config,
                                                                     const char* json);
// [{"role": ..., "content": [{"type": "text", "text": ...}]}, ...]
LM_RUNTIME_API void litert_lm_conversation_config_set_messages(LiteRtLmConversationConfig* config, const char* json);
LM_RUNTIME_API void litert_lm_conversation_config_delete(LiteRtLmConversationConfig* config);

LM_RUNTIME_API LiteRtLmConversation* litert_lm_conversation_create(LiteRtLmEngine* engine,
                                                                   const LiteRtLmConversationConfig* config);
// An independent copy holding the same turns.
LM_RUNTIME_API LiteRtLmConversation* litert_lm_conversation_clone(LiteRtLmConversation* conversation);
// A running turn is cancelled first; its last chunk still arrives.
LM_RUNTIME_API void litert_lm_conversation_delete(LiteRtLmConversation* conversation);
// The running or queued turn ends with an error chunk beginning "CANCELLED".
LM_RUNTIME_API void litert_lm_conversation_cancel_process(LiteRtLmConversation* conversation);
LM_RUNTIME_API int32_t litert_lm_conversation_get_token_count(LiteRtLmConversation* conversation);
// Figures of the conversation's last ended turn: prompt tokens decoded,
// prompt tokens found in the cache, tokens generated. Any pointer may be
// null; all zero before a turn has ended. Valid once its last chunk arrived.
LM_RUNTIME_API void litert_lm_conversation_get_last_stats(LiteRtLmConversation* conversation, int64_t* prompt_decoded,
                                                          int64_t* prompt_cached, int64_t* generated);

LM_RUNTIME_API LiteRtLmConversationOptionalArgs* litert_lm_conversation_optional_args_create(void);
LM_RUNTIME_API void litert_lm_conversation_optional_args_set_repetition_penalty_config(
    LiteRtLmConversationOptionalArgs* args, const LiteRtLmRepetitionPenaltyConfig* config);
// A turn sent with these arguments only decodes its prompt (the history, the
// message and the assistant's opening) into the engine's cache and ends with
// one final chunk without text; the conversation keeps no trace of it. A
// later turn whose prompt starts the same way finds that part cached.
LM_RUNTIME_API void litert_lm_conversation_optional_args_set_prefill_only(LiteRtLmConversationOptionalArgs* args,
                                                                          bool prefill_only);
LM_RUNTIME_API void litert_lm_conversation_optional_args_delete(LiteRtLmConversationOptionalArgs* args);
LM_RUNTIME_API LiteRtLmRepetitionPenaltyConfig* litert_lm_repetition_penalty_config_create(void);
LM_RUNTIME_API void litert_lm_repetition_penalty_config_set_repetition_penalty(LiteRtLmRepetitionPenaltyConfig* config,
                                                                               float penalty);
LM_RUNTIME_API void litert_lm_repetition_penalty_config_delete(LiteRtLmRepetitionPenaltyConfig* config);

// Starts one turn: message_json is {"role": "user", "content": [...]}; extra
// must be null; args may be null. Answers 0 when the turn was queued; then the
// callback runs once per chunk on the runtime thread, the last chunk final
// or carrying an error.
LM_RUNTIME_API int litert_lm_conversation_send_message_stream(LiteRtLmConversation* conversation,
                                                              const char* message_json, const char* extra,
                                                              const LiteRtLmConversationOptionalArgs* args,
                                                              LiteRtLmStreamCallback callback, void* callback_data);

// {"role": "assistant", "content": [{"type": "text", "text": ...}]}, or null.
LM_RUNTIME_API const char* litert_lm_stream_chunk_get_text(const LiteRtLmStreamChunk* chunk);
LM_RUNTIME_API bool litert_lm_stream_chunk_is_final(const LiteRtLmStreamChunk* chunk);
LM_RUNTIME_API const char* litert_lm_stream_chunk_get_error(const LiteRtLmStreamChunk* chunk);

// Diagnostics: runtime objects currently alive (engines, settings, configs,
// conversations, optional arguments, results). Used by tests to see leaks.
LM_RUNTIME_API int64_t lm_runtime_live_objects(void);

#ifdef __cplusplus
}
#endif
