#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace skh {

// Every stored vector, unit length, in one contiguous block: the search
// scores them all with SIMD dot products across a few threads. The SQLite
// file stays the durable copy; this is rebuilt from it on the first search
// and kept in step with every write after that.
class VectorMatrix {
public:
    explicit VectorMatrix(int dimension);

    int dimension() const { return dimension_; }
    size_t size() const { return rowids_.size(); }

    void add(long long rowid, const std::string& documentId, const float* vector);
    void removeDocument(const std::string& documentId);
    void clear();
    // Chunks of these documents held here.
    long long countOf(const std::vector<std::string>& documentIds) const;

    // The k best (rowid, cosine similarity), best first, among the allowed
    // documents (all documents when `allowed` is null).
    std::vector<std::pair<long long, float>> search(const float* query, int k,
                                                    const std::unordered_set<std::string>* allowed) const;

    // Rows scored by one thread at least; below, one thread does it all.
    size_t rowsPerThread = 32768;
    int maxThreads = 8;

private:
    int slotOf(const std::string& documentId);

    int dimension_;
    std::vector<float> rows_;          // size() × dimension_
    std::vector<long long> rowids_;
    std::vector<int> slots_;           // document slot of each row
    std::vector<std::string> documents_;  // by slot
    std::unordered_map<std::string, int> slotByDocument_;
    std::vector<std::vector<size_t>> rowsBySlot_;
};

}  // namespace skh
