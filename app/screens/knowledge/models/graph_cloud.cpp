/*
 * Turns a snapshot into a cloud centred on its mean, then projects it to screen positions for a
 * camera and a view size. Building resolves ids to indices once; positions, colours and snapshot
 * points keep one order, and the projection follows it, so one index serves them all. Projecting
 * and picking keep no state: picking needs only the projected points and the click.
 */
#include "graph_cloud.h"

#include <algorithm>
#include <cmath>

namespace orv {

const std::array<QColor, 12>& clusterPalette()
{
    static const std::array<QColor, 12> palette = {
        QColor(0x1E88E5), QColor(0xE53935), QColor(0x43A047), QColor(0xFB8C00), QColor(0x8E24AA), QColor(0x00ACC1),
        QColor(0xD81B60), QColor(0x7CB342), QColor(0x5E35B1), QColor(0xFDD835), QColor(0x6D4C41), QColor(0x546E7A)};
    return palette;
}

QColor clusterColor(std::optional<int> colorIndex)
{
    if (!colorIndex)
        return QColor(0x9E9E9E);
    const int n = int(clusterPalette().size());
    // The % operator keeps the sign, so n is added before the second remainder: -1 gives 11, and
    // 12 gives 0.
    return clusterPalette()[size_t(((*colorIndex % n) + n) % n)];
}

QString clusterDisplayName(const GraphCluster& cluster)
{
    if (!cluster.name.isEmpty())
        return cluster.name;
    // Only a failed status gets the final wording; an unnamed cluster in any other status reads as
    // still being named.
    return cluster.status == QLatin1String("failed") ? QStringLiteral("이름 없는 묶음") : QStringLiteral("이름 짓는 중…");
}

// The pitch limits stay short of a quarter turn, about 1.571, so the view never tips over the top.
GraphCamera GraphCamera::rotate(double dYaw, double dPitch) const
{
    return GraphCamera{yaw + dYaw, std::clamp(pitch + dPitch, kMinPitch, kMaxPitch), zoom};
}

GraphCamera GraphCamera::zoomBy(double factor) const
{
    return GraphCamera{yaw, pitch, std::clamp(zoom * factor, kMinZoom, kMaxZoom)};
}

GraphPointCloud GraphPointCloud::build(GraphSnapshot snapshot)
{
    GraphPointCloud cloud;
    const auto& points = snapshot.points;
    // One stands in for an empty snapshot, so the means become 0 instead of 0 / 0.
    const double n = points.empty() ? 1.0 : double(points.size());
    double mx = 0, my = 0, mz = 0;
    for (const GraphPoint& p : points) {
        mx += p.x;
        my += p.y;
        mz += p.z;
    }
    mx /= n;
    my /= n;
    mz /= n;
    cloud.positions.reserve(points.size());
    std::vector<double> radii;
    radii.reserve(points.size());
    for (const GraphPoint& p : points) {
        const std::array<double, 3> c{p.x - mx, p.y - my, p.z - mz};
        cloud.positions.push_back(c);
        radii.push_back(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
    }
    if (!radii.empty()) {
        // The radius that 95 % of the points lie within becomes the unit, so a few far outliers
        // don't shrink the rest. With 11 points, 10 × 0.95 = 9.5 rounds to index 10, the largest.
        std::sort(radii.begin(), radii.end());
        // std::round rounds halves away from zero.
        const double r = radii[size_t(std::round(double(radii.size() - 1) * 0.95))];
        // When the points coincide the radius is about 0, and projection divides by the scale.
        cloud.scale = r > 1e-9 ? r : 1.0;
    }
    // For a repeated id the last point wins, and edges and selection then refer to that one.
    for (int i = 0; i < int(points.size()); ++i)
        cloud.indexOf.insert(points[size_t(i)].id, i);
    for (const GraphEdge& e : snapshot.edges) {
        const auto s = cloud.indexOf.constFind(e.source);
        const auto t = cloud.indexOf.constFind(e.target);
        // An edge with an end outside the snapshot is dropped, so stored edges hold valid indices.
        if (s == cloud.indexOf.constEnd() || t == cloud.indexOf.constEnd())
            continue;
        cloud.edges.push_back(CloudEdge{*s, *t, e.similarity});
    }
    QHash<QString, int> colorOf;
    // For a repeated cluster id the first colour wins.
    for (const GraphCluster& c : snapshot.clusters)
        if (!colorOf.contains(c.id))
            colorOf.insert(c.id, c.colorIndex);
    cloud.colors.reserve(points.size());
    for (const GraphPoint& p : points) {
        const auto found = p.labelId ? colorOf.constFind(*p.labelId) : colorOf.constEnd();
        cloud.colors.push_back(found != colorOf.constEnd() ? clusterColor(*found) : clusterColor(std::nullopt));
    }
    // Moved last, because points refers into the snapshot until here.
    cloud.snapshot = std::move(snapshot);
    return cloud;
}

// Turns by yaw about the vertical axis, then by pitch about the horizontal one, and then applies
// perspective.
ProjectedPoint projectPoint(const std::array<double, 3>& position, double scale, const GraphCamera& camera, double width,
                            double height)
{
    const double x = position[0] / scale, y = position[1] / scale, z = position[2] / scale;
    const double cy = std::cos(camera.yaw), sy = std::sin(camera.yaw);
    const double cp = std::cos(camera.pitch), sp = std::sin(camera.pitch);
    const double x1 = x * cy + z * sy;
    const double z1 = z * cy - x * sy;
    const double y2 = y * cp - z1 * sp;
    const double depth = y * sp + z1 * cp;
    // The viewer stands 3 units from the centre: depth 0 gives 1, depth 1 gives 1.5. The clamp
    // keeps the divisor at 0.5 or more, so the factor never exceeds 6.
    const double k = 3.0 / (3.0 - std::clamp(depth, -2.5, 2.5));
    // The unit radius takes 0.38 of the shorter side: 228 pixels in an 800 × 600 view at zoom 1.
    const double r = 0.38 * std::min(width, height) * camera.zoom;
    // Screen y grows downwards, hence the minus.
    return ProjectedPoint{width / 2 + x1 * r * k, height / 2 - y2 * r * k, depth, k};
}

std::vector<ProjectedPoint> projectCloud(const GraphPointCloud& cloud, const GraphCamera& camera, double width,
                                         double height)
{
    std::vector<ProjectedPoint> out;
    out.reserve(cloud.positions.size());
    for (const auto& p : cloud.positions)
        out.push_back(projectPoint(p, cloud.scale, camera, width, height));
    return out;
}

int edgeTier(double similarity)
{
    return similarity >= 0.85 ? 2 : similarity >= 0.75 ? 1 : 0;
}

int sizeClass(double perspective)
{
    return perspective < 0.9 ? 0 : perspective < 1.15 ? 1 : 2;
}

std::optional<int> pickPoint(const std::vector<ProjectedPoint>& projected, QPointF click)
{
    std::optional<int> best;
    for (int i = 0; i < int(projected.size()); ++i) {
        const ProjectedPoint& p = projected[size_t(i)];
        const double d = std::hypot(p.x - click.x(), p.y - click.y());
        // The reach grows with nearness, as the drawn dots do: a factor of 1.5 accepts clicks up
        // to 21 pixels away.
        if (d > 14 * p.perspective)
            continue;
        if (!best || p.depth > projected[size_t(*best)].depth)
            best = i;
    }
    return best;
}

}  // namespace orv
