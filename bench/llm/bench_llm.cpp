// Tokens per second of prompt processing and generation: a plain llama.cpp
// decode loop, our runtime (lm_runtime) and the worker process, on one
// generated GGUF in one run. Each path's best of three rounds is compared
// with the plain loop's; every ratio must stay at or above 0.95.
//
// bench_llm [--layers N] [--embd N] [--prompt-tokens N] [--gen-tokens N] [--threads N]
//           [--model FILE] [--worker-only 1] [--fill-tokens N] [--batched 1]
//
// --model takes a GGUF already written (e.g. a catalog preset's shapes);
// --worker-only 1 measures the worker alone (no comparison, no verdict);
// --fill-tokens (with --worker-only 1) first leaves about N tokens of other
// prompts in the engine's cache (prefills), as a meeting's warm prompts do;
// each cached sequence has cells of its own, so the measured turns must be
// as fast as with an empty cache; --batched 1 measures, in this process,
// what one decode costs carrying several sequences' tokens (no worker).

#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "lm_runtime/litert_lm.h"
#include "lm_runtime/llama_library.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Rates {
    double prompt = 0;  // tokens/s
    double gen = 0;
};

struct Settings {
    int layers = 6;
    int embd = 384;
    int promptTokens = 256;
    int genTokens = 64;
    int threads = 4;
    bool workerOnly = false;
    int fillTokens = 0;
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string promptText(int words) {
    std::string s;
    for (int i = 0; i < words; ++i)
        s += (i % 2) ? "회의 " : "meeting ";
    return s;
}

// The model on the CPU, as the runtime loads it.
llama_model* loadOnCpu(const orv::llama::LlamaApi& api, const std::string& model) {
    llama_model_params mp = api.llama_model_default_params();
    mp.n_gpu_layers = 0;
    return api.llama_model_load_from_file(model.c_str(), mp);
}

llama_context_params contextParams(const orv::llama::LlamaApi& api, const Settings& s, uint32_t cells,
                                   uint32_t sequences) {
    llama_context_params cp = api.llama_context_default_params();
    cp.n_ctx = cells * sequences;
    cp.n_batch = cp.n_ubatch = 512;
    cp.n_seq_max = sequences;
    cp.n_threads = cp.n_threads_batch = s.threads;
    cp.no_perf = true;
    return cp;
}

// The plain loop: the same rendering, one batch for the prompt, greedy tokens one by one.
Rates plainLoop(const std::string& model, const std::string& text, const Settings& s, int* promptTokens = nullptr) {
    auto lib = orv::llama::LlamaLibrary::load(std::string(ORVANE_BENCH_PREBUILT_DIR) + "/llama");
    const auto& api = lib->api();
    // One model and context for every round, like the runtime's engine.
    static llama_model* m = nullptr;
    static llama_context* ctx = nullptr;
    if (!m) {
        m = loadOnCpu(api, model);
        ctx = api.llama_init_from_model(m, contextParams(api, s, 4096, 1));
    }
    api.llama_memory_clear(api.llama_get_memory(ctx), true);
    const llama_vocab* vocab = api.llama_model_get_vocab(m);
    llama_chat_message msg{"user", text.c_str()};
    std::vector<char> buf(text.size() * 2 + 256);
    int n = api.llama_chat_apply_template(api.llama_model_chat_template(m, nullptr), &msg, 1, true, buf.data(),
                                          int(buf.size()));
    std::vector<llama_token> tokens(size_t(n) + 16);
    int nt = api.llama_tokenize(vocab, buf.data(), n, tokens.data(), int(tokens.size()), false, true);
    tokens.resize(size_t(nt));
    if (promptTokens)
        *promptTokens = nt;
    llama_sampler* greedy = api.llama_sampler_init_greedy();
    auto t0 = Clock::now();
    for (size_t pos = 0; pos < tokens.size(); pos += 512) {
        int k = int(std::min<size_t>(512, tokens.size() - pos));
        api.llama_decode(ctx, api.llama_batch_get_one(tokens.data() + pos, k));
    }
    llama_token t = api.llama_sampler_sample(greedy, ctx, -1);
    auto t1 = Clock::now();
    char piece[256];
    for (int i = 1; i < s.genTokens; ++i) {
        api.llama_token_to_piece(vocab, t, piece, sizeof piece, 0, false);
        api.llama_decode(ctx, api.llama_batch_get_one(&t, 1));
        t = api.llama_sampler_sample(greedy, ctx, -1);
    }
    auto t2 = Clock::now();
    api.llama_sampler_free(greedy);
    return {double(tokens.size()) / seconds(t0, t1), double(s.genTokens - 1) / seconds(t1, t2)};
}

// What a decode costs when it carries several sequences' tokens at once: k
// sequences each generating one token per decode (k = 1, 2, 4), and a prompt
// piece decoded alone or with k - 1 sequences' generated tokens beside it.
void batchedSteps(const orv::llama::LlamaApi& api, llama_model* m, const Settings& s, bool unified) {
    constexpr int kSeqs = 4;
    constexpr int kPiece = 128;
    llama_context_params cp = contextParams(api, s, 2048, kSeqs);
    cp.kv_unified = unified;
    llama_context* ctx = api.llama_init_from_model(m, cp);
    std::printf("%s cache:\n", unified ? "one shared" : "a stream per sequence (the engine's)");
    std::fflush(stdout);
    const int nVocab = api.llama_vocab_n_tokens(api.llama_model_get_vocab(m));
    llama_batch batch = api.llama_batch_init(512, 0, 1);
    std::vector<int> pos(kSeqs, 0);
    auto add = [&](int seq, llama_token t, bool logits) {
        const int i = batch.n_tokens++;
        batch.token[i] = t;
        batch.pos[i] = pos[size_t(seq)]++;
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = seq;
        batch.logits[i] = logits;
    };
    auto token = [&](int i) { return llama_token((i * 7919 + 13) % nVocab); };
    // Every sequence starts with a prompt of its own.
    for (int seq = 0; seq < kSeqs; ++seq) {
        batch.n_tokens = 0;
        for (int i = 0; i < s.promptTokens && i < 512; ++i)
            add(seq, token(i + seq * 1000), false);
        batch.logits[batch.n_tokens - 1] = true;
        api.llama_decode(ctx, batch);
    }
    auto timed = [&](auto fill, int rounds) {
        double best = 1e9;
        for (int r = 0; r < rounds; ++r) {
            batch.n_tokens = 0;
            fill(r);
            const auto t0 = Clock::now();
            api.llama_decode(ctx, batch);
            best = std::min(best, seconds(t0, Clock::now()));
        }
        return best * 1000.0;
    };
    constexpr int kRounds = 12;
    double one = 0;
    for (int k : {1, 2, 4}) {
        const auto generating = [&](int r) {
            for (int seq = 0; seq < k; ++seq)
                add(seq, token(r + 7 * seq), true);
        };
        const double ms = timed(generating, kRounds);
        if (k == 1)
            one = ms;
        std::printf("%d sequence(s) generating, one token each per decode: %.1f ms a decode, %.1f ms a token "
                    "(%.2f of one alone)\n", k, ms, ms / k, ms / k / one);
        std::fflush(stdout);
    }
    // Each round's piece replaces the last one, so every round attends over as much.
    const int pieceAt = pos[kSeqs - 1];
    auto piece = [&](int size, int k) {
        return timed([&](int r) {
            api.llama_memory_seq_rm(api.llama_get_memory(ctx), kSeqs - 1, pieceAt, -1);
            pos[kSeqs - 1] = pieceAt;
            for (int i = 0; i < size; ++i)
                add(kSeqs - 1, token(r * size + i), i + 1 == size);
            for (int seq = 0; seq + 1 < k; ++seq)
                add(seq, token(r + 3 * seq), true);
        }, 8);
    };
    for (int k : {1, 2, 4}) {
        std::printf("a %d-token prompt piece with %d generated token(s) beside it: %.1f ms\n", kPiece, k - 1,
                    piece(kPiece, k));
        std::fflush(stdout);
    }
    // A generated token rides free only on a decode that carries a prompt
    // piece, so how small a piece keeps the prompt's speed says how many can.
    for (int size : {16, 32, 64}) {
        const double alone = piece(size, 1);
        const double beside = piece(size, 2);
        std::printf("a %d-token piece: %.1f ms (%.2f ms a token), with one generated token beside it %.1f ms\n",
                    size, alone, alone / size, beside);
        std::fflush(stdout);
    }
    api.llama_batch_free(batch);
    api.llama_free(ctx);
}

struct Collector {
    std::mutex mutex;
    std::condition_variable cv;
    int chunks = 0;
    bool done = false;
    Clock::time_point first, last;
    static void callback(void* data, const LiteRtLmStreamChunk* chunk) {
        auto* c = static_cast<Collector*>(data);
        std::lock_guard lock(c->mutex);
        auto now = Clock::now();
        if (litert_lm_stream_chunk_get_text(chunk)) {
            if (c->chunks == 0)
                c->first = now;
            ++c->chunks;
            c->last = now;
        }
        if (litert_lm_stream_chunk_is_final(chunk) || litert_lm_stream_chunk_get_error(chunk))
            c->done = true;
        c->cv.notify_all();
    }
};

// Our runtime: the context ends the answer after genTokens tokens.
Rates runtime(const std::string& model, const std::string& text, const Settings& s, int promptTokens) {
    // One engine for every round; its context ends each answer after genTokens tokens.
    static LiteRtLmEngine* engine = nullptr;
    if (!engine) {
        auto* settings = litert_lm_engine_settings_create(model.c_str(), "cpu", nullptr, nullptr);
        litert_lm_engine_settings_set_max_num_tokens(settings, promptTokens + s.genTokens);
        engine = litert_lm_engine_create(settings);
        litert_lm_engine_settings_delete(settings);
    }
    auto* p = litert_lm_sampler_params_create(1);
    litert_lm_sampler_params_set_top_k(p, 1);
    litert_lm_sampler_params_set_temperature(p, 0.0f);
    auto* session = litert_lm_session_config_create();
    litert_lm_session_config_set_sampler_params(session, p);
    auto* config = litert_lm_conversation_config_create();
    litert_lm_conversation_config_set_session_config(config, session);
    auto* conv = litert_lm_conversation_create(engine, config);
    std::string json = "{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"" + text + "\"}]}";
    Collector c;
    auto t0 = Clock::now();
    litert_lm_conversation_send_message_stream(conv, json.c_str(), nullptr, nullptr, &Collector::callback, &c);
    {
        std::unique_lock lock(c.mutex);
        c.cv.wait(lock, [&] { return c.done; });
    }
    litert_lm_conversation_delete(conv);
    litert_lm_conversation_config_delete(config);
    litert_lm_session_config_delete(session);
    litert_lm_sampler_params_delete(p);
    return {double(promptTokens) / seconds(t0, c.first), double(c.chunks - 1) / seconds(c.first, c.last)};
}

// Through the worker process: the turn is cancelled once genTokens pieces came.
Rates worker(orv::LlmService& service, const std::string& text, const Settings& s, int promptTokens) {
    Rates out;
    QEventLoop loop;
    auto conv = std::make_shared<std::optional<orv::LlmConversation>>();
    const orv::SamplingParams greedy{0.0, 1, 1.0, 1.0};
    auto open = [&]() -> QCoro::Task<void> {
        *conv = co_await service.openConversation(greedy, std::nullopt);
        loop.quit();
    };
    auto task = open();
    loop.exec();
    auto t0 = Clock::now();
    auto stream = conv->value().send(QString::fromStdString(text));
    int pieces = 0;
    Clock::time_point first, last;
    auto read = [&]() -> QCoro::Task<void> {
        while (true) {
            std::optional<QString> piece;
            try {
                piece = co_await stream->next();
            } catch (...) {
                break;
            }
            if (!piece)
                break;
            last = Clock::now();
            if (pieces++ == 0)
                first = last;
            if (pieces == s.genTokens)
                conv->value().cancel();
        }
        loop.quit();
    };
    auto reading = read();
    loop.exec();
    out.prompt = double(promptTokens) / seconds(t0, first);
    out.gen = double(std::min(pieces, s.genTokens) - 1) / seconds(first, last);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Settings s;
    QString modelFile;
    bool batched = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (k == "--layers") s.layers = v;
        else if (k == "--embd") s.embd = v;
        else if (k == "--prompt-tokens") s.promptTokens = v;
        else if (k == "--gen-tokens") s.genTokens = v;
        else if (k == "--threads") s.threads = v;
        else if (k == "--worker-only") s.workerOnly = v != 0;
        else if (k == "--fill-tokens") s.fillTokens = v;
        else if (k == "--batched") batched = v != 0;
        else if (k == "--model") modelFile = QString::fromLocal8Bit(argv[i + 1]);
    }
    qputenv("ORVANE_LLM_THREADS", QByteArray::number(s.threads));
    QTemporaryDir dir;
    const QString model = modelFile.isEmpty() ? dir.path() + "/bench.gguf" : modelFile;
    QProcess gen;
    if (modelFile.isEmpty())
        gen.start("/usr/bin/python3", {QString(ORVANE_BENCH_SOURCE_DIR) + "/scripts/fixtures/make_gguf.py", model,
                                   "--layers", QString::number(s.layers), "--embd", QString::number(s.embd),
                                   "--heads", "8", "--seed", "9"});
    if (modelFile.isEmpty() && (!gen.waitForFinished(300000) || gen.exitCode() != 0)) {
        std::fprintf(stderr, "make_gguf.py failed: %s\n", gen.readAllStandardError().constData());
        return 2;
    }
    const std::string text = promptText(s.promptTokens / 2);
    const std::string path = model.toStdString();
    if (batched) {
        auto lib = orv::llama::LlamaLibrary::load(std::string(ORVANE_BENCH_PREBUILT_DIR) + "/llama");
        llama_model* m = loadOnCpu(lib->api(), path);
        batchedSteps(lib->api(), m, s, false);
        batchedSteps(lib->api(), m, s, true);
        lib->api().llama_model_free(m);
        return 0;
    }

    // Every measurement gets a prompt of its own, so no path finds it cached.
    auto textFor = [&](int round, int path) { return "r" + std::to_string(round) + "p" + std::to_string(path) + " " + text; };
    int promptTokens = 0;
    plainLoop(path, textFor(-1, 0), s, &promptTokens);  // warms the page cache and counts the prompt

    orv::LlmService service(new orv::LlmWorkerHost());
    {
        QEventLoop loop;
        bool ok = true;
        const orv::EngineLoadConfig config{model, dir.path() + "/cache", orv::Backend::gpu, 4096};
        auto load = [&]() -> QCoro::Task<void> {
            try {
                co_await service.load(config);
            } catch (...) {
                ok = false;
            }
            loop.quit();
        };
        auto t = load();
        loop.exec();
        if (!ok) {
            std::fprintf(stderr, "worker load failed: %s\n", qPrintable(service.errorTextOrEmpty()));
            return 2;
        }
    }

    Rates plain, rt, wk;
    if (s.workerOnly) {
        for (int filled = 0, k = 0; filled < s.fillTokens; filled += promptTokens, ++k) {
            QEventLoop loop;
            auto stream = service.streamPrefill({0.0, 1, 1.0, 1.0}, std::nullopt,
                                                QString::fromStdString("fill" + std::to_string(k) + " " + text), {},
                                                orv::LlmPriority::normal);
            auto wait = [&]() -> QCoro::Task<void> {
                try {
                    co_await stream->readAll();
                } catch (...) {
                }
                loop.quit();
            };
            auto t = wait();
            loop.exec();
        }
        worker(service, textFor(-2, 2), s, promptTokens);
        for (int round = 0; round < 3; ++round) {
            Rates c = worker(service, textFor(round, 2), s, promptTokens);
            wk = {std::max(wk.prompt, c.prompt), std::max(wk.gen, c.gen)};
        }
        std::printf("%s: prompt %d tokens, %d generated; %d threads; %d tokens of other prompts cached; worker prompt "
                    "%.1f t/s, gen %.1f t/s\n",
                    qPrintable(QFileInfo(model).fileName()), promptTokens, s.genTokens, s.threads, s.fillTokens,
                    wk.prompt, wk.gen);
        return 0;
    }
    // A first round warms every path; it is not counted.
    plainLoop(path, textFor(-2, 0), s);
    runtime(path, textFor(-2, 1), s, promptTokens);
    worker(service, textFor(-2, 2), s, promptTokens);
    for (int round = 0; round < 5; ++round) {
        Rates a = plainLoop(path, textFor(round, 0), s);
        Rates b = runtime(path, textFor(round, 1), s, promptTokens);
        Rates c = worker(service, textFor(round, 2), s, promptTokens);
        plain = {std::max(plain.prompt, a.prompt), std::max(plain.gen, a.gen)};
        rt = {std::max(rt.prompt, b.prompt), std::max(rt.gen, b.gen)};
        wk = {std::max(wk.prompt, c.prompt), std::max(wk.gen, c.gen)};
    }
    {
        QEventLoop loop;
        auto unload = [&]() -> QCoro::Task<void> {
            co_await service.unload();
            loop.quit();
        };
        auto t = unload();
        loop.exec();
    }

    std::printf("model: %d layers, embd %d, vocab 151669; prompt %d tokens, %d generated; %d threads\n", s.layers,
                s.embd, promptTokens, s.genTokens, s.threads);
    std::printf("%-22s %12s %12s\n", "path", "prompt t/s", "gen t/s");
    std::printf("%-22s %12.1f %12.1f\n", "plain llama.cpp loop", plain.prompt, plain.gen);
    std::printf("%-22s %12.1f %12.1f\n", "lm_runtime", rt.prompt, rt.gen);
    std::printf("%-22s %12.1f %12.1f\n", "worker (process)", wk.prompt, wk.gen);
    const double ratios[] = {rt.prompt / plain.prompt, rt.gen / plain.gen, wk.prompt / plain.prompt,
                             wk.gen / plain.gen};
    std::printf("ratio lm_runtime/plain: prompt %.3f, gen %.3f\n", ratios[0], ratios[1]);
    std::printf("ratio worker/plain:     prompt %.3f, gen %.3f\n", ratios[2], ratios[3]);
    const bool ok = std::all_of(std::begin(ratios), std::end(ratios), [](double r) { return r >= 0.95; });
    std::printf("%s (every ratio must be >= 0.95)\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
