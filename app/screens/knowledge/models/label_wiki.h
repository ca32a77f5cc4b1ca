#pragma once

#include "app/knowledge/citation_source.h"
#include "app/core/graph_snapshot.h"
#include "app/knowledge/graph/knowledge_store.h"
#include "app/knowledge/graph/label_wiki_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QColor>
#include <QVariantList>
#include <functional>
#include <optional>
#include <QtQml/qqmlregistration.h>

namespace orv {

// "<step> 2/3", or the step alone when it has fewer than two parts.
QString stepProgressText(const WikiProgress& progress);

struct LabelWikiActions {
    // Follows the cluster's wiki row; gives back the function that stops it.
    std::function<std::function<void()>(QString, std::function<void(std::optional<LabelWikiRecord>)>)> watchRow;
    std::function<void(QString)> start;
    std::function<void()> cancel;
    std::function<void(QString, QString)> rename;
    std::function<void(QString)> openPath;
    std::function<void(QString)> revealPath;
    std::function<void(QString, std::optional<int64_t>)> openNote;
};

// One cluster's wiki page: its writing, notices, text, sources, conflicts
// and members.
class LabelWikiModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the knowledge screens.")
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString storedName READ storedName NOTIFY changed)
    Q_PROPERTY(QColor color READ color NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool building READ building NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString generateLabel READ generateLabel NOTIFY changed)
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool stale READ stale NOTIFY changed)
    Q_PROPERTY(bool hasContent READ hasContent NOTIFY changed)
    Q_PROPERTY(QString contentHtml READ contentHtml NOTIFY changed)
    Q_PROPERTY(QVariantList sources READ sources NOTIFY changed)
    Q_PROPERTY(QVariantList conflicts READ conflicts NOTIFY changed)
    Q_PROPERTY(QStringList members READ members NOTIFY changed)

public:
    explicit LabelWikiModel(LabelWikiActions actions, QObject* parent = nullptr);
    ~LabelWikiModel() override;

    // The open cluster; empty closes the page and stops following its row.
    void setLabel(const QString& labelId);
    void setSnapshot(const GraphSnapshot& snapshot);
    void setProgress(const std::optional<WikiProgress>& progress);
    void setRow(const std::optional<LabelWikiRecord>& row);

    bool present() const { return cluster() != nullptr; }
    QString title() const;
    QString storedName() const;
    QColor color() const;
    QString summary() const;
    QString subtitle() const;
    bool building() const { return progress_ && progress_->labelId == labelId_; }
    bool busy() const { return progress_.has_value(); }
    QString progressText() const;
    QString generateLabel() const;
    // "error", "warning", "stop" or empty.
    QString statusKind() const;
    QString statusText() const;
    bool stale() const;
    bool hasContent() const { return !content().isEmpty(); }
    QString contentHtml() const;
    QVariantList sources() const;
    QVariantList conflicts() const;
    QStringList members() const;
    QString memberKey() const;

    Q_INVOKABLE void generate();
    Q_INVOKABLE void cancel();
    // Stores the trimmed name; a blank one changes nothing.
    Q_INVOKABLE void rename(const QString& text);
    Q_INVOKABLE void openSource(int index);
    // The source dialog's view of a cited source; empty for an unknown index.
    Q_INVOKABLE QVariantMap sourceAt(int index) const;
    Q_INVOKABLE void revealSource(int index);

Q_SIGNALS:
    void changed();

private:
    const GraphCluster* cluster() const;
    QString content() const;
    QList<CitationSource> decodedSources() const;

    LabelWikiActions actions_;
    QString labelId_;
    GraphSnapshot snapshot_;
    std::optional<WikiProgress> progress_;
    std::optional<LabelWikiRecord> row_;
    std::function<void()> stopWatch_;
};

}  // namespace orv
