#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

namespace skh {

// A navigable small-world graph over 8-bit copies of unit vectors, keyed by
// chunk rowid. It only proposes candidates: the caller scores them again
// with the full-precision vectors, so quantisation never reaches a result.
class ApproximateIndex {
public:
    ApproximateIndex(int dimension, size_t capacity);
    ~ApproximateIndex();
    ApproximateIndex(const ApproximateIndex&) = delete;
    ApproximateIndex& operator=(const ApproximateIndex&) = delete;

    size_t size() const { return labelOf_.size(); }
    // Points removed but still in the graph (it only marks them).
    size_t removed() const { return removed_; }
    bool contains(long long rowid) const { return labelOf_.count(rowid) != 0; }

    // `rows` holds rowids.size() unit vectors one after another; they are
    // put in on up to `threads` threads. A rowid already present is replaced.
    void add(const std::vector<long long>& rowids, const float* rows, int threads);
    void remove(long long rowid);
    // Up to `count` rowids near the unit query, nearest (by the 8-bit copies) first.
    std::vector<long long> candidates(const float* unitQuery, size_t count) const;

    // Graph degree and the breadth of the search while inserting.
    static constexpr size_t kLinks = 16;
    static constexpr size_t kBuildBreadth = 128;

private:
    struct Graph;
    void quantize(const float* unit, unsigned char* out) const;

    int dimension_;
    std::unique_ptr<Graph> graph_;
    std::unordered_map<long long, size_t> labelOf_;
    std::vector<long long> rowidOf_;  // by label; labels are never reused
    size_t removed_ = 0;
};

}  // namespace skh
