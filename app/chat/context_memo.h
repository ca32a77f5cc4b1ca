#pragma once

#include "app/core/timeout.h"
#include "app/database/app_settings.h"
#include "app/database/tables.h"
#include "app/llm/chat_turn.h"
#include "app/llm/llm_conversation.h"
#include "app/llm/reply_stream.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <functional>
#include <optional>
#include <vector>

namespace orv {

class ChatStore;
class LanguageModel;

extern const QString compactionSystemPrompt;

// The answered exchanges after the memo's last covered message.
std::vector<ChatMessage> answeredPairs(const std::vector<ChatMessage>& messages,
                                       const std::optional<QString>& coveredUntil);
QString withMemo(const QString& systemPrompt, const std::optional<QString>& memo);
int64_t estimateTokens(const QString& systemText, const QList<ChatTurn>& turns);
QList<ChatTurn> truncateHistory(const QString& systemText, const std::vector<ChatMessage>& messages, int64_t reserve,
                                int64_t budget);
QString compactionPrompt(const std::optional<QString>& memo, const std::vector<ChatMessage>& messages);

// Builds a chat's model conversation from its stored history and keeps it
// within the model's context: older exchanges are summarised into the chat's
// memo, or, when that fails, the history is shortened.
class ContextMemo {
public:
    static constexpr int64_t compactThreshold = 3072;
    static constexpr int64_t contextTokens = 4096;

    ContextMemo(LanguageModel& model, ChatStore& store, LogFn log = {});

    // With before, only the messages written earlier than that time count
    // (a regeneration opens the chat without the answer it replaces).
    QCoro::Task<LlmConversation> open(QString chatId, AppSettings settings, std::function<void()> onCompactionStart,
                                      std::optional<int64_t> before = std::nullopt);
    // Never fails because of the summary.
    QCoro::Task<LlmConversation> rebuild(QString chatId, AppSettings settings, int64_t reserveTokens = 0,
                                         std::optional<int64_t> before = std::nullopt);
    QCoro::Task<bool> wouldOverflow(LlmConversation conversation, QString prompt);
    void cancel();

    bool cancelled() const { return cancelled_; }
    // The estimate a conversation was built with, 0 when it was not built here.
    int64_t builtEstimate(const LlmConversation& conversation) const { return builtEstimate_.value(conversation.id(), 0); }

private:
    QCoro::Task<LlmConversation> createConversation(AppSettings settings, QString systemText, QList<ChatTurn> turns);
    QCoro::Task<std::vector<ChatMessage>> messagesBefore(QString chatId, std::optional<int64_t> before);
    QCoro::Task<QString> summarize(AppSettings settings, QString prompt);
    void log(const QString& line) const;

    LanguageModel& model_;
    ChatStore& store_;
    LogFn log_;
    bool cancelled_ = false;
    std::function<void()> cancelHook_;
    QHash<int64_t, int64_t> builtEstimate_;
};

}  // namespace orv
