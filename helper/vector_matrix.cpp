/*
 * Keeps vectors as rows of one flat block and finds the nearest to a query by dot product.
 * Parallel arrays give each row its rowid and document slot, and maps lead back from rowid and
 * document to rows; a write must change them together. Removal fills holes from the end, so row
 * numbers change while rowids stay. An approximate index is filled in steps by beginIndex and
 * repeated continueIndex calls, and serves searches once its measured recall is high enough.
 * Nothing here takes a lock, so the caller must keep writes apart from searches.
 */
#include "helper/vector_matrix.h"

#include "helper/approximate_index.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>

namespace skh {

namespace {

// One copy per instruction set, picked when the program loads.
__attribute__((target_clones("avx2,fma", "default"))) float dot(const float* __restrict a,
                                                                 const float* __restrict b, int n)
{
    // The reduction lets the additions be reordered for SIMD, so the last bits may differ from
    // those of a plain loop.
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
    // k must be at least 1, as the second branch reads the front of the heap. With k = 2 and
    // scores 0.9 and 0.4 held, the front is 0.4: 0.6 replaces it, 0.3 is ignored, and a tie leaves
    // the earlier hit in place.
    if (heap.size() < k) {
        heap.emplace_back(score, rowid);
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
    } else if (score > heap.front().first) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        heap.back() = {score, rowid};
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
    }
}

// A zero vector is returned unchanged, so its scores come out as 0 rather than NaN.
std::vector<float> unitCopy(const float* v, int dimension)
{
    std::vector<float> q(v, v + dimension);
    double norm = 0;
    for (float x : q)
        norm += double(x) * x;
    if (norm > 0)
        for (float& x : q)
            x = float(x / std::sqrt(norm));
    return q;
}

}  // namespace

VectorMatrix::VectorMatrix(int dimension) : dimension_(dimension) {}

VectorMatrix::~VectorMatrix() = default;

// Slots are handed out in order and survive removeDocument, so a document written again gets its
// old slot; clear() is what frees them.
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

void VectorMatrix::reserve(size_t rows)
{
    rows_.reserve(rows * size_t(dimension_));
    rowids_.reserve(rows);
    slots_.reserve(rows);
    rowOf_.reserve(rows);
}

// Appends a row scaled to unit length, so that its dot product with a unit query is the cosine.
// The rowid must not be held already: both rows would be scored, while rowOf_ would know just the
// newer one.
void VectorMatrix::add(long long rowid, const std::string& documentId, const float* vector)
{
    double norm = 0;
    for (int i = 0; i < dimension_; ++i)
        norm += double(vector[i]) * vector[i];
    const float inv = norm > 0 ? float(1.0 / std::sqrt(norm)) : 0.0f;
    const size_t row = rowids_.size();
    rows_.resize(rows_.size() + size_t(dimension_));
    // Taken after the resize, which may move the block.
    float* out = rows_.data() + row * size_t(dimension_);
    for (int i = 0; i < dimension_; ++i)
        out[i] = vector[i] * inv;
    const int slot = slotOf(documentId);
    rowids_.push_back(rowid);
    slots_.push_back(slot);
    rowsBySlot_[size_t(slot)].push_back(row);
    rowOf_[rowid] = row;
    // Set during a build as well; continueIndex later skips the rows that went in here.
    if (index_) {
        try {
            index_->add({ rowid }, out, 1);
        } catch (const std::exception&) {
            // Searches fall back to scoring every row.
            giveUpIndex();
        }
    }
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
    // Descending order keeps the last row from being another row of this document still to go.
    // With rows 0 to 5 held and 1 and 5 going, 5 is popped first, then row 1 is filled from row 4.
    // In ascending order row 1 would be filled from row 5, which find() could not locate in the
    // list cleared above.
    for (const size_t row : gone) {
        const size_t last = rowids_.size() - 1;
        rowOf_.erase(rowids_[row]);
        if (index_)
            index_->remove(rowids_[row]);
        if (row != last) {
            std::copy_n(rows_.data() + last * dim, dim, rows_.data() + row * dim);
            rowids_[row] = rowids_[last];
            slots_[row] = slots_[last];
            rowOf_[rowids_[row]] = row;
            auto& moved = rowsBySlot_[size_t(slots_[row])];
            *std::find(moved.begin(), moved.end(), last) = row;
        }
        rowids_.pop_back();
        slots_.pop_back();
        rows_.resize(rows_.size() - dim);
    }
    // Removed points stay in the graph, only marked; past a quarter of it
    // searches slow down, so it is built again.
    if (index_ && index_->removed() * 4 > index_->size() + index_->removed())
        dropIndex();
}

void VectorMatrix::clear()
{
    rows_.clear();
    rowids_.clear();
    slots_.clear();
    documents_.clear();
    slotByDocument_.clear();
    rowsBySlot_.clear();
    rowOf_.clear();
    dropIndex();
}

// Ends a build at whatever stage and clears its counters, but keeps measuredRecall_ and
// declinedAt_.
void VectorMatrix::dropIndex()
{
    index_.reset();
    indexBacklog_.clear();
    indexBacklog_.shrink_to_fit();
    backlogNext_ = 0;
    checked_ = 0;
    checkFound_ = 0;
    checkWanted_ = 0;
}

void VectorMatrix::giveUpIndex()
{
    // Not tried again before the store has doubled, so a failing build does not repeat.
    declinedAt_ = size();
    dropIndex();
}

bool VectorMatrix::indexWanted() const
{
    // An index given up at 30000 rows is wanted again at 60000. One dropped for wear, with
    // declinedAt_ still 0, is wanted at once if the store is large enough.
    return !index_ && size() >= approximateFrom && size() >= 2 * declinedAt_;
}

void VectorMatrix::checkRecall(size_t sample)
{
    constexpr int k = 10;
    if (size() < size_t(k) + 1)
        return;
    // Spread over the rows, the same ones for the same store.
    const size_t row = (sample * 2654435761u + 12345u) % size();
    // Stored rows are unit length already, as approximateSearch requires of its query.
    const float* q = rows_.data() + row * size_t(dimension_);
    const long long self = rowids_[row];
    // The row is usually its own best match, so both searches ask for 11 hits and this takes it
    // out, leaving at most 10.
    auto others = [self](std::vector<std::pair<long long, float>> hits) {
        std::erase_if(hits, [self](const auto& h) { return h.first == self; });
        if (hits.size() > size_t(k))
            hits.resize(size_t(k));
        return hits;
    };
    const auto exact = others(exactSearch(q, k + 1, nullptr));
    const auto found = others(approximateSearch(q, k + 1));
    if (exact.empty())
        return;
    // By score, so that equal vectors count whichever of them was found.
    const float least = exact.back().second - 1e-6f;
    checkWanted_ += exact.size();
    for (const auto& hit : found)
        if (hit.second >= least)
            ++checkFound_;
}

void VectorMatrix::beginIndex()
{
    dropIndex();
    // The second figure is above the rows held, since writes go on adding to the index: 20000 rows
    // give 20000 + 2500 + 1024 = 23524.
    index_ = std::make_unique<ApproximateIndex>(dimension_, size() + size() / 8 + 1024);
    // Rowids rather than row numbers, since a removal between two steps can move rows.
    indexBacklog_ = rowids_;
}

// To be called until it returns true, with `rows` at least 1, or the backlog would not advance.
// The call that empties the backlog also makes the first recall check, and later calls make one
// each: 31 more with 32 samples. An index that fails is given up and reported as true, since no
// work is left.
bool VectorMatrix::continueIndex(size_t rows)
{
    if (!index_)
        return true;
    try {
        std::vector<long long> batch;
        std::vector<float> vectors;
        const size_t dim = size_t(dimension_);
        while (backlogNext_ < indexBacklog_.size() && batch.size() < rows) {
            const long long rowid = indexBacklog_[backlogNext_++];
            const auto it = rowOf_.find(rowid);
            // Gone since, or written again and put in directly.
            if (it == rowOf_.end() || index_->contains(rowid))
                continue;
            batch.push_back(rowid);
            // The batch needs its vectors side by side, while their rows may lie apart in the
            // block.
            vectors.insert(vectors.end(), rows_.data() + it->second * dim, rows_.data() + (it->second + 1) * dim);
        }
        index_->add(batch, vectors.data(), indexThreads);
    } catch (const std::exception&) {
        giveUpIndex();
        return true;
    }
    if (backlogNext_ < indexBacklog_.size())
        return false;
    indexBacklog_.clear();
    indexBacklog_.shrink_to_fit();
    backlogNext_ = 0;
    // One exact scan per step, so the store's lock is not held for all of them.
    if (checked_ < recallSamples)
        checkRecall(checked_++);
    if (checked_ < recallSamples)
        return false;
    // With the defaults, 32 samples want 320 neighbours, so 304 must be found to reach 0.95. A
    // store too small to sample counts as 1.0.
    measuredRecall_ = checkWanted_ ? double(checkFound_) / double(checkWanted_) : 1.0;
    if (measuredRecall_ < minimumRecall)
        giveUpIndex();
    return true;
}

void VectorMatrix::buildIndex()
{
    beginIndex();
    while (!continueIndex(size_t(std::max(indexThreads, 1)) * 1024)) {
    }
}

// Repeated ids count once and unknown ones not at all, which matches the set that search() takes.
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
    if (k <= 0 || rowids_.empty() || !indexReady() || size() < approximateFrom)
        return exactSearch(query, k, allowed);
    // Only a search over every document held may take the index's candidates.
    if (allowed) {
        // Candidates come back without regard to documents, so the allowed ones must hold every
        // row. Each row belongs to one slot, so equal counts prove that.
        size_t covered = 0;
        for (const auto& id : *allowed)
            if (auto it = slotByDocument_.find(id); it != slotByDocument_.end())
                covered += rowsBySlot_[size_t(it->second)].size();
        if (covered != size())
            return exactSearch(query, k, allowed);
    }
    const std::vector<float> q = unitCopy(query, dimension_);
    auto hits = approximateSearch(q.data(), k);
    // Too few live candidates (a graph worn by removals): score them all.
    if (hits.size() < std::min(size_t(k), size()))
        return exactSearch(query, k, allowed);
    return hits;
}

// Needs an index and a unit-length query. The scores are exact; what can be lost is a neighbour
// missing from the candidates. checkRecall calls this before indexReady() is true, to decide
// whether searches may.
std::vector<std::pair<long long, float>> VectorMatrix::approximateSearch(const float* unitQuery, int k) const
{
    const size_t kk = size_t(k);
    std::vector<Hit> heap;
    heap.reserve(kk + 1);
    const size_t dim = size_t(dimension_);
    for (const long long rowid : index_->candidates(unitQuery, std::max(candidatesPerSearch, kk))) {
        const auto it = rowOf_.find(rowid);
        if (it == rowOf_.end())
            continue;
        offer(heap, kk, dot(unitQuery, rows_.data() + it->second * dim, dimension_), rowid);
    }
    // Best score first; on a tie the larger rowid comes first.
    std::sort(heap.begin(), heap.end(), std::greater<>());
    std::vector<std::pair<long long, float>> out;
    for (const auto& [score, rowid] : heap)
        out.emplace_back(rowid, score);
    return out;
}

std::vector<std::pair<long long, float>> VectorMatrix::exactSearch(const float* query, int k,
                                                                   const std::unordered_set<std::string>* allowed) const
{
    std::vector<std::pair<long long, float>> out;
    if (k <= 0 || rowids_.empty())
        return out;
    const std::vector<float> q = unitCopy(query, dimension_);
    const size_t dim = size_t(dimension_);
    const size_t kk = size_t(k);

    // A few documents: only their rows.
    if (allowed && allowed->size() * 4 < documents_.size()) {
        // 10 allowed documents out of 41 take this path, out of 40 they do not. Slots emptied by
        // removals still count as documents in that test.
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

    // One flag per slot spares the scan a string lookup for each row.
    std::vector<char> slotAllowed;
    if (allowed) {
        slotAllowed.assign(documents_.size(), 0);
        for (const auto& id : *allowed)
            if (auto it = slotByDocument_.find(id); it != slotByDocument_.end())
                slotAllowed[size_t(it->second)] = 1;
    }
    const size_t n = rowids_.size();
    // With the defaults 40000 rows give 1 thread, 100000 give 3, and 262144 or more give 8.
    const int threads = int(std::clamp<size_t>(n / std::max<size_t>(rowsPerThread, 1), 1, size_t(std::max(maxThreads, 1))));
    std::vector<std::vector<Hit>> heaps(static_cast<size_t>(threads));
    auto scan = [&](int t) {
        // Neighbouring parts meet without gap or overlap: 100000 rows in 3 parts end at 33333,
        // 66666 and 100000.
        const size_t begin = n * size_t(t) / size_t(threads);
        const size_t end = n * size_t(t + 1) / size_t(threads);
        // Each part fills a heap of its own and the matrix is just read, so the threads need no
        // lock.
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
        // The calling thread scans part 0 itself, and the joins below must finish before the heaps
        // are read.
        scan(0);
        for (auto& th : pool)
            th.join();
    }
    // A row among the k best overall is also among the k best of its part, so merging at most
    // threads times k hits loses none.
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
