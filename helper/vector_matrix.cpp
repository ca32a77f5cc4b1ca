#include "helper/vector_matrix.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

namespace skh {

namespace {

// One copy per instruction set, picked when the program loads.
__attribute__((target_clones("avx2,fma", "default"))) float dot(const float* __restrict a,
                                                                 const float* __restrict b, int n)
{
    float sum = 0;
#pragma omp simd reduction(+ : sum)
    for (int i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

using Hit = std::pair<float, long long>;

// Keeps the k largest in a min-heap.
void offer(std::vector<Hit>& heap, size_t k, float score, long long rowid)
{
    if (heap.size() < k) {
        heap.emplace_back(score, rowid);
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
    } else if (score > heap.front().first) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        heap.back() = {score, rowid};
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
    }
}

}  // namespace

VectorMatrix::VectorMatrix(int dimension) : dimension_(dimension) {}

int VectorMatrix::slotOf(const std::string& documentId)
{
    auto it = slotByDocument_.find(documentId);
    if (it != slotByDocument_.end())
        return it->second;
    const int slot = int(documents_.size());
    documents_.push_back(documentId);
    rowsBySlot_.emplace_back();
    slotByDocument_.emplace(documentId, slot);
    return slot;
}

void VectorMatrix::add(long long rowid, const std::string& documentId, const float* vector)
{
    double norm = 0;
    for (int i = 0; i < dimension_; ++i)
        norm += double(vector[i]) * vector[i];
    const float inv = norm > 0 ? float(1.0 / std::sqrt(norm)) : 0.0f;
    const size_t row = rowids_.size();
    rows_.resize(rows_.size() + size_t(dimension_));
    float* out = rows_.data() + row * size_t(dimension_);
    for (int i = 0; i < dimension_; ++i)
        out[i] = vector[i] * inv;
    const int slot = slotOf(documentId);
    rowids_.push_back(rowid);
    slots_.push_back(slot);
    rowsBySlot_[size_t(slot)].push_back(row);
}

void VectorMatrix::removeDocument(const std::string& documentId)
{
    auto it = slotByDocument_.find(documentId);
    if (it == slotByDocument_.end())
        return;
    const int slot = it->second;
    std::vector<size_t> gone = rowsBySlot_[size_t(slot)];
    rowsBySlot_[size_t(slot)].clear();
    // Highest rows first, each filled from the last row.
    std::sort(gone.begin(), gone.end(), std::greater<>());
    const size_t dim = size_t(dimension_);
    for (const size_t row : gone) {
        const size_t last = rowids_.size() - 1;
        if (row != last) {
            std::copy_n(rows_.data() + last * dim, dim, rows_.data() + row * dim);
            rowids_[row] = rowids_[last];
            slots_[row] = slots_[last];
            auto& moved = rowsBySlot_[size_t(slots_[row])];
            *std::find(moved.begin(), moved.end(), last) = row;
        }
        rowids_.pop_back();
        slots_.pop_back();
        rows_.resize(rows_.size() - dim);
    }
}

void VectorMatrix::clear()
{
    rows_.clear();
    rowids_.clear();
    slots_.clear();
    documents_.clear();
    slotByDocument_.clear();
    rowsBySlot_.clear();
}

long long VectorMatrix::countOf(const std::vector<std::string>& documentIds) const
{
    long long n = 0;
    std::unordered_set<std::string> seen;
    for (const auto& id : documentIds) {
        if (!seen.insert(id).second)
            continue;
        if (auto it = slotByDocument_.find(id); it != slotByDocument_.end())
            n += (long long)rowsBySlot_[size_t(it->second)].size();
    }
    return n;
}

std::vector<std::pair<long long, float>> VectorMatrix::search(const float* query, int k,
                                                              const std::unordered_set<std::string>* allowed) const
{
    std::vector<std::pair<long long, float>> out;
    if (k <= 0 || rowids_.empty())
        return out;
    std::vector<float> q(query, query + dimension_);
    double norm = 0;
    for (float x : q)
        norm += double(x) * x;
    if (norm > 0)
        for (float& x : q)
            x = float(x / std::sqrt(norm));
    const size_t dim = size_t(dimension_);
    const size_t kk = size_t(k);

    // A few documents: only their rows.
    if (allowed && allowed->size() * 4 < documents_.size()) {
        std::vector<Hit> heap;
        for (const auto& id : *allowed) {
            auto it = slotByDocument_.find(id);
            if (it == slotByDocument_.end())
                continue;
            for (const size_t row : rowsBySlot_[size_t(it->second)])
                offer(heap, kk, dot(q.data(), rows_.data() + row * dim, dimension_), rowids_[row]);
        }
        std::sort(heap.begin(), heap.end(), std::greater<>());
        for (const auto& [score, rowid] : heap)
            out.emplace_back(rowid, score);
        return out;
    }

    std::vector<char> slotAllowed;
    if (allowed) {
        slotAllowed.assign(documents_.size(), 0);
        for (const auto& id : *allowed)
            if (auto it = slotByDocument_.find(id); it != slotByDocument_.end())
                slotAllowed[size_t(it->second)] = 1;
    }
    const size_t n = rowids_.size();
    const int threads = int(std::clamp<size_t>(n / std::max<size_t>(rowsPerThread, 1), 1, size_t(std::max(maxThreads, 1))));
    std::vector<std::vector<Hit>> heaps(static_cast<size_t>(threads));
    auto scan = [&](int t) {
        const size_t begin = n * size_t(t) / size_t(threads);
        const size_t end = n * size_t(t + 1) / size_t(threads);
        auto& heap = heaps[size_t(t)];
        heap.reserve(kk + 1);
        const float* row = rows_.data() + begin * dim;
        for (size_t r = begin; r < end; ++r, row += dim) {
            if (allowed && !slotAllowed[size_t(slots_[r])])
                continue;
            const float s = dot(q.data(), row, dimension_);
            if (heap.size() < kk || s > heap.front().first)
                offer(heap, kk, s, rowids_[r]);
        }
    };
    if (threads == 1) {
        scan(0);
    } else {
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t)
            pool.emplace_back(scan, t);
        scan(0);
        for (auto& th : pool)
            th.join();
    }
    std::vector<Hit> all;
    for (const auto& h : heaps)
        all.insert(all.end(), h.begin(), h.end());
    std::sort(all.begin(), all.end(), std::greater<>());
    if (all.size() > kk)
        all.resize(kk);
    for (const auto& [score, rowid] : all)
        out.emplace_back(rowid, score);
    return out;
}

}  // namespace skh
