#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace skh {

class VectorMatrix;

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The index file is not a readable database (damaged, truncated, foreign).
class DamagedIndexError : public StoreError {
public:
    using StoreError::StoreError;
};

struct StoredChunk {
    std::string documentId;
    std::string text;
    int page = 1;
    int chunkIndex = 0;
    float score = 0;
    bool operator==(const StoredChunk&) const = default;
};

struct NewChunk {
    std::string text;
    int page = 1;
    std::vector<float> vector;
};

struct DocumentCentroid {
    std::string documentId;
    std::vector<float> centroid;
    int chunkCount = 0;
};

// Chunks and their vectors in one SQLite file with sqlite-vec. Survives
// restarts; every public call is serialised on one connection.
class VectorStore {
public:
    // Throws DamagedIndexError when the file exists but is not a sound index.
    VectorStore(const std::filesystem::path& dbFile, const std::filesystem::path& vecExtension);

    // Opens the index; a damaged file is moved aside (kept under its name with
    // ".damaged-" and the UTC time appended, with its journal files) and a
    // fresh, empty index is made in its place. `movedTo` receives the new name.
    static std::unique_ptr<VectorStore> openOrReplaceDamaged(const std::filesystem::path& dbFile,
        const std::filesystem::path& vecExtension, std::filesystem::path* movedTo = nullptr);
    ~VectorStore();
    VectorStore(const VectorStore&) = delete;
    VectorStore& operator=(const VectorStore&) = delete;

    // Makes the vector table for this dimension. A store built for another
    // dimension (another model) cannot be searched with it and is emptied.
    // Returns true when that happened.
    bool useDimension(int dimension);
    int dimension() const;

    int chunkCount();
    // Replaces the document's chunks in one transaction; returns the count.
    int replaceDocument(const std::string& documentId, const std::vector<NewChunk>& chunks);
    // Returns the number of chunks removed.
    int deleteDocument(const std::string& documentId);
    // Best first; only from the allowed documents.
    std::vector<StoredChunk> search(const std::vector<float>& query, int maxResults, float minScore,
        const std::vector<std::string>& allowedDocumentIds);
    std::vector<StoredChunk> listChunks(const std::string& documentId);
    // One entry per known document, in the order asked.
    std::vector<DocumentCentroid> centroids(const std::vector<std::string>& documentIds);
    // Up to this many candidate chunks are scored in SQLite; above, every
    // vector is scored in memory.
    void setExactScanLimit(long long chunks) { exactScanLimit_ = chunks; }
    // From this many chunks on, searches over every document use an
    // approximate index built in the background (exact until it is complete).
    void setApproximateFrom(size_t chunks);
    // The approximate index is complete and answers whole-store searches.
    bool approximateReady();
    // All vectors of the store in row order (used by the benchmark's plain scan).
    std::vector<std::pair<long long, std::vector<float>>> allVectors();


    // Chunk texts stored by earlier versions could end inside a character;
    // they are repaired once. Returns the number of texts changed.
    int repairChunkTexts();

private:
    void open(const std::filesystem::path& dbFile, const std::filesystem::path& vecExtension);
    void exec(const char* sql);
    void createVectorTable(int dimension);
    // Within a transaction; returns the number of chunks removed.
    int removeChunks(const std::string& documentId);
    // The in-memory copy of every vector, read from the file on first use.
    VectorMatrix& matrix();
    // Starts the background build when the store has grown into it.
    void startIndexing();
    void indexInBackground();

    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    int dimension_ = 0;
    long long exactScanLimit_ = 20000;
    std::unique_ptr<VectorMatrix> matrix_;
    size_t approximateFrom_ = 20000;
    bool indexing_ = false;
    bool closing_ = false;
    std::thread indexer_;
};

} // namespace skh
