#pragma once

#include "app/core/worker_promise.h"
#include "app/database/meeting_repository.h"
#include "app/database/summary_repository.h"
#include "app/notes/action_items.h"
#include "app/notes/brief_writer.h"
#include "app/notes/map_reduce.h"
#include "app/notes/meeting_prework.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

enum class WrapUpStage { waiting, notes, actions, brief, keywords };
QString wrapUpStageName(WrapUpStage stage);
// What the note screens show for the stage.
QString wrapUpStageLabel(WrapUpStage stage);

struct WrapUpProgress {
    QString meetingId;
    WrapUpStage stage = WrapUpStage::waiting;
    int done = 0;
    int total = 0;
    bool operator==(const WrapUpProgress&) const = default;
};

// The model went away during a run; the run is queued again, never shown.
ORV_DECLARE_EXCEPTION(WrapUpLlmGone, AppException)

// Turns ended meetings into their stored summary (notes, action items,
// brief, keywords), one at a time, while no meeting records and the model
// is ready. Progress and outcome go to the meeting's "meeting_summaries" row.
class WrapUp : public QObject {
    Q_OBJECT
public:
    struct Deps {
        MapReduce* mapReduce = nullptr;
        ActionItems* actionItems = nullptr;
        BriefWriter* briefWriter = nullptr;
        KeywordExtractor* keywordExtractor = nullptr;
        // What was made while the meeting ran; none: everything after it.
        MeetingPrework* prework = nullptr;
        MeetingRepository* meetings = nullptr;
        SummaryRepository* summaries = nullptr;
        std::function<bool()> isMeetingActive;
        std::function<bool()> isLlmReady;
        // Why the model is down and will not come back by itself (in Korean),
        // or none while it is up or on its way back.
        std::function<std::optional<QString>()> modelStopped;
        std::function<QCoro::Task<bool>()> autoSummarize;     // the setting, read afresh
        std::function<QCoro::Task<QString>()> outputLanguage;  // "summaryLanguage", read afresh
        std::function<QCoro::Task<QString>()> noteStyle;       // "noteStyle", read afresh; none: standard
        std::function<qint64()> nowMs;
        std::function<void(const QString&)> log;
    };

    explicit WrapUp(Deps deps, QObject* parent = nullptr);
    ~WrapUp() override;

    // Set by the app core: (meeting id, "done" | "partial" | "failed").
    std::function<void(QString, QString)> onFinished;

    QCoro::Task<void> enqueue(QString meetingId);
    QCoro::Task<void> cancel(QString meetingId);
    bool isQueuedOrRunning(const QString& meetingId) const;
    QCoro::Task<void> attach();
    QCoro::Task<void> dispose();
    // The meeting controller or the model's status changed: blocked runs look again.
    void conditionsChanged();

    const QStringList& queue() const { return queue_; }
    const std::optional<QString>& runningId() const { return runningId_; }
    const std::optional<WrapUpProgress>& progress() const { return progress_; }
    bool hasWork() const { return workerRunning_; }

Q_SIGNALS:
    void changed();

private:
    enum class Outcome { finished, requeue };
    struct Notes;

    void startWorker();
    QCoro::Task<void> worker();
    QCoro::Task<Outcome> run(QString meetingId, std::shared_ptr<JobToken> token);
    QCoro::Task<Outcome> runSteps(QString meetingId, std::shared_ptr<JobToken> token);
    QCoro::Task<void> gate(QString meetingId, std::shared_ptr<JobToken> token);
    bool isBlocked() const;
    QCoro::Task<void> waitUntilUnblocked(QString meetingId, std::shared_ptr<JobToken> token);
    void setStage(const QString& meetingId, WrapUpStage stage, int done = 0, int total = 0);
    void ensureLlmReady(const std::shared_ptr<JobToken>& token) const;
    std::optional<QString> modelStopped() const;
    QCoro::Task<void> step(QString name, std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> status(QString meetingId, QString status, std::optional<QString> error = std::nullopt,
                             bool clearError = false);
    void log(const QString& line) const;

    Deps d_;
    QStringList queue_;
    std::optional<QString> runningId_;
    std::shared_ptr<JobToken> runningToken_;
    std::optional<WrapUpProgress> progress_;
    qint64 stageStartedAt_ = 0;
    bool workerRunning_ = false;
    Promise<void> workerDone_;
    bool disposed_ = false;
    std::vector<Promise<void>> waiters_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
