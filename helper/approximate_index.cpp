/*
 * Finds vectors near a query through an HNSW graph whose points are byte-sized copies of the
 * vectors. Both add and candidates pass their input through quantize, so stored points and queries
 * share the layout that distance reads. A label is a position in rowidOf_, which only grows, while
 * labelOf_ holds the live rowids. Removal marks a point and leaves it in the graph, so a replaced
 * rowid comes back under a new label.
 */
#include "helper/approximate_index.h"

// hnswlib defines functions outside any class: this is the one file that includes it.
#include <hnswlib/hnswlib.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

namespace skh {

namespace {

int dotPortable(const signed char* a, const signed char* b, size_t n)
{
    // quantize emits -127 to 127, so a product is at most 16129 and an int holds the sum for over
    // 133,000 dimensions.
    int sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += int(a[i]) * int(b[i]);
    return sum;
}

// Sixteen bytes at a time widened to 16 bits and multiplied in pairs.
__attribute__((target("avx2"))) int dotAvx2(const signed char* a, const signed char* b, size_t n)
{
    __m256i acc = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i x = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        const __m256i y = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(x, y));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_hadd_epi32(s, s);
    s = _mm_hadd_epi32(s, s);
    int sum = _mm_cvtsi128_si32(s);
    // Takes the bytes left after the last full sixteen: with 100 dimensions, the final 4.
    for (; i < n; ++i)
        sum += int(a[i]) * int(b[i]);
    return sum;
}

// Each point is `dimension` signed bytes followed by the float that turns
// their products back into a dot product; the graph's distance is 1 - dot.
template <int (*Dot)(const signed char*, const signed char*, size_t)>
float distance(const void* a, const void* b, const void* param)
{
    const size_t n = *static_cast<const size_t*>(param);
    const auto* pa = static_cast<const signed char*>(a);
    const auto* pb = static_cast<const signed char*>(b);
    float sa = 0;
    float sb = 0;
    // The float starts right after n bytes, and n need not be a multiple of four, so it is copied
    // out instead of read through a float pointer.
    std::memcpy(&sa, pa + n, sizeof sa);
    std::memcpy(&sb, pb + n, sizeof sb);
    return 1.0f - float(Dot(pa, pb, n)) * sa * sb;
}

class ByteSpace : public hnswlib::SpaceInterface<float> {
public:
    explicit ByteSpace(size_t dimension) : dimension_(dimension) {}
    size_t get_data_size() override { return dimension_ + sizeof(float); }
    hnswlib::DISTFUNC<float> get_dist_func() override
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? &distance<dotAvx2> : &distance<dotPortable>;
    }
    // The graph keeps this pointer for its distance calls, so the space must stay in place while
    // the graph lives.
    void* get_dist_func_param() override { return &dimension_; }

private:
    size_t dimension_;
};

}  // namespace

// Order matters: hnsw takes the address of space when built, so space is declared first and
// destroyed last.
struct ApproximateIndex::Graph {
    Graph(int dimension, size_t capacity)
        : space(size_t(dimension)), hnsw(&space, std::max<size_t>(capacity, 16), kLinks, kBuildBreadth, 100)
    {
    }
    ByteSpace space;
    hnswlib::HierarchicalNSW<float> hnsw;
};

ApproximateIndex::ApproximateIndex(int dimension, size_t capacity)
    : dimension_(dimension), graph_(std::make_unique<Graph>(dimension, capacity))
{
}

ApproximateIndex::~ApproximateIndex() = default;

void ApproximateIndex::quantize(const float* unit, unsigned char* out) const
{
    float largest = 0;
    for (int i = 0; i < dimension_; ++i)
        largest = std::max(largest, std::fabs(unit[i]));
    const float toBytes = largest > 0 ? 127.0f / largest : 0.0f;
    auto* bytes = reinterpret_cast<signed char*>(out);
    for (int i = 0; i < dimension_; ++i)
        bytes[i] = static_cast<signed char>(std::lround(unit[i] * toBytes));
    const float back = largest / 127.0f;
    std::memcpy(out + dimension_, &back, sizeof back);
}

void ApproximateIndex::add(const std::vector<long long>& rowids, const float* rows, int threads)
{
    if (rowids.empty())
        return;
    for (const long long rowid : rowids)
        if (contains(rowid))
            remove(rowid);
    auto& hnsw = graph_->hnsw;
    // Marked points still take up room, so labels are counted, not live rowids. Growth must come
    // before the workers start, since resizing moves the graph's memory.
    const size_t needed = rowidOf_.size() + rowids.size();
    if (needed > hnsw.max_elements_)
        hnsw.resizeIndex(std::max(needed, hnsw.max_elements_ * 2));

    const size_t bytes = size_t(dimension_) + sizeof(float);
    std::vector<unsigned char> points(rowids.size() * bytes);
    const size_t firstLabel = rowidOf_.size();
    for (size_t i = 0; i < rowids.size(); ++i)
        quantize(rows + i * size_t(dimension_), points.data() + i * bytes);

    // Known before they are in the graph, so a search never meets an unknown label.
    for (size_t i = 0; i < rowids.size(); ++i) {
        rowidOf_.push_back(rowids[i]);
        labelOf_[rowids[i]] = firstLabel + i;
    }
    auto put = [&](size_t i) { hnsw.addPoint(points.data() + i * bytes, firstLabel + i); };
    size_t next = 0;
    // The graph's first point has no neighbours to link to: put it in alone.
    if (hnsw.cur_element_count == 0)
        put(next++);
    const size_t rest = rowids.size() - next;
    // Gives each worker at least 16 points: 40 left and 8 threads make 40 / 16 = 2 workers.
    const size_t workers = std::clamp<size_t>(size_t(std::max(threads, 1)), 1, std::max<size_t>(rest / 16, 1));
    if (workers <= 1) {
        for (; next < rowids.size(); ++next)
            put(next);
    } else {
        std::vector<std::thread> pool;
        std::vector<std::exception_ptr> errors(workers);
        for (size_t w = 0; w < workers; ++w) {
            pool.emplace_back([&, w] {
                try {
                    // Workers stride through separate indices: with next = 1 and two workers, one
                    // takes 1, 3, 5 and the other 2, 4, 6.
                    for (size_t i = next + w; i < rowids.size(); i += workers)
                        put(i);
                } catch (...) {
                    // An exception leaving a thread would end the process, so it is kept in this
                    // worker's own slot and rethrown after the joins.
                    errors[w] = std::current_exception();
                }
            });
        }
        for (auto& t : pool)
            t.join();
        for (const auto& e : errors)
            if (e)
                std::rethrow_exception(e);
    }
}

void ApproximateIndex::remove(long long rowid)
{
    const auto it = labelOf_.find(rowid);
    if (it == labelOf_.end())
        return;
    // The label's entry in rowidOf_ stays, as later labels depend on their positions.
    graph_->hnsw.markDelete(it->second);
    labelOf_.erase(it);
    ++removed_;
}

std::vector<long long> ApproximateIndex::candidates(const float* unitQuery, size_t count) const
{
    std::vector<long long> out;
    if (count == 0 || labelOf_.empty())
        return out;
    std::vector<unsigned char> query(size_t(dimension_) + sizeof(float));
    quantize(unitQuery, query.data());
    auto& hnsw = graph_->hnsw;
    hnsw.setEf(count);
    auto found = hnsw.searchKnn(query.data(), count);
    out.resize(found.size());
    // The queue has the farthest hit on top, so the result is filled from the back; finding fewer
    // than count just makes it shorter.
    for (size_t i = found.size(); i-- > 0; found.pop())
        out[i] = rowidOf_[found.top().second];
    return out;
}

}  // namespace skh
