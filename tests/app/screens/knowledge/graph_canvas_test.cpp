// The graph canvas drawn into an image: dots at the projected positions in
// their cluster colours, clicks, gestures and the self-turning.
#include "app/screens/knowledge/models/graph_canvas.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace orv;

namespace {

// Two documents lie on either side of the centre, each in its own cluster, and the third lies off
// that line with no cluster. This gives two palette colours and the grey for loose documents.
GraphSnapshot threePoints()
{
    GraphSnapshot s;
    s.points = {GraphPoint{"a", "회의록", -1, 0, 0, QString("L1"), ""}, GraphPoint{"b", "예산안", 1, 0, 0, QString("L2"), ""},
                GraphPoint{"c", "메모", 0, 1, 0, std::nullopt, ""}};
    s.clusters = {GraphCluster{"L1", "", "running", 0, 1, std::nullopt},
                  GraphCluster{"L2", "", "running", 1, 1, std::nullopt}};
    return s;
}

// Painting also fills lastProjection(), so tests render first and read the positions afterwards.
// The white ground lets them work out blended colours and recognise untouched pixels.
QImage render(GraphCanvas& canvas, int w = 400, int h = 300)
{
    canvas.setSize(QSizeF(w, h));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    canvas.paint(&p);
    return image;
}

struct Canvas : ::testing::Test {
    // Declared before the canvas, which keeps a pointer to it, so the canvas is destroyed first.
    GraphCameraHolder camera;
    GraphCanvas canvas;
    void SetUp() override
    {
        canvas.setCamera(&camera);
        // Edges are off so that no line colours the pixels the dot tests read.
        canvas.setShowEdges(false);
        canvas.setSnapshot(threePoints());
    }
};

TEST_F(Canvas, DotsLandAtTheirProjectionsInTheirClusterColours)
{
    const QImage image = render(canvas);
    const auto& projected = canvas.lastProjection();
    ASSERT_EQ(projected.size(), 3u);
    // The last entry is the colour of a document without a cluster. Its channels are 158, so over
    // white the test expects 158 × 0.95 + 12.75, about 163.
    const QColor expected[] = {clusterPalette()[0], clusterPalette()[1], QColor(0x9E9E9E)};
    for (int i = 0; i < 3; ++i) {
        const QColor got = image.pixelColor(int(std::lround(projected[size_t(i)].x)),
                                            int(std::lround(projected[size_t(i)].y)));
        // 0.95 alpha over white.
        EXPECT_NEAR(got.red(), expected[i].red() * 0.95 + 255 * 0.05, 3) << i;
        EXPECT_NEAR(got.green(), expected[i].green() * 0.95 + 255 * 0.05, 3) << i;
        EXPECT_NEAR(got.blue(), expected[i].blue() * 0.95 + 255 * 0.05, 3) << i;
    }
    // Far from every dot the canvas is left as it was.
    EXPECT_EQ(image.pixelColor(5, 295), QColor(Qt::white));
}

TEST_F(Canvas, AFocusClusterDimsTheOthersIncludingDocumentsWithoutOne)
{
    canvas.setFocusClusterId(QStringLiteral("L1"));
    const QImage image = render(canvas);
    const auto& p = canvas.lastProjection();
    const QColor kept = image.pixelColor(int(std::lround(p[0].x)), int(std::lround(p[0].y)));
    const QColor dimmed = image.pixelColor(int(std::lround(p[1].x)), int(std::lround(p[1].y)));
    const QColor loose = image.pixelColor(int(std::lround(p[2].x)), int(std::lround(p[2].y)));
    EXPECT_LT(kept.red(), 60);                                               // blue, nearly opaque
    // 0x39 is 57, so the green channel should be near 57 × 0.18 + 209.1, about 219. The loose grey
    // dot on the next line comes to about 238.
    EXPECT_NEAR(dimmed.green(), 0x39 * 0.18 + 255 * 0.82, 3);                // red at 0.18
    EXPECT_NEAR(loose.red(), 0x9E * 0.18 + 255 * 0.82, 3);
}

TEST_F(Canvas, AClickSelectsTheNearestPointOrClears)
{
    render(canvas);
    QSignalSpy spy(&canvas, &GraphCanvas::selected);
    const auto& p = canvas.lastProjection();
    // Three pixels beside the dot still count as a hit. The second click is far from every dot and
    // still sends the signal, with an empty id, which is what clears a selection.
    canvas.clickAt(p[1].x + 3, p[1].y);
    canvas.clickAt(5, 5);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("b"));
    EXPECT_EQ(spy.at(1).at(0).toString(), QString());

    // Before the first paint no point can be hit.
    GraphCanvas fresh;
    fresh.setSnapshot(threePoints());
    QSignalSpy none(&fresh, &GraphCanvas::selected);
    fresh.clickAt(200, 150);
    EXPECT_EQ(none.at(0).at(0).toString(), QString());
}

TEST_F(Canvas, DragTurnsPinchZoomsWheelZoomsOut)
{
    canvas.gestureStarted();
    // One finger turns the camera by 0.01 per pixel: 10 across adds 0.1 to the starting yaw of
    // 0.6, and 5 down adds 0.05 to the pitch.
    canvas.gestureUpdated(10, 5, 1.0, 1);
    EXPECT_DOUBLE_EQ(camera.yaw(), 0.6 + 0.1);
    EXPECT_DOUBLE_EQ(camera.pitch(), 0.35 + 0.05);
    EXPECT_DOUBLE_EQ(camera.zoom(), 1.0);
    // The zoom grows by the ratio to the last scale, raised to 0.08, so doubling gives about
    // 1.057. Repeating the same scale is a ratio of 1 and changes nothing.
    canvas.gestureUpdated(0, 0, 2.0, 2);
    EXPECT_NEAR(camera.zoom(), std::pow(2.0, 0.08), 1e-12);
    canvas.gestureUpdated(0, 0, 2.0, 2);  // the same scale again: no further zoom
    EXPECT_NEAR(camera.zoom(), std::pow(2.0, 0.08), 1e-12);
    canvas.gestureEnded();

    const double before = camera.zoom();
    // A scroll of 400 divides the zoom by e, from about 1.057 to 0.389.
    canvas.scrolled(400);  // down
    EXPECT_NEAR(camera.zoom(), before * std::exp(-1.0), 1e-12);
    camera.reset();
    EXPECT_EQ(camera.camera(), GraphCamera{});
}

TEST_F(Canvas, SelfTurningRunsOnlyWhileOnAndNotDraggingAndStepsAreBounded)
{
    EXPECT_FALSE(canvas.ticking());
    canvas.setAutoRotate(true);
    EXPECT_TRUE(canvas.ticking());
    canvas.gestureStarted();
    EXPECT_FALSE(canvas.ticking());
    canvas.gestureEnded();
    EXPECT_TRUE(canvas.ticking());

    const double yaw = camera.yaw();
    // Switching off and on forgets the time of the last tick, so tick(5000) just sets the starting
    // point. The 40 ms that follow turn by 0.25 × 0.04 = 0.01.
    canvas.setAutoRotate(false);
    canvas.setAutoRotate(true);  // a fresh start: the first tick moves nothing
    canvas.tick(5000);
    EXPECT_DOUBLE_EQ(camera.yaw(), yaw);
    canvas.tick(5040);
    EXPECT_NEAR(camera.yaw(), yaw + 0.25 * 0.04, 1e-12);
    // The gap is 3960 ms, which would turn by 0.99. The step counts as 0.1 s at most, hence 0.025.
    canvas.tick(9000);  // a stalled frame moves at most 0.025
    EXPECT_NEAR(camera.yaw(), yaw + 0.01 + 0.025, 1e-12);
    canvas.setAutoRotate(false);
    EXPECT_FALSE(canvas.ticking());
}

}  // namespace

namespace {

TEST_F(Canvas, EdgesDrawInTiersAHighlightForTheSelectionAndNothingWhenHidden)
{
    GraphSnapshot s = threePoints();
    s.edges = {GraphEdge{0.9, "a", "b"}};
    canvas.setSnapshot(s);
    canvas.setBaseColor(Qt::black);
    // Each call renders anew, so it sees the current edge and selection settings. It searches 3 ×
    // 3 pixels because a thin, smoothed line can miss the rounded middle. With a black base colour
    // on white, a lower red value means a stronger line.
    auto midpointGrey = [&] {
        const QImage image = render(canvas);
        const auto& p = canvas.lastProjection();
        // The darkest pixel around the middle of the line.
        const int cx = int(std::lround((p[0].x + p[1].x) / 2)), cy = int(std::lround((p[0].y + p[1].y) / 2));
        int darkest = 255;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                darkest = std::min(darkest, image.pixelColor(cx + dx, cy + dy).red());
        return darkest;
    };
    EXPECT_EQ(midpointGrey(), 255);  // hidden
    canvas.setShowEdges(true);
    const int tier = midpointGrey();
    // "a" is one end of the edge, so selecting it highlights the line.
    canvas.setSelectedId(QStringLiteral("a"));
    const int highlight = midpointGrey();
    EXPECT_LT(tier, 255);
    EXPECT_LT(highlight, tier);  // 0.7 against 0.28
    // The selection is still set here, so this also checks that hiding the edges hides the
    // highlight.
    canvas.setShowEdges(false);
    EXPECT_EQ(midpointGrey(), 255);
}

}  // namespace
