// Whole-store searches through the approximate index: what they return
// against an exact scan, and how the index follows the store's writes.
#include "helper/embedder.h"
#include "helper/vector_matrix.h"
#include "helper/vector_store.h"
#include "tests/helper/topic_vectors.h"
#include "tests/support/wait_until.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

using namespace skh;

namespace {

using Topics = skh::test::TopicVectors;

using Hits = std::vector<std::pair<long long, float>>;

// Share of the exact top hits found, by score so equal vectors count either way.
double recallOf(const Hits& exact, const Hits& found)
{
    // With nothing to find, nothing was missed; this also avoids a division by zero below.
    if (exact.empty())
        return 1.0;
    // The lowest exact score, less a little for rounding, is the bar. With exact scores 0.9, 0.8,
    // 0.7 and found scores 0.9, 0.7, 0.6, two reach it and the recall is 2/3. The cap below keeps
    // ties from pushing the share above 1.
    const float least = exact.back().second - 1e-6f;
    size_t n = 0;
    for (const auto& f : found)
        n += f.second >= least;
    return double(std::min(n, exact.size())) / double(exact.size());
}

constexpr int kDim = 64;

// A matrix of documents of 50 chunks each, with its topics.
struct Filled {
    // Row id r belongs to rows[r - 1], and document "dN" to topics[N].
    std::vector<std::vector<float>> topics;
    std::vector<std::vector<float>> rows;
};

// Adds the documents in order with row ids counting up from 1. Tests turn a hit's row id back into
// its vector by subtracting 1, so this numbering must not change.
Filled fill(VectorMatrix& matrix, Topics& gen, int documents)
{
    Filled f;
    long long rowid = 1;
    for (int d = 0; d < documents; ++d) {
        f.topics.push_back(gen.topic());
        for (int c = 0; c < 50; ++c) {
            f.rows.push_back(gen.near(f.topics.back()));
            matrix.add(rowid++, "d" + std::to_string(d), f.rows.back().data());
        }
    }
    return f;
}

TEST(ApproximateSearch, FindsTheExactTopTenOnATableOfQueriesAndScoresThemExactly)
{
    Topics gen(kDim, 16, 7);
    VectorMatrix matrix(kDim);
    // A threshold of 0 lets the index be used at this size: 160 documents make 8,000 rows.
    matrix.approximateFrom = 0;
    // One thread: the graph, and so every answer, is the same on every run.
    matrix.indexThreads = 1;
    const Filled f = fill(matrix, gen, 160);
    // Builds in the calling thread, so the index can be checked right after it.
    matrix.buildIndex();
    ASSERT_TRUE(matrix.indexReady());
    EXPECT_GE(matrix.measuredRecall(), 0.95);

    struct Case {
        const char* what;
        std::vector<float> query;
    };
    std::vector<Case> cases;
    // Twelve rounds of three kinds give 36 queries. The factor 13 picks topics 0, 13, 26 up to
    // 143, and 617 picks rows 0 to 6,787, so neither repeats within the rounds.
    for (int i = 0; i < 12; ++i) {
        const auto& topic = f.topics[size_t(i * 13 % 160)];
        cases.push_back({ "a question about one document", gen.near(topic) });
        cases.push_back({ "a loosely related question", gen.near(topic, 1.5f) });
        cases.push_back({ "a stored chunk itself", f.rows[size_t(i * 617 % int(f.rows.size()))] });
    }
    double recall = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Hits exact = matrix.exactSearch(c.query.data(), 10, nullptr);
        const Hits found = matrix.search(c.query.data(), 10, nullptr);
        ASSERT_EQ(found.size(), 10u);
        // Recall is summed here and averaged after the loop, so a single query may miss a hit as
        // long as the mean stays at 0.95 or more.
        recall += recallOf(exact, found);
        // Every score is the true similarity, best first.
        for (size_t i = 0; i < found.size(); ++i) {
            const auto& row = f.rows[size_t(found[i].first - 1)];
            // The similarity is recomputed as a plain dot product in double precision, hence the
            // small tolerance against the float score.
            double dot = 0;
            for (int j = 0; j < kDim; ++j)
                dot += double(row[size_t(j)]) * c.query[size_t(j)];
            EXPECT_NEAR(found[i].second, dot, 1e-5);
            if (i > 0) {
                EXPECT_GE(found[i - 1].second, found[i].second);
            }
        }
    }
    EXPECT_GE(recall / double(cases.size()), 0.95);

    // The answers above came from the index: held to ten candidates, it
    // misses some of the scan's hits.
    matrix.candidatesPerSearch = 10;
    size_t differs = 0;
    for (const auto& c : cases)
        differs += matrix.search(c.query.data(), 10, nullptr) != matrix.exactSearch(c.query.data(), 10, nullptr);
    EXPECT_GT(differs, 0u);
}

// Three ways to end up with exact answers: too few rows for an index, a filter that bypasses it,
// and an index rejected by its own recall check.
TEST(ApproximateSearch, SmallStoresFilteredSearchesAndFailedSelfChecksStayExact)
{
    Topics gen(kDim, 16, 8);
    struct Case {
        const char* what;
        size_t approximateFrom;
        double minimumRecall;
        bool filtered;
    };
    // Recall cannot exceed 1, so a minimum of 1.01 is sure to turn the index down.
    const Case cases[] = {
        { "below the threshold", 100000, 0.95, false },
        { "within some documents", 0, 0.95, true },
        // As with vectors that have no structure for the graph to follow.
        { "an index that misses neighbours in its self-check", 0, 1.01, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VectorMatrix matrix(kDim);
        matrix.approximateFrom = c.approximateFrom;
        matrix.minimumRecall = c.minimumRecall;
        matrix.indexThreads = 1;
        // 3,000 rows spread over d0 to d59, 50 each. Every row gets a topic of its own, so a
        // document's rows do not cluster.
        for (long long r = 1; r <= 3000; ++r)
            matrix.add(r, "d" + std::to_string(r % 60), gen.near(gen.topic()).data());
        // Below the threshold no index is wanted and the build is skipped.
        if (matrix.indexWanted())
            matrix.buildIndex();
        // This holds just for the filtered case, so there the exact answers come despite a ready
        // index.
        EXPECT_EQ(matrix.indexReady(), c.approximateFrom == 0 && c.minimumRecall <= 1.0);
        // Turned down, it is not built again before the store has doubled.
        EXPECT_FALSE(matrix.indexWanted());
        std::unordered_set<std::string> some { "d1", "d7", "d30" };
        for (int q = 0; q < 10; ++q) {
            const auto query = gen.noise();
            const auto* allowed = c.filtered ? &some : nullptr;
            // Row ids and scores have to be identical, without tolerance.
            EXPECT_EQ(matrix.search(query.data(), 10, allowed), matrix.exactSearch(query.data(), 10, allowed));
        }
    }
}

// 40 documents make 2,000 rows. Removing ten takes 500, exactly a quarter, and the index stays;
// the eleventh brings it to 550 and the index is dropped.
TEST(ApproximateSearch, ManyRemovalsDropTheIndexUntilItIsBuiltAgain)
{
    Topics gen(kDim, 16, 10);
    VectorMatrix matrix(kDim);
    matrix.approximateFrom = 0;
    matrix.indexThreads = 1;
    fill(matrix, gen, 40);
    matrix.buildIndex();
    // A quarter of the rows removed still leaves the graph in use; more does not.
    for (int d = 0; d < 10; ++d)
        matrix.removeDocument("d" + std::to_string(d));
    EXPECT_TRUE(matrix.indexReady());
    matrix.removeDocument("d10");
    EXPECT_FALSE(matrix.indexReady());
    EXPECT_TRUE(matrix.indexWanted());
    matrix.buildIndex();
    EXPECT_TRUE(matrix.indexReady());
}

class ApproximateStoreTest : public ::testing::Test {
protected:
    std::string dbPath() const { return dir.filePath("index.db").toStdString(); }
    // Opens the same database file on each call, so a second call sees what an earlier store
    // wrote.
    std::unique_ptr<VectorStore> open()
    {
        auto s = std::make_unique<VectorStore>(dbPath(), SKH_TEST_VEC_PATH);
        s->useDimension(kDim);
        // Every search in memory, and the index from 2,000 chunks on.
        s->setExactScanLimit(0);
        s->setApproximateFrom(2000);
        return s;
    }
    // 48 documents of 50 chunks; remembers every vector by (document, chunk).
    void fillStore(VectorStore& store)
    {
        // 48 times 50 gives 2,400 chunks, enough to pass the threshold of 2,000 set in open().
        for (int d = 0; d < 48; ++d) {
            const std::string id = "d" + std::to_string(d);
            ids.push_back(id);
            const auto topic = gen.topic();
            std::vector<NewChunk> chunks;
            for (int c = 0; c < 50; ++c) {
                chunks.push_back({ id + "." + std::to_string(c), 1, gen.near(topic) });
                // The vector is copied from the chunk because gen.near() would give a different
                // one if called again. The key's second part matches the chunk index that the
                // store reports, which follows the position in the list.
                vectors[{ id, c }] = chunks.back().vector;
            }
            store.replaceDocument(id, chunks);
        }
    }
    // Exact answer from the remembered vectors.
    std::vector<std::pair<std::string, int>> bruteForce(
        const std::vector<float>& q, int k, const std::set<std::string>& allowed) const
    {
        // Scores each allowed vector by its dot product and sorts the highest first; equal scores
        // fall back to document id and chunk index, descending. Fewer than k vectors simply give a
        // shorter answer.
        std::vector<std::pair<double, std::pair<std::string, int>>> all;
        for (const auto& [key, v] : vectors) {
            if (!allowed.count(key.first))
                continue;
            double dot = 0;
            for (int j = 0; j < kDim; ++j)
                dot += double(v[size_t(j)]) * q[size_t(j)];
            all.push_back({ dot, key });
        }
        std::sort(all.begin(), all.end(), std::greater<>());
        std::vector<std::pair<std::string, int>> out;
        for (int i = 0; i < k && i < int(all.size()); ++i)
            out.push_back(all[size_t(i)].second);
        return out;
    }
    // Leaves the scores out, so float results can be compared with the double-precision answer by
    // identity and order.
    static std::vector<std::pair<std::string, int>> keys(const std::vector<StoredChunk>& hits)
    {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& h : hits)
            out.emplace_back(h.documentId, h.chunkIndex);
        return out;
    }
    // The index is built in the background, so tests poll for it, for up to a minute.
    bool waitForIndex(VectorStore& store)
    {
        return orv::test::waitUntil([&] { return store.approximateReady(); }, 60000);
    }

    // Stores are locals of the tests and close before this directory is removed.
    QTemporaryDir dir;
    Topics gen { kDim, 16, 9 };
    std::vector<std::string> ids;
    std::map<std::pair<std::string, int>, std::vector<float>> vectors;
};

TEST_F(ApproximateStoreTest, DeletesAndReinsertsAreSeenAtOnceAndFiltersStayExact)
{
    auto store = open();
    fillStore(*store);
    // A stored vector is its own best match, so the expected first hit is known without a scan.
    const auto probe = vectors[{ "d47", 3 }];
    // The first whole-store search is exact and starts the index in the background.
    ASSERT_EQ(keys(store->search(probe, 1, -1.0f, ids))[0], std::make_pair(std::string("d47"), 3));
    ASSERT_TRUE(waitForIndex(*store));
    ASSERT_EQ(keys(store->search(probe, 1, -1.0f, ids))[0], std::make_pair(std::string("d47"), 3));

    // The last document's rows are the highest: their rowids come back on re-insert.
    store->deleteDocument("d47");
    // 100 hits are twice a document's 50 chunks, which leaves ample room for a deleted row to show
    // up if the index still returned it.
    for (const auto& hit : store->search(probe, 100, -1.0f, ids))
        EXPECT_NE(hit.documentId, "d47");
    // Both new chunks have the probe's vector and tie for first place, so they are compared below
    // as a set.
    store->replaceDocument("d47", { { "again", 1, probe } });
    store->replaceDocument("d12", { { "moved", 1, probe } });
    const auto after = store->search(probe, 100, -1.0f, ids);
    ASSERT_GE(after.size(), 2u);
    std::set<std::string> firstTwo { after[0].text, after[1].text };
    EXPECT_EQ(firstTwo, (std::set<std::string> { "again", "moved" }));
    EXPECT_NEAR(after[0].score, 1.0f, 1e-5);
    // The old chunks of both documents have texts such as "d12.5"; finding one would mean that a
    // replaced row is still searchable.
    for (const auto& hit : after) {
        if (hit.documentId == "d12" || hit.documentId == "d47") {
            EXPECT_TRUE(hit.text == "again" || hit.text == "moved") << hit.text;
        }
    }
    // About 100 of 2,400 rows were removed, well under the quarter that drops the index.
    EXPECT_TRUE(store->approximateReady());

    // Searches within some documents score every one of their chunks.
    const std::set<std::string> some { "d3", "d20", "d33" };
    for (int q = 0; q < 8; ++q) {
        const auto query = gen.near(gen.topic(), 2.0f);
        EXPECT_EQ(keys(store->search(query, 10, -1.0f, { some.begin(), some.end() })), bruteForce(query, 10, some));
    }
}

TEST_F(ApproximateStoreTest, AfterManyDeletionsTheRebuiltIndexNeverReturnsThem)
{
    auto store = open();
    // The deletions below leave 1,200 chunks. With the threshold of 2,000 from open() the smaller
    // store would no longer get an index.
    store->setApproximateFrom(1000);
    fillStore(*store);
    // The result is not needed; the search is what starts the background build.
    store->search(gen.noise(), 10, -1.0f, ids);
    ASSERT_TRUE(waitForIndex(*store));
    // Half the store goes: the graph is dropped (more than once) and built
    // again from what is left, in the background.
    std::vector<std::string> kept;
    for (size_t d = 0; d < ids.size(); ++d) {
        if (d % 2)
            store->deleteDocument(ids[d]);
        else
            kept.push_back(ids[d]);
    }
    ASSERT_TRUE(waitForIndex(*store));
    const std::set<std::string> left(kept.begin(), kept.end());
    for (int q = 0; q < 6; ++q) {
        // 2q + 1 picks documents 1, 3 up to 11, all deleted above. The probe's own chunk would
        // come first if the rebuilt index still held it.
        const auto probe = vectors[{ ids[size_t(q * 2 + 1)], q }];
        const auto hits = store->search(probe, 30, -1.0f, ids);
        ASSERT_EQ(hits.size(), 30u);
        for (const auto& h : hits)
            EXPECT_TRUE(left.count(h.documentId)) << h.documentId;
        EXPECT_EQ(keys(hits).front(), bruteForce(probe, 1, left).front());
    }
}

TEST_F(ApproximateStoreTest, ARestartedStoreBuildsItsIndexAgain)
{
    auto store = open();
    fillStore(*store);
    store->search(gen.noise(), 10, -1.0f, ids);
    // Closed while the index may still be building.
    store.reset();

    store = open();
    // The index is not ready after reopening, although the chunks are. The next search is answered
    // exactly and sets the build going.
    EXPECT_FALSE(store->approximateReady());
    const std::set<std::string> all(ids.begin(), ids.end());
    const auto probe = vectors[{ "d5", 7 }];
    EXPECT_EQ(keys(store->search(probe, 10, -1.0f, ids)), bruteForce(probe, 10, all));
    ASSERT_TRUE(waitForIndex(*store));
    double recall = 0;
    constexpr int kQueries = 24;
    for (int q = 0; q < kQueries; ++q) {
        // Odd rounds ask for a stored chunk, document q and chunk q, which exists because q stays
        // below 24. Even rounds ask about a new topic.
        const auto query = q % 2 ? vectors[{ ids[size_t(q)], q }] : gen.near(gen.topic());
        const auto want = bruteForce(query, 10, all);
        const auto got = keys(store->search(query, 10, -1.0f, ids));
        // Each expected hit that is found adds a tenth, whatever its place in the list.
        for (const auto& w : want)
            recall += double(std::count(got.begin(), got.end(), w)) / 10.0;
        // A stored chunk must come first for its own vector, even though the index may miss
        // others.
        if (q % 2) {
            EXPECT_EQ(got.front(), want.front());
        }
    }
    EXPECT_GE(recall / kQueries, 0.95);
}

TEST_F(ApproximateStoreTest, AStoreBelowTheThresholdAnswersAsTheExactScan)
{
    // Does not use open(), which would lower the threshold: 2,400 chunks stay below the default,
    // so no index is built.
    auto store = std::make_unique<VectorStore>(dbPath(), SKH_TEST_VEC_PATH);
    store->useDimension(kDim);
    store->setExactScanLimit(0);
    fillStore(*store);
    const std::set<std::string> all(ids.begin(), ids.end());
    for (int q = 0; q < 10; ++q) {
        const auto query = gen.near(gen.topic());
        const auto hits = store->search(query, 10, -1.0f, ids);
        EXPECT_EQ(keys(hits), bruteForce(query, 10, all));
    }
    EXPECT_FALSE(store->approximateReady());
}

} // namespace
