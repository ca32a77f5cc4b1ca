/*
 * Bridges a runtime's streaming callback to one process-wide listener, which gets copies that
 * outlive the chunk. sk_init has to store the pointers first; sk_send_stream then gives the
 * runtime the trampoline, and the chunks come back through it tagged with the request id.
 */
#include "stream_shim/sk_shim.h"

#include <stdlib.h>
#include <string.h>

#define SK_EXPORT __attribute__((visibility("default")))

static sk_chunk_text_fn g_text;
static sk_chunk_final_fn g_final;
static sk_chunk_error_fn g_error;
static sk_send_stream_fn g_send;
static sk_listener_fn g_listener;

/* Runs on the runtime's thread while the chunk is valid: copy, then hand on. */
static void stream_chunk_trampoline(void* callback_data, const void* chunk) {
    /* Read once, so the pointer that is tested is also the one that is called. */
    sk_listener_fn listener = g_listener;
    if (!listener)
        return;
    const char* text = g_text(chunk);
    char* text_copy = text ? strdup(text) : NULL;
    int32_t final = g_final(chunk) ? 1 : 0;
    const char* error = g_error(chunk);
    char* error_copy = error ? strdup(error) : NULL;
    listener((int64_t)(intptr_t)callback_data, text_copy, final, error_copy);
}

SK_EXPORT void sk_init(sk_chunk_text_fn text, sk_chunk_final_fn is_final, sk_chunk_error_fn error,
                       sk_send_stream_fn send, sk_listener_fn listener) {
    g_text = text;
    g_final = is_final;
    g_error = error;
    g_send = send;
    g_listener = listener;
}

SK_EXPORT int32_t sk_send_stream(void* conversation, const char* message_json, const void* optional_args,
                                 int64_t request_id) {
    if (!g_send)
        return -1;
    /* The request id travels inside the callback_data pointer itself, so there is nothing to
       allocate or release per request. */
    return (int32_t)g_send(conversation, message_json, NULL, optional_args, stream_chunk_trampoline,
                           (void*)(intptr_t)request_id);
}

/* The copies come from strdup, so they go back to this same C library's free. */
SK_EXPORT void sk_free(char* copy) { free(copy); }
