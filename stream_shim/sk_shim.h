#ifndef SK_SHIM_H
#define SK_SHIM_H

/* Hands a runtime's streamed chunks to a listener as owned copies. The
   runtime's functions reach the shim as pointers, so it never links the runtime. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const char* (*sk_chunk_text_fn)(const void* chunk);
typedef bool (*sk_chunk_final_fn)(const void* chunk);
typedef const char* (*sk_chunk_error_fn)(const void* chunk);
typedef void (*sk_chunk_callback)(void* callback_data, const void* chunk);
typedef int (*sk_send_stream_fn)(void* conversation, const char* message_json, const void* extra,
                                 const void* optional_args, sk_chunk_callback callback, void* callback_data);
/* Receives one chunk; text and error are heap copies (or null) that the
   receiver releases with sk_free. May run on any thread. */
typedef void (*sk_listener_fn)(int64_t request_id, char* text, int32_t final, char* error);

/* Stores the five pointers, replacing earlier ones. */
void sk_init(sk_chunk_text_fn text, sk_chunk_final_fn is_final, sk_chunk_error_fn error, sk_send_stream_fn send,
             sk_listener_fn listener);
/* -1 when no send is stored; else the runtime send's result (0: started). */
int32_t sk_send_stream(void* conversation, const char* message_json, const void* optional_args, int64_t request_id);
/* Releases one copy handed to the listener. */
void sk_free(char* copy);

#ifdef __cplusplus
}
#endif

#endif
