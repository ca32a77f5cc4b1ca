#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace skh {

class ApproximateIndex;

// Every stored vector, unit length, in one contiguous block: the search
// scores them all with SIMD dot products across a few threads. The SQLite
// file stays the durable copy; this is rebuilt from it on the first search
// and kept in step with every write after that.
class VectorMatrix {
public:
    explicit VectorMatrix(int dimension);
    ~VectorMatrix();
    VectorMatrix(const VectorMatrix&) = delete;
    VectorMatrix& operator=(const VectorMatrix&) = delete;

    int dimension() const { return dimension_; }
    size_t size() const { return rowids_.size(); }

    // Room for this many rows, so a bulk load does not copy the block as it grows.
    void reserve(size_t rows);
    void add(long long rowid, const std::string& documentId, const float* vector);
    void removeDocument(const std::string& documentId);
    void clear();
    // Chunks of these documents held here.
    long long countOf(const std::vector<std::string>& documentIds) const;

    // The k best (rowid, cosine similarity), best first, among the allowed
    // documents (all documents when `allowed` is null).
    std::vector<std::pair<long long, float>> search(const float* query, int k,
                                                    const std::unordered_set<std::string>* allowed) const;
    // The same, always scoring every row.
    std::vector<std::pair<long long, float>> exactSearch(const float* query, int k,
                                                         const std::unordered_set<std::string>* allowed) const;

    // Rows scored by one thread at least; below, one thread does it all.
    size_t rowsPerThread = 32768;
    int maxThreads = 8;

    // From this many rows on, a search over every document asks the
    // approximate index (once it is complete) for candidates and scores
    // them exactly; smaller stores and searches within some documents
    // score every row.
    size_t approximateFrom = 20000;
    // Candidates taken from the index per search (never fewer than k).
    size_t candidatesPerSearch = 200;
    // Threads that put rows into the index.
    int indexThreads = 4;

    // Once built, the index is tried on this many of the store's own rows
    // (their other nearest rows, exact against approximate) and used only
    // when it finds at least `minimumRecall` of them. Vectors without
    // structure (noise) have neighbours no index can find faster than a scan.
    size_t recallSamples = 32;
    double minimumRecall = 0.95;

    // The store is large enough for the index and none is complete or under
    // way (after one was turned down, not before the store has doubled).
    bool indexWanted() const;
    // Starts an index over the rows held now; later steps put them in, and
    // writes from now on go in directly.
    void beginIndex();
    // Puts up to `rows` more rows in. True once the index is complete (or
    // none is under way).
    bool continueIndex(size_t rows);
    // Begins and completes it at once.
    void buildIndex();
    bool indexReady() const { return index_ && indexBacklog_.empty() && checked_ >= recallSamples; }
    // The recall the last built index measured (negative before any).
    double measuredRecall() const { return measuredRecall_; }

private:
    int slotOf(const std::string& documentId);
    std::vector<std::pair<long long, float>> approximateSearch(const float* unitQuery, int k) const;
    void dropIndex();
    void giveUpIndex();
    // Tries the index on one of the store's rows; adds to found and wanted.
    void checkRecall(size_t sample);

    int dimension_;
    std::vector<float> rows_;          // size() × dimension_
    std::vector<long long> rowids_;
    std::vector<int> slots_;           // document slot of each row
    std::vector<std::string> documents_;  // by slot
    std::unordered_map<std::string, int> slotByDocument_;
    std::vector<std::vector<size_t>> rowsBySlot_;
    std::unordered_map<long long, size_t> rowOf_;
    std::unique_ptr<ApproximateIndex> index_;
    // Rows still to be put into an index under construction.
    std::vector<long long> indexBacklog_;
    size_t backlogNext_ = 0;
    size_t checked_ = 0;
    size_t checkFound_ = 0;
    size_t checkWanted_ = 0;
    double measuredRecall_ = -1;
    size_t declinedAt_ = 0;
};

}  // namespace skh
