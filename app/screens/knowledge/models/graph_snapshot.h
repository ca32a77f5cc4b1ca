#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace orv {

// One document of the knowledge graph at its three-dimensional position.
struct GraphPoint {
    QString id;
    QString name;
    double x = 0;
    double y = 0;
    double z = 0;
    std::optional<QString> labelId;
    QString sourceUri;
};

struct GraphEdge {
    double similarity = 0;
    QString sourceId;
    QString targetId;
};

struct GraphCluster {
    QString id;
    QString name;
    QString status;
    int colorIndex = 0;
    int memberCount = 0;
    std::optional<QString> summary;
};

// What the knowledge base's graph holds at one reload.
struct GraphSnapshot {
    std::vector<GraphPoint> points;
    std::vector<GraphEdge> edges;
    std::vector<GraphCluster> clusters;
};

}  // namespace orv
