#pragma once

#include "app/core/message_value.h"
#include "app/core/worker_promise.h"
#include "app/llm/chat_turn.h"
#include "app/llm/engine_load_config.h"
#include "app/llm/llm_conversation.h"
#include "app/llm/reply_stream.h"
#include "app/llm/sampling_params.h"

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

class ProcessWorker;

// App-side owner of the language-model worker process "litert_lm_worker":
// starts it on demand, routes its replies and streams, reports its death,
// and shuts it down within the shutdown bound (then kills it). Main thread.
class LlmWorkerHost : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kWorkerName = "litert_lm_worker";

    struct Options {
        QString workerExecutable;  // empty: the default worker executable
        std::chrono::milliseconds shutdownTimeout{3000};
        std::chrono::milliseconds startTimeout{20000};
        // Resolves the runtime library's path on each start.
        std::function<QString()> locateRuntime;
    };

    explicit LlmWorkerHost(QObject* parent = nullptr);
    explicit LlmWorkerHost(Options options, QObject* parent = nullptr);
    ~LlmWorkerHost() override;

    QCoro::Task<void> ensureStarted();
    QCoro::Task<Backend> loadEngine(EngineLoadConfig config);
    QCoro::Task<LlmConversation> openConversation(std::optional<QString> systemPrompt = std::nullopt,
                                                  QList<ChatTurn> history = {},
                                                  SamplingParams sampling = SamplingParams::defaults());
    // A conversation of an earlier worker is refused (its id may name another
    // job's conversation in this one): sends and counts fail with
    // "conversation N belongs to a worker that has ended"; cancel and
    // dispose do nothing, since it went with its worker.
    ReplyStreamPtr sendMessage(const LlmConversation& conversation, const QString& text);
    // Decodes the prompt the message would make into the engine's cache and
    // ends without pieces; the conversation is left as it was. Refused as
    // sendMessage refuses.
    ReplyStreamPtr prefillMessage(const LlmConversation& conversation, const QString& text);
    QCoro::Task<int64_t> tokenize(QString text);
    QCoro::Task<int64_t> tokenCount(LlmConversation conversation);
    QCoro::Task<void> disposeConversation(LlmConversation conversation);
    void cancel(const LlmConversation& conversation);
    // The model computes at a low CPU priority from its next turn on (a
    // meeting records), also in a worker started later.
    void setBackground(bool on);
    bool isBackground() const { return background_; }
    // The conversation was opened in the worker that runs now.
    bool owns(const LlmConversation& conversation) const;
    // Concurrent calls share one disposal.
    QCoro::Task<void> dispose();

    bool isStarted() const;
    qint64 workerProcessId() const;  // 0 when none

Q_SIGNALS:
    // The message of a worker death ("worker died: ...").
    void status(const QString& message);

private:
    std::unique_ptr<ProcessWorker> makeWorker(uint64_t generation);
    QCoro::Task<Value> request(Value body);
    ReplyStreamPtr startStream(const char* type, const LlmConversation& conversation, const QString& text);
    QCoro::Task<void> runDisposal();
    QCoro::Task<void> shutdownRequest();
    void onMessage(const Value& body);
    void onDied(const QString& message);
    void failEverything(const QString& message);
    void tearDown();

    Options options_;
    std::unique_ptr<ProcessWorker> worker_;
    bool started_ = false;
    bool background_ = false;
    std::optional<Promise<void>> starting_;
    std::optional<Promise<void>> disposing_;
    int64_t nextId_ = 1;
    uint64_t generation_ = 0;                // counts workers started
    std::map<uint64_t, QString> endReasons_;  // why a generation's worker went
    std::map<int64_t, ReplyStreamPtr> streams_;
};

}  // namespace orv
