/*
 * Stores document chunks with their vectors in an SQLite file and answers similarity searches over
 * them. A chunk's id ties together its row in chunks, its row in chunk_vectors and its row in the
 * in-memory matrix, which is loaded by the first large search and then follows the writes. Writes
 * run in one transaction over both tables. A background thread builds the matrix's approximate
 * index in short steps. The connection, the matrix and the indexing flags are shared under mutex_;
 * helpers such as removeChunks, matrix and startIndexing expect it to be held. A dimension must be
 * set before documents can be stored.
 */
#include "helper/vector_store.h"

#include "helper/vector_matrix.h"

#include "helper/utf8.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_set>

namespace skh {
namespace {

// sqlite-vec refuses larger k.
constexpr int kMaxK = 4096;

// Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267
// & 0xff is 11, SQLITE_CORRUPT.
bool isDamage(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The exception type decides what openOrReplaceDamaged does: damage moves the file aside, while a
// busy or full database must leave it where it is.
[[noreturn]] void fail(int rc, const std::string& message)
{
    if (isDamage(rc))
        throw DamagedIndexError(message);
    throw StoreError(message);
}

// Owns one prepared statement. Parameters count from 1, columns from 0. It must be gone before the
// connection closes, since sqlite3_close refuses while statements are open.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
        : db_(db)
    {
        // A failed prepare leaves stmt_ null, so nothing leaks although the destructor does not
        // run after a throw here.
        if (const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); rc != SQLITE_OK)
            fail(rc, std::string("prepare failed: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int i, const std::string& s)
    {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so callers may pass temporaries such as
        // the result of std::to_string.
        check(sqlite3_bind_text(stmt_, i, s.data(), int(s.size()), SQLITE_TRANSIENT));
    }
    void bind(int i, long long v) { check(sqlite3_bind_int64(stmt_, i, v)); }
    void bind(int i, int v) { check(sqlite3_bind_int(stmt_, i, v)); }
    void bindBlob(int i, const void* data, size_t bytes)
    {
        check(sqlite3_bind_blob(stmt_, i, data, int(bytes), SQLITE_TRANSIENT));
    }

    // True when a row is ready to read, false when the statement is done. Column values must be
    // read before the next step or reset.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(rc, std::string("step failed: ") + sqlite3_errmsg(db_));
    }
    // Needed between two runs, because SQLite refuses to bind to a statement that has been stepped
    // and not reset. The bindings become NULL, so each parameter has to be bound again.
    void reset()
    {
        // The result can be ignored: it repeats an error of the last step, which step() has thrown
        // already.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    long long int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    int int32(int col) const { return sqlite3_column_int(stmt_, col); }
    double real(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string text(int col) const
    {
        // The text is fetched before its byte count, so that the count is that of the UTF-8 form.
        // Using the count keeps embedded zero bytes; NULL becomes an empty string.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    std::vector<float> floats(int col) const
    {
        const void* p = sqlite3_column_blob(stmt_, col);
        const int bytes = sqlite3_column_bytes(stmt_, col);
        // Bytes beyond the last whole float are ignored. The copy avoids reading floats through a
        // pointer that may not be aligned for them.
        std::vector<float> v(size_t(bytes) / sizeof(float));
        if (p && !v.empty())
            std::memcpy(v.data(), p, v.size() * sizeof(float));
        return v;
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw StoreError(std::string("bind failed: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// JSON array of strings for json_each(); ids stay bound parameters.
std::string jsonArray(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += '"';
        for (unsigned char c : items[i]) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
            }
        }
        out += '"';
    }
    return out + "]";
}

} // namespace

VectorStore::VectorStore(const std::filesystem::path& dbFile, const std::filesystem::path& vecExtension)
{
    std::error_code ec;
    // Something other than a regular file, such as a directory, is reported as damage so that
    // openOrReplaceDamaged can move it away; open() would give a plain StoreError. A missing file
    // is fine and gets created.
    if (std::filesystem::exists(dbFile, ec) && !std::filesystem::is_regular_file(dbFile, ec))
        throw DamagedIndexError(dbFile.string() + " is not a file");
    try {
        open(dbFile, vecExtension);
    } catch (...) {
        // The destructor does not run when a constructor throws, and a failed sqlite3_open_v2 can
        // still leave a handle to close.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

// After damage the caller gets a new, empty store, so the documents have to be indexed again;
// movedTo is written in that case alone. Other errors pass through with the file untouched, and so
// does a failure of the second attempt.
std::unique_ptr<VectorStore> VectorStore::openOrReplaceDamaged(
    const std::filesystem::path& dbFile, const std::filesystem::path& vecExtension, std::filesystem::path* movedTo)
{
    try {
        return std::make_unique<VectorStore>(dbFile, vecExtension);
    } catch (const DamagedIndexError&) {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::gmtime(&now));
        std::filesystem::path aside = dbFile.string() + ".damaged-" + stamp;
        // Two replacements within one second would get the same stamp, so the later one ends in
        // -2, then -3.
        for (int n = 2; std::filesystem::exists(aside); ++n)
            aside = dbFile.string() + ".damaged-" + stamp + "-" + std::to_string(n);
        // Throws if the file cannot be moved, which stops a new store from being opened on the
        // damaged one.
        std::filesystem::rename(dbFile, aside);
        // SQLite finds journals by the database's name. Left behind, they would be taken for the
        // new file's, and the file set aside would lose what they hold.
        for (const char* journal : { "-wal", "-shm", "-journal" }) {
            const std::filesystem::path from = dbFile.string() + journal;
            std::error_code ec;
            if (std::filesystem::exists(from, ec))
                std::filesystem::rename(from, aside.string() + journal, ec);
        }
        if (movedTo)
            *movedTo = aside;
    }
    return std::make_unique<VectorStore>(dbFile, vecExtension);
}

void VectorStore::open(const std::filesystem::path& dbFile, const std::filesystem::path& vecExtension)
{
    // NOMUTEX leaves the connection without a lock of its own, so mutex_ has to serialise its use
    // between threads.
    if (sqlite3_open_v2(
            dbFile.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        throw StoreError("cannot open " + dbFile.string() + ": " + msg);
    }
    // Waits up to five seconds for a lock held by another connection before reporting busy.
    sqlite3_busy_timeout(db_, 5000);
    // Only the C API may load extensions; SQL's load_extension() stays off.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char* err = nullptr;
    if (sqlite3_load_extension(db_, vecExtension.c_str(), "sqlite3_vec_init", &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        // Freed after the copy into msg; SQLite allocated the text.
        sqlite3_free(err);
        throw StoreError("cannot load sqlite-vec from " + vecExtension.string() + ": " + msg);
    }
    {
        // Runs before anything below writes to the file. The first row is "ok" or the first
        // problem found. The block finalizes the statement, since an active one would stop the
        // switch to WAL.
        Statement check(db_, "PRAGMA quick_check");
        const std::string verdict = check.step() ? check.text(0) : std::string();
        if (verdict != "ok")
            throw DamagedIndexError(dbFile.string() + ": " + verdict);
    }
    exec("PRAGMA journal_mode=WAL");
    // In WAL mode a power cut may then lose the latest commits, but does not corrupt the file.
    exec("PRAGMA synchronous=NORMAL");
    exec("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    // An INTEGER PRIMARY KEY is the rowid itself, which is why id can serve as the key in
    // chunk_vectors and in the matrix too.
    exec("CREATE TABLE IF NOT EXISTS chunks ("
         " id INTEGER PRIMARY KEY,"
         " document_id TEXT NOT NULL,"
         " chunk_index INTEGER NOT NULL,"
         " page INTEGER NOT NULL,"
         " text TEXT NOT NULL,"
         // A copy of the vector: vec0 point lookups are slow, so exact scoring
         // of a few documents and centroids read it from here.
         " embedding BLOB NOT NULL)");
    exec("CREATE INDEX IF NOT EXISTS chunks_by_document ON chunks(document_id, chunk_index)");
    Statement q(db_, "SELECT value FROM meta WHERE key = 'dimension'");
    if (q.step()) {
        // The whole text must be a number from 1 to 65536: "768" passes, while "768x", "0" and an
        // empty value count as damage.
        const std::string value = q.text(0);
        char* end = nullptr;
        const long parsed = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || parsed <= 0 || parsed > 65536)
            throw DamagedIndexError(dbFile.string() + ": stored dimension \"" + value + "\"");
        dimension_ = int(parsed);
    }
}

// Rewrites stored texts that are not valid UTF-8 and returns how many there were. A marker in meta
// makes later calls return 0 without a scan.
int VectorStore::repairChunkTexts()
{
    std::lock_guard lock(mutex_);
    {
        Statement done(db_, "SELECT 1 FROM meta WHERE key = 'texts_utf8'");
        if (done.step())
            return 0;
    }
    int repaired = 0;
    // IMMEDIATE takes the write lock now rather than at the first update. The marker commits
    // together with the repairs, so a failure leaves neither and the next call starts afresh.
    exec("BEGIN IMMEDIATE");
    try {
        Statement all(db_, "SELECT id, text FROM chunks");
        Statement update(db_, "UPDATE chunks SET text = ? WHERE id = ?");
        while (all.step()) {
            const std::string text = all.text(1);
            if (!firstInvalidUtf8(text))
                continue;
            update.bind(1, repairUtf8(text));
            update.bind(2, all.int64(0));
            update.step();
            update.reset();
            ++repaired;
        }
        exec("INSERT OR REPLACE INTO meta(key, value) VALUES('texts_utf8', '1')");
        exec("COMMIT");
    } catch (...) {
        // Unwinding has finalized the statements of the try block by now. An error of the rollback
        // itself is ignored, so the first exception reaches the caller.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return repaired;
}

VectorStore::~VectorStore()
{
    {
        // The lock is released before the join, because the indexing thread needs it to see
        // closing_; holding it would leave both waiting. The connection closes after the thread
        // has ended.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    if (indexer_.joinable())
        indexer_.join();
    sqlite3_close(db_);
}

void VectorStore::setApproximateFrom(size_t chunks)
{
    std::lock_guard lock(mutex_);
    // Kept for matrices loaded later as well. Lowering it can start a build at once; raising it
    // makes searches on a smaller store scan every row, even with an index ready.
    approximateFrom_ = chunks;
    if (matrix_) {
        matrix_->approximateFrom = chunks;
        startIndexing();
    }
}

bool VectorStore::approximateReady()
{
    std::lock_guard lock(mutex_);
    return matrix_ && matrix_->indexReady();
}

// Call with mutex_ held, after anything that may have made an index wanted. It does nothing while
// a build runs, so there is at most one indexing thread.
void VectorStore::startIndexing()
{
    if (closing_ || indexing_ || !matrix_ || !matrix_->indexWanted())
        return;
    // A finished build's thread has let go of the lock already.
    if (indexer_.joinable())
        indexer_.join();
    // Begun before the lock is released, so no write can fall between the list of rows to put in
    // and the direct additions.
    matrix_->beginIndex();
    indexing_ = true;
    indexer_ = std::thread(&VectorStore::indexInBackground, this);
}

void VectorStore::indexInBackground()
{
    // Short steps under the store's lock: searches and writes go on between
    // them, and every write after the start goes into the index directly.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // The matrix disappears when the dimension changes or a write fails; a later large
            // search loads it again and calls startIndexing.
            if (closing_ || !matrix_) {
                indexing_ = false;
                return;
            }
            // With 4 index threads a step puts in at most 128 rows, against 4096 in buildIndex,
            // which keeps each hold of the lock short. True can also mean that the index was given
            // up; indexWanted() then tells whether to stop.
            if (matrix_->continueIndex(size_t(matrix_->indexThreads) * 32)) {
                if (!matrix_->indexWanted()) {
                    indexing_ = false;
                    return;
                }
                // Dropped meanwhile (worn by removals, or the copy was read
                // again): start over.
                matrix_->beginIndex();
            }
        }
        // Outside the block above, so the lock is free while others get their turn.
        std::this_thread::yield();
    }
}

void VectorStore::exec(const char* sql)
{
    char* err = nullptr;
    if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err); rc != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        fail(rc, std::string(sql).substr(0, 40) + ": " + msg);
    }
}

// The dimension is part of the table's declaration, where no parameter can be bound. IF NOT EXISTS
// keeps an existing table whatever its dimension, so a change has to drop it first.
void VectorStore::createVectorTable(int dimension)
{
    const std::string sql = "CREATE VIRTUAL TABLE IF NOT EXISTS chunk_vectors USING vec0("
                            "embedding float["
        + std::to_string(dimension) + "] distance_metric=cosine, document_id text)";
    exec(sql.c_str());
}

// Returns true when an earlier dimension was replaced, which deletes the stored chunks. From none
// to 768 gives false, 768 again gives false and keeps the data, 768 to 1024 gives true.
bool VectorStore::useDimension(int dimension)
{
    if (dimension <= 0)
        throw StoreError("invalid dimension");
    std::lock_guard lock(mutex_);
    if (dimension == dimension_) {
        createVectorTable(dimension);
        return false;
    }
    const bool hadData = dimension_ != 0;
    exec("BEGIN IMMEDIATE");
    try {
        exec("DROP TABLE IF EXISTS chunk_vectors");
        // The chunks go too, since their embedding column holds vectors of the old length.
        exec("DELETE FROM chunks");
        createVectorTable(dimension);
        Statement s(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES('dimension', ?)");
        s.bind(1, std::to_string(dimension));
        s.step();
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Changed after the commit, so a rollback leaves the old dimension and matrix in force.
    dimension_ = dimension;
    matrix_.reset();
    return hadData;
}

int VectorStore::dimension() const
{
    std::lock_guard lock(mutex_);
    return dimension_;
}

int VectorStore::chunkCount()
{
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT count(*) FROM chunks");
    s.step();
    return s.int32(0);
}

// Expects the lock and an open transaction, as it deletes from two tables. The matrix is left to
// the callers. Returns the number of chunks removed, 0 for an unknown document.
int VectorStore::removeChunks(const std::string& documentId)
{
    // Vectors go one rowid at a time: vec0 answers "rowid IN (subquery)" with
    // a scan of the whole table.
    std::vector<long long> ids;
    {
        Statement q(db_, "SELECT id FROM chunks WHERE document_id = ?");
        q.bind(1, documentId);
        while (q.step())
            ids.push_back(q.int64(0));
    }
    // Without a dimension there may be no vector table to delete from.
    if (dimension_ != 0 && !ids.empty()) {
        Statement dv(db_, "DELETE FROM chunk_vectors WHERE rowid = ?");
        for (long long id : ids) {
            dv.reset();
            dv.bind(1, id);
            dv.step();
        }
    }
    // Last, because the ids of the vectors to delete were read from these rows.
    Statement dc(db_, "DELETE FROM chunks WHERE document_id = ?");
    dc.bind(1, documentId);
    dc.step();
    return int(ids.size());
}

// Stores the chunks in place of those the document had; an empty list just removes the old ones.
// The vector lengths are checked before the transaction, so a wrong one changes nothing.
int VectorStore::replaceDocument(const std::string& documentId, const std::vector<NewChunk>& chunks)
{
    std::lock_guard lock(mutex_);
    if (dimension_ == 0)
        throw StoreError("no vector table yet");
    for (const auto& c : chunks)
        if (int(c.vector.size()) != dimension_)
            throw StoreError("vector has the wrong dimension");
    exec("BEGIN IMMEDIATE");
    try {
        removeChunks(documentId);
        if (matrix_)
            matrix_->removeDocument(documentId);
        Statement ic(
            db_, "INSERT INTO chunks(document_id, chunk_index, page, text, embedding) VALUES(?, ?, ?, ?, ?)");
        Statement iv(db_, "INSERT INTO chunk_vectors(rowid, embedding, document_id) VALUES(?, ?, ?)");
        for (size_t i = 0; i < chunks.size(); ++i) {
            ic.reset();
            ic.bind(1, documentId);
            // The chunk's index is its position in the list, from 0.
            ic.bind(2, int(i));
            ic.bind(3, chunks[i].page);
            ic.bind(4, chunks[i].text);
            ic.bindBlob(5, chunks[i].vector.data(), chunks[i].vector.size() * sizeof(float));
            ic.step();
            // Read before the vector insert, which could change the last rowid. Using it for both
            // tables and the matrix is what links a vector to its text.
            const long long rowid = sqlite3_last_insert_rowid(db_);
            iv.reset();
            iv.bind(1, rowid);
            iv.bindBlob(2, chunks[i].vector.data(), chunks[i].vector.size() * sizeof(float));
            iv.bind(3, documentId);
            iv.step();
            if (matrix_)
                matrix_->add(rowid, documentId, chunks[i].vector.data());
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        // The copy may hold part of the failed write: read it again when needed.
        matrix_.reset();
        throw;
    }
    // The new rows may have taken the matrix past the size at which an index is wanted.
    startIndexing();
    return int(chunks.size());
}

int VectorStore::deleteDocument(const std::string& documentId)
{
    std::lock_guard lock(mutex_);
    exec("BEGIN IMMEDIATE");
    try {
        const int removed = removeChunks(documentId);
        exec("COMMIT");
        // The matrix follows after the commit, so a failed transaction leaves it in step with the
        // tables.
        if (matrix_)
            matrix_->removeDocument(documentId);
        // The removal may have dropped a worn index, which is then built again.
        startIndexing();
        return removed;
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Picks the k best chunks of the allowed documents, then reads their texts. An empty list of
// documents allows nothing, and a query of the wrong length finds nothing rather than failing.
// minScore is applied after the k best are chosen, so fewer than maxResults may come back.
std::vector<StoredChunk> VectorStore::search(const std::vector<float>& query, int maxResults, float minScore,
    const std::vector<std::string>& allowedDocumentIds)
{
    std::vector<StoredChunk> out;
    if (maxResults <= 0 || allowedDocumentIds.empty())
        return out;
    std::lock_guard lock(mutex_);
    if (dimension_ == 0 || int(query.size()) != dimension_)
        return out;
    const int k = std::min(maxResults, kMaxK);
    const std::string allowedJson = jsonArray(allowedDocumentIds);
    const void* q = query.data();
    const size_t qBytes = query.size() * sizeof(float);

    // Rows of (rowid, distance), best first, then their chunks.
    std::vector<std::pair<long long, double>> best;

    long long allowedChunks = 0;
    // A loaded matrix can count without touching the file. Both ways count a repeated id once.
    if (matrix_) {
        allowedChunks = matrix_->countOf(allowedDocumentIds);
    } else {
        Statement count(db_, "SELECT count(*) FROM chunks WHERE document_id IN (SELECT value FROM json_each(?))");
        count.bind(1, allowedJson);
        count.step();
        allowedChunks = count.int64(0);
    }
    if (allowedChunks == 0)
        return out;

    // A small search does not load the matrix; one with more allowed chunks than exactScanLimit_
    // does, and from then on small ones use it too.
    if (allowedChunks <= exactScanLimit_ && !matrix_) {
        // Few candidates before the store was searched at large: score
        // exactly the allowed documents' chunks, found through the document index.
        Statement s(db_,
            "SELECT c.id, vec_distance_cosine(c.embedding, ?) AS d FROM chunks c"
            " WHERE c.document_id IN (SELECT value FROM json_each(?))"
            " ORDER BY d LIMIT ?");
        s.bindBlob(1, q, qBytes);
        s.bind(2, allowedJson);
        s.bind(3, k);
        while (s.step())
            best.emplace_back(s.int64(0), s.real(1));
    } else {
        // Many candidates: every vector scored in memory, exactly.
        const std::unordered_set<std::string> allowed(allowedDocumentIds.begin(), allowedDocumentIds.end());
        // Turned into a distance to match the SQL branch: similarity 0.8 is stored as 0.2 and
        // becomes score 0.8 again below.
        for (const auto& [rowid, similarity] : matrix().search(query.data(), k, &allowed))
            best.emplace_back(rowid, 1.0 - double(similarity));
        // matrix() may just have loaded a store large enough for an index.
        startIndexing();
    }

    Statement row(db_, "SELECT document_id, text, page, chunk_index FROM chunks WHERE id = ?");
    for (const auto& [rowid, distance] : best) {
        const float score = float(1.0 - distance);
        if (score < minScore)
            continue;
        row.reset();
        row.bind(1, rowid);
        if (row.step())
            out.push_back({ row.text(0), row.text(1), row.int32(2), row.int32(3), score });
    }
    // Stable, so chunks with equal scores keep the order in which they were found.
    std::stable_sort(
        out.begin(), out.end(), [](const StoredChunk& a, const StoredChunk& b) { return a.score > b.score; });
    return out;
}

// Chunks come in document order, with score 0 because there is no query.
std::vector<StoredChunk> VectorStore::listChunks(const std::string& documentId)
{
    std::lock_guard lock(mutex_);
    Statement s(db_,
        "SELECT document_id, text, page, chunk_index FROM chunks WHERE document_id = ? ORDER BY chunk_index");
    s.bind(1, documentId);
    std::vector<StoredChunk> out;
    while (s.step())
        out.push_back({ s.text(0), s.text(1), s.int32(2), s.int32(3), 0.0f });
    return out;
}

// Averages the vectors as stored, not scaled to unit length: (1, 0) and (0, 1) give (0.5, 0.5).
// Documents without chunks are left out, so results must be matched by id, not by position.
std::vector<DocumentCentroid> VectorStore::centroids(const std::vector<std::string>& documentIds)
{
    std::lock_guard lock(mutex_);
    std::vector<DocumentCentroid> out;
    if (dimension_ == 0)
        return out;
    Statement s(db_, "SELECT embedding FROM chunks WHERE document_id = ?");
    for (const auto& id : documentIds) {
        s.reset();
        s.bind(1, id);
        DocumentCentroid d { id, std::vector<float>(size_t(dimension_), 0.0f), 0 };
        // Summed in double, so rounding errors stay small over many chunks.
        std::vector<double> sum(size_t(dimension_), 0.0);
        while (s.step()) {
            const auto v = s.floats(0);
            for (size_t i = 0; i < v.size() && i < sum.size(); ++i)
                sum[i] += v[i];
            ++d.chunkCount;
        }
        if (d.chunkCount == 0)
            continue;
        for (size_t i = 0; i < sum.size(); ++i)
            d.centroid[i] = float(sum[i] / d.chunkCount);
        out.push_back(std::move(d));
    }
    return out;
}

// Returns the in-memory copy, loading it from chunks when there is none or its dimension is out of
// date. Expects mutex_ held and a dimension set; the reference must not be used after the lock is
// released, as a write may drop the matrix.
VectorMatrix& VectorStore::matrix()
{
    if (!matrix_ || matrix_->dimension() != dimension_) {
        // Filled apart from matrix_ and moved in when complete, so an error halfway does not leave
        // a partial copy in use.
        auto fresh = std::make_unique<VectorMatrix>(dimension_);
        fresh->approximateFrom = approximateFrom_;
        {
            Statement count(db_, "SELECT count(*) FROM chunks");
            count.step();
            fresh->reserve(size_t(count.int64(0)));
        }
        Statement s(db_, "SELECT id, document_id, embedding FROM chunks ORDER BY id");
        while (s.step()) {
            // Rows whose vector has another length are skipped, since add() reads exactly
            // dimension_ floats.
            const std::vector<float> v = s.floats(2);
            if (int(v.size()) == dimension_)
                fresh->add(s.int64(0), s.text(1), v.data());
        }
        matrix_ = std::move(fresh);
    }
    return *matrix_;
}

// Reads the vectors from the table by ascending id, because the matrix holds them scaled to unit
// length.
std::vector<std::pair<long long, std::vector<float>>> VectorStore::allVectors()
{
    std::lock_guard lock(mutex_);
    std::vector<std::pair<long long, std::vector<float>>> out;
    if (dimension_ == 0)
        return out;
    Statement s(db_, "SELECT id, embedding FROM chunks ORDER BY id");
    while (s.step())
        out.emplace_back(s.int64(0), s.floats(1));
    return out;
}

} // namespace skh
