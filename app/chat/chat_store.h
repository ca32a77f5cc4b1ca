#pragma once

#include "app/database/app_database.h"
#include "app/database/monotonic_clock.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

// The chat's only way to its tables: chats, their messages and one memo per
// chat. Its timestamps strictly increase, so a chat's messages sort in the
// order they were written. Main thread only.
class ChatStore {
public:
    // The wall clock; tests give their own.
    explicit ChatStore(AppDatabase& db, std::function<int64_t()> clock = {});

    // Greater than every earlier result and, once seeded, than every time
    // already stored (the clock may have gone back since).
    int64_t nowMs();
    // Reads the newest stored chat time once; the writes below await it.
    QCoro::Task<void> seed();

    QCoro::Task<QString> createChat(QString modelId, QString title);
    QCoro::Task<QString> addMessage(QString chatId, QString content, QString role, QString status = QStringLiteral("ok"),
                                    std::optional<int64_t> ttftMs = std::nullopt,
                                    std::optional<int64_t> chunks = std::nullopt,
                                    std::optional<QString> sourcesJson = std::nullopt);
    QCoro::Task<std::vector<ChatMessage>> messages(QString chatId);
    QCoro::Task<std::optional<ChatMemo>> memo(QString chatId);
    QCoro::Task<void> saveMemo(QString chatId, QString memo, QString coveredUntilMessageId);
    QCoro::Task<void> deleteMessage(QString messageId);
    // All chats, latest activity first, again after every change.
    std::shared_ptr<SqlWatch<std::vector<Chat>>> watchChats();
    // The title only: the chat keeps its place.
    QCoro::Task<void> renameChat(QString chatId, QString title);
    // Its messages and memo go with it.
    QCoro::Task<void> deleteChat(QString chatId);

    int64_t lastTimestamp() const { return clock_.last(); }

private:
    AppDatabase& db_;
    MonotonicClock clock_;
    bool seeded_ = false;
};

}  // namespace orv
