/*
 * Turns the chat controller's state and the stored chat list into rows and texts for QML, and
 * passes the user's actions back to the controller and the store. A change in the controller runs
 * refresh(), which sets the message rows, then the chat rows, then emits changed() so that bound
 * properties are read again. A watch on the store is the second source: it replaces chatList_ and
 * repeats just the chat list half. Sending, opening, renaming and deleting are refused unless the
 * controller is idle, and they run as detached tasks, so their callers do not get the outcome.
 */
#include "chat_screens.h"

#include "app/chat/chat_controller.h"
#include "app/chat/chat_store.h"
#include "app/chat/citation_markers.h"
#include "app/core/desktop_open.h"
#include "app/core/task_helpers.h"
#include "app/core/time_text.h"
#include "app/screens/shared/models/display_format.h"
#include "app/screens/shared/models/safe_markdown.h"
#include "app/screens/home/models/navigation_state.h"

#include <QDateTime>
#include <QUrl>

namespace orv {

namespace {

const QStringList kSuggestions = {QStringLiteral("이번 주 회의 요약해줘"), QStringLiteral("내 문서에서 예산 관련 내용 찾아줘"),
                                  QStringLiteral("회의록 정리 요령 알려줘")};

// Failures of the desktop openers are not reported.
void quietly(const std::function<void(const QString&)>& open, const QString& uri)
{
    // An empty opener does nothing. Exceptions derived from std::exception end here, so callers
    // such as openLink() carry on as if the opener had worked.
    try {
        if (open)
            open(uri);
    } catch (const std::exception&) {
    }
}

// Stored answers and the streaming bubble both come through here, so an answer looks the same
// before and after it is stored.
ChatMessageRow answerRow(const QString& id, const QString& content, const QList<CitationSource>& sources,
                         bool interactive)
{
    ChatMessageRow row;
    row.id = id;
    row.role = QStringLiteral("assistant");
    // The markers are linked first because the html below is rendered from this linked text. The
    // count passed covers all sources, not just the cited ones that become chips.
    row.display = linkCitationMarkers(content, int(sources.size()));
    row.html = safeMarkdownHtml(row.display, MarkdownLook::answer);
    for (const auto& s : citedSources(content, sources))
        row.sources << ChatScreens::sourceMap(s, interactive);
    return row;
}

}  // namespace

ChatScreens::ChatScreens(ChatController& controller, ChatStore& store, ChatEngineStatus engine, QObject* parent)
    : QObject(parent),
      controller_(controller),
      store_(store),
      engine_(std::move(engine)),
      messages_(new RowsModel<ChatMessageRow>(
          {{"messageId", [](const ChatMessageRow& r) { return QVariant(r.id); }},
           {"role", [](const ChatMessageRow& r) { return QVariant(r.role); }},
           {"html", [](const ChatMessageRow& r) { return QVariant(r.html); }},
           {"display", [](const ChatMessageRow& r) { return QVariant(r.display); }},
           {"status", [](const ChatMessageRow& r) { return QVariant(r.status); }},
           {"statusLabel", [](const ChatMessageRow& r) { return QVariant(r.statusLabel); }},
           {"timing", [](const ChatMessageRow& r) { return QVariant(r.timing); }},
           {"sources", [](const ChatMessageRow& r) { return QVariant(r.sources); }},
           {"streaming", [](const ChatMessageRow& r) { return QVariant(r.streaming); }}},
          this)),
      chats_(new RowsModel<ChatListRow>({{"chatId", [](const ChatListRow& r) { return QVariant(r.id); }},
                                         {"title", [](const ChatListRow& r) { return QVariant(r.title); }},
                                         {"subtitle", [](const ChatListRow& r) { return QVariant(r.subtitle); }},
                                         {"selected", [](const ChatListRow& r) { return QVariant(r.selected); }}},
                                        this))
{
    // These defaults are public members, so the wiring can replace them after construction.
    linkOpener = [](const QString& url) { openWebUrl(url); };
    pathOpener = [](const QString& uri) { openPath(uri); };
    pathRevealer = [](const QString& uri) { revealInFinder(uri); };
    connect(&controller_, &ChatController::changed, this, &ChatScreens::refresh);
    watch_ = store_.watchChats();
    // The watch is shared and its callback could outlive this object, so the callback holds a
    // guarded pointer and returns when the object is gone.
    QPointer<ChatScreens> self(this);
    watch_->listen([self](const std::vector<Chat>& chats) {
        if (!self)
            return;
        self->chatList_ = chats;
        self->refreshChats();
        Q_EMIT self->changed();
    });
    // Fills the rows from the controller's present state, without waiting for its first signal.
    refresh();
}

// The watch is held by a shared pointer, so dropping this reference alone need not end it; it is
// cancelled explicitly.
ChatScreens::~ChatScreens()
{
    if (watch_)
        watch_->cancel();
}

// Builds the map that QML shows as a chip and hands back to openSourceNote(), so the key names
// must match there. A source with index 2 and label "Plan" gets the chip "[2] Plan" and the key
// "source-2". Without a meeting the id is empty; without a time "atMs" is an invalid QVariant,
// which keeps "no time" apart from a time of 0.
QVariantMap ChatScreens::sourceMap(const CitationSource& s, bool interactive)
{
    const auto meeting = s.meetingId();
    const auto at = s.meetingTimeMs();
    return {{QStringLiteral("index"), s.index},
            {QStringLiteral("label"), s.label()},
            {QStringLiteral("chipLabel"), QStringLiteral("[%1] ").arg(s.index) + s.label()},
            {QStringLiteral("key"), QStringLiteral("source-%1").arg(s.index)},
            {QStringLiteral("text"), s.text},
            {QStringLiteral("sourceUri"), s.sourceUri},
            {QStringLiteral("meeting"), bool(meeting)},
            {QStringLiteral("meetingId"), meeting.value_or(QString())},
            {QStringLiteral("atMs"), at ? QVariant(qint64(*at)) : QVariant()},
            {QStringLiteral("interactive"), interactive}};
}

ChatMessageRow ChatScreens::rowOf(const ChatMessage& m)
{
    // A user's message is kept as typed: html and sources stay empty, and neither marker linking
    // nor Markdown rendering is applied.
    if (m.role() == QLatin1String("user")) {
        ChatMessageRow row;
        row.id = m.id();
        row.role = m.role();
        row.display = m.content();
        row.status = m.status();
        return row;
    }
    // Any other role is treated as an answer, and answerRow() sets the row's role to "assistant".
    ChatMessageRow row = answerRow(m.id(), m.content(), decodeCitations(m.sourcesJson()), true);
    row.status = m.status();
    if (m.status() == QLatin1String("cancelled"))
        row.statusLabel = QStringLiteral("중단됨");
    else if (m.status() == QLatin1String("error"))
        row.statusLabel = QStringLiteral("오류");
    // Without a first-token time the line stays empty. With 350 ms and 42 chunks it reads "첫 토큰
    // 350ms · 42 chunks"; a missing chunk count is shown as 0.
    if (m.ttftMs())
        row.timing = QStringLiteral("첫 토큰 %1ms · %2 chunks").arg(*m.ttftMs()).arg(m.chunks().value_or(0));
    return row;
}

void ChatScreens::refresh()
{
    // Stored messages never change, so their rows are made once per list;
    // only the streaming bubble changes with every piece.
    QStringList ids;
    for (const auto& m : controller_.messages())
        ids << m.id();
    // The ordered ids are the cache key, so adding, removing or reordering messages, or opening
    // another chat, rebuilds the stored rows. A message changed under the same id would keep its
    // old row.
    if (ids != storedIds_) {
        storedRows_.clear();
        for (const auto& m : controller_.messages())
            storedRows_ << rowOf(m);
        storedIds_ = ids;
    }
    // The bubble is added to a copy, so it never gets into the cached rows.
    QVector<ChatMessageRow> rows = storedRows_;
    if (streamingShown()) {
        // The fixed id stands in until the answer is stored under its own. The sources are marked
        // not interactive while the answer is still growing.
        ChatMessageRow bubble = answerRow(QStringLiteral("streaming"), controller_.streamingText(),
                                          controller_.pendingSources(), false);
        bubble.status = QStringLiteral("ok");
        bubble.streaming = true;
        rows << bubble;
    }
    messages_->setRows(std::move(rows));
    // The selected flag depends on the controller's open chat, so the list is rebuilt here even
    // when the store reported nothing.
    refreshChats();
    Q_EMIT changed();
}

void ChatScreens::refreshChats()
{
    // One time is taken for the whole list, so the relative dates of its rows agree with each
    // other.
    const QDateTime now = QDateTime::currentDateTime();
    QVector<ChatListRow> rows;
    for (const auto& c : chatList_)
        rows << ChatListRow{c.id(), c.title(), formatRelativeDate(QDateTime::fromMSecsSinceEpoch(c.updatedAt()), now),
                            controller_.chatId() == c.id()};
    chats_->setRows(std::move(rows));
}

// The name for a new chat is also the fallback while the open chat is not in chatList_, for
// example before the watch has first delivered.
QString ChatScreens::title() const
{
    for (const auto& c : chatList_)
        if (controller_.chatId() == c.id())
            return c.title();
    return QStringLiteral("새 대화");
}

QString ChatScreens::subtitle() const
{
    const size_t n = controller_.messages().size();
    return n > 0 ? QStringLiteral("메시지 %1개").arg(n) : QStringLiteral("이 컴퓨터 안에서만 처리됩니다");
}

bool ChatScreens::hasMessages() const
{
    return !controller_.messages().empty();
}

bool ChatScreens::idle() const
{
    return controller_.idle();
}

// False between the start of a request and its first text; progressText() fills that gap with its
// own line.
bool ChatScreens::streamingShown() const
{
    return !controller_.idle() && !controller_.streamingText().isEmpty();
}

// The order sets the priority: retrieving wins over compacting, and the general waiting text comes
// last. Once answer text is streaming and neither of the first two is active, the result is empty.
QString ChatScreens::progressText() const
{
    if (controller_.retrieving())
        return QStringLiteral("자료 찾는 중…");
    if (controller_.compacting())
        return QStringLiteral("대화 정리 중…");
    if (!controller_.idle() && !streamingShown())
        return QStringLiteral("답변 준비 중…");
    return {};
}

bool ChatScreens::retrieving() const
{
    return controller_.retrieving();
}

QString ChatScreens::notice() const
{
    return controller_.notice().value_or(QString());
}

QString ChatScreens::error() const
{
    return controller_.error().value_or(QString());
}

// With the knowledge setting off there is no hint, whatever the state of the engine. The status
// callback is optional, and leaving it unset counts as ready.
QString ChatScreens::knowledgeHint() const
{
    if (!controller_.useKnowledge() || !engine_.knowledgeOff)
        return {};
    const std::optional<QString> reason = engine_.knowledgeOff();
    if (!reason)
        return {};
    return QStringLiteral("지식 엔진이 준비되지 않아 내 문서 없이 답합니다 · ") + *reason;
}

bool ChatScreens::useKnowledge() const
{
    return controller_.useKnowledge();
}

bool ChatScreens::regenerateEnabled() const
{
    return controller_.canRegenerate();
}

bool ChatScreens::engineFailed() const
{
    return engine_.failed && engine_.failed();
}

// Does not look at engineFailed() itself, so it returns a full sentence even when nothing has
// failed. An unset callback and an empty error text give the same general wording.
QString ChatScreens::engineText() const
{
    QString text = engine_.errorText ? engine_.errorText() : QString();
    if (text.isEmpty())
        text = QStringLiteral("알 수 없는 오류");
    return QStringLiteral("엔진이 멈췄습니다: ") + text;
}

QStringList ChatScreens::suggestions() const
{
    return kSuggestions;
}

// True means that sending was started, not that an answer arrived.
bool ChatScreens::send(const QString& text)
{
    if (text.trimmed().isEmpty() || !controller_.idle())
        return false;
    detach(controller_.send(text));
    return true;
}

// Has no idle check, unlike send(), because stopping matters while the controller is busy.
void ChatScreens::stop()
{
    controller_.stop();
}

void ChatScreens::regenerate()
{
    detach(controller_.regenerate());
}

void ChatScreens::newChat()
{
    if (controller_.idle())
        detach(controller_.newChat());
}

void ChatScreens::setUseKnowledge(bool on)
{
    if (controller_.idle())
        controller_.setUseKnowledge(on);
}

bool ChatScreens::openChat(const QString& chatId)
{
    if (!controller_.idle())
        return false;
    detach(controller_.openChat(chatId));
    return true;
}

// The strings are taken by value because the task can outlive the call that started it; references
// to the caller's strings could dangle after the first suspension.
QCoro::Task<void> ChatScreens::renameTask(QString chatId, QString title)
{
    auto renaming = store_.renameChat(chatId, title);
    co_await renaming;
}

void ChatScreens::renameChat(const QString& chatId, const QString& title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty() || !controller_.idle())
        return;
    detach(renameTask(chatId, trimmed));
}

// An open chat is left before its data is deleted, so the controller does not stay on a chat that
// no longer exists. If leaving throws, the deletion is not reached.
QCoro::Task<void> ChatScreens::deleteChatTask(QString chatId)
{
    if (controller_.chatId() == chatId) {
        auto leaving = controller_.newChat();
        co_await leaving;
    }
    auto deleting = store_.deleteChat(chatId);
    co_await deleting;
}

void ChatScreens::deleteChat(const QString& chatId)
{
    if (!controller_.idle())
        return;
    detach(deleteChatTask(chatId));
}

void ChatScreens::openSourceNote(const QVariantMap& source)
{
    const QString meetingId = source.value(QStringLiteral("meetingId")).toString();
    // A source is ignored when it has neither a meeting id nor the meeting flag; either one is
    // enough to go on.
    if (meetingId.isEmpty() && !source.value(QStringLiteral("meeting")).toBool())
        return;
    const QVariant at = source.value(QStringLiteral("atMs"));
    // A missing time becomes nullopt, while 0 is passed on as a real position.
    requestOpenNote(meetingId, at.isValid() && !at.isNull() ? std::optional<int64_t>(at.toLongLong()) : std::nullopt);
}

void ChatScreens::openDocument(const QString& uri)
{
    quietly(pathOpener, uri);
}

void ChatScreens::revealDocument(const QString& uri)
{
    quietly(pathRevealer, uri);
}

// The result reflects the link check, since quietly() hides a failure of the opener.
bool ChatScreens::openLink(const QString& url)
{
    if (!isWebLink(url))
        return false;
    quietly(linkOpener, url);
    return true;
}

// Does nothing while a recovery is already running, so repeated clicks do not start a second
// restart.
void ChatScreens::recoverEngine()
{
    if (!recover || controller_.recovering())
        return;
    auto action = recover;
    detach(controller_.whileRecovering(action));
}

}  // namespace orv
