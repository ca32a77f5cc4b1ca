/*
 * Checks the vector store against real database files in temporary folders, with the sqlite-vec
 * extension loaded. The tests write documents as chunks with vectors, then read them back through
 * search, listing, counts and centroids. Closing a store and opening another on the same path
 * stands in for a restart. Search is tried both by exact scoring and with the exact limit at 0,
 * and both have to agree.
 */
#include "helper/embedder.h"
#include "helper/vector_store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

using namespace skh;

namespace {

// Scales the numbers to length 1, so { 1, 1, 0 } becomes about { 0.707, 0.707, 0 }.
std::vector<float> unit(std::initializer_list<float> v)
{
    std::vector<float> out(v);
    normalize(out);
    return out;
}

// Normally distributed components give a direction with no preferred axis; a fixed seed in rng
// repeats the same vectors on each run.
std::vector<float> randomUnit(std::mt19937& rng, int dim)
{
    std::normal_distribution<float> n;
    std::vector<float> v(static_cast<size_t>(dim));
    for (auto& x : v)
        x = n(rng);
    normalize(v);
    return v;
}

// Each test has its own folder. Calling open twice in one test reaches the same file, so what the
// first store wrote is there for the second.
class VectorStoreTest : public ::testing::Test {
protected:
    std::string dbPath() const { return dir.filePath("index.db").toStdString(); }
    std::unique_ptr<VectorStore> open(int dim)
    {
        auto s = std::make_unique<VectorStore>(dbPath(), SKH_TEST_VEC_PATH);
        s->useDimension(dim);
        return s;
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(VectorStoreTest, ReplaceDeleteAndListKeepDocumentsApart)
{
    auto store = open(3);
    EXPECT_EQ(
        store->replaceDocument("a", { { "a0", 1, unit({ 1, 0, 0 }) }, { "a1", 2, unit({ 0, 1, 0 }) } }), 2);
    EXPECT_EQ(store->replaceDocument("b", { { "b0", 1, unit({ 0, 0, 1 }) } }), 1);
    // Replacing drops the earlier chunks of that document only.
    EXPECT_EQ(store->replaceDocument("a", { { "a0'", 1, unit({ 1, 1, 0 }) } }), 1);
    // One chunk of the replaced "a" and one of "b" remain.
    EXPECT_EQ(store->chunkCount(), 2);
    const auto listed = store->listChunks("a");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].text, "a0'");
    EXPECT_EQ(store->deleteDocument("a"), 1);
    // The return value is the number of chunks removed, so deleting an unknown document gives 0
    // and is no error.
    EXPECT_EQ(store->deleteDocument("a"), 0);
    EXPECT_TRUE(store->listChunks("a").empty());
    EXPECT_EQ(store->listChunks("b").size(), 1u);
}

TEST_F(VectorStoreTest, SearchFindsAllowedDocumentsEvenWhenOthersAreCloser)
{
    // Both ways of searching: exact scoring of few candidates, and the vector
    // index (nearest overall, then with the filter inside) for many.
    for (const long long exactLimit : { 20000LL, 0LL }) {
        SCOPED_TRACE(exactLimit);
        QTemporaryDir fresh;
        auto store
            = std::make_unique<VectorStore>(fresh.filePath("index.db").toStdString(), SKH_TEST_VEC_PATH);
        store->useDimension(16);
        store->setExactScanLimit(exactLimit);
        // The seed is set anew in each pass, so both ways of searching see the same vectors.
        std::mt19937 rng(7);
        const auto query = randomUnit(rng, 16);
        // Fifty documents hold the query itself; the allowed one only noise.
        for (int d = 0; d < 50; ++d)
            store->replaceDocument(
                "near" + std::to_string(d), { { "near", 1, query }, { "near", 1, query } });
        std::vector<NewChunk> far;
        for (int i = 0; i < 5; ++i)
            far.push_back({ "far" + std::to_string(i), 1, randomUnit(rng, 16) });
        store->replaceDocument("far", far);

        // A hundred chunks equal the query, so a search that took the nearest three and filtered
        // afterwards would return nothing. -1 is the lowest possible cosine, so the least score
        // drops no hit.
        const auto hits = store->search(query, 3, -1.0f, { "far" });
        ASSERT_EQ(hits.size(), 3u);
        for (size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].documentId, "far");
            if (i > 0) {
                EXPECT_GE(hits[i - 1].score, hits[i].score);
            }
        }
        // An empty list of allowed documents means none, not all of them.
        EXPECT_TRUE(store->search(query, 3, -1.0f, {}).empty());
        EXPECT_TRUE(store->search(query, 0, -1.0f, { "far" }).empty());

        // near3 holds the query twice, both scoring about 1, and fills the list; the noise in far
        // stays below 0.99.
        const auto near = store->search(query, 2, 0.99f, { "near3", "far" });
        ASSERT_EQ(near.size(), 2u);
        EXPECT_EQ(near[0].documentId, "near3");
        EXPECT_NEAR(near[0].score, 1.0f, 1e-4);
        // A least score leaves out weaker passages rather than padding the list.
        EXPECT_TRUE(store->search(randomUnit(rng, 16), 5, 0.999f, { "far" }).empty());
    }
}

TEST_F(VectorStoreTest, IdsWithQuotesAndBackslashesStayExact)
{
    auto store = open(2);
    // The id would break out of a query or a list built by pasting text together. It must come
    // back letter for letter, and the table must still hold its one chunk.
    const std::string odd = "x\"y\\z'); DROP TABLE chunks; --";
    store->replaceDocument(odd, { { "t", 1, unit({ 1, 0 }) } });
    const auto hits = store->search(unit({ 1, 0 }), 5, 0, { odd });
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].documentId, odd);
    EXPECT_EQ(store->chunkCount(), 1);
}

TEST_F(VectorStoreTest, CentroidIsTheMeanOfChunkVectorsAndSurvivesReopening)
{
    {
        // The inner block closes the store, so the centroid below can only come from the file.
        auto store = open(2);
        store->replaceDocument("a", { { "1", 1, { 1, 0 } }, { "2", 1, { 0, 1 } } });
    }
    auto store = open(2); // a restart
    // Unknown documents are left out of the answer instead of failing it.
    const auto c = store->centroids({ "missing", "a" });
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].documentId, "a");
    EXPECT_EQ(c[0].chunkCount, 2);
    // The mean of (1, 0) and (0, 1) is (0.5, 0.5). It is not scaled to length 1 again, which would
    // give about 0.707.
    EXPECT_FLOAT_EQ(c[0].centroid[0], 0.5f);
    EXPECT_FLOAT_EQ(c[0].centroid[1], 0.5f);
}

TEST_F(VectorStoreTest, AnotherDimensionEmptiesTheIndex)
{
    {
        auto store = open(2);
        store->replaceDocument("a", { { "1", 1, { 1, 0 } } });
    }
    VectorStore store(dbPath(), SKH_TEST_VEC_PATH);
    // The dimension is stored with the index and known before useDimension is called.
    EXPECT_EQ(store.dimension(), 2);
    // True reports that the index was emptied: vectors of two numbers cannot be compared with
    // vectors of three.
    EXPECT_TRUE(store.useDimension(3));
    EXPECT_EQ(store.chunkCount(), 0);
    // After the change a vector of the old length is refused, not padded.
    EXPECT_THROW(store.replaceDocument("a", { { "1", 1, { 1, 0 } } }), StoreError);
}

TEST_F(VectorStoreTest, MissingExtensionIsAClearError)
{
    try {
        VectorStore s(dbPath(), "/nonexistent/vec0.so");
        // Reached only when opening went through without the extension.
        FAIL();
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("sqlite-vec"), std::string::npos);
    }
}

namespace {

std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& p, const std::string& bytes)
{
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before a store opens it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

// Each kind of damage: the file is kept aside with its bytes, a fresh empty
// index takes its place, and a sound file is never moved.
TEST_F(VectorStoreTest, ADamagedIndexIsKeptAsideAndReplacedByAnEmptyOne)
{
    namespace fs = std::filesystem;
    {
        auto store = open(4);
        store->replaceDocument("a", { { "text", 1, unit({ 1, 0, 0, 0 }) } });
    }
    const fs::path index = dbPath();
    const std::string sound = readAll(index);
    // The case that overwrites a page starts at byte 4096, so the sound file has to be longer than
    // that.
    ASSERT_GT(sound.size(), 4096u);

    struct Case {
        const char* name;
        std::function<void()> damage;
        bool movedAside;
    };
    const Case cases[] = {
        { "sound", [] {}, false },
        { "random bytes",
            [&] {
                std::mt19937 rng(1);
                // The same length as the sound file, so only the content gives it away.
                std::string junk(sound.size(), '\0');
                for (char& c : junk)
                    c = char(rng());
                writeAll(index, junk);
            },
            true },
        { "truncated", [&] { writeAll(index, sound.substr(0, sound.size() / 3 + 100)); }, true },
        { "a page overwritten",
            [&] {
                std::string broken = sound;
                // The first 4096 bytes, with SQLite's file header, stay as they were, so the
                // damage has to be found further in.
                for (size_t i = 4096; i < 8192 && i < broken.size(); ++i)
                    broken[i] = char(0xA5);
                writeAll(index, broken);
            },
            true },
        { "a folder in its place",
            [&] {
                // The file must go first, as a folder cannot be created over it.
                fs::remove(index);
                fs::create_directory(index);
            },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files left by the case before, such as a database kept aside, would otherwise mix with
        // this one's.
        for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
            fs::remove_all(e.path());
        writeAll(index, sound);
        c.damage();
        const bool wasFile = fs::is_regular_file(index);
        // Taken before the store opens the path, to compare with the file kept aside. A folder has
        // no bytes to compare.
        const std::string damaged = wasFile ? readAll(index) : std::string();

        fs::path aside;
        auto store = VectorStore::openOrReplaceDamaged(index, SKH_TEST_VEC_PATH, &aside);
        // The same dimension the sound file was written with; another one would empty it and spoil
        // the count below.
        store->useDimension(4);
        if (!c.movedAside) {
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(store->chunkCount(), 1);
            continue;
        }
        ASSERT_FALSE(aside.empty());
        // It stays in the same folder, under a name that begins with the index's own.
        EXPECT_EQ(aside.parent_path(), index.parent_path());
        EXPECT_EQ(aside.filename().string().rfind("index.db.damaged-", 0), 0u) << aside;
        if (wasFile)
            EXPECT_EQ(readAll(aside), damaged);
        else
            EXPECT_TRUE(fs::is_directory(aside));
        EXPECT_EQ(store->chunkCount(), 0);
        // The new index has to be usable, not just empty.
        store->replaceDocument("b", { { "again", 1, unit({ 0, 1, 0, 0 }) } });
        EXPECT_EQ(store->listChunks("b").size(), 1u);
    }
}

TEST_F(VectorStoreTest, ChunkTextsCutInsideACharacterAreRepairedOnce)
{
    {
        auto store = open(2);
        // As an earlier version stored them: cut through 한 (ED 95 9C) at both ends.
        store->replaceDocument("k", { { "\x95\x9C국어 문\xEB\xAC", 1, unit({ 1, 0 }) }, { "온전한 글", 1, unit({ 0, 1 }) } });
    }
    VectorStore store(dbPath(), SKH_TEST_VEC_PATH);
    // Counts the changed chunks. The first loses the stray 95 9C at its start and the unfinished
    // EB AC at its end; the second is whole and stays as it is.
    EXPECT_EQ(store.repairChunkTexts(), 1);
    const auto chunks = store.listChunks("k");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].text, "국어 문");
    EXPECT_EQ(chunks[1].text, "온전한 글");
    // Repaired texts are valid, so a second run finds nothing to do.
    EXPECT_EQ(store.repairChunkTexts(), 0);
}

// The in-memory copy follows every write after the first large search, and a
// reopened store finds the same answers from the file.
TEST_F(VectorStoreTest, TheInMemoryScanFollowsWritesAndMatchesSqlite)
{
    std::mt19937 rng(11);
    auto store = open(8);
    std::vector<std::string> ids;
    // 200 chunks in all, five for each of 40 documents.
    for (int d = 0; d < 40; ++d) {
        std::vector<NewChunk> chunks;
        for (int c = 0; c < 5; ++c)
            chunks.push_back({ "t" + std::to_string(d) + "." + std::to_string(c), 1, randomUnit(rng, 8) });
        store->replaceDocument("d" + std::to_string(d), chunks);
        ids.push_back("d" + std::to_string(d));
    }
    const auto query = randomUnit(rng, 8);
    // SQLite's exact scoring first, then the same search in memory.
    const auto exact = store->search(query, 10, -1.0f, ids);
    // With the limit at 0 even these few candidates go to the in-memory scan.
    store->setExactScanLimit(0);
    const auto inMemory = store->search(query, 10, -1.0f, ids);
    ASSERT_EQ(exact.size(), inMemory.size());
    for (size_t i = 0; i < exact.size(); ++i) {
        // Texts are unique, so this compares the order as well as the hits. Scores get a small
        // tolerance because the two ways add up floats differently.
        EXPECT_EQ(exact[i].text, inMemory[i].text);
        EXPECT_NEAR(exact[i].score, inMemory[i].score, 1e-5);
    }
    // A deleted document is gone; a replaced one answers with its new vector.
    const std::string top = inMemory[0].documentId;
    store->deleteDocument(top);
    for (const auto& hit : store->search(query, 50, -1.0f, ids))
        EXPECT_NE(hit.documentId, top);
    // Five chunks give way to one that equals the query, so its score must be about 1.
    store->replaceDocument("d39", { { "exact", 1, query } });
    const auto after = store->search(query, 3, -1.0f, { "d39", "d1" });
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].text, "exact");
    EXPECT_NEAR(after[0].score, 1.0f, 1e-5);
    // Fifty are asked for and one comes back, so none of the five earlier chunks is left in
    // memory.
    EXPECT_EQ(store->search(query, 50, -1.0f, { "d39" }).size(), 1u);
    // Closed before the reopening, so the second store has only the file to go by.
    store.reset();
    auto reopened = std::make_unique<VectorStore>(dbPath(), SKH_TEST_VEC_PATH);
    reopened->setExactScanLimit(0);
    EXPECT_EQ(reopened->search(query, 1, -1.0f, ids)[0].text, "exact");
}
