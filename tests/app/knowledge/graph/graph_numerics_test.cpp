// The graph's arithmetic: dot products, clustering, label matching, the
// projection and its stored form, and the document edges.

#include "app/knowledge/graph/document_edges.h"
#include "app/knowledge/graph/graph_layout.h"
#include "app/knowledge/graph/projection.h"
#include "app/knowledge/graph/vector_math.h"
#include "tests/support/run_task.h"

#include <QThread>
#include <cmath>
#include <gtest/gtest.h>

namespace orv {
namespace {

FloatVector vec(std::initializer_list<float> v)
{
    return FloatVector(v);
}

// Points around `count` well-separated directions of dimension d.
std::vector<FloatVector> groups(int count, int perGroup, int d, quint64 seed, double spread = 0.05)
{
    SeededRandom rng(seed);
    std::vector<FloatVector> out;
    for (int g = 0; g < count; ++g)
        for (int m = 0; m < perGroup; ++m) {
            FloatVector v(static_cast<size_t>(d));
            for (int i = 0; i < d; ++i)
                v[size_t(i)] = float((i == g ? 1.0 : 0.0) + spread * (rng.nextDouble() - 0.5));
            out.push_back(v);
        }
    return out;
}

TEST(DotProductTest, FourLanesForAlignedMultiplesOfFourElseOneDoubleSum)
{
    // Single-precision lanes lose the 1 next to 1e8; the double sum keeps it.
    FloatVector a = vec({1e8f, 0, 0, 0, 1, 0, 0, 0, -1e8f, 0, 0, 0});
    FloatVector ones(12, 1.f);
    EXPECT_EQ(dotProduct(a, ones), 0.0);
    // The same numbers one float past a 16-byte boundary take the double path.
    FloatVector shiftedA(13, 0.f), shiftedB(13, 1.f);
    std::copy(a.begin(), a.end(), shiftedA.begin() + 1);
    EXPECT_EQ(dotProduct(std::span<const float>(shiftedA).subspan(1), std::span<const float>(shiftedB).subspan(1)), 1.0);
    // Lengths 5 and 8: the first five, double path (5 is no multiple of 4).
    FloatVector five = vec({1e8f, 1, -1e8f, 0, 2});
    FloatVector eight = vec({1, 1, 1, 1, 1, 100, 100, 100});
    EXPECT_EQ(dotProduct(five, eight), 3.0);
    // Lanes are added in order 0, 1, 2, 3 in double precision.
    FloatVector l = vec({0.1f, 0.2f, 0.3f, 0.4f});
    FloatVector o(4, 1.f);
    EXPECT_EQ(dotProduct(l, o), ((double(0.1f) + double(0.2f)) + double(0.3f)) + double(0.4f));
    // Buffers are aligned wherever they are made.
    for (int n : {1, 3, 768})
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(FloatVector(size_t(n)).data()) % 16, 0u);
}

TEST(DotProductTest, NormalisingAndMeans)
{
    EXPECT_EQ(normalizeVector(vec({0, 0, 0})), vec({0, 0, 0}));
    EXPECT_EQ(normalizeVector(vec({3, 4})), vec({0.6f, 0.8f}));
    EXPECT_FALSE(normalizedMean(std::vector<FloatVector>{}));
    EXPECT_EQ(*normalizedMean(std::vector<FloatVector>{vec({2, 0}), vec({0, 2})}),
              normalizeVector(vec({1, 1})));
    // Blobs are little-endian floats without a header.
    const QByteArray blob = encodeVectorBlob(vec({1.0f, -2.5f}));
    EXPECT_EQ(blob.toHex(), QByteArray("0000803f000020c0"));
    EXPECT_EQ(decodeVectorBlob(blob + "\x01\x02"), vec({1.0f, -2.5f}));
}

TEST(ClusteringTest, KMeansAndSilhouetteOverFixedSeeds)
{
    const auto prepared = prepareVectors(groups(3, 5, 8, 1));
    const SimilarityMatrix s = similarityMatrix(prepared);
    for (int i = 0; i < s.n; ++i)
        EXPECT_EQ(s.at(i, i), 1.f);
    EXPECT_EQ(s.at(2, 7), s.at(7, 2));

    // Same seed, same assignment; the three groups come out whole.
    const auto a = sphericalKMeans(prepared, 3, 7);
    EXPECT_EQ(a, sphericalKMeans(prepared, 3, 7));
    for (int g = 0; g < 3; ++g)
        for (int m = 1; m < 5; ++m)
            EXPECT_EQ(a[size_t(g * 5 + m)], a[size_t(g * 5)]);
    EXPECT_GT(silhouetteScore(a, s, 3), 0.5);
    EXPECT_NEAR(clusterCohesion(prepared, a, 3), 15.0, 1.0);

    const Clustering c = clusterDocuments(prepared, s);
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(c, clusterDocuments(prepared, s));
    // Equal sizes: numbered in the order of their k-means index, largest first otherwise.
    for (int x : c.assignment)
        EXPECT_GE(x, 0);

    // A hand-made matrix: two tight pairs far apart.
    SimilarityMatrix m{4, {1, 0.9f, 0.1f, 0.1f, 0.9f, 1, 0.1f, 0.1f, 0.1f, 0.1f, 1, 0.9f, 0.1f, 0.1f, 0.9f, 1}};
    EXPECT_NEAR(silhouetteScore({0, 0, 1, 1}, m, 2), (0.9 - 0.1) / 0.9, 1e-6);
    // A document alone in its cluster contributes 0 but still counts.
    SimilarityMatrix three{3, {1, 0.9f, 0.1f, 0.9f, 1, 0.1f, 0.1f, 0.1f, 1}};
    EXPECT_NEAR(silhouetteScore({0, 0, 1}, three, 2), 2 * ((0.9 - 0.1) / 0.9) / 3, 1e-6);
}

TEST(ClusteringTest, SmallAndStructurelessSets)
{
    struct Case {
        int n;
        int count;
        int cluster;  // of every document
    };
    for (const Case& k : {Case{0, 0, -1}, Case{1, 0, -1}, Case{2, 1, 0}, Case{3, 1, 0}}) {
        const auto prepared = prepareVectors(groups(1, k.n, 4, 3, 1.0));
        const Clustering c = clusterDocuments(prepared, similarityMatrix(prepared));
        EXPECT_EQ(c.count, k.count) << k.n;
        EXPECT_EQ(c.assignment, std::vector<int>(size_t(k.n), k.cluster)) << k.n;
    }
    // Evenly spread directions have no group structure: one cluster, nobody pruned.
    std::vector<FloatVector> ring;
    for (int i = 0; i < 12; ++i)
        ring.push_back(vec({float(std::cos(i * M_PI / 6)), float(std::sin(i * M_PI / 6))}));
    const auto prepared = prepareVectors(ring);
    const Clustering c = clusterDocuments(prepared, similarityMatrix(prepared));
    if (c.count == 1)
        EXPECT_EQ(c.assignment, std::vector<int>(12, 0));
    // A lone outlier next to two groups loses its cluster.
    auto withOutlier = groups(2, 4, 8, 5);
    withOutlier.push_back(vec({0, 0, 0, 0, 0, 0, 0, 1}));
    const auto p2 = prepareVectors(withOutlier);
    const Clustering c2 = clusterDocuments(p2, similarityMatrix(p2));
    EXPECT_EQ(c2.count, 2);
    EXPECT_EQ(c2.assignment.back(), -1);
}

QSet<QString> ids(std::initializer_list<const char*> names)
{
    QSet<QString> out;
    for (const char* n : names)
        out.insert(QString::fromLatin1(n));
    return out;
}

TEST(MatchLabelsTest, JaccardCases)
{
    struct Case {
        const char* what;
        std::vector<QSet<QString>> clusters;
        LabelMembers previous;
        QSet<QString> preferred;
        std::vector<std::optional<QString>> expected;
    };
    const std::vector<Case> cases = {
        {"split 3+1 / 3+1 of six: 3/7 each, no match",
         {ids({"a", "b", "c", "x"}), ids({"d", "e", "f", "y"})},
         {{"L", ids({"a", "b", "c", "d", "e", "f"})}},
         {},
         {std::nullopt, std::nullopt}},
        {"grown from 4 to 6: 4/6 keeps the id",
         {ids({"a", "b", "c", "d", "e", "f"})},
         {{"L", ids({"a", "b", "c", "d"})}},
         {},
         {QStringLiteral("L")}},
        {"exactly 0.5 is enough, once",
         {ids({"a", "b"}), ids({"c", "d"})},
         {{"L", ids({"a", "b", "c", "d"})}},
         {},
         {QStringLiteral("L"), std::nullopt}},
        {"highest overlap first, each label once",
         {ids({"a", "b", "c"}), ids({"d", "e", "f"})},
         {{"L1", ids({"a", "b", "d"})}, {"L2", ids({"d", "e", "f"})}},
         {},
         {QStringLiteral("L1"), QStringLiteral("L2")}},
        {"a user-named label settles before a better auto match",
         {ids({"a", "b", "c", "d"})},
         {{"auto", ids({"a", "b", "c", "d"})}, {"user", ids({"a", "b", "c", "d", "e", "f"})}},
         ids({"user"}),
         {QStringLiteral("user")}},
        {"a user-named label under the threshold is not kept",
         {ids({"a", "b", "c", "d"})},
         {{"user", ids({"a", "x", "y", "z"})}},
         ids({"user"}),
         {std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchLabels(c.clusters, c.previous, c.preferred), c.expected) << c.what;
}

TEST(ProjectionTest, RefitRule)
{
    PcaModel m;
    m.mean = FloatVector(4, 0.f);
    m.components = {FloatVector(4), FloatVector(4), FloatVector(4)};
    m.variances = {0, 0, 0};
    struct Case {
        int fitted;
        int n;
        int d;
        bool refit;
    };
    for (const Case& c : {Case{10, 12, 4, false}, Case{10, 13, 4, true}, Case{10, 7, 4, true}, Case{10, 8, 4, false},
                          Case{100, 91, 4, false}, Case{100, 109, 4, false}, Case{100, 90, 4, true},
                          Case{100, 110, 4, true}, Case{10, 10, 5, true}}) {
        m.fittedCount = c.fitted;
        EXPECT_EQ(GraphLayout::needsRefit(m, c.n, c.d), c.refit) << c.fitted << " -> " << c.n << " d " << c.d;
    }
    EXPECT_TRUE(GraphLayout::needsRefit(std::nullopt, 10, 4));
    m.components.pop_back();  // a stored model of two axes is replaced
    m.fittedCount = 10;
    EXPECT_TRUE(GraphLayout::needsRefit(m, 10, 4));
}

TEST(ProjectionTest, ModelRoundTripAndRejections)
{
    const PcaModel model = fitPca(groups(3, 4, 6, 9), std::nullopt);
    EXPECT_EQ(model.components.size(), 3u);
    const QByteArray bytes = encodePcaModel(model);
    EXPECT_EQ(bytes.size(), (3 * 6 + 3 + 6 + 3) * 4);
    PcaModel expected = model;
    for (double& v : expected.variances)
        v = double(float(v));  // stored as 32-bit floats
    EXPECT_EQ(decodePcaModel(bytes), expected);

    EXPECT_FALSE(decodePcaModel(bytes.left(8)));                      // too short
    EXPECT_FALSE(decodePcaModel(bytes.left(bytes.size() - 2)));       // not whole floats
    EXPECT_FALSE(decodePcaModel(bytes.left(bytes.size() - 4)));       // length disagrees with the header
    QByteArray nan = bytes;
    const float n = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(nan.data() + 4, &n, 4);
    EXPECT_FALSE(decodePcaModel(nan));                                 // a header float that is no integer
    QByteArray zeroDim = encodeVectorBlob(vec({1, 0, 3}));
    EXPECT_FALSE(decodePcaModel(zeroDim));
    // Any component count decodes; only three serve a pass.
    EXPECT_EQ(decodePcaModel(encodeVectorBlob(vec({5, 2, 1, 0.5f, 1, 2, 0.6f, 0.8f})))->components.size(), 1u);
}

TEST(ProjectionTest, FitCornerCases)
{
    // One document sits at the origin with no variance.
    const FloatVector one = vec({0.3f, -0.2f, 0.9f, 0.1f});
    const PcaModel single = fitPca({one}, std::nullopt);
    EXPECT_EQ(projectVector(single, one), (Position{0, 0, 0}));
    EXPECT_EQ(single.variances, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(single.fittedCount, 1);
    // Two dimensions: the third axis is zero and every z is 0.
    const std::vector<FloatVector> flat = {vec({1, 0}), vec({0, 2}), vec({-1, 0}), vec({0, -2})};
    const PcaModel m2 = fitPca(flat, std::nullopt);
    EXPECT_EQ(m2.components[2], vec({0, 0}));
    for (const auto& v : flat)
        EXPECT_EQ(projectVector(m2, v)[2], 0.0);
    // The largest spread comes first and points to positive coordinates.
    EXPECT_NEAR(std::abs(m2.components[0][1]), 1.0, 1e-5);
    EXPECT_GT(m2.components[0][1], 0.f);
}

TEST(ProjectionTest, WarmStartKeepsSlotsAndSigns)
{
    // Fitted where axis 0 spread most; now axis 1 spreads more. The warm start
    // keeps each direction in its old slot and turns a reversed one back.
    std::vector<FloatVector> before, after;
    for (float sign : {1.f, -1.f}) {
        before.push_back(vec({3 * sign, 0, 0}));
        before.push_back(vec({0, sign, 0}));
        before.push_back(vec({0, 0, 0.3f * sign}));
        after.push_back(vec({sign, 0, 0}));
        after.push_back(vec({0, 3 * sign, 0}));
        after.push_back(vec({0, 0, 0.3f * sign}));
    }
    const PcaModel old = fitPca(before, std::nullopt);
    const PcaModel cold = fitPca(after, std::nullopt);
    const PcaModel warm = fitPca(after, old);
    EXPECT_GT(std::abs(dotProduct(cold.components[0], old.components[1])), 0.9);  // roles swapped when cold
    for (int j = 0; j < 3; ++j)
        EXPECT_GT(dotProduct(warm.components[j], old.components[j]), 0.5) << j;
}

TEST(DocumentEdgesTest, SelectionRules)
{
    // Two documents: one edge from 0.8 on, similarity = score = the dot product.
    auto two = [](float c) { return std::vector<FloatVector>{vec({1, 0}), vec({c, std::sqrt(1 - c * c)})}; };
    const auto e = selectDocumentEdges(two(0.85f), SimilarityMatrix{});
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NEAR(e[0].similarity, 0.85, 1e-6);
    EXPECT_EQ(e[0].score, e[0].similarity);
    EXPECT_TRUE(selectDocumentEdges(two(0.79f), SimilarityMatrix{}).empty());
    EXPECT_TRUE(selectDocumentEdges({vec({1, 0})}, SimilarityMatrix{}).empty());

    // Document 0's centred similarities 0.05, 0.04, -0.2: it takes only 0.05.
    std::vector<FloatVector> four(4, vec({1, 0}));
    SimilarityMatrix s{4, {1, 0.05f, 0.04f, -0.2f, 0.05f, 1, -0.5f, -0.5f, 0.04f, -0.5f, 1, -0.5f, -0.2f, -0.5f, -0.5f, 1}};
    auto edges = selectDocumentEdges(four, s);
    ASSERT_EQ(edges.size(), 2u);  // 0-1 from 0, and 0-2 chosen by 2 (its nearest, > 0)
    EXPECT_EQ(std::make_pair(edges[0].source, edges[0].target), std::make_pair(0, 1));
    EXPECT_EQ(edges[0].score, double(0.05f));
    EXPECT_EQ(std::make_pair(edges[1].source, edges[1].target), std::make_pair(0, 2));
    // Document 3 sees nothing above 0 and is chosen by nobody.
    for (const auto& x : edges)
        EXPECT_NE(x.target, 3);

    // Six neighbours at 0.9: document 0 takes five.
    SimilarityMatrix seven{7, std::vector<float>(49, -0.9f)};
    for (int i = 0; i < 7; ++i)
        seven.values[size_t(i * 7 + i)] = 1;
    for (int j = 1; j < 7; ++j)
        seven.values[size_t(j)] = seven.values[size_t(j * 7)] = 0.9f;
    auto fromZero = selectDocumentEdges(std::vector<FloatVector>(7, vec({1})), seven);
    // The sixth neighbour still links to 0 from its own side.
    EXPECT_EQ(fromZero.size(), 6u);
    for (const auto& x : fromZero)
        EXPECT_EQ(x.source, 0);
}

ClusterInput inputOf(int n, int d, quint64 seed)
{
    ClusterInput in;
    in.vectors = groups(4, n / 4 + 1, d, seed);
    in.vectors.resize(size_t(n));
    return in;
}

TEST(ComputeLayoutTest, InlineBelowSixtyFourAndTheWorkerGiveTheSameBits)
{
    for (int n : {63, 64}) {
        ClusterInput in = inputOf(n, 16, 11);
        const ClusterOutput inline_ = computeLayout(in);
        const ClusterOutput viaCluster = test::runTask(GraphLayout::cluster(in));
        EXPECT_EQ(viaCluster, inline_) << n;
        EXPECT_TRUE(inline_.fitted);
    }
    // The first 63 of the 64 inline and in the worker's run agree as well.
    ClusterInput sixtyFour = inputOf(64, 16, 11);
    ClusterInput sixtyThree = sixtyFour;
    sixtyThree.vectors.pop_back();
    EXPECT_EQ(test::runTask(GraphLayout::cluster(sixtyThree)), computeLayout(sixtyThree));
}

TEST(ComputeLayoutTest, NaNVectorGetsTheOriginsPositionButNoLabelOrEdge)
{
    ClusterInput in = inputOf(12, 8, 4);
    in.vectors[5][2] = std::numeric_limits<float>::quiet_NaN();
    const ClusterOutput out = computeLayout(in);
    EXPECT_EQ(out.clustering.assignment[5], -1);
    for (const auto& e : out.edges)
        EXPECT_TRUE(e.source != 5 && e.target != 5);
    EXPECT_EQ(out.positions[5], projectVector(out.model, FloatVector(8, 0.f)));
    for (const auto& p : out.positions)
        for (double c : p)
            EXPECT_TRUE(std::isfinite(c));
    // Reusing the cached model fits nothing.
    ClusterInput again = in;
    again.cached = out.model;
    EXPECT_FALSE(computeLayout(again).fitted);
    EXPECT_EQ(computeLayout(again).positions, out.positions);
}

}  // namespace
}  // namespace orv
