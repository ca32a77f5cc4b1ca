#pragma once

#include "app/knowledge/citation_source.h"
#include "app/database/tables.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

class ChatController;
class ChatStore;
template <typename R> class SqlWatch;

// One item of the message list: a stored message or the answer streaming now.
struct ChatMessageRow {
    QString id;
    QString role;
    QString html;         // the answer's Markdown with linked markers, as safe rich text
    QString display;      // the same before rendering
    QString status;
    QString statusLabel;  // "중단됨", "오류" or empty
    QString timing;       // "첫 토큰 …ms · … chunks" or empty
    QVariantList sources; // the cited ones, as maps
    bool streaming = false;
    bool operator==(const ChatMessageRow&) const = default;
};

struct ChatListRow {
    QString id;
    QString title;
    QString subtitle;
    bool selected = false;
    bool operator==(const ChatListRow&) const = default;
};

// What the chat screens read of the language model.
struct ChatEngineStatus {
    std::function<bool()> failed;        // the model is in its error state
    std::function<QString()> errorText;  // its error, empty when none
    // Why the knowledge base cannot answer now (the knowledge engine's
    // status); nothing while it is ready.
    std::function<std::optional<QString>()> knowledgeOff = {};
};

// The chat section's view models: the page over ChatController, the message
// rows, the chat list over ChatStore, and the actions of sources and links.
class ChatScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the composition root.")
    Q_PROPERTY(orv::RowListModel* messages READ messagesModel CONSTANT)
    Q_PROPERTY(orv::RowListModel* chats READ chatsModel CONSTANT)
    Q_PROPERTY(bool hasChats READ hasChats NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool hasMessages READ hasMessages NOTIFY changed)
    Q_PROPERTY(bool idle READ idle NOTIFY changed)
    Q_PROPERTY(bool streamingShown READ streamingShown NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(bool retrieving READ retrieving NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool useKnowledge READ useKnowledge NOTIFY changed)
    Q_PROPERTY(bool regenerateEnabled READ regenerateEnabled NOTIFY changed)
    Q_PROPERTY(bool engineFailed READ engineFailed NOTIFY changed)
    Q_PROPERTY(QString engineText READ engineText NOTIFY changed)
    // Shown while "내 지식 사용" is on and the knowledge engine is not ready.
    Q_PROPERTY(QString knowledgeHint READ knowledgeHint NOTIFY changed)
    Q_PROPERTY(QStringList suggestions READ suggestions CONSTANT)

public:
    ChatScreens(ChatController& controller, ChatStore& store, ChatEngineStatus engine, QObject* parent = nullptr);
    ~ChatScreens() override;

    RowListModel* messagesModel() const { return messages_; }
    RowListModel* chatsModel() const { return chats_; }
    const QVector<ChatMessageRow>& messageRows() const { return messages_->rows(); }
    const QVector<ChatListRow>& chatRows() const { return chats_->rows(); }
    bool hasChats() const { return !chatList_.empty(); }
    QString title() const;
    QString subtitle() const;
    bool hasMessages() const;
    bool idle() const;
    bool streamingShown() const;
    QString progressText() const;
    bool retrieving() const;
    QString notice() const;
    QString error() const;
    bool useKnowledge() const;
    bool regenerateEnabled() const;
    bool engineFailed() const;
    QString engineText() const;
    QString knowledgeHint() const;
    QStringList suggestions() const;

    // Sends the trimmed text when the controller is idle; true when sent.
    Q_INVOKABLE bool send(const QString& text);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void regenerate();
    Q_INVOKABLE void newChat();
    Q_INVOKABLE void setUseKnowledge(bool on);
    // A click on a row: only while the controller is idle.
    Q_INVOKABLE bool openChat(const QString& chatId);
    // The trimmed title when it is not blank.
    Q_INVOKABLE void renameChat(const QString& chatId, const QString& title);
    // The open chat is left for a new one first.
    Q_INVOKABLE void deleteChat(const QString& chatId);
    // Asks the main window to open the meeting at the source's moment.
    Q_INVOKABLE void openSourceNote(const QVariantMap& source);
    Q_INVOKABLE void openDocument(const QString& uri);
    Q_INVOKABLE void revealDocument(const QString& uri);
    // http(s) links only; true when opened.
    Q_INVOKABLE bool openLink(const QString& url);
    Q_INVOKABLE void recoverEngine();

    // For the wiring: the model status changed; the engine restart; the
    // openers (the desktop's by default).
    void engineChanged() { Q_EMIT changed(); }
    std::function<QCoro::Task<void>()> recover;
    std::function<void(const QString&)> linkOpener;
    std::function<void(const QString&)> pathOpener;
    std::function<void(const QString&)> pathRevealer;

    static QVariantMap sourceMap(const CitationSource& source, bool interactive);
    static ChatMessageRow rowOf(const ChatMessage& message);

Q_SIGNALS:
    void changed();

private:
    void refresh();
    void refreshChats();
    QCoro::Task<void> deleteChatTask(QString chatId);
    QCoro::Task<void> renameTask(QString chatId, QString title);

    ChatController& controller_;
    ChatStore& store_;
    ChatEngineStatus engine_;
    RowsModel<ChatMessageRow>* messages_;
    RowsModel<ChatListRow>* chats_;
    std::vector<Chat> chatList_;
    QStringList storedIds_;
    QVector<ChatMessageRow> storedRows_;
    std::shared_ptr<SqlWatch<std::vector<Chat>>> watch_;
};

}  // namespace orv
