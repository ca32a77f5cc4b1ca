#pragma once

#include "app/core/app_exception.h"
#include "app/core/job_token.h"
#include "app/knowledge/graph/knowledge_store.h"
#include "app/knowledge/graph/wiki_text.h"
#include "app/knowledge/helper/chunk_hit.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

class GraphDocuments;
class GraphHelper;
class GraphJson;

// A failure of a wiki build with a message for the user.
ORV_DECLARE_EXCEPTION(WikiBuildException, AppException)

enum class WikiStage { gathering, mapping, writing, checking };
QString wikiStageLabel(WikiStage stage);

struct WikiProgress {
    QString labelId;
    WikiStage stage = WikiStage::gathering;
    int done = 0;
    int total = 0;
    bool operator==(const WikiProgress&) const = default;
};

// Writes a label's wiki page on request: passages of its documents, one
// prompt or facts per batch merged into one page, then a check of similar
// sources for contradictions. One build at a time.
class LabelWikiService : public QObject {
    Q_OBJECT

public:
    static constexpr int kBudget = 3008;
    static constexpr std::chrono::milliseconds kShutdownWait{3000};
    static const QString kSystemPrompt;

    LabelWikiService(KnowledgeStore& store, GraphDocuments& documents, GraphHelper& helper, GraphJson& json,
                     std::function<void(const QString&)> log, QObject* parent = nullptr);

    QCoro::Task<void> attach();
    QCoro::Task<void> start(QString labelId);
    bool isBuilding(const QString& labelId) const { return progress_ && progress_->labelId == labelId; }
    bool isRunning() const { return running_; }
    void cancel();
    QCoro::Task<void> shutdown();
    void dispose();
    const std::optional<WikiProgress>& progress() const { return progress_; }

Q_SIGNALS:
    void changed();
    void buildEnded();

private:
    QCoro::Task<void> runBuild(QString labelId, std::shared_ptr<JobToken> token);
    QCoro::Task<bool> build(QString labelId, std::shared_ptr<JobToken> token, bool* saved);
    QCoro::Task<QString> writePage(QString labelId, QString topic, QString description, QList<WikiSource> sources,
                                   std::shared_ptr<JobToken> token, QStringList* notices);
    QCoro::Task<QList<WikiConflict>> checkConflicts(QString labelId, QList<WikiSource> sources,
                                                    std::shared_ptr<JobToken> token, QStringList* notices);
    QCoro::Task<void> save(QString labelId, LabelWikiWrite write);
    QCoro::Task<int64_t> tokens(QString text);
    void setProgress(std::optional<WikiProgress> p);
    void log(const QString& line) const;

    KnowledgeStore& store_;
    GraphDocuments& documents_;
    GraphHelper& helper_;
    GraphJson& json_;
    std::function<void(const QString&)> log_;
    std::optional<WikiProgress> progress_;
    std::shared_ptr<JobToken> token_;
    bool running_ = false;
    bool disposed_ = false;
    bool shuttingDown_ = false;
};

// The passages a page cites: each top member's best, then the best others,
// at most 12 and at most 2 per document, in member order.
QList<ChunkHit> selectWikiSources(const QList<ChunkHit>& passages, const QStringList& memberIds);

}  // namespace orv
