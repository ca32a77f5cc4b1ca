/*
 * Exercises the llama.cpp engine, which is loaded at run time and called through the function
 * table in LlamaApi. The tests share one loaded library per process and get their models from
 * ggufFixture. Work runs from library to model to vocabulary and context, then through decoding;
 * the context is freed before the model it was made from. The last test feeds damaged files and
 * special files to loadModel and then checks that a good one still loads.
 */
#include "lm_runtime/llama_library.h"
#include "tests/lm_runtime/gguf_fixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

using namespace orv::llama;

namespace {

// Loading the same folder again returns the same object, so tests can call this freely.
std::shared_ptr<LlamaLibrary> library() { return LlamaLibrary::load(orv::test::llamaEngineDir().toStdString()); }

// Frees the model at the end of the scope, and a null model is allowed. It keeps only a reference
// to the function table, so declare it after the library pointer, which is then released later. A
// copy would free the same model twice.
struct Model {
    const LlamaApi& api;
    llama_model* model;
    ~Model() {
        if (model)
            api.llama_model_free(model);
    }
};

std::vector<llama_token> tokenize(const LlamaApi& api, const llama_vocab* vocab, const std::string& text) {
    // A token stands for at least one byte of text, so the byte count plus a small reserve is
    // enough room. The two flags add no start or end tokens but do recognise special ones such as
    // <|im_start|> in the text.
    std::vector<llama_token> out(text.size() + 8);
    int n = api.llama_tokenize(vocab, text.data(), int(text.size()), out.data(), int(out.size()), false, true);
    // A negative count means that the buffer was too small; it becomes an empty result, which the
    // callers' size checks catch.
    out.resize(size_t(std::max(n, 0)));
    return out;
}

std::string detokenize(const LlamaApi& api, const llama_vocab* vocab, const std::vector<llama_token>& tokens) {
    std::string out;
    char buf[256];
    for (auto t : tokens) {
        // A piece may end in the middle of a UTF-8 character, so the bytes are joined first and
        // compared as a whole. Special tokens are written out as text too.
        int n = api.llama_token_to_piece(vocab, t, buf, sizeof buf, 0, true);
        out.append(buf, size_t(std::max(n, 0)));
    }
    return out;
}

}  // namespace

TEST(LlamaLibrary, LoadsTheEngineOnceWithItsCpuBackEnd) {
    auto lib = library();
    EXPECT_EQ(lib->version(), "0.4.0-dev");
    EXPECT_GE(lib->deviceCount(), 1u);
    EXPECT_EQ(LlamaLibrary::load(orv::test::llamaEngineDir().toStdString()), lib);
    EXPECT_EQ(LlamaLibrary::loaded(), lib);
    // Defaults read through our declarations match the measured ones.
    const auto cp = lib->api().llama_context_default_params();
    // The engine returns these structs by value. A field missing or misplaced in our declarations
    // would shift those after it, and these values would come out wrong.
    EXPECT_EQ(cp.n_ctx, 512u);
    EXPECT_EQ(cp.n_batch, 2048u);
    EXPECT_EQ(cp.n_ubatch, 512u);
    EXPECT_EQ(cp.n_threads, 4);
    EXPECT_EQ(cp.type_k, 1);
    EXPECT_FALSE(cp.embeddings);
    const auto mp = lib->api().llama_model_default_params();
    EXPECT_EQ(mp.load_mode, -1);
    EXPECT_EQ(mp.lazy_mode, 1);
    EXPECT_FALSE(mp.vocab_only);
}

TEST(LlamaLibrary, RefusesAnotherFolderAndNamesMissingOnes) {
    // The engine has to be loaded for the second half of this test, also when the test runs alone.
    library();
    try {
        // The error names the folder although an engine is already loaded, so a wrong path is not
        // hidden behind that message.
        LlamaLibrary::load("/nonexistent/llama");
        FAIL() << "loaded a missing folder";
    } catch (const LlamaLoadError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/llama"), std::string::npos) << e.what();
    }
    try {
        // This folder exists, so the refusal can only be about the second engine.
        LlamaLibrary::load("/tmp");
        FAIL() << "loaded a second engine folder";
    } catch (const LlamaLoadError& e) {
        EXPECT_NE(std::string(e.what()).find("already loaded"), std::string::npos) << e.what();
    }
}

TEST(LlamaLibrary, TokenisesRendersAndDecodesTheGeneratedModel) {
    const QString path = orv::test::ggufFixture();
    ASSERT_FALSE(path.isEmpty());
    auto lib = library();
    const auto& api = lib->api();
    Model m{api, api.llama_model_load_from_file(path.toUtf8().constData(), api.llama_model_default_params())};
    ASSERT_NE(m.model, nullptr) << lib->lastLogError();
    const llama_vocab* vocab = api.llama_model_get_vocab(m.model);
    EXPECT_EQ(api.llama_vocab_n_tokens(vocab), 151669);
    EXPECT_TRUE(api.llama_vocab_is_eog(vocab, api.llama_vocab_eos(vocab)));

    for (const std::string text : {"Hello world, how are you?", "안녕하세요, 회의록을 요약해 주세요."}) {
        auto tokens = tokenize(api, vocab, text);
        EXPECT_GT(tokens.size(), 3u);
        EXPECT_LT(tokens.size(), text.size());  // merges apply: fewer tokens than bytes
        // The Korean sentence has characters of three bytes each, so the round trip also covers
        // characters split between tokens.
        EXPECT_EQ(detokenize(api, vocab, tokens), text);
    }
    // The marker must become one control token and not its separate characters; the chat prompt
    // below depends on it.
    EXPECT_EQ(tokenize(api, vocab, "<|im_start|>").size(), 1u);

    const char* tmpl = api.llama_model_chat_template(m.model, nullptr);
    ASSERT_NE(tmpl, nullptr);
    llama_chat_message chat[] = {{"system", "S"}, {"user", "U"}};
    char buf[512];
    // The true asks for the opening of the assistant's turn, which is why the expected text ends
    // there without an end marker. The return value is the length in bytes.
    int n = api.llama_chat_apply_template(tmpl, chat, 2, true, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n");

    auto cp = api.llama_context_default_params();
    cp.n_ctx = 256;
    cp.n_threads = cp.n_threads_batch = 2;
    llama_context* ctx = api.llama_init_from_model(m.model, cp);
    ASSERT_NE(ctx, nullptr);
    auto prompt = tokenize(api, vocab, std::string(buf, size_t(n)));
    // The batch points at the prompt's tokens without copying them, so the vector must live until
    // decode returns.
    ASSERT_EQ(api.llama_decode(ctx, api.llama_batch_get_one(prompt.data(), int(prompt.size()))), 0);
    llama_memory_t mem = api.llama_get_memory(ctx);
    // Positions count from 0, so the last one is the token count minus one.
    EXPECT_EQ(api.llama_memory_seq_pos_max(mem, 0), llama_pos(prompt.size() - 1));
    llama_sampler* greedy = api.llama_sampler_init_greedy();
    // The -1 picks the logits of the last decoded token, the ones that predict what follows the
    // prompt.
    llama_token t = api.llama_sampler_sample(greedy, ctx, -1);
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 151669);
    EXPECT_EQ(api.llama_decode(ctx, api.llama_batch_get_one(&t, 1)), 0);
    // Removes everything from position 2 to the end, -1 being an open end. Positions 0 and 1 stay,
    // so the highest is 1.
    EXPECT_TRUE(api.llama_memory_seq_rm(mem, 0, 2, -1));
    EXPECT_EQ(api.llama_memory_seq_pos_max(mem, 0), 1);
    api.llama_sampler_free(greedy);
    // The context goes before the model, which m frees at the end of the test.
    api.llama_free(ctx);
}

TEST(LlamaLibrary, EmbeddingModelTakesItsPoolingFromTheFile) {
    const QString path = orv::test::ggufFixture({"--pooling", "mean", "--seed", "7"});
    ASSERT_FALSE(path.isEmpty());
    auto lib = library();
    const auto& api = lib->api();
    Model m{api, api.llama_model_load_from_file(path.toUtf8().constData(), api.llama_model_default_params())};
    ASSERT_NE(m.model, nullptr);
    auto cp = api.llama_context_default_params();
    cp.n_ctx = 128;
    // The pooling type is left at its default, so the mean pooling checked below has to come from
    // the file.
    cp.embeddings = true;
    cp.n_threads = cp.n_threads_batch = 2;
    llama_context* ctx = api.llama_init_from_model(m.model, cp);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(api.llama_pooling_type(ctx), LLAMA_POOLING_TYPE_MEAN);
    auto tokens = tokenize(api, api.llama_model_get_vocab(m.model), "회의 요약 embedding");
    ASSERT_EQ(api.llama_decode(ctx, api.llama_batch_get_one(tokens.data(), int(tokens.size()))), 0);
    // Pooling gives one vector for the whole sequence, so it is fetched by sequence number and not
    // by token.
    const float* e = api.llama_get_embeddings_seq(ctx, 0);
    ASSERT_NE(e, nullptr);
    double norm = 0;
    for (int i = 0; i < api.llama_model_n_embd(m.model); ++i)
        norm += double(e[i]) * e[i];
    // The sum of squares is 0 only for an all-zero vector, and a single NaN or infinite element
    // makes it non-finite, so two checks cover every element.
    EXPECT_GT(norm, 0.0);
    EXPECT_TRUE(std::isfinite(norm));
    api.llama_free(ctx);
}

// Damaged and hostile model files: each is refused with its cause and the
// process lives on (several of them made the engine abort). A good file loads
// afterwards through the same library.
TEST(LlamaLibrary, DamagedModelFilesAreRefusedWithTheirCause) {
    using Flags = QStringList;
    struct Case {
        const char* name;
        Flags flags;        // fixture arguments; empty name below for files made here
        const char* cause;  // part of the error
    };
    // A narrow model with two heads keeps the many fixture files small.
    const Flags small{"--embd", "16", "--heads", "2"};
    // The three truncations end in different parts: 20 bytes is inside the 24-byte header, 4000
    // inside the metadata, 9000000 inside the tensor data. The 0xffffffff rows expect 4294967295
    // in the message, which shows that the value is read as unsigned and not as -1.
    const Case cases[] = {
        {"bad magic", small + Flags{"--magic", "GGUX"}, "invalid magic"},
        {"truncated header", small + Flags{"--truncate", "20"}, "the file ends inside its"},
        {"truncated metadata", small + Flags{"--truncate", "4000"}, "the file ends inside its metadata"},
        {"truncated data", small + Flags{"--truncate", "9000000"}, "not within the file bounds"},
        {"block count 0", small + Flags{"--set", "llama.block_count=0"}, "block count 0 is out of range (1 to 512)"},
        {"block count max", small + Flags{"--set", "llama.block_count=0xffffffff"}, "block count 4294967295 is out of range"},
        {"context length", small + Flags{"--set", "llama.context_length=0xffffffff"}, "context length 4294967295 is out of range"},
        {"context length 0", small + Flags{"--set", "llama.context_length=0"}, "context length 0 is out of range"},
        {"embedding length", small + Flags{"--set", "llama.embedding_length=0xffffffff"}, "embedding length 4294967295 is out of range"},
        {"head count", small + Flags{"--set", "llama.attention.head_count=0xffffffff"}, "head count 4294967295 is out of range"},
        {"head count 0", small + Flags{"--set", "llama.attention.head_count=0"}, "head count 0 is out of range"},
        {"kv head count 0", small + Flags{"--set", "llama.attention.head_count_kv=0"}, "key/value head count 0 is out of range"},
        {"vocabulary size", small + Flags{"--set", "llama.vocab_size=0xffffffff"}, "vocabulary size 4294967295 is out of range"},
        {"tensor out of bounds", small + Flags{"--bad-offset"}, "has offset"},
        // A second, bad value after the good one.
        {"key twice", small + Flags{"--append", "llama.block_count=0"}, "metadata \"llama.block_count\" appears twice"},
    };
    auto lib = library();
    llama_model_params mp = lib->api().llama_model_default_params();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = orv::test::ggufFixture(c.flags);
        ASSERT_FALSE(path.isEmpty());
        std::string error;
        llama_model* model = lib->loadModel(path.toStdString(), mp, error);
        // A model that loads anyway is recorded and freed, and the remaining cases still run.
        EXPECT_EQ(model, nullptr);
        if (model)
            lib->api().llama_model_free(model);
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        // The engine's general message says nothing about the cause, so it must not appear in the
        // error.
        EXPECT_EQ(error.find("failed to load model"), std::string::npos) << error;
    }

    QTemporaryDir dir;
    const std::string fifo = (dir.path() + "/model.gguf").toStdString();
    // Opening a pipe for reading blocks while no one writes to it, and /dev/zero never ends. The
    // file type therefore has to be checked before any reading, and the one-second limit below
    // shows that it was. The pipe's .gguf name must not help it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Special {
        std::string path;
        const char* cause;
    };
    for (const Special& s : {Special{fifo, "not a regular file"}, Special{dir.path().toStdString(), "not a regular file"},
                             Special{"/dev/zero", "not a regular file"}}) {
        SCOPED_TRACE(s.path);
        QElapsedTimer clock;
        clock.start();
        std::string error;
        EXPECT_EQ(lib->loadModel(s.path, mp, error), nullptr);
        EXPECT_NE(error.find(s.cause), std::string::npos) << error;
        EXPECT_LT(clock.elapsed(), 1000);
    }

    std::string error;
    // Uses the same library and parameters as the refused files, so a refusal must leave nothing
    // behind that stops a later load.
    Model good{lib->api(), lib->loadModel(orv::test::ggufFixture(small).toStdString(), mp, error)};
    EXPECT_NE(good.model, nullptr) << error;
    EXPECT_TRUE(error.empty()) << error;
}
