#pragma once

#include "app/core/worker_promise.h"
#include "app/llm/chat_turn.h"
#include "app/llm/engine_load_config.h"
#include "app/llm/generation_stats.h"
#include "app/llm/language_model.h"
#include "app/llm/llm_conversation.h"
#include "app/llm/llm_priority.h"
#include "app/llm/llm_status.h"
#include "app/llm/reply_stream.h"
#include "app/llm/sampling_params.h"

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

class LlmWorkerHost;

// The one entry to the on-device language model: loads and warms it, reports
// its status, and runs model work as jobs through a single slot: one job at a
// time, normal before background, first come first served within a priority.
class LlmService : public QObject, public LanguageModel {
    Q_OBJECT
    Q_PROPERTY(QString status READ statusName NOTIFY statusChanged)
    Q_PROPERTY(QString errorText READ errorTextOrEmpty NOTIFY statusChanged)
public:
    static constexpr const char* kWarmUpPrompt = "OK라고만 답해.";

    // How a worker that died after a load is brought back: the same engine
    // is loaded again in a new worker after a delay that doubles from the
    // first one, at most `attempts` times in a row; the count starts again
    // once a reply has come through. No attempts: a death is only reported.
    struct RestartPolicy {
        int attempts = 3;
        std::chrono::milliseconds firstDelay{1000};
    };

    // The host is owned by the service.
    explicit LlmService(LlmWorkerHost* host, QObject* parent = nullptr);
    ~LlmService() override;

    void setRestartPolicy(RestartPolicy policy) { restartPolicy_ = policy; }
    void setLog(std::function<void(const QString&)> log) { log_ = std::move(log); }

    template <typename T>
    QCoro::Task<T> schedule(std::function<QCoro::Task<T>()> action, LlmPriority priority = LlmPriority::normal);

    QCoro::Task<void> load(EngineLoadConfig config);
    QCoro::Task<void> warmUp();
    QCoro::Task<void> unload();

    // LanguageModel. Opening, disposing and the conversation's token count go
    // straight to the worker host; replies and token counts of a text are jobs.
    QCoro::Task<LlmConversation> openConversation(SamplingParams sampling, std::optional<QString> systemPrompt,
                                                  QList<ChatTurn> history = {}) override;
    QCoro::Task<void> disposeConversation(LlmConversation conversation) override;
    ReplyStreamPtr streamReply(LlmConversation conversation, QString text,
                               std::function<void(GenerationStats)> onStats = {},
                               LlmPriority priority = LlmPriority::normal) override;
    // A prefill opens its own conversation inside its job and disposes of it after.
    ReplyStreamPtr streamPrefill(SamplingParams sampling, std::optional<QString> systemPrompt, QString text,
                                 std::function<void(GenerationStats)> onStats, LlmPriority priority) override;
    QCoro::Task<int64_t> countTokens(QString text, LlmPriority priority = LlmPriority::normal) override;
    QCoro::Task<int64_t> conversationTokenCount(LlmConversation conversation) override;

    bool hasWaitingHigherPriority(LlmPriority priority) const;

    LlmStatus status() const { return status_; }
    QString statusName() const { return llmStatusName(status_); }
    const std::optional<QString>& errorText() const { return errorText_; }
    QString errorTextOrEmpty() const { return errorText_.value_or(QString()); }
    LlmWorkerHost* host() const { return host_; }
    // A dead worker is being brought back (waiting for the next attempt, or loading).
    bool isRestarting() const { return restarting_; }
    // The worker died and every restart failed: the model stays down until
    // it is loaded again (the start-up, "엔진 다시 시작"). errorText says why.
    bool hasGivenUp() const { return gaveUp_; }
    int pendingJobs() const { return pendingJobs_; }
    // Priorities of the waiting jobs in run order (the running one excluded).
    QList<LlmPriority> queuedPriorities() const;

Q_SIGNALS:
    void statusChanged();

private:
    struct Job {
        LlmPriority priority;
        std::function<QCoro::Task<void>()> body;  // never throws
    };
    void enqueue(LlmPriority priority, std::function<QCoro::Task<void>()> body);
    void pump();
    QCoro::Task<void> runJob(Job job);
    struct ReplyFlags {
        bool cancelled = false;
        bool started = false;
        std::optional<LlmConversation> conversation;  // a prefill's own, once opened
        bool preempted = false;                       // a prefill stopped for a job of higher priority
        int yields = 0;
        GenerationStats figures;                      // a prefill's, summed over its runs
    };
    // A prefill stopped for higher-priority work is queued again this often
    // at most, going on from what it decoded; then it just ends.
    static constexpr int kPrefillYields = 20;
    static QCoro::Task<void> readReply(LlmConversation conversation);
    QCoro::Task<void> unloadJob();
    QCoro::Task<int64_t> tokenizeJob(QString text);
    // A reply's or prefill's start: false when it was stopped or its stream
    // is gone (the job then ends at once).
    bool startsJob(const ReplyFlags& flags, const ReplyStreamPtr& out);
    // A reply's or prefill's end: true when it failed (its stream then fails
    // unless it was stopped).
    bool endsInFailure(const std::exception_ptr& failure, const ReplyFlags& flags, const ReplyStreamPtr& out);
    QCoro::Task<void> runReply(std::weak_ptr<ReplyStream> weak, std::shared_ptr<ReplyFlags> flags,
                               LlmConversation conversation, QString text,
                               std::function<void(GenerationStats)> onStats);
    void queuePrefill(std::weak_ptr<ReplyStream> weak, std::shared_ptr<ReplyFlags> flags, SamplingParams sampling,
                      std::optional<QString> systemPrompt, QString text, std::function<void(GenerationStats)> onStats,
                      LlmPriority priority);
    QCoro::Task<void> runPrefill(std::weak_ptr<ReplyStream> weak, std::shared_ptr<ReplyFlags> flags,
                                 SamplingParams sampling, std::optional<QString> systemPrompt, QString text,
                                 std::function<void(GenerationStats)> onStats, LlmPriority priority);
    void setStatus(LlmStatus status, std::optional<QString> errorText = std::nullopt);
    void readyIfLastJob();
    void onWorkerDied(const QString& message);
    QCoro::Task<void> restartLoop(uint64_t epoch);
    // Another load or an unload takes over from any restart.
    void takeOverFromRestart();
    void log(const QString& line) const;

    LlmWorkerHost* host_;
    LlmStatus status_ = LlmStatus::unloaded;
    std::optional<QString> errorText_;
    std::deque<Job> queue_;
    bool running_ = false;
    int pendingJobs_ = 0;

    RestartPolicy restartPolicy_;
    std::function<void(const QString&)> log_;
    std::optional<EngineLoadConfig> loaded_;  // the engine to bring back after a death
    uint64_t restartEpoch_ = 0;               // grows with every load and unload from outside
    int restarts_ = 0;                        // attempts since a reply last came through
    bool restarting_ = false;
    bool gaveUp_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace detail {
// Runs the action and hands its result or failure to the promise; never throws.
template <typename T>
QCoro::Task<void> settle(std::function<QCoro::Task<T>()> action, Promise<T> result) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            auto task = action();
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            result.reject(failure);
        else
            result.resolve();
    } else {
        std::optional<T> value;
        try {
            auto task = action();
            value.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            result.reject(failure);
        else
            result.resolve(std::move(*value));
    }
}
}  // namespace detail

template <typename T>
QCoro::Task<T> LlmService::schedule(std::function<QCoro::Task<T>()> action, LlmPriority priority) {
    Promise<T> result;
    enqueue(priority, [action = std::move(action), result]() { return detail::settle<T>(action, result); });
    co_return co_await result;
}

}  // namespace orv
