#pragma once

#include "graph_camera_holder.h"
#include "graph_cloud.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <memory>

namespace orv {

// The three-dimensional cloud of documents: draws a point cloud through the
// camera it is given, turns it by drag, zooms by pinch and wheel, reports
// clicks, and can turn by itself. It owns no data.
class GraphCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orv::GraphCameraHolder* camera READ camera WRITE setCamera NOTIFY cameraChanged)
    Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY optionsChanged)
    Q_PROPERTY(QString focusClusterId READ focusClusterId WRITE setFocusClusterId NOTIFY optionsChanged)
    Q_PROPERTY(bool showEdges READ showEdges WRITE setShowEdges NOTIFY optionsChanged)
    Q_PROPERTY(bool autoRotate READ autoRotate WRITE setAutoRotate NOTIFY optionsChanged)
    Q_PROPERTY(QColor baseColor READ baseColor WRITE setBaseColor NOTIFY optionsChanged)
    Q_PROPERTY(int pointCount READ pointCount NOTIFY cloudChanged)
public:
    explicit GraphCanvas(QQuickItem* parent = nullptr);

    // A new snapshot makes a new cloud; the last projection stays for clicks
    // until the next paint.
    void setSnapshot(GraphSnapshot snapshot);
    void setCloud(std::shared_ptr<const GraphPointCloud> cloud);
    const std::shared_ptr<const GraphPointCloud>& cloud() const { return cloud_; }
    int pointCount() const { return cloud_ ? int(cloud_->positions.size()) : 0; }

    GraphCameraHolder* camera() const { return camera_; }
    void setCamera(GraphCameraHolder* camera);
    QString selectedId() const { return selectedId_; }
    void setSelectedId(const QString& id);
    QString focusClusterId() const { return focusClusterId_; }
    void setFocusClusterId(const QString& id);
    bool showEdges() const { return showEdges_; }
    void setShowEdges(bool on);
    bool autoRotate() const { return autoRotate_; }
    void setAutoRotate(bool on);
    QColor baseColor() const { return baseColor_; }
    void setBaseColor(const QColor& color);

    void paint(QPainter* painter) override;
    const std::vector<ProjectedPoint>& lastProjection() const { return projected_; }

    // One gesture stream: a drag (one pointer, scale 1) or a pinch.
    Q_INVOKABLE void gestureStarted();
    Q_INVOKABLE void gestureUpdated(double dx, double dy, double scale, int pointers);
    Q_INVOKABLE void gestureEnded();
    Q_INVOKABLE void scrolled(double dy);
    // The document of the point at the position, as a click selects it.
    Q_INVOKABLE void clickAt(double x, double y);
    // One step of the self-turning, at the ticker's elapsed time.
    void tick(qint64 elapsedMs);
    bool ticking() const { return ticker_.isActive(); }

Q_SIGNALS:
    void cameraChanged();
    void optionsChanged();
    void cloudChanged();
    // Empty when the click hit no point.
    void selected(const QString& documentId);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void updateRotation();
    void store(const GraphCamera& camera);
    // A dot of one colour and size, made once.
    const QPixmap& dotImage(const QColor& color, double diameter);
    GraphCamera current() const { return camera_ ? camera_->camera() : GraphCamera{}; }

    std::shared_ptr<const GraphPointCloud> cloud_;
    QPointer<GraphCameraHolder> camera_;
    QMetaObject::Connection cameraConnection_;
    QString selectedId_;
    QString focusClusterId_;
    bool showEdges_ = true;
    bool autoRotate_ = false;
    QColor baseColor_;  // bound to the theme
    std::vector<ProjectedPoint> projected_;
    QHash<QString, QPixmap> dots_;
    double dpr_ = 1.0;

    QTimer ticker_;
    QElapsedTimer tickerClock_;
    qint64 lastElapsed_ = 0;
    bool dragging_ = false;
    double lastScale_ = 1.0;
    QPointF pressAt_;
    QPointF lastMouse_;
    bool moved_ = false;
};

}  // namespace orv
