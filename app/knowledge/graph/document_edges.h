#pragma once

#include "app/knowledge/graph/vector_math.h"

#include <vector>

namespace orv {

// An edge between two valid vectors (indexes into their list, source < target).
struct DocumentEdge {
    int source = 0;
    int target = 0;
    double similarity = 0;  // of the vectors as delivered
    double score = 0;       // the value the selection used
    bool operator==(const DocumentEdge&) const = default;
};

std::vector<DocumentEdge> selectDocumentEdges(const std::vector<FloatVector>& valid, const SimilarityMatrix& s);

}  // namespace orv
