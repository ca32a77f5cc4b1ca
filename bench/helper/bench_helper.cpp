// bench_helper [--docs N] [--queries N] [--largest N]
// 1. Indexing: chunks per second of IndexDocument (tokenise, embed, store in
//    one transaction) against embedding the same chunks without storage.
// 2. Retrieval: latency of the store's nearest-neighbour search over 100,000
//    stored 768-d chunks (all documents allowed, and 10 of 1,000 allowed)
//    against a plain in-memory scan of the same vectors, with the same top
//    hits; where the approximate index starts to pay; then the store's
//    whole-store search at 100,000 and 1,000,000 chunks (index build time,
//    recall@10 against the exact scan, growth).
// 3. Retrieval while indexing: latency of RetrieveContext alone against the
//    same queries while a 128 KiB document is being indexed.
// The embedding model is a random-weight GGUF written for the run.
#include "helper/embedder.h"
#include "helper/llama_embedder.h"
#include "helper/rag_service.h"
#include "helper/vector_matrix.h"
#include "helper/vector_store.h"
#include "tests/helper/topic_vectors.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Each word is five letters with a leading space, six bytes. The generator belongs to the caller,
// so successive calls give new text but every run gives the same sequence.
std::string words(std::mt19937& rng, int n)
{
    static const char* kWords[] = { " apple", " river", " house", " green", " table", " light", " water",
        " stone", " music", " paper", " night", " bread", " cloud", " chair", " field", " glass" };
    std::uniform_int_distribution<int> pick(0, 15);
    std::string out;
    for (int i = 0; i < n; ++i)
        out += kWords[pick(rng)];
    return out;
}

// Starts a program directly, without a shell, so arguments need no quoting. The first one must be
// a path, as execv does not search the PATH. True means a normal exit with status 0; death by a
// signal counts as failure.
bool run(const std::vector<std::string>& argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only if execv failed. _exit ends the child without flushing the stdio buffers it
        // inherited from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The reference: every row's dot product with 8 accumulators, then the 10 best.
std::vector<std::pair<float, size_t>> plainScan(const std::vector<float>& q, const float* flat, size_t n, int dim)
{
    std::vector<std::pair<float, size_t>> best(n);
    for (size_t r = 0; r < n; ++r) {
        const float* v = flat + r * size_t(dim);
        float acc[8] = {};
        // The dimension must be a multiple of 8; 768 takes 96 steps. Separate sums let the
        // compiler use vector instructions, which it may not do for one running float sum because
        // that would change the order of additions.
        for (int i = 0; i < dim; i += 8)
            for (int j = 0; j < 8; ++j)
                acc[j] += q[size_t(i + j)] * v[i + j];
        best[r] = { acc[0] + acc[1] + acc[2] + acc[3] + acc[4] + acc[5] + acc[6] + acc[7], r };
    }
    // Only the first ten entries end up in order, and at least ten rows are required. Equal scores
    // are ordered by the higher row number.
    std::partial_sort(best.begin(), best.begin() + 10, best.end(), std::greater<>());
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering shows each result as soon as it is known, even when the output goes to a pipe
    // or file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int docs = 8;
    int queries = 30;
    size_t largest = 1000000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--docs")
            docs = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--queries")
            queries = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--largest")
            largest = size_t(std::atoll(argv[++i]));
    }
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/bench_helper-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const std::string prebuilt = BENCH_PREBUILT_DIR;
    setenv("ORVANE_PREBUILT_DIR", prebuilt.c_str(), 1);
    const std::string model = (dir / "embedding.gguf").string();
    // The fixture is a small llama-architecture model whose cost is mostly its
    // 151k-token output head; the model, not the bookkeeping, dominates, as
    // with the real 300M model.
    if (!run({ "/usr/bin/python3", std::string(BENCH_SOURCE_DIR) + "/scripts/fixtures/make_gguf.py", model,
            "--pooling", "mean", "--embd", "64", "--layers", "2", "--context", "1024", "--seed", "9" })) {
        std::fprintf(stderr, "fixture generation failed\n");
        return 1;
    }
    const std::string vec = prebuilt + "/sqlite-vec/vec0.so";
    // Half the hardware threads, between 1 and 8: 12 give 6, and 32 give 8. An unknown count is
    // reported as 0 and becomes 1.
    const int threads = int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));

    // --- Indexing ---
    std::mt19937 rng(1);
    std::vector<std::string> texts;
    // Counting a word as a token, windows of 400 that overlap by 50 start at 0, 350 and 700, and
    // the last ends exactly at 1100.
    for (int d = 0; d < docs; ++d)
        texts.push_back(words(rng, 1100)); // three chunks of 400/50 each

    skh::VectorStore store(dir / "index.db", vec);
    // The loader refers to the prebuilt path and the thread count, which therefore have to outlive
    // the service.
    skh::RagService service(
        store,
        [&](const std::string& p) {
            return std::make_unique<skh::LlamaEmbedder>(prebuilt + "/llama", p, threads);
        },
        [](const std::string&) {});
    {
        // The model is set through the same request a client would send. Failure is reported in
        // the response, and without a model no later step could run.
        skh::pb::UpdateModelPathsRequest req;
        req.set_embedding_model_path(model);
        skh::pb::UpdateModelPathsResponse resp;
        service.UpdateModelPaths(nullptr, &req, &resp);
        if (!resp.success()) {
            std::fprintf(stderr, "model load failed: %s\n", resp.error_message().c_str());
            return 1;
        }
    }
    // Warm-up outside the timings.
    service.embedDocument(texts[0], 400, 50);

    // The reference pass embeds the same texts with the same chunk settings and keeps only the
    // chunk counts. What the IndexDocument pass takes on top of it is the cost of storage.
    auto t0 = Clock::now();
    size_t embeddedChunks = 0;
    for (const auto& t : texts)
        embeddedChunks += service.embedDocument(t, 400, 50).chunks.size();
    auto t1 = Clock::now();
    size_t indexedChunks = 0;
    for (int d = 0; d < docs; ++d) {
        grpc::ServerContext ctx;
        skh::pb::IndexRequest req;
        // The later retrieval part asks for doc-0 by this id.
        req.set_document_id("doc-" + std::to_string(d));
        req.set_content(texts[size_t(d)]);
        req.set_max_tokens_per_chunk(400);
        req.set_chunk_overlap(50);
        skh::pb::IndexResponse resp;
        service.IndexDocument(&ctx, &req, &resp);
        indexedChunks += size_t(resp.chunk_count());
    }
    auto t2 = Clock::now();
    // Each rate divides by the chunks its own pass counted.
    const double embedRate = double(embeddedChunks) / seconds(t0, t1);
    const double indexRate = double(indexedChunks) / seconds(t1, t2);
    std::printf(
        "indexing: %zu chunks (%d documents of 1100 tokens, 400/50, 64-d fixture model, %d threads)\n",
        indexedChunks, docs, threads);
    std::printf("  embed only (reference): %8.2f chunks/s\n", embedRate);
    std::printf("  IndexDocument:          %8.2f chunks/s   ratio %.3f (1.0 = storage costs nothing)\n",
        indexRate, indexRate / embedRate);

    // --- Retrieval over 100,000 chunks ---
    constexpr int kDim = 768;
    constexpr int kDocs = 1000;
    constexpr int kPerDoc = 100;
    skh::VectorStore big(dir / "big.db", vec);
    big.useDimension(kDim);
    skh::test::TopicVectors vgen(kDim, 32, 2);
    std::vector<std::vector<float>> topics;
    auto f0 = Clock::now();
    for (int d = 0; d < kDocs; ++d) {
        std::vector<skh::NewChunk> chunks;
        chunks.reserve(kPerDoc);
        // Topics are kept so that questions can be drawn near documents that are really stored.
        topics.push_back(vgen.topic());
        for (int c = 0; c < kPerDoc; ++c)
            chunks.push_back({ "chunk", 1, vgen.near(topics.back()) });
        // The order matters: the comparison further down works out document and chunk from the
        // rowid, which holds only for documents stored one after another into an empty store.
        big.replaceDocument("d" + std::to_string(d), chunks);
    }
    auto f1 = Clock::now();
    std::printf("retrieval: %d chunks of %d-d stored in %.2f s\n", big.chunkCount(), kDim, seconds(f0, f1));

    std::vector<std::string> allIds;
    for (int d = 0; d < kDocs; ++d)
        allIds.push_back("d" + std::to_string(d));
    // d500 to d509, which makes 1,000 of the 100,000 chunks.
    const std::vector<std::string> tenIds(allIds.begin() + 500, allIds.begin() + 510);

    // The plain scan's copy, contiguous in memory.
    const auto rows = big.allVectors();
    std::vector<float> flat;
    flat.reserve(rows.size() * kDim);
    // Copied in the order of rows, so a row number from the scan also indexes rows.
    for (const auto& [rowid, v] : rows)
        flat.insert(flat.end(), v.begin(), v.end());
    std::vector<std::vector<float>> qs;
    // 7919 shares no factor with 1,000, so the questions are spread over the topics (0, 919, 838,
    // ...) and none repeats within 1,000 queries.
    for (int q = 0; q < queries; ++q)
        qs.push_back(vgen.near(topics[size_t(q * 7919) % topics.size()]));

    // Takes a copy, so the timings keep their order, and needs at least one value.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // The first whole-store search loads the vectors and starts the index in
    // the background; searches are exact until it is complete.
    auto b0 = Clock::now();
    // A minimum score of -1 filters nothing, as a cosine cannot be lower. The hits are dropped;
    // the call is made for its side effects.
    big.search(qs[0], 10, -1.0f, allIds);
    // Bounded: an index that fails its self-check is never ready.
    while (!big.approximateReady() && seconds(b0, Clock::now()) < 600)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the wait ran out, the run carries on, and the search times below are then those of exact
    // searches.
    std::printf("  approximate index %s in the background after %.2f s\n",
        big.approximateReady() ? "built" : "NOT built", seconds(b0, Clock::now()));
    std::vector<double> scan, knnAll, knnTen;
    double recall100k = 0;
    size_t agree = 0;
    size_t sameTop = 0;
    for (const auto& q : qs) {
        auto a = Clock::now();
        // The three searches run back to back between clock readings. All comparing of results
        // comes after the last reading and is charged to none of them.
        const auto best = plainScan(q, flat.data(), rows.size(), kDim);
        auto b = Clock::now();
        const auto hits = big.search(q, 10, -1.0f, allIds);
        auto c = Clock::now();
        big.search(q, 10, -1.0f, tenIds);
        auto d = Clock::now();
        scan.push_back(seconds(a, b) * 1000);
        knnAll.push_back(seconds(b, c) * 1000);
        knnTen.push_back(seconds(c, d) * 1000);
        // Compares scores, not identities, so a tie for first place or a small rounding difference
        // still counts as agreement.
        if (!hits.empty() && std::abs(hits[0].score - best[0].first) < 1e-4f)
            ++agree;
        // Rows were stored document by document, 100 each, from rowid 1.
        std::vector<std::pair<std::string, int>> want, got;
        for (int i = 0; i < 10; ++i) {
            // For example rowid 12,345 is chunk 44 of d123: 12,344 divided by 100 is 123,
            // remainder 44.
            const long long rowid = rows[best[size_t(i)].second].first;
            want.emplace_back("d" + std::to_string((rowid - 1) / kPerDoc), int((rowid - 1) % kPerDoc));
        }
        for (const auto& h : hits)
            got.emplace_back(h.documentId, h.chunkIndex);
        // Both lists are sorted so that the same ten hits compare equal whatever order they were
        // found in.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        if (want == got)
            ++sameTop;
        // Each expected hit that was found adds 0.1, so nine of ten give 0.9 for the query. The
        // sum is divided by the number of queries when printed.
        for (const auto& w : want)
            recall100k += double(std::count(got.begin(), got.end(), w)) / 10.0;
    }
    const double ms = median(scan);
    std::printf("  plain in-memory scan (reference): %8.2f ms median over %d queries\n", ms, queries);
    std::printf(
        "  search, all 1000 documents:       %8.2f ms   ratio %.2f\n", median(knnAll), median(knnAll) / ms);
    std::printf(
        "  search, 10 of 1000 documents:     %8.2f ms   ratio %.2f\n", median(knnTen), median(knnTen) / ms);
    std::printf("  best hit equal to the scan's in %zu of %d queries, the same top 10 in %zu, recall@10 %.3f\n",
        agree, queries, sameTop, recall100k / queries);

    // --- Where the approximate index starts to pay: exact scan against the
    //     index's candidates scored exactly, on stores of a few sizes ---
    auto recallOf = [](const std::vector<std::pair<long long, float>>& exact,
                        const std::vector<std::pair<long long, float>>& found) {
        // Matches by rowid alone and ignores scores. With ten hits a side the nested loop is
        // cheap. An empty exact list gives 0, not a division by zero.
        size_t hit = 0;
        for (const auto& e : exact)
            for (const auto& f : found)
                if (f.first == e.first)
                    ++hit;
        return double(hit) / double(std::max<size_t>(exact.size(), 1));
    };
    // Documents of 100 chunks, and questions about some of them; noise =
    // vectors without any structure. Returns the questions.
    auto fill = [&](skh::VectorMatrix& matrix, size_t n, unsigned seed, bool noise = false) {
        matrix.reserve(n);
        skh::test::TopicVectors gen(kDim, 32, seed);
        std::vector<std::vector<float>> topicsHere;
        for (size_t r = 0; r < n; ++r) {
            // True for row 0 too, so there is always a latest topic before a vector is drawn near
            // it.
            if (r % kPerDoc == 0)
                topicsHere.push_back(gen.topic());
            const auto v = noise ? gen.noise() : gen.near(topicsHere.back());
            // Rowids start at 1 and documents change every 100 rows, as in the store above.
            matrix.add((long long)r + 1, "g" + std::to_string(r / kPerDoc), v.data());
        }
        std::vector<std::vector<float>> questions;
        // Drawn from the same generator after all the rows, so the questions are fresh vectors and
        // not copies of stored ones.
        for (int q = 0; q < queries; ++q)
            questions.push_back(noise ? gen.noise() : gen.near(topicsHere[size_t(q) * 7919 % topicsHere.size()]));
        return questions;
    };
    // Exact, then approximate, median ms per query and the recall@10.
    struct Timing {
        double exact = 0, approximate = 0, recall = 0;
    };
    // Asks each question twice, exactly and through search(), and measures recall outside the
    // timed spans. Both calls leave the documents unrestricted, so they answer the same question.
    auto compare = [&](skh::VectorMatrix& matrix, const std::vector<std::vector<float>>& qs) {
        std::vector<double> ex, ap;
        double recall = 0;
        for (const auto& q : qs) {
            auto a = Clock::now();
            const auto exact = matrix.exactSearch(q.data(), 10, nullptr);
            auto b = Clock::now();
            const auto found = matrix.search(q.data(), 10, nullptr);
            auto c = Clock::now();
            ex.push_back(seconds(a, b) * 1000);
            ap.push_back(seconds(b, c) * 1000);
            recall += recallOf(exact, found);
        }
        return Timing { median(ex), median(ap), recall / double(qs.size()) };
    };
    const int indexThreads = int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
    std::printf("approximate index against the exact scan (whole store, %d build threads):\n", indexThreads);
    for (const size_t n : { size_t(2000), size_t(5000), size_t(10000), size_t(20000), size_t(50000) }) {
        skh::VectorMatrix matrix(kDim);
        // Set before the index is built, and in this loop alone; the matrices further down keep
        // their default.
        matrix.approximateFrom = 0;
        matrix.indexThreads = indexThreads;
        const auto questions = fill(matrix, n, 4);
        // Comes after the fill, since the index is built from the rows present, and it finishes
        // before the timing begins.
        matrix.buildIndex();
        const Timing t = compare(matrix, questions);
        std::printf("  %6zu chunks: exact %7.3f ms, approximate %7.3f ms   ratio %.2f   recall@10 %.3f "
                    "(self-check %.3f)\n",
            n, t.exact, t.approximate, t.approximate / t.exact, t.recall, matrix.measuredRecall());
    }
    {
        skh::VectorMatrix matrix(kDim);
        matrix.indexThreads = indexThreads;
        // Vectors without structure all lie at nearly the same distance from a question, which is
        // the hard case for an approximate index.
        const auto questions = fill(matrix, 100000, 5, true);
        auto a = Clock::now();
        matrix.buildIndex();
        std::printf("  100000 chunks of pure noise: the index finds %.3f of the neighbours in its self-check "
                    "(built in %.1f s) and is %s\n",
            matrix.measuredRecall(), seconds(a, Clock::now()), matrix.indexReady() ? "used" : "turned down");
        // Timed whether or not the index was accepted, which is why the printed line says "search"
        // and not "approximate".
        const Timing t = compare(matrix, questions);
        std::printf("    exact %7.3f ms, search %7.3f ms   recall@10 %.3f\n", t.exact, t.approximate, t.recall);
    }

    // --- Growth: the store's whole-store search at 100,000 and 1,000,000 ---
    {
        std::printf("retrieval growth (the store's search, all documents allowed; exact = every row scored):\n");
        // Zero means no size has been measured yet. The 100,000 run sets the base, so its own
        // growth prints as 1.00; a search going from 0.5 ms to 0.8 ms would print 1.60.
        double first = 0;
        std::vector<size_t> sizes { size_t(100000) };
        // A limit of 100,000 or less leaves just the first size.
        if (largest > sizes[0])
            sizes.push_back(largest);
        for (const size_t n : sizes) {
            // Lives for one pass, so the smaller store is freed before the larger one is filled.
            // At four bytes a value, a million vectors of this size are about 3.1 GB.
            skh::VectorMatrix matrix(kDim);
            matrix.indexThreads = indexThreads;
            auto g0 = Clock::now();
            const auto questions = fill(matrix, n, 3);
            auto g1 = Clock::now();
            matrix.buildIndex();
            auto g2 = Clock::now();
            const Timing t = compare(matrix, questions);
            if (first == 0)
                first = t.approximate;
            std::printf("  %8zu chunks (generated in %.1f s, index built in %.1f s, self-check recall %.3f, %s):\n",
                n, seconds(g0, g1), seconds(g1, g2), matrix.measuredRecall(),
                matrix.indexReady() ? "used" : "turned down");
            std::printf("    exact scan %8.2f ms, search %7.3f ms per query   ratio %.3f   recall@10 %.3f   "
                        "growth from 100k %.2f (10.00 = linear)\n",
                t.exact, t.approximate, t.approximate / t.exact, t.recall, t.approximate / first);
        }
    }

    // --- Retrieval while a large document indexes ---
    auto retrieveOnce = [&service](const std::string& query) {
        skh::pb::RetrieveRequest req;
        req.set_query(query);
        req.set_max_results(5);
        req.set_min_similarity_score(-1.0f);
        req.add_allowed_document_ids("doc-0");
        skh::pb::RetrieveResponse resp;
        auto a = Clock::now();
        service.RetrieveContext(nullptr, &req, &resp);
        return seconds(a, Clock::now()) * 1000;
    };
    std::vector<std::string> probes;
    for (int q = 0; q < queries; ++q)
        probes.push_back(words(rng, 20));
    std::vector<double> idle, busy;
    // The idle times have to be taken before the indexing thread exists.
    for (const auto& q : probes)
        idle.push_back(retrieveOnce(q));
    std::string large;
    // A call adds 12,000 bytes, so the loop stops after 11 of them at 132,000, just over the
    // 131,072 asked for.
    while (large.size() < (size_t(128) << 10))
        large += words(rng, 2000);
    // Atomic because the job's thread clears it while this thread reads it.
    std::atomic<bool> indexing { true };
    std::thread job([&] {
        // Embeds without storing, so the probes compete with the model's work and not with a write
        // to the database.
        service.embedDocument(large, 400, 50);
        indexing = false;
    });
    // Gives the job time to get under way before the first probe.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const auto& q : probes) {
        // Probes sent after the job has ended would mix idle times into the busy ones.
        if (!indexing)
            break;
        busy.push_back(retrieveOnce(q));
    }
    // The job refers to the text, the service and the flag on this stack, so it must end before
    // they do.
    job.join();
    std::printf("retrieval while a 128 KiB document indexes (%zu of %d queries answered during the job):\n",
        busy.size(), queries);
    std::printf("  idle (reference):   %8.2f ms median\n", median(idle));
    // A job that finished within the half-second pause leaves no busy times, and neither a median
    // nor a maximum exists for an empty list.
    if (!busy.empty())
        std::printf("  during indexing:    %8.2f ms median, %8.2f ms worst   ratio %.2f\n", median(busy),
            *std::max_element(busy.begin(), busy.end()), median(busy) / median(idle));

    // The stores are still open here. On POSIX systems open files can be unlinked, and their space
    // is released when they are closed.
    fs::remove_all(dir);
    return 0;
}
