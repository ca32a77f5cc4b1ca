/*
 * Reads and writes the chats, messages and memos through the database's typed helpers. Writes that
 * need a time await seed() first and then take it from clock_, so new rows sort after those
 * already stored. Adding a message also moves its chat to the top of the watched list, because
 * both are written in one transaction.
 */
#include "app/chat/chat_store.h"

#include <QUuid>

namespace orv {

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

// An empty clock leaves the choice to MonotonicClock's default; a given one is wrapped to return
// Qt's integer type.
ChatStore::ChatStore(AppDatabase& db, std::function<int64_t()> clock)
    : db_(db), clock_(clock ? MonotonicClock::WallClock([clock] { return qint64(clock()); }) : MonotonicClock::WallClock())
{
}

int64_t ChatStore::nowMs()
{
    return clock_.nowMs();
}

QCoro::Task<void> ChatStore::seed()
{
    // Later calls return at once. The flag is set after the read, so a failed read is tried again
    // by the next write.
    if (seeded_)
        co_return;
    auto reading = db_.run([](SqlSession& s) { return AppDatabase::largestChatTime(s); });
    const qint64 largest = co_await reading;
    clock_.seed(largest);
    seeded_ = true;
}

QCoro::Task<QString> ChatStore::createChat(QString modelId, QString title)
{
    auto seeding = seed();
    co_await seeding;
    const QString id = newId();
    // Taken after seeding, or it could lie before the times already stored. One value serves as
    // both creation and update time.
    const int64_t now = nowMs();
    auto inserting = db_.insert(db_.chats(), ChatsCompanion::insert(id, title, modelId, now, now));
    co_await inserting;
    co_return id;
}

QCoro::Task<QString> ChatStore::addMessage(QString chatId, QString content, QString role, QString status,
                                           std::optional<int64_t> ttftMs, std::optional<int64_t> chunks,
                                           std::optional<QString> sourcesJson)
{
    auto seeding = seed();
    co_await seeding;
    const QString id = newId();
    const int64_t now = nowMs();
    auto row = ChatMessagesCompanion::insert(id, chatId, role, content, now);
    row.status = status;
    // The test is on the optional, so a measured 0 is stored as 0 and a missing figure as null.
    row.ttftMs = ttftMs ? std::optional<qint64>(*ttftMs) : std::nullopt;
    row.chunks = chunks ? std::optional<qint64>(*chunks) : std::nullopt;
    row.sourcesJson = sourcesJson;
    const AppDatabase* db = &db_;
    // Both writes succeed or fail together. The row and the id are captured by value, so the work
    // does not depend on this call's variables.
    auto writing = db_.transaction([db, row, chatId, now](SqlSession& s) {
        s.insert(db->chatMessages(), row);
        // With updatedAt alone set, the update leaves the title and the model as they are.
        ChatsCompanion touched;
        touched.updatedAt = qint64(now);
        s.update(db->chats(), touched, QStringLiteral("\"id\" = ?"), {chatId});
    });
    co_await writing;
    co_return id;
}

QCoro::Task<std::vector<ChatMessage>> ChatStore::messages(QString chatId)
{
    auto reading = db_.select(db_.chatMessages(), {.where = QStringLiteral("\"chat_id\" = ?"),
                                                   .args = {chatId},
                                                   .orderBy = QStringLiteral("\"created_at\" ASC")});
    co_return co_await reading;
}

QCoro::Task<std::optional<ChatMemo>> ChatStore::memo(QString chatId)
{
    auto reading = db_.selectOne(db_.chatMemos(), {.where = QStringLiteral("\"chat_id\" = ?"), .args = {chatId}});
    co_return co_await reading;
}

QCoro::Task<void> ChatStore::saveMemo(QString chatId, QString memo, QString coveredUntilMessageId)
{
    auto seeding = seed();
    co_await seeding;
    // The upsert replaces the chat's earlier memo. The chat's own update time is not touched, so
    // saving a memo does not reorder the list.
    auto row = ChatMemosCompanion::insert(chatId, memo, coveredUntilMessageId, nowMs());
    auto writing = db_.upsert(db_.chatMemos(), row);
    co_await writing;
}

QCoro::Task<void> ChatStore::deleteMessage(QString messageId)
{
    // Deleting leaves the chat's update time alone, and an unknown id matches no row.
    auto deleting = db_.deleteWhere(db_.chatMessages(), QStringLiteral("\"id\" = ?"), {messageId});
    co_await deleting;
}

std::shared_ptr<SqlWatch<std::vector<Chat>>> ChatStore::watchChats()
{
    return db_.watchSelect(db_.chats(), {.orderBy = QStringLiteral("\"updated_at\" DESC")});
}

QCoro::Task<void> ChatStore::renameChat(QString chatId, QString title)
{
    ChatsCompanion values;
    values.title = title;
    auto writing = db_.update(db_.chats(), values, QStringLiteral("\"id\" = ?"), {chatId});
    co_await writing;
}

QCoro::Task<void> ChatStore::deleteChat(QString chatId)
{
    auto deleting = db_.deleteWhere(db_.chats(), QStringLiteral("\"id\" = ?"), {chatId});
    co_await deleting;
}

}  // namespace orv
