#pragma once

#include "app/core/job_token.h"
#include "app/knowledge/graph/knowledge_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

class ClusterNamer;
class EntityExtractor;
class GraphDocuments;
class GraphHelper;
class GraphLayout;

enum class GraphStage { layout, labels, entities, waitingRecording, waitingModel, modelError };

struct GraphProgress {
    GraphStage stage = GraphStage::layout;
    int done = 0;
    int total = 0;
    bool operator==(const GraphProgress&) const = default;
};

// Registers a listener and hands back the function that removes it.
using ListenerHookup = std::function<std::function<void()>(std::function<void()>)>;

struct GraphServiceDeps {
    KnowledgeStore* store = nullptr;
    GraphDocuments* documents = nullptr;
    GraphLayout* layout = nullptr;
    ClusterNamer* namer = nullptr;
    EntityExtractor* extractor = nullptr;
    GraphHelper* helper = nullptr;
    std::function<bool()> knowledgeReady;
    std::function<bool()> meetingActive;
    std::function<bool()> modelAvailable;
    std::function<bool()> modelError;
    // The helper supervisor, the meeting controller and the language model.
    std::vector<ListenerHookup> dependencies;
    // The setting graphEntities, loaded afresh.
    std::function<QCoro::Task<bool>()> entitiesEnabled;
    std::function<void(const QString&)> log;
};

// Keeps the knowledge graph up to date in the background: layout, label
// names and entities, pausing while a meeting records or the model is away.
class GraphService : public QObject {
    Q_OBJECT

public:
    explicit GraphService(GraphServiceDeps deps, QObject* parent = nullptr);
    ~GraphService() override;

    QCoro::Task<void> attach();
    void kick();
    void recompute();
    void scheduleRebuild();
    QCoro::Task<void> onSettingsChanged();
    QCoro::Task<void> renameLabel(QString labelId, QString name);
    void dispose();
    QCoro::Task<void> shutdown();

    const GraphSnapshot& snapshot() const { return snapshot_; }
    const std::optional<GraphProgress>& progress() const { return progress_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    const EntityCounts& entityCounts() const { return entityCounts_; }
    // Why the last document whose entities could not be extracted failed, in
    // Korean; none until one failed in this run of the app.
    const std::optional<QString>& entityFailure() const { return entityFailure_; }
    int version() const { return version_; }
    bool isRunning() const { return running_; }

    std::chrono::milliseconds debounce{3000};
    // While the helper stays ready but refuses, the pass is tried again
    // after these pauses (the last one repeats); a pass that gets through
    // starts the series again.
    std::vector<std::chrono::milliseconds> retryPauses{std::chrono::seconds(5), std::chrono::seconds(15),
                                                       std::chrono::seconds(60), std::chrono::seconds(300)};
    static constexpr std::chrono::milliseconds kShutdownWait{3000};

Q_SIGNALS:
    void changed();
    void loopEnded();

private:
    class Restart;
    QCoro::Task<void> runLoop();
    QCoro::Task<void> runPass(bool force, std::shared_ptr<JobToken> token);
    QCoro::Task<void> nameLabels(std::shared_ptr<JobToken> token);
    QCoro::Task<void> extractEntities(std::shared_ptr<JobToken> token);
    QCoro::Task<void> waitWhilePaused(std::shared_ptr<JobToken> token);
    QCoro::Task<void> reload();
    void onDependencyChanged();
    bool shouldPause() const;
    GraphStage waitingStage() const;
    void setProgress(std::optional<GraphProgress> p);
    void notify();
    void log(const QString& line) const;
    void scheduleRetry();

    GraphServiceDeps d_;
    GraphSnapshot snapshot_;
    std::optional<GraphProgress> progress_;
    std::optional<QString> errorText_;
    EntityCounts entityCounts_;
    std::optional<QString> entityFailure_;
    int version_ = 0;
    bool requested_ = false;
    bool force_ = false;
    bool running_ = false;
    bool stopped_ = false;
    bool disposed_ = false;
    bool attached_ = false;
    bool lastReady_ = false;
    std::shared_ptr<JobToken> token_;
    std::function<void()> wake_;
    std::function<void()> pauseListener_;
    std::vector<std::function<void()>> removers_;
    QTimer debounceTimer_;
    QTimer retryTimer_;
    size_t retryStep_ = 0;
};

}  // namespace orv
