#pragma once

#include "graph_snapshot.h"

#include <QColor>
#include <QHash>
#include <QPointF>
#include <array>
#include <optional>

namespace orv {

// The twelve cluster colours, in index order.
const std::array<QColor, 12>& clusterPalette();
// The palette at the index's non-negative remainder; grey without an index.
QColor clusterColor(std::optional<int> colorIndex);
// The cluster's name, or what stands for it while it has none.
QString clusterDisplayName(const GraphCluster& cluster);

// Where the viewer looks from. Yaw is never wrapped; pitch and zoom stay in
// their ranges.
struct GraphCamera {
    static constexpr double kMinPitch = -1.45;
    static constexpr double kMaxPitch = 1.45;
    static constexpr double kMinZoom = 0.3;
    static constexpr double kMaxZoom = 6.0;

    double yaw = 0.6;
    double pitch = 0.35;
    double zoom = 1.0;

    GraphCamera rotate(double dYaw, double dPitch) const;
    GraphCamera zoomBy(double factor) const;
    bool operator==(const GraphCamera&) const = default;
};

struct ProjectedPoint {
    double x = 0;
    double y = 0;
    double depth = 0;        // before clamping; larger is nearer
    double perspective = 1;  // the factor k
};

struct CloudEdge {
    int source = 0;
    int target = 0;
    double similarity = 0;
};

// A snapshot centred and scaled for drawing; built once per snapshot.
struct GraphPointCloud {
    GraphSnapshot snapshot;
    std::vector<std::array<double, 3>> positions;
    double scale = 1;
    QHash<QString, int> indexOf;
    std::vector<CloudEdge> edges;
    std::vector<QColor> colors;

    static GraphPointCloud build(GraphSnapshot snapshot);
};

ProjectedPoint projectPoint(const std::array<double, 3>& position, double scale, const GraphCamera& camera, double width,
                            double height);
std::vector<ProjectedPoint> projectCloud(const GraphPointCloud& cloud, const GraphCamera& camera, double width,
                                         double height);

// 2 from a similarity of 0.85, 1 from 0.75, else 0.
int edgeTier(double similarity);
// 0 below a perspective of 0.9, 1 below 1.15, else 2.
int sizeClass(double perspective);
inline double dotDiameter(int sizeClass) { return 7 + 2.5 * sizeClass; }

// The point a click at the position selects: within 14 × its own k, the
// nearest to the viewer; the earlier on equal depth.
std::optional<int> pickPoint(const std::vector<ProjectedPoint>& projected, QPointF click);

}  // namespace orv
