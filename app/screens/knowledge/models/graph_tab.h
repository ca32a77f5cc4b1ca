#pragma once

#include "app/core/graph_snapshot.h"
#include "app/knowledge/graph/graph_service.h"
#include "app/knowledge/graph/knowledge_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <QtQml/qqmlregistration.h>

namespace orv {

class GraphCanvas;
struct GraphPointCloud;

QString graphStageLabel(GraphStage stage);
QString entityTypeLabel(EntityType type);

// The graph as the tab reads it on every change of the graph service.
struct GraphFeed {
    GraphSnapshot snapshot;
    std::optional<GraphProgress> progress;
    std::optional<QString> errorText;
    EntityCounts entities;
    int revision = 0;
    std::optional<QString> entityFailure;  // why extraction failed, when known
    bool running = false;                  // a pass is under way or about to start
};

struct GraphTabActions {
    std::function<void()> recompute;
    std::function<QCoro::Task<QList<SimilarDocument>>(QString)> similarDocuments;
    std::function<QCoro::Task<QList<DocumentEntity>>(QString)> entitiesOfDocument;
    std::function<void(QString)> openPath;
};

// The graph tab: header, toggles, the cluster list and the selected
// document's panel; the camera and the cloud are the canvas's.
class GraphTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the knowledge screens.")
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool building READ building NOTIFY changed)
    Q_PROPERTY(bool recomputeEnabled READ recomputeEnabled NOTIFY changed)
    Q_PROPERTY(bool hasPoints READ hasPoints NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(bool showEdges READ showEdges WRITE setShowEdges NOTIFY changed)
    Q_PROPERTY(bool autoRotate READ autoRotate WRITE setAutoRotate NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
    Q_PROPERTY(QString focusClusterId READ focusClusterId NOTIFY changed)
    Q_PROPERTY(QString openWikiLabelId READ openWikiLabelId NOTIFY changed)
    Q_PROPERTY(QVariantList clusters READ clusters NOTIFY changed)
    Q_PROPERTY(int unclusteredCount READ unclusteredCount NOTIFY changed)
    Q_PROPERTY(QString entityProgressText READ entityProgressText NOTIFY changed)
    Q_PROPERTY(QString entityFailureText READ entityFailureText NOTIFY changed)
    Q_PROPERTY(QVariantMap selected READ selected NOTIFY changed)
    Q_PROPERTY(bool similarLoaded READ similarLoaded NOTIFY panelChanged)
    Q_PROPERTY(QVariantList similar READ similar NOTIFY panelChanged)
    Q_PROPERTY(bool entitiesLoaded READ entitiesLoaded NOTIFY panelChanged)
    Q_PROPERTY(QStringList entities READ entities NOTIFY panelChanged)

public:
    explicit GraphTabModel(GraphTabActions actions, QObject* parent = nullptr);

    void setFeed(GraphFeed feed);
    const GraphFeed& feed() const { return feed_; }

    QString subtitle() const;
    // A build runs, or "다시 계산" was pressed and its pass has not ended yet.
    bool building() const { return feed_.progress.has_value() || recomputeAsked_; }
    bool recomputeEnabled() const { return !feed_.progress || feed_.progress->stage != GraphStage::layout; }
    bool hasPoints() const { return !feed_.snapshot.points.empty(); }
    QString errorText() const { return feed_.errorText.value_or(QString()); }
    int revision() const { return feed_.revision; }
    bool showEdges() const { return showEdges_; }
    void setShowEdges(bool on);
    bool autoRotate() const { return autoRotate_; }
    void setAutoRotate(bool on);
    // The selected point's id; empty when none is drawn selected.
    QString selectedId() const;
    QString focusClusterId() const { return focusClusterId_.value_or(QString()); }
    QString openWikiLabelId() const { return openWikiLabelId_.value_or(QString()); }
    QVariantList clusters() const;
    int unclusteredCount() const;
    QString entityProgressText() const;
    // "실패 이유: " and the reason, while failures are counted and their reason is known.
    QString entityFailureText() const;
    // name, sourceUri, clusterId, clusterName, colorIndex of the selected point.
    QVariantMap selected() const;
    bool similarLoaded() const { return similar_.has_value(); }
    QVariantList similar() const;
    bool entitiesLoaded() const { return entities_.has_value(); }
    QStringList entities() const;

    Q_INVOKABLE void select(const QString& documentId);
    Q_INVOKABLE void closePanel() { select(QString()); }
    Q_INVOKABLE void toggleFocus(const QString& clusterId);
    Q_INVOKABLE void focusCluster(const QString& clusterId);
    Q_INVOKABLE void openWiki(const QString& clusterId);
    Q_INVOKABLE void closeWiki();
    Q_INVOKABLE void recompute();
    Q_INVOKABLE void openSelectedFile();
    // Hands the current snapshot to the view's canvas.
    Q_INVOKABLE void feedCanvas(orv::GraphCanvas* canvas) const;

Q_SIGNALS:
    void changed();
    void panelChanged();
    // A short message for the section's snack bar (the outcome of "다시 계산").
    void notice(const QString& text);

private:
    const GraphPoint* selectedPoint() const;
    void reloadPanel();
    QCoro::Task<void> loadPanel(int generation, QString id);

    GraphTabActions actions_;
    GraphFeed feed_;
    // Built once per snapshot: the canvas is fed on every change of the tab.
    std::shared_ptr<const GraphPointCloud> cloud_;
    bool recomputeAsked_ = false;
    bool recomputeBuilt_ = false;
    bool showEdges_ = true;
    bool autoRotate_ = false;
    std::optional<QString> selectedId_;
    std::optional<QString> focusClusterId_;
    std::optional<QString> openWikiLabelId_;
    QString panelId_;
    int panelRevision_ = -1;
    int panelGeneration_ = 0;
    std::optional<QList<SimilarDocument>> similar_;
    std::optional<QList<DocumentEntity>> entities_;
};

}  // namespace orv
