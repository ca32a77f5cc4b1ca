#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace orv {

// What the knowledge graph holds at one reload, as its store reads it and
// its views draw it.

// One document at its three-dimensional position.
struct GraphPoint {
    QString id;
    QString name;
    double x = 0;
    double y = 0;
    double z = 0;
    std::optional<QString> labelId;
    QString sourceUri;
    bool operator==(const GraphPoint&) const = default;
};

struct SnapshotEdge {
    double similarity = 0;
    QString source;
    QString target;
    bool operator==(const SnapshotEdge&) const = default;
};

// One label.
struct GraphCluster {
    QString id;
    QString name;
    QString status;
    int colorIndex = 0;
    int memberCount = 0;
    std::optional<QString> summary;
    bool operator==(const GraphCluster&) const = default;
};

struct GraphSnapshot {
    std::vector<GraphPoint> points;
    std::vector<SnapshotEdge> edges;
    std::vector<GraphCluster> clusters;
    bool operator==(const GraphSnapshot&) const = default;
};

}  // namespace orv
