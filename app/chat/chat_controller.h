/*
 * Holds the state of the open chat and offers it through getters, while coroutines change it and
 * emit changed(). Callers start a coroutine, then read the getters at each signal. Overlapping
 * calls are kept apart by the flags behind idle() and by promises that let closing wait for a
 * turn, a switch or another shutdown.
 */
#pragma once

#include "app/knowledge/citation_source.h"
#include "app/chat/rag_orchestrator.h"
#include "app/core/timeout.h"
#include "app/core/worker_promise.h"
#include "app/database/app_settings.h"
#include "app/database/tables.h"
#include "app/llm/llm_conversation.h"
#include "app/llm/reply_stream.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <optional>
#include <vector>

namespace orv {

class ChatStore;
class ContextMemo;
class LanguageModel;

// The chat's service: the current chat, its messages and model conversation,
// one question-and-answer turn at a time streamed into streamingText, stop,
// regenerate, switching chats and a clean shutdown. Main thread only.
class ChatController : public QObject {
    Q_OBJECT
public:
    // The pointers are borrowed and have to outlive the controller. The rag pointer and the three
    // functions may be left empty; model, memo and store are used without a check.
    struct Deps {
        LanguageModel* model = nullptr;
        ContextMemo* memo = nullptr;
        RagOrchestrator* rag = nullptr;
        ChatStore* store = nullptr;
        std::function<QCoro::Task<AppSettings>()> loadSettings;
        // Whether the model can answer now; regenerating waits for it.
        std::function<bool()> modelReady;
        LogFn log;
    };

    // The parent owns the controller in the usual Qt way, but not what the dependencies point to.
    explicit ChatController(Deps deps, QObject* parent = nullptr);
    ~ChatController() override;

    QCoro::Task<void> send(QString text);
    void stop();
    void setUseKnowledge(bool on);
    // Deletes the last question and what followed it, then asks it again as a new turn.
    QCoro::Task<void> regenerate();
    QCoro::Task<void> openChat(QString chatId);
    QCoro::Task<void> newChat();
    QCoro::Task<void> shutdown();
    // Throws what the action throws, once recovering() is false again.
    QCoro::Task<void> whileRecovering(std::function<QCoro::Task<void>()> action);

    // Regenerating needs an idle controller, a chat with more than one
    // message and a model that can answer.
    bool canRegenerate() const;

    const std::optional<QString>& chatId() const { return chatId_; }
    const std::vector<ChatMessage>& messages() const { return messages_; }
    const std::optional<LlmConversation>& conversation() const { return conversation_; }
    bool useKnowledge() const { return useKnowledge_; }
    bool busy() const { return busy_; }
    bool retrieving() const { return retrieving_; }
    bool compacting() const { return compacting_; }
    bool switching() const { return switching_; }
    bool recovering() const { return recovering_; }
    bool stopRequested() const { return stopRequested_; }
    // Retrieving and compacting need no term of their own: they happen within a turn or a switch,
    // which already count.
    bool idle() const { return !busy_ && !switching_ && !recovering_; }
    const QString& streamingText() const { return streamingText_; }
    const QList<CitationSource>& pendingSources() const { return pendingSources_; }
    const std::optional<QString>& notice() const { return notice_; }
    const std::optional<QString>& error() const { return error_; }

Q_SIGNALS:
    // Carries no detail of what changed, so a receiver has to read the getters again.
    void changed();

private:
    void notify() { Q_EMIT changed(); }
    void beginTurn();
    QCoro::Task<void> runTurn(QString question);
    QCoro::Task<void> answer(QString question);
    QCoro::Task<std::optional<RagContext>> retrieve(QString question);
    QCoro::Task<LlmConversation> compact(QString chatId, AppSettings settings, LlmConversation conversation,
                                         int64_t reserveTokens = 0);
    QCoro::Task<LlmConversation> replaceConversation(QString chatId, LlmConversation old, LlmConversation fresh);
    QCoro::Task<LlmConversation> openConversation(QString chatId, AppSettings settings,
                                                  std::optional<int64_t> before = std::nullopt);
    QCoro::Task<void> disposeConversation(std::optional<LlmConversation> conversation);
    QCoro::Task<void> reloadMessages();
    void beginExclusive();
    void endExclusive();
    QCoro::Task<void> closeCurrent();
    QCoro::Task<void> shutdownNow();
    QCoro::Task<void> openChatBody(QString chatId);
    QCoro::Task<std::optional<QString>> regenerateBody(QString chatId);
    QCoro::Task<AppSettings> settings();
    void log(const QString& line) const;

    Deps deps_;
    // Empty for a new chat until its first question is sent.
    std::optional<QString> chatId_;
    std::vector<ChatMessage> messages_;
    // Can be empty while a chat is open, after a failed opening for example; the next turn then
    // opens one.
    std::optional<LlmConversation> conversation_;
    bool useKnowledge_ = true;
    bool busy_ = false;
    bool retrieving_ = false;
    bool compacting_ = false;
    bool switching_ = false;
    bool recovering_ = false;
    bool stopRequested_ = false;
    // Grows piece by piece during a turn and is emptied once the answer is stored.
    QString streamingText_;
    // The sources of the answer in progress, for the view to show before the message is stored.
    QList<CitationSource> pendingSources_;
    // Set by the knowledge search and may go with a good answer, unlike error_, which tells of a
    // failure.
    std::optional<QString> notice_;
    std::optional<QString> error_;
    ReplyStreamPtr stream_;  // the answer being streamed
    // Created by beginTurn() and resolved after busy_ has fallen.
    std::optional<Promise<void>> turnDone_;
    std::optional<Promise<void>> pendingSwitch_;
    // Present while a shutdown runs, so a second call joins it and does not close twice.
    std::optional<Promise<void>> pendingShutdown_;
    // The number of the latest reload, by which an older one knows its rows are out of date.
    int64_t reloads_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
