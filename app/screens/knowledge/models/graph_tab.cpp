/*
 * Turns the graph feed into the values the graph view binds to, and keeps the view's own choices
 * beside it: selection, focused cluster, open wiki, toggles. setFeed replaces the feed as a whole,
 * settles a pending recompute, rebuilds the point cloud if the snapshot differs and then emits
 * changed, on which the getters are read again. The document panel runs on its own track:
 * reloadPanel decides whether the selection needs fresh data, and loadPanel fetches it
 * asynchronously and signals through panelChanged. A generation number ties each reply to the
 * request it answers.
 */
#include "graph_tab.h"

#include "graph_canvas.h"
#include "graph_cloud.h"
#include "knowledge_text.h"

#include <QPointer>
#include <QVariantMap>

namespace orv {

QString graphStageLabel(GraphStage stage)
{
    switch (stage) {
    case GraphStage::entities: return QStringLiteral("개체 추출 중");
    case GraphStage::labels: return QStringLiteral("묶음 이름 짓는 중");
    case GraphStage::layout: return QStringLiteral("그래프 계산 중");
    case GraphStage::waitingRecording: return QStringLiteral("녹음이 끝나기를 기다리는 중");
    case GraphStage::waitingModel: return QStringLiteral("모델 준비를 기다리는 중");
    case GraphStage::modelError: return QStringLiteral("모델 오류로 기다리는 중");
    }
    // Reached only by a value outside the cases above; the subtitle then gets an empty stage name.
    return {};
}

QString entityTypeLabel(EntityType type)
{
    switch (type) {
    case EntityType::person: return QStringLiteral("사람");
    case EntityType::organization: return QStringLiteral("조직");
    case EntityType::product: return QStringLiteral("제품");
    case EntityType::project: return QStringLiteral("프로젝트");
    case EntityType::place: return QStringLiteral("장소");
    case EntityType::concept_: return QStringLiteral("개념");
    case EntityType::other: break;
    }
    return QStringLiteral("기타");
}

GraphTabModel::GraphTabModel(GraphTabActions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions))
{
}

void GraphTabModel::setFeed(GraphFeed feed)
{
    // Compared before the move below overwrites the old snapshot. The missing cloud counts as new,
    // so a first feed that equals the default empty snapshot still builds one.
    const bool newSnapshot = !cloud_ || !(feed.snapshot == feed_.snapshot);
    feed_ = std::move(feed);
    // "다시 계산" tells how it ended: built, failed, or never started.
    if (recomputeAsked_) {
        // A feed with progress proves the pass got going. One without progress but with running
        // set changes nothing here, so the wait goes on. The first feed with neither ends it:
        // feeds of running, progress, then neither give the success notice, while neither straight
        // away gives the "not ready" one.
        if (feed_.progress)
            recomputeBuilt_ = true;
        else if (!feed_.running) {
            // Cleared before the notice goes out, so a slot that reads building() or subtitle()
            // sees the pass as ended.
            recomputeAsked_ = false;
            if (feed_.errorText)
                Q_EMIT notice(*feed_.errorText);
            else if (recomputeBuilt_)
                Q_EMIT notice(QStringLiteral("그래프를 다시 계산했습니다"));
            else
                Q_EMIT notice(QStringLiteral("지식 엔진이 준비되지 않아 다시 계산하지 못했습니다. 준비되면 다시 눌러 주세요."));
        }
    }
    if (newSnapshot)
        cloud_ = std::make_shared<const GraphPointCloud>(GraphPointCloud::build(feed_.snapshot));
    // A new snapshot may no longer hold the cluster whose wiki is open; the page then closes
    // rather than point at a missing id.
    if (openWikiLabelId_) {
        bool found = false;
        for (const auto& c : feed_.snapshot.clusters)
            found = found || c.id == *openWikiLabelId_;
        if (!found)
            openWikiLabelId_.reset();
    }
    reloadPanel();
    Q_EMIT changed();
}

QString GraphTabModel::subtitle() const
{
    // Live progress comes before the plain "recomputing" text, which covers the gap between the
    // press and the first progress feed.
    if (feed_.progress)
        return graphProgressText(graphStageLabel(feed_.progress->stage), feed_.progress->done, feed_.progress->total);
    if (recomputeAsked_)
        return QStringLiteral("다시 계산하는 중…");
    if (feed_.snapshot.points.empty())
        return QStringLiteral("그래프 없음");
    return QStringLiteral("문서 %1개 · 묶음 %2개 · 연결 %3개")
        .arg(feed_.snapshot.points.size())
        .arg(feed_.snapshot.clusters.size())
        .arg(feed_.snapshot.edges.size());
}

void GraphTabModel::setShowEdges(bool on)
{
    if (on == showEdges_)
        return;
    showEdges_ = on;
    Q_EMIT changed();
}

void GraphTabModel::setAutoRotate(bool on)
{
    if (on == autoRotate_)
        return;
    autoRotate_ = on;
    Q_EMIT changed();
}

// Looks the id up afresh on each call, so a selected document that drops out of the snapshot reads
// as unselected, and counts as selected again if a later feed brings it back. The pointer goes
// into feed_ and must not be kept across setFeed.
const GraphPoint* GraphTabModel::selectedPoint() const
{
    if (!selectedId_)
        return nullptr;
    for (const auto& p : feed_.snapshot.points)
        if (p.id == *selectedId_)
            return &p;
    return nullptr;
}

QString GraphTabModel::selectedId() const
{
    const GraphPoint* p = selectedPoint();
    return p ? p->id : QString();
}

QVariantList GraphTabModel::clusters() const
{
    QVariantList out;
    for (const auto& c : feed_.snapshot.clusters) {
        QVariantMap row;
        row[QStringLiteral("id")] = c.id;
        row[QStringLiteral("name")] = clusterDisplayName(c);
        row[QStringLiteral("color")] = clusterColor(c.colorIndex);
        // With 12 members and the summary "예산" this gives "12개 문서 · 예산"; a missing or empty
        // summary leaves the count alone.
        QString detail = QStringLiteral("%1개 문서").arg(c.memberCount);
        if (c.summary && !c.summary->isEmpty())
            detail += QStringLiteral(" · ") + *c.summary;
        row[QStringLiteral("detail")] = detail;
        row[QStringLiteral("focused")] = focusClusterId_ && *focusClusterId_ == c.id;
        out << row;
    }
    return out;
}

int GraphTabModel::unclusteredCount() const
{
    int n = 0;
    for (const auto& p : feed_.snapshot.points)
        if (!p.labelId)
            ++n;
    return n;
}

QString GraphTabModel::entityProgressText() const
{
    const EntityCounts& e = feed_.entities;
    // No total means there is nothing to show a ratio of. With done 7, total 10 and failed 1 the
    // text is "개체 추출 7/10 · 실패 1".
    if (e.total <= 0)
        return {};
    QString text = QStringLiteral("개체 추출 %1/%2").arg(e.done).arg(e.total);
    if (e.failed >= 1)
        text += QStringLiteral(" · 실패 %1").arg(e.failed);
    return text;
}

QString GraphTabModel::entityFailureText() const
{
    if (feed_.entities.failed < 1 || !feed_.entityFailure)
        return {};
    return QStringLiteral("실패 이유: ") + *feed_.entityFailure;
}

QVariantMap GraphTabModel::selected() const
{
    QVariantMap out;
    const GraphPoint* p = selectedPoint();
    if (!p)
        return out;
    out[QStringLiteral("id")] = p->id;
    out[QStringLiteral("name")] = p->name;
    out[QStringLiteral("sourceUri")] = p->sourceUri;
    // The cluster keys are left out of the map when the point has no label or its label matches no
    // cluster in the snapshot, so readers must allow for their absence.
    if (p->labelId)
        for (const auto& c : feed_.snapshot.clusters)
            if (c.id == *p->labelId) {
                out[QStringLiteral("clusterId")] = c.id;
                out[QStringLiteral("clusterName")] = clusterDisplayName(c);
                out[QStringLiteral("clusterColor")] = clusterColor(c.colorIndex);
            }
    return out;
}

QVariantList GraphTabModel::similar() const
{
    QVariantList out;
    // Gives an empty list both while loading and for a document without neighbours; similarLoaded
    // tells the two apart.
    if (similar_)
        for (const auto& s : *similar_) {
            QVariantMap row;
            row[QStringLiteral("id")] = s.id;
            row[QStringLiteral("name")] = s.name;
            row[QStringLiteral("similarity")] = QStringLiteral("유사도 ") + QString::number(s.similarity, 'f', 2);
            out << row;
        }
    return out;
}

QStringList GraphTabModel::entities() const
{
    QStringList out;
    if (entities_)
        for (const auto& e : *entities_)
            out << e.name + QStringLiteral(" · ") + entityTypeLabel(e.type);
    return out;
}

void GraphTabModel::select(const QString& documentId)
{
    // An empty id means no selection, which is how closePanel works. reloadPanel runs before
    // changed so that the panel's old rows are already dropped when the view reads the new
    // selection.
    if (documentId.isEmpty())
        selectedId_.reset();
    else
        selectedId_ = documentId;
    reloadPanel();
    Q_EMIT changed();
}

// Focusing the cluster that already has the focus releases it, unlike focusCluster, which keeps it
// however often it is called.
void GraphTabModel::toggleFocus(const QString& clusterId)
{
    if (focusClusterId_ && *focusClusterId_ == clusterId)
        focusClusterId_.reset();
    else
        focusClusterId_ = clusterId;
    Q_EMIT changed();
}

void GraphTabModel::focusCluster(const QString& clusterId)
{
    focusClusterId_ = clusterId;
    Q_EMIT changed();
}

void GraphTabModel::openWiki(const QString& clusterId)
{
    openWikiLabelId_ = clusterId;
    Q_EMIT changed();
}

void GraphTabModel::closeWiki()
{
    openWikiLabelId_.reset();
    Q_EMIT changed();
}

void GraphTabModel::recompute()
{
    // Refused only during the layout stage; a press during entity extraction or a wait goes
    // through.
    if (!recomputeEnabled() || !actions_.recompute)
        return;
    // Both flags are set before the action runs, so a feed that arrives from inside the call is
    // already judged as part of this request.
    recomputeAsked_ = true;
    recomputeBuilt_ = false;
    Q_EMIT changed();
    actions_.recompute();
}

void GraphTabModel::openSelectedFile()
{
    if (const GraphPoint* p = selectedPoint(); p && actions_.openPath)
        actions_.openPath(p->sourceUri);
}

void GraphTabModel::feedCanvas(GraphCanvas* canvas) const
{
    // The canvas shares ownership of the cloud instead of copying it. Before the first feed there
    // is no cloud and the canvas is left as it is.
    if (canvas && cloud_)
        canvas->setCloud(cloud_);
}

// The panel asks again for another document or after a reload of the graph.
void GraphTabModel::reloadPanel()
{
    const GraphPoint* p = selectedPoint();
    const QString id = p ? p->id : QString();
    // With no selection the revision doesn't matter, so an already empty panel stays quiet. With
    // one, the same document is loaded again only when the revision moved.
    if (id == panelId_ && (id.isEmpty() || feed_.revision == panelRevision_))
        return;
    panelId_ = id;
    panelRevision_ = feed_.revision;
    similar_.reset();
    entities_.reset();
    // Raised even when the panel empties, so replies still on their way for the former document
    // are dropped in loadPanel.
    ++panelGeneration_;
    Q_EMIT panelChanged();
    if (!id.isEmpty())
        loadPanel(panelGeneration_, id);
}

// Runs the two queries one after the other and publishes each result by itself, so similar
// documents can show before the entities arrive. The id is taken by value because the coroutine
// outlives the caller's string.
QCoro::Task<void> GraphTabModel::loadPanel(int generation, QString id)
{
    QPointer<GraphTabModel> self(this);
    std::optional<QList<SimilarDocument>> similar;
    std::optional<QList<DocumentEntity>> entities;
    // A failed query keeps the pending space; nothing is reported.
    try {
        if (actions_.similarDocuments) {
            auto loading = actions_.similarDocuments(id);
            similar = co_await loading;
        }
    } catch (...) {
    }
    // The model may be deleted or the selection changed during the await. self must be tested
    // first, since reading panelGeneration_ touches the object.
    if (!self || generation != panelGeneration_)
        co_return;
    similar_ = similar;
    Q_EMIT panelChanged();
    try {
        if (actions_.entitiesOfDocument) {
            auto loading = actions_.entitiesOfDocument(id);
            entities = co_await loading;
        }
    } catch (...) {
    }
    // Checked again because the second await opens the same gap; a stale reply must not fill the
    // panel of another document.
    if (!self || generation != panelGeneration_)
        co_return;
    entities_ = entities;
    Q_EMIT panelChanged();
}

}  // namespace orv
