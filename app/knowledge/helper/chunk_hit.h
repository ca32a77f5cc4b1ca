#pragma once

#include <QString>
#include <QVector>

namespace orv {

// One passage the helper returned.
struct ChunkHit {
    QString documentId;
    QString text;
    double score = 0; // 0 for listed chunks
    int page = 0;
    int chunkIndex = 0;
    bool operator==(const ChunkHit&) const = default;
};

// A document's centroid in the embedding space.
struct DocumentVectorResult {
    QString documentId;
    QVector<float> centroid;
    int chunkCount = 0;
    bool operator==(const DocumentVectorResult&) const = default;
};

} // namespace orv
