// The graph canvas while it turns: the time of one frame (projection and
// painting into a window-sized image) with 5,000 documents and 20,000 lines,
// against 50 documents and 200 lines in the same run.
#include "app/screens/knowledge/models/graph_canvas.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <cstdio>

using namespace orv;

namespace {

// Twenty clusters as blobs; each line joins two documents of one cluster,
// as the layout's similar documents lie near each other.
GraphSnapshot cloudOf(int points, int edges)
{
    QRandomGenerator rng(7);
    GraphSnapshot s;
    std::vector<std::array<double, 3>> centres;
    for (int c = 0; c < 20; ++c) {
        s.clusters.push_back(GraphCluster{QStringLiteral("L%1").arg(c), QStringLiteral("묶음 %1").arg(c), "done", c,
                                          points / 20, std::nullopt});
        centres.push_back({rng.generateDouble() * 2 - 1, rng.generateDouble() * 2 - 1, rng.generateDouble() * 2 - 1});
    }
    auto jitter = [&] { return (rng.generateDouble() - 0.5) * 0.5; };
    for (int i = 0; i < points; ++i) {
        const auto& c = centres[size_t(i % 20)];
        s.points.push_back(GraphPoint{QStringLiteral("d%1").arg(i), QStringLiteral("문서 %1").arg(i), c[0] + jitter(),
                                      c[1] + jitter(), c[2] + jitter(), QStringLiteral("L%1").arg(i % 20), QString()});
    }
    const int perCluster = std::max(1, points / 20);
    for (int i = 0; i < edges; ++i) {
        const int cluster = int(rng.bounded(20));
        const int a = cluster + 20 * int(rng.bounded(perCluster));
        const int b = cluster + 20 * int(rng.bounded(perCluster));
        s.edges.push_back(GraphEdge{0.7 + 0.3 * rng.generateDouble(), QStringLiteral("d%1").arg(std::min(a, points - 1)),
                                    QStringLiteral("d%1").arg(std::min(b, points - 1))});
    }
    return s;
}

// The median frame time in milliseconds over the frames of one full turn.
double frameMs(int points, int edges, int frames)
{
    GraphCameraHolder camera;
    GraphCanvas canvas;
    canvas.setCamera(&camera);
    canvas.setSnapshot(cloudOf(points, edges));
    canvas.setSelectedId(QStringLiteral("d1"));
    canvas.setSize(QSizeF(1280, 800));
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (int f = 0; f < frames; ++f) {
        camera.setCamera(camera.camera().rotate(0.25 / 60.0, 0));
        image.fill(Qt::white);
        QElapsedTimer t;
        t.start();
        QPainter p(&image);
        canvas.paint(&p);
        p.end();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const double small = frameMs(50, 200, 120);
    const double large = frameMs(5000, 20000, 60);
    std::printf("graph view while turning, 1280x800, median frame\n");
    std::printf("  50 documents, 200 lines:        %8.2f ms\n", small);
    std::printf("  5,000 documents, 20,000 lines:  %8.2f ms (%.1fx the small graph; %.0f frames per second)\n", large,
                large / small, 1000.0 / large);
    return 0;
}
