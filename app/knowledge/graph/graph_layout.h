#pragma once

#include "app/knowledge/graph/document_edges.h"
#include "app/knowledge/graph/projection.h"
#include "app/knowledge/graph/vector_math.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <functional>
#include <optional>
#include <vector>

namespace orv {

class GraphDocuments;
class GraphHelper;
class KnowledgeStore;

struct ClusterInput {
    std::vector<FloatVector> vectors;
    std::optional<PcaModel> cached;
    bool refit = false;
};

struct ClusterOutput {
    PcaModel model;
    std::vector<Position> positions;
    std::vector<DocumentEdge> edges;  // indexes into the input
    Clustering clustering;            // one entry per input vector
    bool fitted = false;
    bool operator==(const ClusterOutput&) const = default;
};

struct LayoutSummary {
    int documents = 0;
    int fetched = 0;
    int clusters = 0;
    int edges = 0;
    bool refitted = false;
    qint64 elapsedMs = 0;
};

// The pure core of a layout pass: projection, clustering and edges.
ClusterOutput computeLayout(const ClusterInput& input);

// Turns the ready documents into stored vectors, positions, labels and
// document edges; incremental, and a pass over an unchanged vector set
// computes and writes nothing.
class GraphLayout {
public:
    static constexpr int kWorkerThreshold = 64;

    GraphLayout(GraphDocuments& documents, GraphHelper& helper, KnowledgeStore& store,
                std::function<void(const QString&)> log);

    QCoro::Task<LayoutSummary> run(std::function<bool()> isCancelled, bool force);
    // In a short-lived worker from 64 vectors on, else at once.
    static QCoro::Task<ClusterOutput> cluster(ClusterInput input);
    static bool needsRefit(const std::optional<PcaModel>& cached, int n, int d);

    std::function<QString()> newId;

private:
    GraphDocuments& documents_;
    GraphHelper& helper_;
    KnowledgeStore& store_;
    std::function<void(const QString&)> log_;
    QHash<QString, qint64> attemptedVectors_;
    std::optional<QString> lastSignature_;
};

}  // namespace orv
