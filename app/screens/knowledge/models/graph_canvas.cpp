/*
 * Paints a point cloud as edges, dots, a selection ring and labels, and turns mouse and wheel
 * input into camera changes. Gestures and the 16 ms ticker derive a new camera from the current
 * one and store it in the holder, whose change signal schedules the repaint; without a holder the
 * default viewpoint is drawn and gestures change nothing. Painting keeps its projection, and
 * clicks are tested against it, so they match what was last drawn. The ticker runs only while
 * self-turning is on and no drag is under way.
 */
#include "graph_canvas.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace orv {

namespace {

constexpr double kClickSlop = 4.0;  // a press that moves less is a click

// Dots with equal keys share one image and one draw call. The colour is kept opaque here; its
// opacity follows from the dimmed flag when the group is drawn.
struct GroupKey {
    QRgb color;
    int sizeClass;
    bool dimmed;
    bool operator==(const GroupKey&) const = default;
};

// Text wider than 220 is cut with an ellipsis, and centring uses the width after the cut. The
// painter keeps the new font and pen afterwards.
void drawLabel(QPainter* p, const QString& text, QPointF topLeft, double pixelSize, const QColor& color, bool centred)
{
    QFont font = p->font();
    font.setPixelSize(int(std::lround(pixelSize)));
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, 220);
    const double width = metrics.horizontalAdvance(shown);
    if (centred)
        topLeft.rx() -= width / 2;
    p->setFont(font);
    p->setPen(color);
    // drawText takes the baseline, so the ascent is added to make the given point the top of the
    // text.
    p->drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), shown);
}

void appendInPieces(QList<QLineF>& lines, const QLineF& line)
{
    constexpr double kPiece = 48;
    const double major = std::max(std::abs(line.dx()), std::abs(line.dy()));
    // A line of zero length still yields one piece, which also keeps n from being a zero divisor.
    const int n = std::max(1, int(std::ceil(major / kPiece)));
    for (int k = 0; k < n; ++k)
        lines.append(QLineF(line.pointAt(double(k) / n), line.pointAt(double(k + 1) / n)));
}

}  // namespace

// The reference points into the hash, so it must be used before the next call, which may insert an
// entry and move the others.
const QPixmap& GraphCanvas::dotImage(const QColor& color, double diameter)
{
    // The pixel ratio is part of the key, so a change of screen scale makes new images instead of
    // stretching old ones.
    const QString key = QStringLiteral("%1/%2/%3").arg(color.rgba()).arg(diameter).arg(dpr_);
    auto it = dots_.find(key);
    if (it == dots_.end()) {
        // The margin leaves room for the smoothed rim: a diameter of 9.5 gives a side of 12, with
        // 1.25 free on each side.
        const int side = int(std::ceil(diameter)) + 2;
        QPixmap dot(QSize(side, side) * dpr_);
        dot.setDevicePixelRatio(dpr_);
        dot.fill(Qt::transparent);
        QPainter d(&dot);
        d.setRenderHint(QPainter::Antialiasing, true);
        d.setPen(Qt::NoPen);
        d.setBrush(color);
        d.drawEllipse(QRectF((side - diameter) / 2, (side - diameter) / 2, diameter, diameter));
        // The painter must be finished before the pixmap is copied into the hash.
        d.end();
        it = dots_.insert(key, dot);
    }
    return *it;
}

GraphCanvas::GraphCanvas(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAntialiasing(true);
    ticker_.setInterval(16);
    connect(&ticker_, &QTimer::timeout, this, [this] { tick(tickerClock_.elapsed()); });
    updateRotation();
}

void GraphCanvas::setSnapshot(GraphSnapshot snapshot)
{
    setCloud(std::make_shared<const GraphPointCloud>(GraphPointCloud::build(std::move(snapshot))));
}

void GraphCanvas::setCloud(std::shared_ptr<const GraphPointCloud> cloud)
{
    // Compares the pointers, not the contents: an equal cloud built anew still counts as a change.
    if (cloud == cloud_)
        return;
    cloud_ = std::move(cloud);
    Q_EMIT cloudChanged();
    updateRotation();
    update();
}

void GraphCanvas::setCamera(GraphCameraHolder* camera)
{
    if (camera == camera_)
        return;
    // Without this the previous holder would go on repainting this canvas.
    disconnect(cameraConnection_);
    camera_ = camera;
    if (camera_)
        cameraConnection_ = connect(camera_, &GraphCameraHolder::changed, this, [this] { update(); });
    Q_EMIT cameraChanged();
    updateRotation();
    update();
}

void GraphCanvas::setSelectedId(const QString& id)
{
    if (id == selectedId_)
        return;
    selectedId_ = id;
    Q_EMIT optionsChanged();
    update();
}

void GraphCanvas::setFocusClusterId(const QString& id)
{
    if (id == focusClusterId_)
        return;
    focusClusterId_ = id;
    Q_EMIT optionsChanged();
    update();
}

void GraphCanvas::setShowEdges(bool on)
{
    if (on == showEdges_)
        return;
    showEdges_ = on;
    Q_EMIT optionsChanged();
    update();
}

void GraphCanvas::setAutoRotate(bool on)
{
    if (on == autoRotate_)
        return;
    autoRotate_ = on;
    Q_EMIT optionsChanged();
    // No repaint is asked for here, since turning changes the camera and that repaints.
    updateRotation();
}

void GraphCanvas::setBaseColor(const QColor& color)
{
    if (color == baseColor_)
        return;
    baseColor_ = color;
    Q_EMIT optionsChanged();
    update();
}

// The order sets what covers what: edges lie under the dots, and the ring and labels come last.
void GraphCanvas::paint(QPainter* p)
{
    if (!cloud_)
        return;
    const GraphPointCloud& cloud = *cloud_;
    const GraphCamera camera = current();
    // Projected points have the same indices as the cloud's points, colours and edge ends; the
    // code below relies on that.
    projected_ = projectCloud(cloud, camera, width(), height());
    const auto& points = cloud.snapshot.points;
    p->setRenderHint(QPainter::Antialiasing, true);
    // Must be set before the first dotImage call, which sizes its images by it.
    dpr_ = p->device() ? p->device()->devicePixelRatioF() : 1.0;

    // Stays empty when the selected id is not in this cloud; then no ring, label or highlighted
    // edge is drawn.
    std::optional<int> selected;
    if (!selectedId_.isEmpty())
        if (const auto it = cloud.indexOf.constFind(selectedId_); it != cloud.indexOf.constEnd())
            selected = *it;
    const bool focused = !focusClusterId_.isEmpty();

    if (showEdges_ && !cloud.edges.empty()) {
        // Line lists rather than paths, the tiers without antialiasing and in
        // short pieces: the raster engine strokes a long path as one outline,
        // antialiased lines span by span, and hands a line of more than about
        // a hundred rows to its thread pool; each of these is a hundred times
        // slower than short plain lines, which at these opacities look the same.
        std::array<QList<QLineF>, 3> tiers;
        QList<QLineF> highlight;
        for (const CloudEdge& e : cloud.edges) {
            const ProjectedPoint& a = projected_[size_t(e.source)];
            const ProjectedPoint& b = projected_[size_t(e.target)];
            const QLineF line(a.x, a.y, b.x, b.y);
            // Edges of the selected point leave their tier and are drawn whole, whatever their
            // similarity.
            if (selected && (e.source == *selected || e.target == *selected))
                highlight.append(line);
            else
                appendInPieces(tiers[size_t(edgeTier(e.similarity))], line);
        }
        p->setBrush(Qt::NoBrush);
        p->setRenderHint(QPainter::Antialiasing, false);
        // Opacity and width grow with the tier: 0.12, 0.20, 0.28 at widths 0.6, 1.0, 1.4. A focus
        // lowers each opacity by 0.06.
        const double base = focused ? 0.06 : 0.12;
        for (int tier = 0; tier < 3; ++tier) {
            QColor c = baseColor_;
            c.setAlphaF(float(base + 0.08 * tier));
            QPen pen(c, 0.6 + 0.4 * tier);
            pen.setCosmetic(true);
            p->setPen(pen);
            p->drawLines(tiers[size_t(tier)]);
        }
        // The highlighted edges, the ring and the dots after this need smoothing again.
        p->setRenderHint(QPainter::Antialiasing, true);
        QColor c = baseColor_;
        c.setAlphaF(0.7f);
        p->setPen(QPen(c, 1.8));
        p->drawLines(highlight);
    }

    // Groups of one colour, size and dimming, drawn in the order they first
    // occur, each in one call.
    std::vector<std::pair<GroupKey, QList<QPointF>>> groups;
    for (size_t i = 0; i < projected_.size(); ++i) {
        const ProjectedPoint& pp = projected_[i];
        // Points without a cluster are dimmed too.
        const bool dimmed = focused && points[i].labelId.value_or(QString()) != focusClusterId_;
        const GroupKey key{cloud.colors[i].rgb(), sizeClass(pp.perspective), dimmed};
        // A linear search is enough: a cloud from build has at most 13 colours, so 13 × 3 sizes ×
        // 2 = 78 groups.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (it == groups.end()) {
            groups.push_back({key, {}});
            // push_back may move the storage, so the iterator is taken again.
            it = groups.end() - 1;
        }
        it->second.append(QPointF(pp.x, pp.y));
    }
    // Each group is one dot image stamped at every position in one call.
    for (const auto& [key, at] : groups) {
        QColor c = QColor::fromRgb(key.color);
        c.setAlphaF(key.dimmed ? 0.18f : 0.95f);
        const QPixmap& dot = dotImage(c, dotDiameter(key.sizeClass));
        // A fragment is placed by its centre, so the projected position is used without a
        // half-size offset.
        QList<QPainter::PixmapFragment> fragments;
        fragments.reserve(at.size());
        for (const QPointF& q : at)
            fragments.append(QPainter::PixmapFragment::create(q, QRectF(QPointF(0, 0), dot.deviceIndependentSize())));
        p->drawPixmapFragments(fragments.constData(), int(fragments.size()), dot);
    }

    if (selected) {
        const ProjectedPoint& s = projected_[size_t(*selected)];
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(baseColor_, 2.5));
        // The radius follows the perspective and stays outside the dot: at the smallest factor,
        // about 0.55, it is 4.9 against a dot radius of 3.5.
        p->drawEllipse(QPointF(s.x, s.y), 9 * s.perspective, 9 * s.perspective);
        drawLabel(p, points[size_t(*selected)].name, QPointF(s.x + 10 * s.perspective, s.y - 18), 12, baseColor_, false);
    }

    // Sums the screen positions of each cluster's points, so a label follows its cluster as the
    // camera turns.
    QHash<QString, std::pair<QPointF, int>> sums;
    for (size_t i = 0; i < projected_.size(); ++i)
        if (points[i].labelId) {
            auto& s = sums[*points[i].labelId];
            s.first += QPointF(projected_[i].x, projected_[i].y);
            ++s.second;
        }
    for (const GraphCluster& c : cloud.snapshot.clusters) {
        const auto it = sums.constFind(c.id);
        // A cluster without points has no mean and gets no label; with a focus, only the focused
        // one is labelled.
        if (it == sums.constEnd() || it->second == 0 || (focused && c.id != focusClusterId_))
            continue;
        const QPointF mean = it->first / it->second;
        drawLabel(p, clusterDisplayName(c), QPointF(mean.x(), mean.y() - 24), 13, clusterColor(c.colorIndex), true);
    }
}

void GraphCanvas::store(const GraphCamera& camera)
{
    if (camera_)
        camera_->setCamera(camera);
}

// Stops the self-turning for the length of the gesture. The scale starts at 1 again because
// updates report it relative to the gesture's start.
void GraphCanvas::gestureStarted()
{
    dragging_ = true;
    lastScale_ = 1.0;
    updateRotation();
}

// dx and dy are steps since the last update, at 0.01 radians per pixel, so 100 pixels turn by one
// radian; scale is the running total.
void GraphCanvas::gestureUpdated(double dx, double dy, double scale, int pointers)
{
    GraphCamera c = current().rotate(dx * 0.01, dy * 0.01);
    if (pointers < 2 && scale == 1.0) {
        store(c);
        return;
    }
    // A scale of zero or less has no usable ratio; the turn is still stored.
    if (scale > 0) {
        const double ratio = scale / lastScale_;
        // The small exponent damps the pinch: doubling the scale zooms by 2^0.08, about 1.06. The
        // ratios multiply up, so the number of updates doesn't matter within the zoom limits.
        c = c.zoomBy(ratio == 1.0 ? 1.0 : std::pow(ratio, 0.08));
        lastScale_ = scale;
    }
    store(c);
}

void GraphCanvas::gestureEnded()
{
    dragging_ = false;
    updateRotation();
}

void GraphCanvas::scrolled(double dy)
{
    // Positive dy zooms out: 40 gives exp(-0.1), about 0.90. The exponential makes equal scrolls
    // up and down cancel, apart from the limits.
    store(current().zoomBy(std::exp(-dy / 400.0)));
}

void GraphCanvas::clickAt(double x, double y)
{
    const auto hit = pickPoint(projected_, QPointF(x, y));
    const auto& points = cloud_ ? cloud_->snapshot.points : std::vector<GraphPoint>{};
    // The projection may still belong to an earlier, larger cloud, so the index is checked. Before
    // the first paint nothing is hit and the id is empty.
    Q_EMIT selected(hit && size_t(*hit) < points.size() ? points[size_t(*hit)].id : QString());
}

// Call after each change of autoRotate_ or dragging_. A running ticker is left alone, so its clock
// isn't restarted midway.
void GraphCanvas::updateRotation()
{
    const bool run = autoRotate_ && !dragging_;
    if (run && !ticker_.isActive()) {
        lastElapsed_ = 0;
        tickerClock_.start();
        ticker_.start();
    } else if (!run && ticker_.isActive()) {
        ticker_.stop();
    }
}

void GraphCanvas::tick(qint64 elapsedMs)
{
    // Zero stands for "no tick yet": the first tick after a start moves nothing.
    double dt = lastElapsed_ != 0 ? double(elapsedMs - lastElapsed_) / 1000.0 : 0.0;
    // Limits the jump after a stall: a gap of 2 s turns by 0.25 × 0.1 = 0.025 radians, not 0.5.
    dt = std::clamp(dt, 0.0, 0.1);
    lastElapsed_ = elapsedMs == 0 ? 1 : elapsedMs;
    store(current().rotate(0.25 * dt, 0));
}

void GraphCanvas::mousePressEvent(QMouseEvent* event)
{
    pressAt_ = lastMouse_ = event->position();
    moved_ = false;
    // Accepting the press is what brings the following moves and the release to this item.
    event->accept();
}

void GraphCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    if (!moved_ && QLineF(pressAt_, at).length() < kClickSlop)
        return;
    if (!moved_) {
        moved_ = true;
        gestureStarted();
    }
    // The first update covers the whole way from the press, so the distance spent below the
    // threshold isn't lost.
    gestureUpdated(at.x() - lastMouse_.x(), at.y() - lastMouse_.y(), 1.0, 1);
    lastMouse_ = at;
}

void GraphCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that never passed the threshold started no gesture, so it must not end one.
    if (moved_)
        gestureEnded();
    else
        clickAt(event->position().x(), event->position().y());
    moved_ = false;
}

void GraphCanvas::wheelEvent(QWheelEvent* event)
{
    // Wheels report eighths of a degree; 120 is one notch, about 40 pixels.
    const QPoint pixels = event->pixelDelta();
    // Pixel deltas are preferred where the device gives them. The sign is turned so that scrolling
    // up zooms in: one notch gives -40 and a factor of about 1.11.
    const double dy = !pixels.isNull() ? -pixels.y() : -event->angleDelta().y() / 3.0;
    scrolled(dy);
    event->accept();
}

}  // namespace orv
