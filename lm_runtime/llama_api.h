/*
 * Describes the C boundary to the engine: mirror structures that cross it by value, and one table
 * of function pointers through which calls go. Because size and field offsets belong to the
 * calling convention, static_asserts pin them at compile time, and llama_library.cpp compares the
 * engine's own defaults with known values at run time. A caller starts from a default_params
 * function, changes single fields, loads a model, makes a context from it, fills a batch, decodes,
 * then reads logits or samples. Objects are released in reverse, the context before its model.
 */
#pragma once

// Declarations of the llama.cpp / ggml C interface for the exact prebuilt we
// ship (llama_version() "0.4.0-dev", common commit 5b4ebc5). The library comes
// without headers and its structures differ from every published llama.h, so
// the layouts here were measured on that build. Only what we call is declared;
// functions are reached through LlamaApi (llama_library.h), never linked.

#include <cstddef>
#include <cstdint>

extern "C" {

// These types stay incomplete on purpose: they are handled by pointer only, so their layout cannot
// matter here.
struct llama_model;
struct llama_context;
struct llama_vocab;
struct llama_sampler;
struct llama_memory_i;
typedef struct llama_memory_i* llama_memory_t;

// Three aliases of the same integer type, so the compiler does not notice a position passed where
// a sequence id belongs; argument order needs care.
typedef int32_t llama_token;
typedef int32_t llama_pos;
typedef int32_t llama_seq_id;

// The fixed 32-bit base lets these values go into the int32_t fields below without a cast and
// without changing the layout.
enum llama_pooling_type_value : int32_t {
    LLAMA_POOLING_TYPE_UNSPECIFIED = -1,
    LLAMA_POOLING_TYPE_NONE = 0,
    LLAMA_POOLING_TYPE_MEAN = 1,
    LLAMA_POOLING_TYPE_CLS = 2,
    LLAMA_POOLING_TYPE_LAST = 3,
    LLAMA_POOLING_TYPE_RANK = 4,
};

// Automatic is -1, so a zeroed structure would mean disabled; start from the engine's defaults
// instead.
enum llama_flash_attn_type_value : int32_t {
    LLAMA_FLASH_ATTN_TYPE_AUTO = -1,
    LLAMA_FLASH_ATTN_TYPE_DISABLED = 0,
    LLAMA_FLASH_ATTN_TYPE_ENABLED = 1,
};

// ggml_log_level
enum llama_log_level_value : int32_t {
    LLAMA_LOG_LEVEL_NONE = 0,
    LLAMA_LOG_LEVEL_DEBUG = 1,
    LLAMA_LOG_LEVEL_INFO = 2,
    LLAMA_LOG_LEVEL_WARN = 3,
    LLAMA_LOG_LEVEL_ERROR = 4,
    // The highest number but not the highest severity: it continues the previous line. A plain
    // level comparison would treat it as worse than an error, so logCallback replaces it with the
    // level of the line it continues.
    LLAMA_LOG_LEVEL_CONT = 5,
};

// True stops the computation, and llama_decode then answers LLAMA_DECODE_ABORTED. The progress
// callback below has the opposite sense: there true means go on.
typedef bool (*ggml_abort_callback)(void* data);
typedef bool (*llama_progress_callback)(float progress, void* user_data);
typedef void (*ggml_log_callback)(int32_t level, const char* text, void* user_data);

// Status codes of llama_decode.
constexpr int32_t LLAMA_DECODE_OK = 0;
// Positive codes are conditions a caller can react to, here by freeing cache cells or sending a
// smaller batch; negative codes are failures.
constexpr int32_t LLAMA_DECODE_NO_KV_SLOT = 1;
constexpr int32_t LLAMA_DECODE_ABORTED = 2;

// Passed by value to llama_model_load_from_file. The pointer after main_gpu needs 8-byte
// alignment, which leaves a hole at 0x24; the six flags fill 0x48 to 0x4d and padding rounds the
// size up to 0x50.
struct llama_model_params {
    void* devices;                      // 0x00 ggml_backend_dev_t*, null = all
    const void* tensor_buft_overrides;  // 0x08
    int32_t n_gpu_layers;               // 0x10
    int32_t split_mode;                 // 0x14
    int32_t load_mode;                  // 0x18 default -1
    int32_t lazy_mode;                  // 0x1c default 1
    int32_t main_gpu;                   // 0x20
    const float* tensor_split;          // 0x28
    llama_progress_callback progress_callback;  // 0x30
    void* progress_callback_user_data;  // 0x38
    const void* kv_overrides;           // 0x40
    bool vocab_only;                    // 0x48
    bool check_tensors;
    bool use_extra_bufts;
    bool no_host;
    bool no_alloc;
    bool load_mtp;
};

// Passed by value to llama_init_from_model. Adding, dropping or reordering a field shifts what
// follows it, and the engine would then read one setting as another.
struct llama_context_params {
    uint32_t n_ctx;                  // 0x00
    uint32_t n_batch;                // 0x04
    uint32_t n_ubatch;               // 0x08
    uint32_t n_seq_max;              // 0x0c
    uint32_t n_rs_seq;               // 0x10
    uint32_t n_outputs_max;          // 0x14
    uint32_t n_outputs_max_per_seq;  // 0x18
    // Used when one token is decoded at a time; n_threads_batch applies to larger batches such as
    // a prompt. llama_set_n_threads changes both on a live context.
    int32_t n_threads;               // 0x1c
    int32_t n_threads_batch;         // 0x20
    int32_t ctx_type;                // 0x24
    int32_t rope_scaling_type;       // 0x28
    int32_t pooling_type;            // 0x2c llama_pooling_type_value
    int32_t attention_type;          // 0x30
    int32_t flash_attn_type;         // 0x34 llama_flash_attn_type_value
    // Six floats in a row, four bytes apart: 0x38 + 5 * 4 = 0x4c, where yarn_beta_slow sits.
    float rope_freq_base;            // 0x38
    float rope_freq_scale;
    float yarn_ext_factor;
    float yarn_attn_factor;
    float yarn_beta_fast;
    float yarn_beta_slow;            // 0x4c
    uint32_t yarn_orig_ctx;          // 0x50
    float defrag_thold;              // 0x54
    void* cb_eval;                   // 0x58
    void* cb_eval_user_data;         // 0x60
    int32_t type_k;                  // 0x68 ggml_type, 1 = F16
    int32_t type_v;                  // 0x6c
    // Polled while a decode computes, so the data pointer beside it must stay valid as long as the
    // context can decode.
    ggml_abort_callback abort_callback;  // 0x70
    void* abort_callback_data;       // 0x78
    // Six one-byte flags, 0x80 to 0x85; two bytes of padding then bring the samplers pointer to
    // 0x88.
    bool embeddings;                 // 0x80
    bool offload_kqv;
    bool no_perf;
    bool op_offload;
    bool swa_full;
    bool kv_unified;                 // 0x85
    void* samplers;                  // 0x88
    size_t n_samplers;               // 0x90
    void* ctx_other;                 // 0x98
};

// The arrays run in parallel with n_tokens entries each, and either token or embd is filled, not
// both. Entry i belongs to the n_seq_id[i] sequences listed in seq_id[i].
struct llama_batch {
    int32_t n_tokens;
    llama_token* token;
    float* embd;
    llama_pos* pos;
    int32_t* n_seq_id;
    llama_seq_id** seq_id;
    // Input flags, not results: a non-zero entry asks for output at that token, and only such
    // tokens can be read with llama_get_logits_ith.
    int8_t* logits;
};

struct llama_sampler_chain_params {
    bool no_perf;
};

// Both texts are borrowed, so they must outlive the llama_chat_apply_template call.
struct llama_chat_message {
    const char* role;
    const char* content;
};

}  // extern "C"

// Size alone would miss two swapped fields of equal width, hence the separate offset checks.
static_assert(sizeof(llama_model_params) == 0x50, "llama_model_params layout of this build");
static_assert(offsetof(llama_model_params, load_mode) == 0x18);
static_assert(offsetof(llama_model_params, tensor_split) == 0x28);
static_assert(offsetof(llama_model_params, vocab_only) == 0x48);
static_assert(sizeof(llama_context_params) == 0xA0, "llama_context_params layout of this build");
// Seven four-byte fields come first: 7 * 4 = 28 = 0x1c.
static_assert(offsetof(llama_context_params, n_threads) == 0x1c);
static_assert(offsetof(llama_context_params, pooling_type) == 0x2c);
static_assert(offsetof(llama_context_params, type_k) == 0x68);
static_assert(offsetof(llama_context_params, abort_callback) == 0x70);
static_assert(offsetof(llama_context_params, embeddings) == 0x80);
static_assert(offsetof(llama_context_params, samplers) == 0x88);
// 4 bytes of count, 4 of padding and six 8-byte pointers make 56, so this header compiles for
// 64-bit targets only.
static_assert(sizeof(llama_batch) == 56);
static_assert(sizeof(llama_chat_message) == 16);

namespace orv::llama {

// The functions we call, resolved from the loaded libraries.
struct LlamaApi {
    // ggml
    void (*ggml_backend_load_all_from_path)(const char* dir);
    size_t (*ggml_backend_dev_count)();

    // library
    const char* (*llama_version)();
    const char* (*llama_print_system_info)();
    void (*llama_backend_init)();
    void (*llama_backend_free)();
    void (*llama_log_set)(ggml_log_callback callback, void* user_data);
    int64_t (*llama_time_us)();

    // model
    llama_model_params (*llama_model_default_params)();
    // Null tells of failure but not why; the reason appears only in the log, which
    // LlamaLibrary::loadModel collects.
    llama_model* (*llama_model_load_from_file)(const char* path, llama_model_params params);
    void (*llama_model_free)(llama_model* model);
    // The vocabulary belongs to the model and is gone once the model is freed.
    const llama_vocab* (*llama_model_get_vocab)(const llama_model* model);
    const char* (*llama_model_chat_template)(const llama_model* model, const char* name);
    int32_t (*llama_model_n_embd)(const llama_model* model);
    int32_t (*llama_model_n_ctx_train)(const llama_model* model);
    int32_t (*llama_model_n_layer)(const llama_model* model);
    uint64_t (*llama_model_n_params)(const llama_model* model);
    int32_t (*llama_model_meta_val_str)(const llama_model* model, const char* key, char* buf, size_t buf_size);
    int32_t (*llama_model_desc)(const llama_model* model, char* buf, size_t buf_size);

    // context
    llama_context_params (*llama_context_default_params)();
    llama_context* (*llama_init_from_model)(llama_model* model, llama_context_params params);
    void (*llama_free)(llama_context* ctx);
    const llama_model* (*llama_get_model)(const llama_context* ctx);
    uint32_t (*llama_n_ctx)(const llama_context* ctx);
    uint32_t (*llama_n_batch)(const llama_context* ctx);
    uint32_t (*llama_n_seq_max)(const llama_context* ctx);
    int32_t (*llama_pooling_type)(const llama_context* ctx);
    void (*llama_set_abort_callback)(llama_context* ctx, ggml_abort_callback callback, void* data);
    void (*llama_set_n_threads)(llama_context* ctx, int32_t n_threads, int32_t n_threads_batch);
    void (*llama_set_embeddings)(llama_context* ctx, bool embeddings);
    void (*llama_synchronize)(llama_context* ctx);

    // memory (KV cache)
    llama_memory_t (*llama_get_memory)(const llama_context* ctx);
    void (*llama_memory_clear)(llama_memory_t mem, bool data);
    // The range excludes p1, and a negative p1 means to the end: keeping the first 100 positions
    // takes p0 = 100, p1 = -1. False means the part could not be removed, so the cache must not be
    // assumed shortened.
    bool (*llama_memory_seq_rm)(llama_memory_t mem, llama_seq_id seq, llama_pos p0, llama_pos p1);
    void (*llama_memory_seq_cp)(llama_memory_t mem, llama_seq_id src, llama_seq_id dst, llama_pos p0, llama_pos p1);
    void (*llama_memory_seq_keep)(llama_memory_t mem, llama_seq_id seq);
    llama_pos (*llama_memory_seq_pos_min)(llama_memory_t mem, llama_seq_id seq);
    // Answers -1 for an empty sequence, so the next free position is the result plus one in either
    // case.
    llama_pos (*llama_memory_seq_pos_max)(llama_memory_t mem, llama_seq_id seq);

    // batches and decoding
    llama_batch (*llama_batch_init)(int32_t n_tokens, int32_t embd, int32_t n_seq_max);
    // Only for batches from llama_batch_init. One from llama_batch_get_one points at the caller's
    // own tokens and must not be freed.
    void (*llama_batch_free)(llama_batch batch);
    llama_batch (*llama_batch_get_one)(llama_token* tokens, int32_t n_tokens);
    int32_t (*llama_decode)(llama_context* ctx, llama_batch batch);
    int32_t (*llama_encode)(llama_context* ctx, llama_batch batch);
    // Points into the context's output buffer, which the next decode overwrites.
    float* (*llama_get_logits_ith)(llama_context* ctx, int32_t i);
    float* (*llama_get_embeddings)(llama_context* ctx);
    float* (*llama_get_embeddings_ith)(llama_context* ctx, int32_t i);
    float* (*llama_get_embeddings_seq)(llama_context* ctx, llama_seq_id seq);

    // vocabulary
    int32_t (*llama_vocab_n_tokens)(const llama_vocab* vocab);
    llama_token (*llama_vocab_bos)(const llama_vocab* vocab);
    llama_token (*llama_vocab_eos)(const llama_vocab* vocab);
    llama_token (*llama_vocab_eot)(const llama_vocab* vocab);
    bool (*llama_vocab_is_eog)(const llama_vocab* vocab, llama_token token);
    bool (*llama_vocab_get_add_bos)(const llama_vocab* vocab);
    bool (*llama_vocab_get_add_eos)(const llama_vocab* vocab);
    // When the buffer is too small the answer is the needed count, negated: room for 8 tokens and
    // a text of 12 gives -12.
    int32_t (*llama_tokenize)(const llama_vocab* vocab, const char* text, int32_t text_len, llama_token* tokens,
                              int32_t n_tokens_max, bool add_special, bool parse_special);
    // The piece is not NUL-terminated and may hold only part of a UTF-8 character, so pieces must
    // be joined before they are treated as text.
    int32_t (*llama_token_to_piece)(const llama_vocab* vocab, llama_token token, char* buf, int32_t length,
                                    int32_t lstrip, bool special);
    int32_t (*llama_detokenize)(const llama_vocab* vocab, const llama_token* tokens, int32_t n_tokens, char* text,
                                int32_t text_len_max, bool remove_special, bool unparse_special);
    int32_t (*llama_chat_apply_template)(const char* tmpl, const llama_chat_message* chat, size_t n_msg,
                                         bool add_ass, char* buf, int32_t length);

    // sampling
    llama_sampler_chain_params (*llama_sampler_chain_default_params)();
    llama_sampler* (*llama_sampler_chain_init)(llama_sampler_chain_params params);
    // The chain takes ownership of the sampler and frees it with itself; samplers run in the order
    // they were added.
    void (*llama_sampler_chain_add)(llama_sampler* chain, llama_sampler* smpl);
    int32_t (*llama_sampler_chain_n)(const llama_sampler* chain);
    llama_sampler* (*llama_sampler_init_greedy)();
    llama_sampler* (*llama_sampler_init_dist)(uint32_t seed);
    llama_sampler* (*llama_sampler_init_top_k)(int32_t k);
    llama_sampler* (*llama_sampler_init_top_p)(float p, size_t min_keep);
    llama_sampler* (*llama_sampler_init_min_p)(float p, size_t min_keep);
    llama_sampler* (*llama_sampler_init_temp)(float t);
    // This build takes the vocabulary size first.
    llama_sampler* (*llama_sampler_init_penalties)(int32_t n_vocab, int32_t penalty_last_n, float penalty_repeat,
                                                   float penalty_freq, float penalty_present);
    llama_sampler* (*llama_sampler_clone)(const llama_sampler* smpl);
    void (*llama_sampler_free)(llama_sampler* smpl);
    void (*llama_sampler_reset)(llama_sampler* smpl);
    void (*llama_sampler_accept)(llama_sampler* smpl, llama_token token);
    // Also accepts the chosen token into the sampler's state, so a further llama_sampler_accept
    // would count it twice.
    llama_token (*llama_sampler_sample)(llama_sampler* smpl, llama_context* ctx, int32_t idx);
    uint32_t (*llama_sampler_get_seed)(const llama_sampler* smpl);
};

}  // namespace orv::llama
