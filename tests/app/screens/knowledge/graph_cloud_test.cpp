/*
 * Checks the maths behind the 3D document graph: a snapshot is built into centred positions, a
 * scale, colours and index-based edges, then a camera projects each position to the screen, and a
 * click is matched against the projected points. The tests follow that order, so the scale from
 * the build feeds the projection and the projected depth and perspective feed dot size and
 * picking. Expected values are worked out by hand, so changing a constant in the model means
 * recomputing them here.
 */
#include "app/screens/knowledge/models/graph_cloud.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace orv;

namespace {

// The id doubles as the title and as the tail of the file URI, so a test only has to choose an id,
// a place and, where colours matter, a cluster.
GraphPoint point(const QString& id, double x, double y, double z, std::optional<QString> label = std::nullopt)
{
    return GraphPoint{id, id, x, y, z, std::move(label), QStringLiteral("file:///") + id};
}

TEST(GraphCloudTest, OnePointSitsAtTheCentreWithScaleOneAndTheMiddleSize)
{
    GraphSnapshot s;
    s.points = {point("a", 4, -2, 9)};
    const auto cloud = GraphPointCloud::build(s);
    EXPECT_EQ(cloud.scale, 1.0);
    EXPECT_EQ(cloud.positions[0], (std::array<double, 3>{0, 0, 0}));
    // Centring moves the lone point to the origin, which no camera turn can shift, so it lands at
    // 400 / 2 and 300 / 2 even with the default yaw.
    const auto p = projectPoint(cloud.positions[0], cloud.scale, GraphCamera{}, 400, 300);
    EXPECT_DOUBLE_EQ(p.x, 200);
    EXPECT_DOUBLE_EQ(p.y, 150);
    EXPECT_DOUBLE_EQ(p.perspective, 1.0);
    EXPECT_EQ(sizeClass(p.perspective), 1);
    EXPECT_EQ(dotDiameter(sizeClass(p.perspective)), 9.5);

    // All at one place: every radius is 0, so the scale stays 1.
    s.points = {point("a", 1, 1, 1), point("b", 1, 1, 1), point("c", 1, 1, 1)};
    EXPECT_EQ(GraphPointCloud::build(s).scale, 1.0);
    EXPECT_EQ(GraphPointCloud::build(GraphSnapshot{}).scale, 1.0);
}

TEST(GraphCloudTest, TheScaleIsTheRadiusAtTheNinetyFifthPercentile)
{
    // Twenty points on the x axis with the mean at 0: radii 1..19 and 190.
    // Index round(19 × 0.95) = 18 of the sorted radii is 19.
    GraphSnapshot s;
    for (int i = 1; i <= 19; ++i)
        s.points.push_back(point(QStringLiteral("p%1").arg(i), i, 0, 0));
    // The numbers 1 to 19 add up to 190, so -190 brings the mean to 0 and centring changes no
    // radius. Scaling by the largest radius would give 190 and squeeze the other points together.
    s.points.push_back(point(QStringLiteral("far"), -190, 0, 0));
    const auto cloud = GraphPointCloud::build(s);
    EXPECT_DOUBLE_EQ(cloud.scale, 19.0);
}

TEST(GraphCloudTest, EdgesColoursAndIndexFollowTheSnapshot)
{
    GraphSnapshot s;
    s.points = {point("a", 0, 0, 0, QStringLiteral("L1")), point("b", 1, 0, 0, QStringLiteral("gone")),
                point("c", 0, 1, 0), point("a", 0, 0, 1, QStringLiteral("L2"))};
    // The edge to "zz" has no matching point and is dropped, which leaves two. Both ends are
    // looked up by id, so edges naming "a" attach to index 3, although the first "a" keeps its own
    // position and colour.
    s.edges = {{0.9, "a", "b"}, {0.8, "b", "zz"}, {0.7, "c", "a"}};
    s.clusters = {{"L1", "", "running", 14, 1, std::nullopt}, {"L2", "이름", "done", -1, 1, std::nullopt}};
    const auto cloud = GraphPointCloud::build(s);
    EXPECT_EQ(cloud.indexOf.value("a"), 3);  // a later duplicate wins
    ASSERT_EQ(cloud.edges.size(), 2u);
    EXPECT_EQ(cloud.edges[0].source, 3);
    EXPECT_EQ(cloud.edges[1].target, 3);
    EXPECT_EQ(cloud.colors[0], clusterPalette()[2]);  // 14 → 2
    EXPECT_EQ(cloud.colors[1], QColor(0x9E9E9E));     // its cluster is not in the snapshot
    EXPECT_EQ(cloud.colors[2], QColor(0x9E9E9E));     // no cluster
    EXPECT_EQ(cloud.colors[3], clusterPalette()[11]); // −1 → 11
}

TEST(GraphCloudTest, PaletteNamesTiersAndCameraLimits)
{
    EXPECT_EQ(clusterColor(14), QColor(0x43A047));
    // Negative indices wrap upwards over twelve colours: -1 and -13 both give 11. A plain C++
    // remainder would be -1 here and read outside the palette.
    EXPECT_EQ(clusterColor(-1), QColor(0x546E7A));
    EXPECT_EQ(clusterColor(-13), QColor(0x546E7A));
    EXPECT_EQ(clusterColor(std::nullopt), QColor(0x9E9E9E));

    GraphCluster c{"x", "", "running", 0, 0, std::nullopt};
    EXPECT_EQ(clusterDisplayName(c), QStringLiteral("이름 짓는 중…"));
    c.status = QStringLiteral("failed");
    EXPECT_EQ(clusterDisplayName(c), QStringLiteral("이름 없는 묶음"));
    c.name = QStringLiteral("예산");
    EXPECT_EQ(clusterDisplayName(c), QStringLiteral("예산"));

    const struct { double similarity; int tier; } tiers[] = {{0.85, 2}, {0.8499, 1}, {0.75, 1}, {0.7499, 0}, {1.0, 2}};
    for (const auto& t : tiers)
        EXPECT_EQ(edgeTier(t.similarity), t.tier) << t.similarity;

    GraphCamera cam;
    for (int i = 0; i < 100; ++i)
        cam = cam.rotate(1.0, 0.3).zoomBy(1.5);
    EXPECT_DOUBLE_EQ(cam.pitch, 1.45);
    EXPECT_DOUBLE_EQ(cam.zoom, 6.0);
    EXPECT_DOUBLE_EQ(cam.yaw, 0.6 + 100.0);  // never wrapped
    for (int i = 0; i < 100; ++i)
        cam = cam.rotate(0, -0.3).zoomBy(0.5);
    EXPECT_DOUBLE_EQ(cam.pitch, -1.45);
    EXPECT_DOUBLE_EQ(cam.zoom, 0.3);
}

TEST(GraphCloudTest, PerspectiveIsClampedButThePickUsesTheTrueDepth)
{
    // Perspective is 3 / (3 - depth) with the depth held within 2.5 either way: 3 / 0.5 = 6 in
    // front and 3 / 5.5 behind. Without the limit, a depth of 3 would divide by zero.
    const GraphCamera front{0, 0, 1};
    // With no turn the depth is z / scale.
    EXPECT_DOUBLE_EQ(projectPoint({0, 0, 2.5}, 1, front, 100, 100).perspective, 6.0);
    EXPECT_DOUBLE_EQ(projectPoint({0, 0, 9}, 1, front, 100, 100).perspective, 6.0);
    EXPECT_DOUBLE_EQ(projectPoint({0, 0, -9}, 1, front, 100, 100).perspective, 3.0 / 5.5);

    // Two points in reach: the nearer one wins even when the click is closer
    // to the other; equal depths keep the earlier.
    std::vector<ProjectedPoint> p = {{100, 100, 0.2, 1.0}, {108, 100, 3.0, 1.0}, {300, 300, 5, 1}};
    // The click is 1 pixel from the first point and 9 from the second. Both are within 14, so
    // depth 3.0 beats 0.2.
    EXPECT_EQ(pickPoint(p, QPointF(99, 100)), 1);
    p[1].depth = 0.2;
    EXPECT_EQ(pickPoint(p, QPointF(99, 100)), 0);
    EXPECT_EQ(pickPoint(p, QPointF(200, 200)), std::nullopt);
    // Reach grows with the point's own perspective: 14 × k.
    EXPECT_EQ(pickPoint({{0, 0, 0, 2.0}}, QPointF(27, 0)), 0);
    EXPECT_EQ(pickPoint({{0, 0, 0, 1.0}}, QPointF(15, 0)), std::nullopt);
    EXPECT_EQ(pickPoint({}, QPointF(0, 0)), std::nullopt);
}

}  // namespace
