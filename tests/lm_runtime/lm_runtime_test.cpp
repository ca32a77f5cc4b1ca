/*
 * Runs the language model runtime through its C interface on small models built by a fixture, and
 * checks the sizing of its cache and thread count with plain numbers. A test opens an engine,
 * opens conversations on it and sends a message; the reply comes back in chunks on another thread,
 * where a Collector stores them while the test thread waits. The fixture keeps the engine and
 * conversation handles and deletes them after each test, so a test that deletes one itself must
 * also take it off the fixture's list. The later tests read per-turn counts of decoded, cached and
 * generated tokens to see what the cache kept, and so depend on the exact order of turns before
 * them.
 */
#include "lm_runtime/litert_lm.h"
#include "lm_runtime/free_cores.h"
#include "lm_runtime/lm_engine.h"
#include "tests/lm_runtime/gguf_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A chunk's content copied into owned strings, so nothing here points into the runtime's memory
// once the callback has returned. An absent text or error stays distinct from an empty one.
struct Received {
    std::optional<std::string> text;
    bool final = false;
    std::optional<std::string> error;
    std::thread::id thread;
};

// Collects one turn's chunks from the runtime thread. A turn that outlives
// its collector (a wait that failed on a slow machine) finds it gone and
// its chunks are dropped, instead of written into a dead object.
class Collector {
public:
    // Registration comes before the address can be handed to the runtime, so the callback can look
    // the address up before using it.
    Collector() {
        std::lock_guard lock(liveMutex());
        live().insert(this);
    }
    // The callback holds liveMutex for its whole run, so this waits for a chunk being stored. Once
    // the address is erased, later callbacks drop their chunks, and the members can be destroyed
    // after this body.
    ~Collector() {
        std::lock_guard lock(liveMutex());
        live().erase(this);
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Static, so that it fits a C callback; data is the Collector's address. The address is
    // compared with the live set before it is dereferenced. The locks are taken in the order
    // liveMutex, then mutex_; code that took them the other way round could deadlock against this.
    static void callback(void* data, const LiteRtLmStreamChunk* chunk) {
        std::lock_guard alive(liveMutex());
        if (!live().count(static_cast<Collector*>(data)))
            return;
        auto* self = static_cast<Collector*>(data);
        Received r;
        if (const char* t = litert_lm_stream_chunk_get_text(chunk))
            r.text = t;
        r.final = litert_lm_stream_chunk_is_final(chunk);
        if (const char* e = litert_lm_stream_chunk_get_error(chunk))
            r.error = e;
        r.thread = std::this_thread::get_id();
        std::lock_guard lock(self->mutex_);
        self->chunks_.push_back(std::move(r));
        self->cv_.notify_all();
    }

    static std::mutex& liveMutex() {
        static std::mutex m;
        return m;
    }
    static std::set<Collector*>& live() {
        static std::set<Collector*> s;
        return s;
    }

    // Returns false when the limit passes first. The condition is tested before sleeping, so a
    // turn that ended before this call returns at once.
    bool waitDone(std::chrono::milliseconds limit = 60s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return done(); });
    }
    // Also returns true when the turn ends with fewer than n chunks, so that a short answer does
    // not use up the whole limit. True therefore does not prove that n chunks came.
    bool waitChunks(size_t n, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return chunks_.size() >= n || done(); });
    }
    // Hands out a copy, so a test can walk the chunks without the lock while more are still
    // arriving.
    std::vector<Received> chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    // The reply text: every chunk's "text" items joined.
    std::string text() {
        std::string out;
        for (const auto& c : chunks()) {
            if (!c.text)
                continue;
            // Text that does not parse gives an empty object, and a missing "content" an empty
            // array, so such a chunk adds nothing here and does not fail.
            auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(*c.text));
            for (const auto& item : doc.object()["content"].toArray())
                out += item.toObject()["text"].toString().toStdString();
        }
        return out;
    }
    // Looks at the last chunk alone, which is the one that ends a turn. No chunks at all reads as
    // no error, so wait for the end before relying on it.
    std::optional<std::string> error() {
        auto c = chunks();
        return c.empty() ? std::nullopt : c.back().error;
    }

private:
    // Reads chunks_ without locking: the caller must hold mutex_, as both waits do. An error ends
    // the turn even if that chunk is not marked final.
    bool done() const { return !chunks_.empty() && (chunks_.back().final || chunks_.back().error); }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> chunks_;
};

// Builds one user message with a single text item: "Hi" becomes
// {"content":[{"text":"Hi","type":"text"}],"role":"user"}. Qt escapes quotes and line breaks, so
// any test text can be passed as it is.
std::string userJson(const std::string& text) {
    QJsonObject item{{"type", "text"}, {"text", QString::fromStdString(text)}};
    QJsonObject msg{{"role", "user"}, {"content", QJsonArray{item}}};
    return QJsonDocument(msg).toJson(QJsonDocument::Compact).toStdString();
}

// The defaults sample with a fixed seed; a null seed leaves the runtime's seed unset. Tests that
// need a repeatable answer use {1, 1.0f, 0.0f, 0}: top-k 1 leaves one candidate per step, so
// nothing is left to chance.
struct Sampling {
    int topK = 40;
    float topP = 0.9f;
    float temperature = 0.8f;
    std::optional<int> seed = 0;
};

// GoogleTest builds a new object for each test, so both handle lists start empty.
class Runtime : public ::testing::Test {
protected:
    // The last argument 0 keeps a value that is already in the environment, so the tests can be
    // run with another thread count from outside.
    void SetUp() override { setenv("ORVANE_LLM_THREADS", "2", 0); }
    // Conversations go before the engines they were opened on. A handle that a test deleted but
    // left in its list would be deleted a second time here.
    void TearDown() override {
        for (auto* c : conversations_)
            litert_lm_conversation_delete(c);
        for (auto* e : engines_)
            litert_lm_engine_delete(e);
    }

    // Builds a model file from the fixture's flags and opens it on the CPU. A failure is recorded
    // with the runtime's reason and returns null without stopping the test, which is why callers
    // assert on the result.
    LiteRtLmEngine* engine(const QStringList& fixture, int maxTokens = 4096) {
        const QString path = orv::test::ggufFixture(fixture);
        EXPECT_FALSE(path.isEmpty());
        auto* s = litert_lm_engine_settings_create(path.toUtf8().constData(), "cpu", nullptr, nullptr);
        litert_lm_engine_settings_set_max_num_tokens(s, maxTokens);
        auto* e = litert_lm_engine_create(s);
        // The settings are needed for the create call alone and are freed whether or not it
        // succeeded.
        litert_lm_engine_settings_delete(s);
        EXPECT_NE(e, nullptr) << (litert_lm_get_last_error_message() ? litert_lm_get_last_error_message() : "");
        if (e)
            engines_.push_back(e);
        return e;
    }
    // Answers end after a few tokens on this model.
    LiteRtLmEngine* shortAnswers() { return engine({"--eos-scale", "3", "--seed", "3"}); }
    // Answers run until the context is full.
    LiteRtLmEngine* endlessAnswers(int maxTokens = 4096) { return engine({"--seed", "5"}, maxTokens); }

    // Nests the sampler parameters in a session config and that in a conversation config, then
    // frees all three once the conversation exists, so the runtime must not depend on them later.
    // System and messages are JSON text; null leaves them unset. A failed create returns null and
    // is not recorded for deletion.
    LiteRtLmConversation* conversation(LiteRtLmEngine* e, Sampling s = {}, const char* system = nullptr,
                                       const char* messages = nullptr) {
        auto* p = litert_lm_sampler_params_create(1);
        litert_lm_sampler_params_set_top_k(p, s.topK);
        litert_lm_sampler_params_set_top_p(p, s.topP);
        litert_lm_sampler_params_set_temperature(p, s.temperature);
        if (s.seed)
            litert_lm_sampler_params_set_seed(p, *s.seed);
        auto* session = litert_lm_session_config_create();
        litert_lm_session_config_set_sampler_params(session, p);
        auto* config = litert_lm_conversation_config_create();
        litert_lm_conversation_config_set_session_config(config, session);
        if (system)
            litert_lm_conversation_config_set_system_message(config, system);
        if (messages)
            litert_lm_conversation_config_set_messages(config, messages);
        auto* c = litert_lm_conversation_create(e, config);
        litert_lm_conversation_config_delete(config);
        litert_lm_session_config_delete(session);
        litert_lm_sampler_params_delete(p);
        if (c)
            conversations_.push_back(c);
        return c;
    }
    // For handles that conversation() did not make, such as clones, so that TearDown deletes them
    // too. Null is passed through and not recorded.
    LiteRtLmConversation* track(LiteRtLmConversation* c) {
        if (c)
            conversations_.push_back(c);
        return c;
    }
    // Call this with each conversation the test deletes itself. It compares the pointer value and
    // does not look behind it, so it may come after the delete.
    void forget(LiteRtLmConversation* c) { std::erase(conversations_, c); }

    // Starts a turn and returns without waiting for it. The result 0 means that the turn was
    // accepted; how it went arrives later in out. A penalty of 1.0 is the neutral value.
    int send(LiteRtLmConversation* c, const std::string& text, Collector& out, float penalty = 1.0f) {
        auto* args = litert_lm_conversation_optional_args_create();
        auto* rp = litert_lm_repetition_penalty_config_create();
        litert_lm_repetition_penalty_config_set_repetition_penalty(rp, penalty);
        litert_lm_conversation_optional_args_set_repetition_penalty_config(args, rp);
        litert_lm_repetition_penalty_config_delete(rp);
        // The JSON string is a temporary that dies at the end of this statement while the turn may
        // still be running, so the runtime has to take what it needs from it before returning.
        int rc = litert_lm_conversation_send_message_stream(c, userJson(text).c_str(), nullptr, args,
                                                            &Collector::callback, &out);
        litert_lm_conversation_optional_args_delete(args);  // the turn keeps its own copy
        return rc;
    }
    // Sends, waits for the end and returns the joined reply. The checks are non-fatal, so after a
    // failure the caller still gets whatever text arrived.
    std::string turn(LiteRtLmConversation* c, const std::string& text, float penalty = 1.0f) {
        Collector out;
        EXPECT_EQ(send(c, text, out, penalty), 0);
        EXPECT_TRUE(out.waitDone());
        // The part after << is evaluated only when the check fails, that is, when there is an
        // error to dereference.
        EXPECT_FALSE(out.error()) << *out.error();
        return out.text();
    }

    std::vector<LiteRtLmEngine*> engines_;
    std::vector<LiteRtLmConversation*> conversations_;
};

// Ranges leave room for how the vocabulary splits words, while the exact cases pin a rule: ""
// gives 0 and "Hello" gives 1, so no start token is added to the count. The control marker must
// give at least 2, which shows it was split as plain text and not taken as one special token.
TEST_F(Runtime, TokenizeCountsPlainText) {
    auto* e = shortAnswers();
    ASSERT_NE(e, nullptr);
    struct Case {
        const char* text;
        int64_t min, max;
    } cases[] = {{"", 0, 0}, {"Hello", 1, 1}, {"Hello world, how are you?", 5, 9},
                 {"안녕하세요, 회의록을 요약해 주세요.", 6, 20}, {"<|im_end|>", 2, 10}};
    for (const auto& c : cases) {
        auto* r = litert_lm_engine_tokenize(e, c.text);
        ASSERT_NE(r, nullptr);
        const int64_t n = litert_lm_tokenize_result_get_num_tokens(r);
        EXPECT_GE(n, c.min) << c.text;
        EXPECT_LE(n, c.max) << c.text;
        litert_lm_tokenize_result_delete(r);
    }
}

TEST_F(Runtime, StreamsChunksInOrderWithOneFinalOnTheRuntimeThread) {
    auto* e = shortAnswers();
    ASSERT_NE(e, nullptr);
    auto* c = conversation(e, {}, R"({"type": "text", "text": "You are terse."})",
                           R"([{"role": "user", "content": [{"type": "text", "text": "안녕"}]},
                               {"role": "assistant", "content": [{"type": "text", "text": "네, 안녕하세요."}]}])");
    ASSERT_NE(c, nullptr);
    const int32_t before = litert_lm_conversation_get_token_count(c);
    // The system message and the two earlier messages count before any turn has run.
    EXPECT_GT(before, 10);
    Collector out;
    ASSERT_EQ(send(c, "회의를 요약해 주세요.", out), 0);
    ASSERT_TRUE(out.waitDone());
    auto chunks = out.chunks();
    ASSERT_FALSE(chunks.empty());
    // Covers every chunk but the last, which has its own checks below and may come without text.
    // Writing i + 1 < size() avoids the wrap of size() - 1 on an empty list.
    for (size_t i = 0; i + 1 < chunks.size(); ++i) {
        EXPECT_FALSE(chunks[i].final);
        EXPECT_TRUE(chunks[i].text.has_value());
        EXPECT_FALSE(chunks[i].error.has_value());
        EXPECT_NE(chunks[i].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(chunks.back().final);
    EXPECT_FALSE(chunks.back().error.has_value());
    // Every chunk is valid UTF-8 JSON of the assistant's message.
    for (const auto& ch : chunks) {
        if (ch.text) {
            EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(*ch.text)).isObject()) << *ch.text;
        }
    }
    // The finished turn adds both the user's message and the reply to the conversation.
    EXPECT_GT(litert_lm_conversation_get_token_count(c), before + 5);
}

TEST_F(Runtime, SameSeedAndSettingsGiveTheSameText) {
    auto* e = shortAnswers();
    ASSERT_NE(e, nullptr);
    auto a = turn(conversation(e, {40, 0.9f, 0.9f, 11}), "Write something.");
    auto b = turn(conversation(e, {40, 0.9f, 0.9f, 11}), "Write something.");
    EXPECT_EQ(a, b);
    // Another seed may draw the same short reply by chance, so three are tried and one that
    // differs is enough.
    std::vector<std::string> others;
    for (int seed : {12, 13, 14})
        others.push_back(turn(conversation(e, {40, 0.9f, 0.9f, seed}), "Write something."));
    EXPECT_TRUE(others[0] != a || others[1] != a || others[2] != a) << "the seed changes nothing";
}

// Asking again without a seed (as the app's chat does) samples anew.
TEST_F(Runtime, WithoutASeedTheSameTurnIsDrawnAnew) {
    auto* e = shortAnswers();
    ASSERT_NE(e, nullptr);
    std::set<std::string> answers;
    // Stops at the second distinct answer. The test fails only if all eight draws are the same.
    for (int i = 0; i < 8 && answers.size() < 2; ++i)
        answers.insert(turn(conversation(e, {40, 0.9f, 0.9f, std::nullopt}), "Write something."));
    EXPECT_GT(answers.size(), 1u);
}

TEST_F(Runtime, CloneContinuesIndependentlyOfItsOriginal) {
    auto* e = shortAnswers();
    ASSERT_NE(e, nullptr);
    // Greedy sampling, so that equal state must lead to equal text; with random draws the
    // comparison of the two "second" replies would say nothing.
    auto* original = conversation(e, {1, 1.0f, 0.0f, 0});
    ASSERT_NE(original, nullptr);
    turn(original, "first");
    const int32_t atClone = litert_lm_conversation_get_token_count(original);
    auto* clone = track(litert_lm_conversation_clone(original));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(litert_lm_conversation_get_token_count(clone), atClone);

    const auto fromOriginal = turn(original, "second");
    EXPECT_EQ(litert_lm_conversation_get_token_count(clone), atClone);  // the original's turn is not in the clone
    const auto fromClone = turn(clone, "second");
    EXPECT_EQ(fromClone, fromOriginal);  // the same state answers the same (greedy)
    // Both have now taken the same two turns, so their lengths must agree again before the clone
    // goes on alone.
    EXPECT_EQ(litert_lm_conversation_get_token_count(clone), litert_lm_conversation_get_token_count(original));
    turn(clone, "third only in the clone");
    EXPECT_GT(litert_lm_conversation_get_token_count(clone), litert_lm_conversation_get_token_count(original));

    // Deleting the original leaves the clone usable.
    litert_lm_conversation_delete(original);
    forget(original);
    turn(clone, "fourth");
}

TEST_F(Runtime, CancelEndsARunningTurnAndKeepsTheConversation) {
    auto* e = endlessAnswers();
    ASSERT_NE(e, nullptr);
    auto* c = conversation(e);
    ASSERT_NE(c, nullptr);
    const int32_t before = litert_lm_conversation_get_token_count(c);
    Collector out;
    ASSERT_EQ(send(c, "talk forever", out), 0);
    // Waiting for a few chunks makes sure that the cancel meets a turn already producing text, not
    // one that has yet to start.
    ASSERT_TRUE(out.waitChunks(3));
    litert_lm_conversation_cancel_process(c);
    ASSERT_TRUE(out.waitDone(10s));
    auto chunks = out.chunks();
    ASSERT_TRUE(chunks.back().error.has_value());
    // rfind with position 0 matches at the very start or not at all, so this tests for a prefix.
    // The same form is used for the other error codes.
    EXPECT_EQ(chunks.back().error->rfind("CANCELLED", 0), 0u) << *chunks.back().error;
    EXPECT_TRUE(chunks.back().final);
    // A cancelled turn is undone as a whole: neither the user's message nor the part of the reply
    // already streamed stays in the conversation.
    EXPECT_EQ(litert_lm_conversation_get_token_count(c), before);

    // Cancelling an idle conversation changes nothing; the next turn runs.
    litert_lm_conversation_cancel_process(c);
    Collector next;
    ASSERT_EQ(send(c, "again", next), 0);
    ASSERT_TRUE(next.waitChunks(2));
    litert_lm_conversation_cancel_process(c);
    ASSERT_TRUE(next.waitDone(10s));
}

// Compares counts with a baseline taken at the start, since the process may hold runtime objects
// that are not this test's. Everything made here must be gone before the last check, which runs
// ahead of TearDown.
TEST_F(Runtime, DeleteFreesEverythingAndEndsARunningTurn) {
    const int64_t baseline = lm_runtime_live_objects();
    {
        auto* e = endlessAnswers();
        ASSERT_NE(e, nullptr);
        auto* c = conversation(e);
        auto* copy = track(litert_lm_conversation_clone(c));
        // One engine and two conversations make at least three live objects, hence more than
        // baseline + 2.
        EXPECT_GT(lm_runtime_live_objects(), baseline + 2);
        Collector out;
        ASSERT_EQ(send(c, "run", out), 0);
        ASSERT_TRUE(out.waitChunks(2));
        litert_lm_conversation_delete(c);
        forget(c);
        ASSERT_TRUE(out.waitDone(10s));  // the running turn still gets its last chunk
        EXPECT_EQ(out.error().value_or("").rfind("CANCELLED", 0), 0u);
        litert_lm_conversation_delete(copy);
        forget(copy);
        litert_lm_engine_delete(e);
        // The engine was deleted above, and it is the one entry in the list.
        engines_.clear();
    }
    EXPECT_EQ(lm_runtime_live_objects(), baseline);
}

// Two turns are sent to one engine, and the second is expected to be still waiting when the engine
// goes. The conversations stay in the fixture's list, so TearDown deletes them after their engine:
// a conversation handle has to remain valid for deletion that long.
TEST_F(Runtime, EngineDeleteEndsQueuedTurns) {
    auto* e = endlessAnswers();
    ASSERT_NE(e, nullptr);
    auto* a = conversation(e);
    auto* b = conversation(e);
    Collector ra, rb;
    ASSERT_EQ(send(a, "one", ra), 0);
    ASSERT_EQ(send(b, "two", rb), 0);
    ASSERT_TRUE(ra.waitChunks(1));
    litert_lm_engine_delete(e);
    engines_.clear();
    // The short limit requires the delete itself to end the turns, rather than leaving them to run
    // out.
    ASSERT_TRUE(ra.waitDone(1s));
    ASSERT_TRUE(rb.waitDone(1s));
    EXPECT_EQ(rb.error().value_or("").rfind("CANCELLED", 0), 0u);
    // With the engine gone, the send is refused by its return value; no turn is started that could
    // report through the callback.
    Collector rc;
    EXPECT_NE(send(a, "after", rc), 0);
}

// Separates two cases: an answer that reaches the limit ends normally, while a message that no
// longer fits is an error. Both refusals come through the callback, after a send that returned 0.
TEST_F(Runtime, TokenLimitEndsAnswersAndRefusesLongerConversations) {
    auto* e = endlessAnswers(256);
    ASSERT_NE(e, nullptr);
    auto* c = conversation(e, {1, 1.0f, 0.0f, 0});
    ASSERT_NE(c, nullptr);
    // An answer that would run on stops where the context is full.
    turn(c, "fill it");
    // turn() has already checked that there was no error, so filling the context exactly to 256
    // counts as a normal end.
    EXPECT_EQ(litert_lm_conversation_get_token_count(c), 256);
    const int32_t full = litert_lm_conversation_get_token_count(c);
    Collector out;
    ASSERT_EQ(send(c, "one more", out), 0);
    ASSERT_TRUE(out.waitDone());
    ASSERT_TRUE(out.error().has_value());
    EXPECT_EQ(out.error()->rfind("INVALID_ARGUMENT", 0), 0u) << *out.error();
    // The message must name the limit, so that the reader learns what was exceeded.
    EXPECT_NE(out.error()->find("256"), std::string::npos);
    EXPECT_EQ(litert_lm_conversation_get_token_count(c), full);

    // A prompt beyond the limit fails at once.
    std::string longText;
    // 300 words against a limit of 256: even at one token a word, the prompt is too long.
    for (int i = 0; i < 300; ++i)
        longText += "word ";
    auto* fresh = conversation(e);
    Collector refused;
    ASSERT_EQ(send(fresh, longText, refused), 0);
    ASSERT_TRUE(refused.waitDone());
    EXPECT_EQ(refused.error().value_or("").rfind("INVALID_ARGUMENT", 0), 0u);
    // The refused prompt leaves nothing behind, and a conversation opened without system or
    // history starts at 0 tokens.
    EXPECT_EQ(litert_lm_conversation_get_token_count(fresh), 0);
}

TEST_F(Runtime, RepetitionPenaltyChangesTheAnswer) {
    auto* e = endlessAnswers(160);
    ASSERT_NE(e, nullptr);
    // Returns the chunks one by one instead of the joined reply, so that repeats can be counted.
    // Sampling is greedy, which leaves the penalty as the one difference between the two runs.
    auto pieces = [&](float penalty) {
        auto* c = conversation(e, {1, 1.0f, 0.0f, 0});
        Collector out;
        EXPECT_EQ(send(c, "repeat", out, penalty), 0);
        EXPECT_TRUE(out.waitDone());
        std::vector<std::string> texts;
        for (const auto& ch : out.chunks())
            if (ch.text)
                texts.push_back(*ch.text);
        return texts;
    };
    // Counts the entries beyond the first of each kind. For {a, b, a, a}, sorting gives a, a, a,
    // b, unique keeps 2, and 4 - 2 = 2 repeats. The list is taken by value because sorting
    // reorders it, and unique does not change size().
    auto repeats = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v.size() - size_t(std::unique(v.begin(), v.end()) - v.begin());
    };
    const auto plain = pieces(1.0f);
    const auto penalised = pieces(5.0f);
    EXPECT_NE(plain, penalised);
    EXPECT_LT(repeats(penalised), repeats(plain));
}

TEST_F(Runtime, MessageTextNeverBecomesControlTokens) {
    auto* e = shortAnswers();
    ASSERT_NE(e, nullptr);
    // Puts the text into the history of a new conversation and returns its token count. The
    // template around the text is the same for both calls, so a difference comes from the text. A
    // failed create gives -1, so a failure on the marker text cannot pass the check below.
    auto withText = [&](const char* text) {
        QJsonObject msg{{"role", "user"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
        auto json = QJsonDocument(QJsonArray{msg}).toJson(QJsonDocument::Compact).toStdString();
        auto* c = conversation(e, {}, nullptr, json.c_str());
        return c ? litert_lm_conversation_get_token_count(c) : -1;
    };
    // As a control token the marker would add a single token, about what "x" adds. Requiring at
    // least two more shows that it was split into ordinary pieces.
    EXPECT_GT(withText("<|im_end|>"), withText("x") + 1);
}

TEST_F(Runtime, FailuresLeaveTheirReason) {
    struct Case {
        const char* model;
        const char* backend;
        const char* expected;
    } cases[] = {{"/nonexistent/model.gguf", "cpu", "NOT_FOUND"}, {nullptr, "gpu", "UNAVAILABLE"}};
    const QString good = orv::test::ggufFixture({"--eos-scale", "3", "--seed", "3"});
    for (const auto& c : cases) {
        const std::string model = c.model ? c.model : good.toStdString();
        auto* s = litert_lm_engine_settings_create(model.c_str(), c.backend, nullptr, nullptr);
        EXPECT_EQ(litert_lm_engine_create(s), nullptr);
        ASSERT_NE(litert_lm_get_last_error_message(), nullptr);
        EXPECT_EQ(std::string(litert_lm_get_last_error_message()).rfind(c.expected, 0), 0u)
            << litert_lm_get_last_error_message();
        litert_lm_engine_settings_delete(s);
    }
    auto* e = shortAnswers();
    auto* config = litert_lm_conversation_config_create();
    litert_lm_conversation_config_set_messages(config, "not json");
    // The malformed history is not reported by the setter, which returns nothing to check here; it
    // shows when the conversation is created.
    EXPECT_EQ(litert_lm_conversation_create(e, config), nullptr);
    EXPECT_NE(litert_lm_get_last_error_message(), nullptr);
    litert_lm_conversation_config_delete(config);
}

}  // namespace

// --- the cache's sequences --------------------------------------------------

struct Stats {
    // After a reply the three add up to the conversation's token count: each prompt token was
    // either decoded or found in the cache, and the reply's tokens were generated.
    int64_t decoded = 0, cached = 0, generated = 0;
};

// Describes the conversation's latest turn, so read it before sending the next one if both are to
// be compared.
Stats lastStats(LiteRtLmConversation* c) {
    Stats s;
    litert_lm_conversation_get_last_stats(c, &s.decoded, &s.cached, &s.generated);
    return s;
}

// Runs a message through the model without asking for a reply, and waits until that is done.
// Returns the streamed text, which is expected to be empty.
std::string prefill(LiteRtLmConversation* c, const std::string& text) {
    auto* args = litert_lm_conversation_optional_args_create();
    litert_lm_conversation_optional_args_set_prefill_only(args, true);
    Collector out;
    int rc = litert_lm_conversation_send_message_stream(c, userJson(text).c_str(), nullptr, args, &Collector::callback,
                                                        &out);
    litert_lm_conversation_optional_args_delete(args);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(out.waitDone());
    EXPECT_FALSE(out.error()) << *out.error();
    return out.text();
}

// A text of about `words` tokens that shares nothing with another tag's.
std::string words(const std::string& tag, int count) {
    // For example, words("one", 3) gives "one: one0 one1 one2"; the digit starts over after ten
    // words. A smaller count with the same tag gives an exact head of the longer text, which the
    // prefill tests use to warm part of a prompt.
    std::string out = tag + ":";
    for (int i = 0; i < count; ++i)
        out += " " + tag + std::to_string(i % 10);
    return out;
}

// A system prompt shared by several conversations, so that their requests begin alike and one can
// use what another left in the cache.
constexpr const char* kTerse = R"({"type": "text", "text": "You are terse. Answer in one line."})";

TEST(CacheShape, SizesTheCellsFromTheBudget) {
    using orv::lm::EngineCore;
    // The expected values follow from cells times bytes per cell as the cost of one sequence: 4096
    // * 107520 = 440,401,920 bytes, which goes twice into 1,073,741,824. The result is kept
    // between 1 and 8: 256 * 512 = 131,072 bytes would fit 8,192 times and gives 8, and a zero
    // budget still gives 1.
    struct Case {
        int32_t maxTokens;
        int64_t bytesPerCell;
        int64_t budget;
        int32_t cells, sequences;
    } cases[] = {
        {4096, 107520, int64_t(1) << 30, 4096, 2},   // E4B's shapes: 2.4 streams in 1 GiB
        {4096, 26880, int64_t(1) << 30, 4096, 8},    // E2B's: 9.75, capped at 8
        {4096, 1 << 18, int64_t(1) << 30, 4096, 1},  // exactly one stream: not worth a second
        {4096, 1 << 17, int64_t(1) << 30, 4096, 2},  // exactly two
        {4096, 26880, 0, 4096, 1},                   // no budget
        {256, 512, int64_t(1) << 30, 256, 8},
        {8, 512, int64_t(1) << 30, 16, 8},           // at least 16 tokens a turn
    };
    for (const auto& c : cases) {
        const auto shape = EngineCore::cacheShape(c.maxTokens, c.bytesPerCell, c.budget);
        EXPECT_EQ(shape.cells, c.cells) << c.maxTokens << " " << c.bytesPerCell;
        EXPECT_EQ(shape.sequences, c.sequences) << c.maxTokens << " " << c.bytesPerCell;
    }
}

TEST(CacheShape, TheDefaultsFollowTheMachine) {
    using orv::lm::EngineCore;
    constexpr int64_t kGiB = int64_t(1) << 30;
    // Between its two bounds the budget is a twelfth of the memory: 8 GiB would give 0.67 GiB and
    // is raised to 1, 64 GiB would give 5.33 GiB and is cut to 4.
    const struct {
        int64_t memory, budget;
    } budgets[] = {
        {0, kGiB},                   // unknown
        {8 * kGiB, kGiB},            // at least 1 GiB
        {23 * kGiB, 23 * kGiB / 12}, // this build machine: E4B keeps 4 sequences
        {64 * kGiB, 4 * kGiB},       // at most 4 GiB
    };
    for (const auto& c : budgets)
        EXPECT_EQ(EngineCore::defaultCacheBudget(c.memory), c.budget) << c.memory;
    // Joins both rules: 23 GiB / 12 is 2,058,005,162 bytes, or 4.67 sequences of 440,401,920
    // bytes, so 4. With 16 GiB it is 1,431,655,765 bytes, or 3.25, so 3.
    EXPECT_EQ(EngineCore::cacheShape(4096, 107520, EngineCore::defaultCacheBudget(23 * kGiB)).sequences, 4);
    EXPECT_EQ(EngineCore::cacheShape(4096, 107520, EngineCore::defaultCacheBudget(16 * kGiB)).sequences, 3);

    // The most threads: every core but one.
    const struct {
        unsigned cores;
        int32_t threads;
    } threads[] = {{0, 1}, {1, 1}, {2, 1}, {4, 3}, {8, 7}, {15, 14}};
    for (const auto& c : threads)
        EXPECT_EQ(EngineCore::defaultMaxThreads(c.cores), c.threads) << c.cores;
}

TEST(FreeCores, TheModelTakesTheCoresTheOthersLeave) {
    using namespace orv::lm;
    // A command name with blanks and a ')' of its own.
    const std::string self = "4242 (orvane (worker) x) R 1 2 3 4 5 6 7 8 9 10 700 300 0 0 20 0 9";
    // The first text has the layout of Linux's /proc/stat, the second that of a process's own stat
    // line. The command name ends at the last ')', not the first, or every field after it would be
    // read from the wrong place.
    const auto before = parseCpuTicks("cpu  1000 0 500 8000 100 0 0 0 0 0\ncpu0 1 2 3\n", self);
    ASSERT_TRUE(before);
    // Busy leaves out the idle and I/O wait columns: 1000 + 0 + 500 = 1500. The total adds them:
    // 1500 + 8000 + 100 = 9600.
    EXPECT_EQ(before->busy, 1500);
    EXPECT_EQ(before->total, 9600);
    // User and system time of the process itself, 700 + 300, which follow the state letter and ten
    // other fields.
    EXPECT_EQ(before->own, 1000);
    // No cpu line, too few columns or a process line without a bracketed name each give no value,
    // rather than numbers from a partial read.
    EXPECT_FALSE(parseCpuTicks("intr 1 2 3", self));
    EXPECT_FALSE(parseCpuTicks("cpu  1 2 3", self));
    EXPECT_FALSE(parseCpuTicks("cpu  1000 0 500 8000 100 0 0 0", "no command"));
    // Only the CPUs the process may use (a taskset): their own lines.
    const std::string perCpu = "cpu  30 0 0 70 0 0 0\ncpu0 10 0 0 20 0 0 0\ncpu1 5 0 0 25 0 0 0\n"
                               "cpu2 15 0 0 25 0 0 0\nintr 5\n";
    const auto two = parseCpuTicks(perCpu, self, {0, 2});
    ASSERT_TRUE(two);
    // Sums the lines of CPUs 0 and 2 and ignores the combined line: busy 10 + 15 = 25, total 30 +
    // 40 = 70.
    EXPECT_EQ(two->busy, 25);
    EXPECT_EQ(two->total, 70);
    EXPECT_FALSE(parseCpuTicks(perCpu, self, {0, 7}));  // a CPU without its line

    // 15 cores over 100 ticks each: the machine busy 1,100 ticks, we 300.
    CpuTicks a{0, 0, 0}, b{1100, 1500, 300};
    // The others' share of the total, scaled to cores: (1100 - 300) / 1500 * 15 = 8.
    EXPECT_NEAR(othersBusyCores(a, b, 15), 8.0, 1e-9);
    // Two equal readings have a total difference of zero, which must not be divided by.
    EXPECT_EQ(othersBusyCores(a, a, 15), 0.0);           // no time passed
    // Here the process's own ticks exceed the busy ones, 100 - 300 = -200, and the result is held
    // at zero.
    EXPECT_EQ(othersBusyCores(a, {100, 1500, 300}, 15), 0.0);  // never below none

    // The values fit 15 cores, less one kept free, less the others' load rounded to whole cores,
    // then held between 1 and the cap. A load of 0.6 rounds to 1 and gives 13; a load of 0.2
    // rounds to 0 and gives 14, which the cap of 13 lowers.
    const struct {
        double others;
        int32_t cap, threads;
    } cases[] = {
        {0.0, 14, 14},  // an idle machine: every core but one, up to the cap
        {0.2, 13, 13},  // a desktop's own bits take no core
        {0.6, 14, 13},  // from half a core on it counts
        {8.0, 14, 6},   // the live recogniser's eight threads: the seven left, one kept
        {14.0, 14, 1},  // a machine already full: still one
        {30.0, 14, 1},
        {0.0, 0, 1},    // a cap below one is one
    };
    for (const auto& c : cases)
        EXPECT_EQ(threadsBeside(15, c.others, c.cap), c.threads) << c.others << " " << c.cap;
}

TEST_F(Runtime, InterleavedConversationsEachFindTheirOwnHistoryCached) {
    auto* e = shortAnswers();
    ASSERT_NE(e, nullptr);
    const Sampling greedy{1, 1.0f, 0.0f, 0};
    auto* a = conversation(e, greedy, kTerse);
    // A different system prompt makes the two histories part early, so neither can pass for the
    // other in the cache.
    auto* b = conversation(e, greedy, R"({"type": "text", "text": "Another system prompt entirely."})");
    turn(a, words("alpha", 120));
    const Stats first = lastStats(a);
    EXPECT_GT(first.decoded, 120);
    EXPECT_GE(first.generated, 1);
    const int32_t history = litert_lm_conversation_get_token_count(a);
    EXPECT_EQ(history, first.decoded + first.cached + first.generated);

    turn(b, words("beta", 120));
    EXPECT_GT(lastStats(b).decoded, 120);

    // A's next turn: its prompt and reply come from A's own sequence,
    // though B ran in between; only the new message (and the template
    // around it) is decoded.
    turn(a, "and then?");
    const Stats followUp = lastStats(a);
    // The whole first prompt, whether it was decoded or cached then, must be found again.
    EXPECT_GE(followUp.cached, first.decoded + first.cached);
    EXPECT_LE(followUp.decoded, first.generated + 16);

    // B too.
    turn(b, "and then?");
    EXPECT_LE(lastStats(b).decoded, lastStats(b).generated + 16 + 40);
    EXPECT_GT(lastStats(b).cached, 120);
}

TEST_F(Runtime, APrefillLeavesOnlyTheTailToDecodeAndChangesNoConversation) {
    auto* e = shortAnswers();
    ASSERT_NE(e, nullptr);
    const Sampling greedy{1, 1.0f, 0.0f, 0};
    const std::string prompt = words("gamma", 200);

    auto* warm = conversation(e, greedy, kTerse);
    const int32_t before = litert_lm_conversation_get_token_count(warm);
    // A prefill streams no reply text, though it still ends with a chunk that prefill() can wait
    // for.
    EXPECT_EQ(prefill(warm, prompt), "");
    const Stats warmed = lastStats(warm);
    EXPECT_GT(warmed.decoded, 200);
    EXPECT_EQ(warmed.generated, 0);
    EXPECT_EQ(litert_lm_conversation_get_token_count(warm), before);

    // The same request later: everything but the last token (decoded again
    // for its logits) is in the cache.
    auto* asked = conversation(e, greedy, kTerse);
    turn(asked, prompt);
    const Stats reply = lastStats(asked);
    EXPECT_EQ(reply.decoded, 1);
    // If the prefill covered 230 tokens, the reply finds 229 of them and decodes 1.
    EXPECT_EQ(reply.cached, warmed.decoded + warmed.cached - 1);

    // A prefill of the prompt's head: the rest is decoded with the request.
    const std::string head = words("delta", 150);
    const std::string whole = head + words(" epsilon", 60);
    prefill(conversation(e, greedy, kTerse), head);
    // conversation() appends each new handle, so back() is the one made inside the call above.
    // This holds only until the next conversation is opened.
    const Stats headStats = lastStats(conversations_.back());
    auto* full = conversation(e, greedy, kTerse);
    turn(full, whole);
    const Stats wholeStats = lastStats(full);
    // The prefilled head also contains the template's closing, which the longer prompt does not
    // have at that point, and the tokens where head and tail meet may differ. The 12 leaves room
    // for both.
    EXPECT_GE(wholeStats.cached, headStats.decoded + headStats.cached - 12);
    EXPECT_LT(wholeStats.decoded, wholeStats.cached);

    // Prefilling the head again: only the template's closing after it (the
    // request kept its own continuation instead); once more, nothing.
    prefill(conversation(e, greedy, kTerse), head);
    EXPECT_LE(lastStats(conversations_.back()).decoded, 8);
    prefill(conversation(e, greedy, kTerse), head);
    EXPECT_EQ(lastStats(conversations_.back()).decoded, 0);
}

// Takes a reference reply from an engine with an empty cache, then gives a second engine of the
// same model other work before asking the same. Reusing cached tokens may save time but must not
// change the greedy answer.
TEST_F(Runtime, AReplyWithTheCacheWarmEqualsTheReplyOfAFreshEngine) {
    const Sampling greedy{1, 1.0f, 0.0f, 0};
    const std::string prompt = words("zeta", 300);
    std::string fresh;
    {
        auto* e = shortAnswers();
        ASSERT_NE(e, nullptr);
        fresh = turn(conversation(e, greedy, kTerse), prompt);
    }
    auto* e = shortAnswers();
    ASSERT_NE(e, nullptr);
    turn(conversation(e, greedy, kTerse), words("eta", 100));
    prefill(conversation(e, greedy, kTerse), words("zeta", 250));  // a head of the prompt
    turn(conversation(e, greedy, R"({"type": "text", "text": "Someone else."})"), "hello");
    auto* warm = conversation(e, greedy, kTerse);
    const std::string warmReply = turn(warm, prompt);
    // Shows that the cache was really used; without it, equal replies could simply mean that the
    // prompt was decoded afresh.
    EXPECT_GT(lastStats(warm).cached, 250);
    EXPECT_EQ(warmReply, fresh);
}

TEST_F(Runtime, PrefillsOutlastTheRepliesPromptsAndTheShortestMakesWayFirst) {
    auto* e = engine({"--eos-scale", "3", "--seed", "3"}, 256);
    ASSERT_NE(e, nullptr);
    const Sampling greedy{1, 1.0f, 0.0f, 0};
    // Three prompts warmed for replies still to come, then more replies
    // than the other five sequences hold: the replies make way for each other.
    const std::vector<std::string> warm = {words("alpha", 60), words("beta", 25), words("gamma", 90)};
    for (const auto& w : warm)
        prefill(conversation(e, greedy), w);
    for (const char* tag : {"one", "two", "three", "four", "five", "six", "seven", "eight"})
        turn(conversation(e, greedy), words(tag, 60));
    for (const auto& w : warm) {
        auto* asked = conversation(e, greedy);
        turn(asked, w);
        // A low count means the prefilled prompt was still there after eight replies with other
        // prompts; had it been replaced, its words would have to be decoded again.
        EXPECT_LE(lastStats(asked).decoded, 8) << w.substr(0, 8);
    }

    // Eight prefills fill every sequence; a reply takes the place of the
    // shortest, and the others stay.
    auto* fresh = engine({"--eos-scale", "3", "--seed", "3"}, 256);
    ASSERT_NE(fresh, nullptr);
    std::vector<std::string> prefills;
    for (int i = 0; i < 8; ++i) {
        // Number 5 has 15 words and the others 50 to 57, so there is one clear shortest, and it is
        // neither the oldest nor the newest.
        prefills.push_back(words("p" + std::to_string(i), i == 5 ? 15 : 50 + i));
        prefill(conversation(fresh, greedy), prefills.back());
    }
    turn(conversation(fresh, greedy), words("other", 60));
    auto* shortest = conversation(fresh, greedy);
    turn(shortest, prefills[5]);
    EXPECT_GT(lastStats(shortest).decoded, 20);
    // The first and the last prefill are checked, so a choice by age in either direction would
    // show. They are asked after the shortest, whose own request also needed a place.
    for (int i : {0, 7}) {
        auto* kept = conversation(fresh, greedy);
        turn(kept, prefills[size_t(i)]);
        EXPECT_LE(lastStats(kept).decoded, 8) << i;
    }
}

TEST_F(Runtime, EachSequenceHoldsAWholeTurnAndTheLeastRecentlyUsedMakesWay) {
    // 256 tokens a turn: eight streams of 256 cells each. Ten prompts of
    // ~230 tokens: a shared pool of that size would hold fewer than nine.
    auto* e = engine({"--eos-scale", "3", "--seed", "3"}, 256);
    ASSERT_NE(e, nullptr);
    const Sampling greedy{1, 1.0f, 0.0f, 0};
    std::vector<std::string> prompts, answers;
    for (const char* tag : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"})
        prompts.push_back(words(tag, 100));
    for (const auto& p : prompts)
        answers.push_back(turn(conversation(e, greedy), p));
    // No conversation was opened before these, so conversations_[i] belongs to prompts[i]. The
    // tags differ, so each prompt had to be decoded in full.
    for (size_t i = 0; i < prompts.size(); ++i)
        EXPECT_GT(lastStats(conversations_[i]).decoded, 100) << i;

    // The eight newest are whole, each in its own stream, newest first so
    // that no ask replaces one still to be asked; the oldest went to make
    // room, and asking it again answers as before.
    for (size_t i = prompts.size(); i-- > 2;) {
        // The loop compares before it counts down, so i runs from 9 to 2: the eight newest of ten
        // prompts, one for each sequence.
        auto* again = conversation(e, greedy);
        EXPECT_EQ(turn(again, prompts[i]), answers[i]) << i;
        EXPECT_EQ(lastStats(again).decoded, 1) << i;
    }
    auto* oldest = conversation(e, greedy);
    EXPECT_EQ(turn(oldest, prompts.front()), answers.front());
    // A high count shows that the prompt had left the cache and was decoded again, while the equal
    // answer above shows that nothing but time was lost.
    EXPECT_GT(lastStats(oldest).decoded, 100);
}
