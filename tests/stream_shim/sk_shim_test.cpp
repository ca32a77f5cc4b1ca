/*
 * Puts the stream shim between a fake runtime and a listener. fakeSend plays g_script on its own
 * thread, the shim reads each chunk through the three accessors, and the listener queues the
 * copies it receives. Tests call sk_init first, then send, then drain the queue and free the
 * strings. The script, call log and queue are globals shared by the cases, so a case sets or
 * clears what it depends on.
 */
#include "stream_shim/sk_shim.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A stand-in runtime: chunks live in buffers it overwrites right after each callback.
struct FakeChunk {
    // An unset optional reaches the shim as a null pointer, which is distinct from an empty
    // string.
    std::optional<std::string> text;
    bool final = false;
    std::optional<std::string> error;
};

// Needs no lock: the runtime thread that writes it is joined before fakeSend returns.
std::vector<std::string> g_calls;  // the order the shim reads a chunk
const char* chunkText(const void* c) {
    g_calls.push_back("text");
    auto* f = static_cast<const FakeChunk*>(c);
    return f->text ? f->text->c_str() : nullptr;
}
bool chunkFinal(const void* c) {
    g_calls.push_back("final");
    return static_cast<const FakeChunk*>(c)->final;
}
const char* chunkError(const void* c) {
    g_calls.push_back("error");
    auto* f = static_cast<const FakeChunk*>(c);
    return f->error ? f->error->c_str() : nullptr;
}

std::vector<FakeChunk> g_script;
int g_sends = 0;
const void* g_lastArgs = nullptr;
// Starts non-null, so finding null after a send proves that the argument was passed and not just
// left unset.
const void* g_lastExtra = reinterpret_cast<const void*>(1);

// Delivers the scripted chunks from a thread of its own, one buffer reused.
int fakeSend(void*, const char*, const void* extra, const void* args, sk_chunk_callback cb, void* data) {
    ++g_sends;
    g_lastArgs = args;
    g_lastExtra = extra;
    // The join means every callback has finished when the send returns, although it ran on another
    // thread. The script is copied into the thread.
    std::thread([cb, data, script = g_script] {
        FakeChunk buffer;
        for (const auto& c : script) {
            buffer = c;
            cb(data, &buffer);
            // Overwrites the text even where the chunk had none. A shim that kept the runtime's
            // pointer would deliver these letters instead of the original.
            buffer.text = std::string(64, 'X');  // the runtime reuses its memory
            buffer.error = std::string(64, 'Y');
        }
    }).join();
    return 0;
}

// The worker's side: the listener only posts; a worker thread takes ownership.
struct Delivered {
    // text and error are owned by whoever holds this entry and must go to sk_free.
    int64_t id;
    char* text;
    int32_t final;
    char* error;
    std::thread::id listenerThread;
};
std::mutex g_mutex;
std::condition_variable g_cv;
std::deque<Delivered> g_queue;

// Called on the runtime's thread, so the queue is guarded by g_mutex and the thread id is kept for
// the test to compare.
void listener(int64_t id, char* text, int32_t final, char* error) {
    std::lock_guard lock(g_mutex);
    g_queue.push_back({id, text, final, error, std::this_thread::get_id()});
    g_cv.notify_all();
}

int otherListenerCalls = 0;
void otherListener(int64_t, char* text, int32_t, char* error) {
    ++otherListenerCalls;
    // Ownership arrives with the call, so a listener that does not keep the strings frees them
    // itself.
    sk_free(text);
    sk_free(error);
}

// Empties the queue under the lock. The caller takes over the strings and has to free them.
std::vector<Delivered> drain() {
    std::lock_guard lock(g_mutex);
    std::vector<Delivered> out(g_queue.begin(), g_queue.end());
    g_queue.clear();
    return out;
}

TEST(StreamShim, SendBeforeInitFailsWithoutCallingTheRuntime) {
    // Runs first in its own process (ctest runs each case alone).
    EXPECT_EQ(sk_send_stream(nullptr, "{}", nullptr, 7), -1);
    EXPECT_EQ(g_sends, 0);
}

TEST(StreamShim, ChunksFromARuntimeThreadArriveAsOwnedCopies) {
    sk_init(&chunkText, &chunkFinal, &chunkError, &fakeSend, &listener);
    g_script = {
        {std::string("{\"a\":1}"), false, std::nullopt},
        {std::nullopt, false, std::nullopt},                   // nothing at all
        {std::string("{\"b\":2}"), false, std::string("E1")},  // an error is not interpreted
        {std::string("{\"c\":3}"), true, std::nullopt},        // final with text
    };
    g_calls.clear();
    int marker = 0;
    // The id does not fit in 32 bits, so a narrowing anywhere on the way to the listener would
    // change it.
    ASSERT_EQ(sk_send_stream(nullptr, "{\"role\":\"user\"}", &marker, 123456789012345LL), 0);
    EXPECT_EQ(g_lastArgs, &marker);
    EXPECT_EQ(g_lastExtra, nullptr);

    // The worker thread takes the copies after the runtime reused its buffers.
    std::vector<Delivered> got;
    std::thread worker([&] { got = drain(); });
    worker.join();
    // Four entries, because even the chunk with neither text nor error is delivered.
    ASSERT_EQ(got.size(), 4u);
    struct Want {
        const char* text;
        int32_t final;
        const char* error;
    } want[] = {{"{\"a\":1}", 0, nullptr}, {nullptr, 0, nullptr}, {"{\"b\":2}", 0, "E1"}, {"{\"c\":3}", 1, nullptr}};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, 123456789012345LL);
        // The shim must call the listener directly on the runtime's thread, without moving the
        // call to the sender's.
        EXPECT_NE(got[i].listenerThread, std::this_thread::get_id());
        if (want[i].text) {
            ASSERT_NE(got[i].text, nullptr);
            EXPECT_STREQ(got[i].text, want[i].text);
        } else {
            EXPECT_EQ(got[i].text, nullptr);
        }
        EXPECT_EQ(got[i].final, want[i].final);
        if (want[i].error) {
            ASSERT_NE(got[i].error, nullptr);
            EXPECT_STREQ(got[i].error, want[i].error);
        } else {
            EXPECT_EQ(got[i].error, nullptr);
        }
        sk_free(got[i].text);
        sk_free(got[i].error);
    }
    // Per chunk: text, final, error, in that order.
    std::vector<std::string> order;
    // Twelve reads in total: all three accessors run for every chunk, whether or not it has text,
    // an error or the final flag.
    for (int i = 0; i < 4; ++i)
        order.insert(order.end(), {"text", "final", "error"});
    EXPECT_EQ(g_calls, order);
}

TEST(StreamShim, ASecondInitReplacesTheListener) {
    sk_init(&chunkText, &chunkFinal, &chunkError, &fakeSend, &listener);
    sk_init(&chunkText, &chunkFinal, &chunkError, &fakeSend, &otherListener);
    g_script = {{std::string("x"), true, std::nullopt}};
    ASSERT_EQ(sk_send_stream(nullptr, "{}", nullptr, 1), 0);
    EXPECT_EQ(otherListenerCalls, 1);
    // The first listener would have queued the chunk, so an empty queue shows that it was
    // replaced, not merely joined by a second one.
    EXPECT_TRUE(drain().empty());
}

TEST(StreamShim, WithoutAListenerChunksAreDroppedUnread) {
    sk_init(&chunkText, &chunkFinal, &chunkError, &fakeSend, nullptr);
    g_script = {{std::string("x"), true, std::nullopt}};
    // Cleared so that an accessor call can only come from this send. The send itself still
    // succeeds.
    g_calls.clear();
    ASSERT_EQ(sk_send_stream(nullptr, "{}", nullptr, 1), 0);
    EXPECT_TRUE(g_calls.empty());
}

TEST(StreamShim, TheRuntimeSendResultIsPassedOn) {
    sk_init(&chunkText, &chunkFinal, &chunkError,
            [](void*, const char*, const void*, const void*, sk_chunk_callback, void*) { return 5; }, &listener);
    // 5 differs from both the shim's own -1 and the usual 0, so it can only have come from the
    // runtime function.
    EXPECT_EQ(sk_send_stream(nullptr, "{}", nullptr, 1), 5);
}

}  // namespace
