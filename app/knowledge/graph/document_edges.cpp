/*
 * Links each vector to its closest neighbours, ranked by the similarity matrix, and returns the
 * edges without duplicates in index order. The matrix must use the same indexes as the vector
 * list.
 */
#include "app/knowledge/graph/document_edges.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace orv {

std::vector<DocumentEdge> selectDocumentEdges(const std::vector<FloatVector>& valid, const SimilarityMatrix& s)
{
    const int n = int(valid.size());
    std::vector<DocumentEdge> edges;
    // The matrix is not consulted for a lone pair: its plain dot product must reach 0.8 and serves
    // as both similarity and score.
    if (n < 3) {
        if (n == 2) {
            const double sim = dotProduct(valid[0], valid[1]);
            if (sim >= 0.8)
                edges.push_back({0, 1, sim, sim});
        }
        return edges;
    }
    std::set<std::pair<int, int>> taken;
    std::vector<int> others;
    for (int a = 0; a < n; ++a) {
        others.clear();
        for (int b = 0; b < n; ++b)
            if (b != a)
                others.push_back(b);
        std::stable_sort(others.begin(), others.end(), [&](int x, int y) { return s.at(a, x) > s.at(a, y); });
        for (int l = 0; l < int(others.size()) && l < 5; ++l) {
            const int b = others[l];
            const float entry = s.at(a, b);
            // Entries descend, so the first failure ends the row. With 0.05 and 0.04 the nearest
            // neighbour is still linked, the second is not.
            if (!(double(entry) >= 0.1 || (l == 0 && entry > 0)))
                break;
            const int lo = std::min(a, b);
            const int hi = std::max(a, b);
            // Both ends may choose each other, and the ordered pair stores that edge once. A
            // vector can exceed five edges when others choose it.
            if (taken.insert({lo, hi}).second)
                edges.push_back({lo, hi, dotProduct(valid[lo], valid[hi]), double(s.at(lo, hi))});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const DocumentEdge& x, const DocumentEdge& y) {
        return std::tie(x.source, x.target) < std::tie(y.source, y.target);
    });
    return edges;
}

}  // namespace orv
