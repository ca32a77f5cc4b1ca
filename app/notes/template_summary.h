#pragma once

#include "app/core/worker_promise.h"
#include "app/database/meeting_repository.h"
#include "app/database/summary_repository.h"
#include "app/database/summary_template.h"
#include "app/notes/notes_llm.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

// Extra summaries of a meeting after a template, written one at a time
// after the meeting's own wrap-up, never while a meeting records or the
// model is not ready.
class TemplateSummary : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 500;

    struct Deps {
        NotesLlm* llm = nullptr;
        MeetingRepository* meetings = nullptr;
        SummaryRepository* summaries = nullptr;
        std::function<bool()> shouldWait;                      // a meeting records or the model is not ready
        std::function<bool(const QString&)> wrapUpBusy;        // the meeting's wrap-up is queued or running
        std::function<QCoro::Task<QString>()> outputLanguage;  // "summaryLanguage", read afresh
        std::function<void(const QString&)> log;
        // Why the model is down for good (in Korean), or none; see WrapUp.
        std::function<std::optional<QString>()> modelStopped;
    };

    explicit TemplateSummary(Deps deps, QObject* parent = nullptr);
    ~TemplateSummary() override;

    // Set by the app core: (meeting id, template title, succeeded).
    std::function<void(QString, QString, bool)> onFinished;

    QCoro::Task<QString> create(QString meetingId, SummaryTemplate summaryTemplate);
    void enqueue(const QString& id);
    void cancel(const QString& id);
    bool isQueuedOrRunning(const QString& id) const { return runningId_ == id || queue_.contains(id); }
    QCoro::Task<void> attach();
    QCoro::Task<void> dispose();

    const QStringList& queue() const { return queue_; }
    const std::optional<QString>& runningId() const { return runningId_; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> worker();
    QCoro::Task<void> run(QString id);
    QCoro::Task<void> waitTurn(QString meetingId, std::shared_ptr<JobToken> token);
    QCoro::Task<void> write(QString id, QString status, std::optional<QString> error = std::nullopt,
                            std::optional<QString> content = std::nullopt);

    Deps d_;
    QStringList queue_;
    std::optional<QString> runningId_;
    std::shared_ptr<JobToken> runningToken_;
    bool workerRunning_ = false;
    Promise<void> workerDone_;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
