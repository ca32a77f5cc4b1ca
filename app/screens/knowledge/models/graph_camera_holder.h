#pragma once

#include "graph_cloud.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orv {

// The graph tab's camera: the view writes it on every gesture and tick, the
// tab resets it; every change repaints the canvas without rebuilding it.
class GraphCameraHolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double yaw READ yaw NOTIFY changed)
    Q_PROPERTY(double pitch READ pitch NOTIFY changed)
    Q_PROPERTY(double zoom READ zoom NOTIFY changed)
public:
    explicit GraphCameraHolder(QObject* parent = nullptr) : QObject(parent) {}

    const GraphCamera& camera() const { return camera_; }
    void setCamera(const GraphCamera& camera)
    {
        if (camera == camera_)
            return;
        camera_ = camera;
        Q_EMIT changed();
    }
    double yaw() const { return camera_.yaw; }
    double pitch() const { return camera_.pitch; }
    double zoom() const { return camera_.zoom; }
    // The first viewpoint again.
    Q_INVOKABLE void reset() { setCamera(GraphCamera{}); }

Q_SIGNALS:
    void changed();

private:
    GraphCamera camera_;
};

}  // namespace orv
