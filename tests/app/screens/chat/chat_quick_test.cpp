// The chat section in an offscreen window over a real database file, the
// real controller and a scripted model and knowledge base, driven by its
// controls' objectNames.

#include "app/chat/chat_controller.h"
#include "app/chat/chat_store.h"
#include "app/chat/context_memo.h"
#include "app/screens/chat/models/chat_screens.h"
#include "app/screens/shared/models/icon_font.h"
#include "app/screens/home/models/navigation_state.h"
#include "tests/app/chat/chat_doubles.h"
#include "tests/support/quick_items.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "tests/app/screens/shared/screenshot_theme.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// The settings loader handed to the controller: it finishes at once with default settings, so no
// stored settings affect these tests.
QCoro::Task<AppSettings> defaultSettings()
{
    co_return AppSettings();
}

// Counts the visible items with this name, where find gives just one and would hide a duplicate.
// An invisible item ends the walk for its whole subtree.
int countIn(QQuickItem* from, const QString& name)
{
    if (!from || !from->isVisible())
        return 0;
    int n = from->objectName() == name ? 1 : 0;
    for (QQuickItem* child : from->childItems())
        n += countIn(child, name);
    return n;
}

// Builds a source whose fields follow from its index: source(2) is document d2 at /docs/2.pdf,
// page 2, while source(1, true) is a meeting at skmeeting:m1 with page 0. Tests rely on these
// patterns when they check which note or file is opened.
CitationSource source(int index, bool meeting = false, std::optional<int64_t> at = std::nullopt)
{
    CitationSource s;
    s.index = index;
    s.documentId = QStringLiteral("d%1").arg(index);
    s.title = meeting ? QStringLiteral("주간 회의") : QStringLiteral("예산안");
    s.sourceUri = meeting ? QStringLiteral("skmeeting:m%1").arg(index) : QStringLiteral("/docs/%1.pdf").arg(index);
    s.sourceType = meeting ? QStringLiteral("meeting") : QStringLiteral("pdf");
    s.page = meeting ? 0 : index;
    s.text = QStringLiteral("[3:07] 예산은 3억으로 정했다");
    s.at = at;
    return s;
}

// The members are declared in the order they depend on each other: the database file lies in dir,
// the store uses the database, the controller uses the store, and the view shows the screens.
// Destruction runs in reverse, so nothing is destroyed before what refers to it.
struct ChatQuick : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("app.db")));
    ChatStore store{*db};
    ScriptedModel model;
    ScriptedKnowledge knowledge;
    ContextMemo memo{model, store};
    // The scripted knowledge base is passed twice, by reference and by pointer, because it fills
    // two roles for the orchestrator.
    RagOrchestrator rag{knowledge, &knowledge, model};
    ChatController controller{
        ChatController::Deps{&model, &memo, &rag, &store, &defaultSettings, [] { return true; }, {}}};
    // Read through the status callbacks below whenever the screens ask. Changing it notifies
    // nobody, so a test calls screens.engineChanged() afterwards.
    bool engineFailed = false;
    std::optional<QString> knowledgeDown;  // the knowledge engine's status while not ready
    ChatScreens screens{controller, store,
                        ChatEngineStatus{[this] { return engineFailed; }, [] { return QString(); },
                                         [this] { return knowledgeDown; }}};
    IconFont icons;
    std::unique_ptr<QQuickView> view;
    QStringList opened;

    void SetUp() override
    {
        // The openers only write down what they were asked to open, so no browser or file manager
        // starts. The "open " and "reveal " prefixes keep the two file actions apart in one list,
        // and links have no prefix.
        screens.linkOpener = [this](const QString& url) { opened << url; };
        screens.pathOpener = [this](const QString& uri) { opened << QStringLiteral("open ") + uri; };
        screens.pathRevealer = [this](const QString& uri) { opened << QStringLiteral("reveal ") + uri; };
        // One ready document with one hit, so a question asked through the controller has a source
        // that the answer can cite as number 1.
        knowledge.ready = {doc(QStringLiteral("a"))};
        knowledge.hits = {hit(QStringLiteral("a"), QStringLiteral("예산은 3억"), 0.9)};
        icons.load(prebuiltDir() + QStringLiteral("/phosphor/src"));
        view = std::make_unique<QQuickView>();
        // The context property, the import path and the initial properties have to be set before
        // setSource, which creates the page and evaluates its bindings.
        view->engine()->rootContext()->setContextProperty(QStringLiteral("Icons"), &icons);
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        useScreenshotTheme(view.get());
        view->resize(1100, 800);
        view->setInitialProperties({{QStringLiteral("screens"), QVariant::fromValue<QObject*>(&screens)}});
        view->setSource(QUrl(QStringLiteral("qrc:/Orvane/Screens/Chat/ChatSection.qml")));
        QStringList errors;
        for (const auto& e : view->errors())
            errors << e.toString();
        // A fatal failure in SetUp keeps the test body from running against a page that did not
        // load, and the QML errors are printed with it.
        ASSERT_EQ(view->status(), QQuickView::Ready) << errors.join(u'\n').toStdString();
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestActivate();
        // The window must be active, or the field that a test clicks would not get keyboard focus
        // for the key events that follow.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    // Ends the controller's work while the store, the model and the database it uses still exist;
    // the members are destroyed only after this.
    void TearDown() override { runTask(controller.shutdown()); }

    // Finds visible items only, so null can mean hidden as well as not created. The tests use that
    // to check that a control is gone.
    QQuickItem* find(const QString& name) { return findVisible(view->contentItem(), name); }
    bool click(const QString& name)
    {
        QQuickItem* item = find(name);
        if (!item)
            return false;
        clickCenter(view.get(), item);
        return true;
    }
    void type(const QString& text)
    {
        // Sends one key per character through Latin-1, where Hangul has no equivalent and becomes
        // 0. Typed text therefore has to be plain ASCII, and Korean text is set as a property
        // instead.
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    // For use while the input field is on screen, since the item is read without a check.
    QString inputText() { return find(QStringLiteral("chat-input"))->property("text").toString(); }
    // The plain text of a rich text item.
    static QString plain(QQuickItem* item)
    {
        QString out;
        // The text property of such an item can hold markup, so the range from 0 to length is read
        // through getText, which returns the characters without formatting.
        QMetaObject::invokeMethod(item, "getText", Q_RETURN_ARG(QString, out), Q_ARG(int, 0),
                                  Q_ARG(int, item->property("length").toInt()));
        return out;
    }
    // A stored chat with one question and an answer with these sources.
    QString storedChat(const QString& answer, const QList<CitationSource>& sources, const QString& title = QStringLiteral("예산 대화"))
    {
        const QString chat = runTask(store.createChat(QStringLiteral("m"), title));
        runTask(store.addMessage(chat, QStringLiteral("예산은?"), QStringLiteral("user")));
        // The numbers 420 and 35 are what the timing line later shows as "첫 토큰 420ms · 35 chunks".
        runTask(store.addMessage(chat, answer, QStringLiteral("assistant"), QStringLiteral("ok"), 420, 35,
                                 encodeCitations(sources)));
        return chat;
    }
    void openStored(const QString& chat)
    {
        runTask(controller.openChat(chat));
        // Waits for any message, so it is enough when no chat was shown before. With another chat
        // already on the page it would pass on the old message. A failure here ends only this
        // helper, not the calling test.
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("message-text")) != nullptr; }));
    }
};

TEST_F(ChatQuick, TypingAndEnterStreamsIntoTheBubbleAndCancelReplacesSend)
{
    EXPECT_TRUE(find(QStringLiteral("chat-welcome")));
    EXPECT_FALSE(find(QStringLiteral("regenerate")));
    // Two pieces that the bubble has to join. The last field holds the reply open until
    // finishHeld, which leaves time to check the controls while the answer is still streaming.
    model.replies.push_back({{QStringLiteral("3억"), QStringLiteral("입니다 [Source:1]")}, std::nullopt, true});
    ASSERT_TRUE(click(QStringLiteral("chat-input")));
    type(QStringLiteral("budget?"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("streaming-text")) != nullptr; }));
    QQuickItem* bubble = find(QStringLiteral("streaming-text"));
    // The marker is already rewritten while streaming: [Source:1] reads as [1] in the bubble.
    EXPECT_TRUE(plain(bubble).contains(QStringLiteral("3억입니다 [1]")));
    EXPECT_EQ(inputText(), QString());
    EXPECT_TRUE(find(QStringLiteral("cancel")));
    EXPECT_FALSE(find(QStringLiteral("send")));
    EXPECT_FALSE(find(QStringLiteral("regenerate")));
    EXPECT_FALSE(find(QStringLiteral("new-chat"))->isEnabled());
    // The streaming bubble's chips are shown but cannot be pressed.
    ASSERT_TRUE(find(QStringLiteral("source-1")));
    EXPECT_FALSE(find(QStringLiteral("source-1"))->isEnabled());

    model.finishHeld();
    // The send button's return marks the end of the answer, so the stored messages are read only
    // after this.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("send")) != nullptr; }));
    EXPECT_FALSE(find(QStringLiteral("cancel")));
    ASSERT_TRUE(find(QStringLiteral("message-text")));
    EXPECT_TRUE(find(QStringLiteral("regenerate")));
    // Exactly the question and its answer: the streamed pieces are stored as one message.
    EXPECT_EQ(runTask(store.messages(*controller.chatId())).size(), 2u);
    EXPECT_EQ(model.sent.size(), 1u);
}

TEST_F(ChatQuick, CancelStopsTheAnswer)
{
    // Held open, so this answer can end only through the cancel button.
    model.replies.push_back({{QStringLiteral("쓰는 중")}, std::nullopt, true});
    ASSERT_TRUE(click(QStringLiteral("chat-input")));
    type(QStringLiteral("q"));
    // The keypad's Enter, where the test above uses Return; both have to send.
    QTest::keyClick(view.get(), Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("cancel")) != nullptr && controller.busy(); }));
    // Waits until some text has arrived, so the cancel interrupts an answer that is partly written
    // and not one that is still being prepared.
    ASSERT_TRUE(waitUntil([&] { return !controller.streamingText().isEmpty(); }));
    ASSERT_TRUE(click(QStringLiteral("cancel")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("status-label")) != nullptr; }));
    EXPECT_EQ(find(QStringLiteral("status-label"))->property("text").toString(), QStringLiteral("중단됨"));
}

TEST_F(ChatQuick, ShiftEnterInsertsALineBreakAndBlankEnterSendsNothing)
{
    ASSERT_TRUE(click(QStringLiteral("chat-input")));
    // Return in an empty field must do nothing. The checks at the end show that no prompt went out
    // and no chat was created.
    QTest::keyClick(view.get(), Qt::Key_Return);
    type(QStringLiteral("ab"));
    // Moves the cursor between a and b, so the result "a\nb" shows that the break goes in at the
    // cursor and not at the end of the text.
    QTest::keyClick(view.get(), Qt::Key_Left);
    QTest::keyClick(view.get(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(inputText(), QStringLiteral("a\nb"));
    EXPECT_TRUE(model.sent.empty());
    EXPECT_FALSE(controller.chatId());
}

TEST_F(ChatQuick, AMarkerNamingSourceTwoOfThreeShowsTwoAndOneChip)
{
    openStored(storedChat(QStringLiteral("예산은 3억이다 [Source:2]"), {source(1), source(2), source(3)}));
    const QString text = plain(find(QStringLiteral("message-text")));
    EXPECT_TRUE(text.contains(QStringLiteral("3억이다 [2]"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Source")));
    // Counted, not just found, so a chip drawn twice for one marker would fail.
    EXPECT_EQ(countIn(view->contentItem(), QStringLiteral("source-2")), 1);
    EXPECT_FALSE(find(QStringLiteral("source-1")));
    EXPECT_FALSE(find(QStringLiteral("source-3")));
    EXPECT_TRUE(find(QStringLiteral("timing-line")));
    EXPECT_EQ(find(QStringLiteral("timing-line"))->property("text").toString(), QStringLiteral("첫 토큰 420ms · 35 chunks"));
    EXPECT_EQ(screens.title(), QStringLiteral("예산 대화"));
    // The stored question and its answer make the 2.
    EXPECT_EQ(screens.subtitle(), QStringLiteral("메시지 2개"));
}

TEST_F(ChatQuick, CitationMarkerPatterns)
{
    // Holds the stored answer, how many sources are saved with it (numbered from 1), the text
    // expected on the page, and the chips that must and must not show.
    struct Case {
        const char* answer;
        int sources;
        const char* shown;
        QStringList chips;
        QStringList noChips;
    };
    // Letter case and the Korean form do not matter for a single marker. A bracket naming two
    // sources keeps its text, yet source 1 still gets a chip; source 3 is not among the 2 stored,
    // and source 2 is not named. Without a marker no chip shows at all.
    const Case cases[] = {
        {"큰 글자 [SOURCE:1]", 1, "큰 글자 [1]", {QStringLiteral("source-1")}, {}},
        {"한국어 [출처 1]", 1, "한국어 [1]", {QStringLiteral("source-1")}, {}},
        {"둘 [Source:1, Source:3]", 2, "둘 [Source:1, Source:3]", {QStringLiteral("source-1")}, {QStringLiteral("source-2")}},
        {"없음", 2, "없음", {}, {QStringLiteral("source-1"), QStringLiteral("source-2")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        QList<CitationSource> sources;
        for (int i = 1; i <= c.sources; ++i)
            sources << source(i);
        const QString chat = storedChat(QString::fromUtf8(c.answer), sources, QStringLiteral("t%1").arg(n++));
        runTask(controller.openChat(chat));
        // Waits for this case's own text, because the previous case's message can still be on the
        // page right after the chat is switched.
        ASSERT_TRUE(waitUntil([&] {
            QQuickItem* t = find(QStringLiteral("message-text"));
            return t && plain(t).contains(QString::fromUtf8(c.shown));
        }));
        for (const QString& chip : c.chips)
            EXPECT_TRUE(find(chip)) << chip.toStdString();
        for (const QString& chip : c.noChips)
            EXPECT_FALSE(find(chip)) << chip.toStdString();
    }
}

TEST_F(ChatQuick, AMeetingSourceOpensTheNoteAtItsMoment)
{
    // 187000 milliseconds is 3 minutes 7 seconds, the same moment as the [3:07] in the source's
    // text. The second source is a document and has no moment.
    openStored(storedChat(QStringLiteral("정했다 [Source:1] [Source:2]"), {source(1, true, 187000), source(2)}));
    std::vector<std::pair<QString, std::optional<int64_t>>> requests;
    // Listens to the application-wide emitter that asks for a note to be opened, since the chat
    // page does not open notes itself.
    auto connection = QObject::connect(&openNoteRequests(), &OpenNoteRequests::requested,
                                       [&](const QString& id, std::optional<int64_t> at) { requests.push_back({id, at}); });
    ASSERT_TRUE(click(QStringLiteral("source-1")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("source-open-note")) != nullptr; }));
    EXPECT_TRUE(plain(find(QStringLiteral("source-text"))).contains(QStringLiteral("예산은 3억")));
    EXPECT_FALSE(find(QStringLiteral("source-open-file")));
    ASSERT_TRUE(click(QStringLiteral("source-open-note")));
    ASSERT_TRUE(waitUntil([&] { return !requests.empty(); }));
    // The note's id is what follows "skmeeting:" in the source's address, so skmeeting:m1 asks for
    // m1.
    EXPECT_EQ(requests[0].first, QStringLiteral("m1"));
    EXPECT_EQ(requests[0].second, 187000);
    // Opening the note also closes the dialog. It has to be gone before the next chip can be
    // clicked.
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("source-dialog")) == nullptr; }));

    // A document source offers its file instead.
    ASSERT_TRUE(click(QStringLiteral("source-2")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("source-open-file")) != nullptr; }));
    EXPECT_FALSE(find(QStringLiteral("source-open-note")));
    ASSERT_TRUE(click(QStringLiteral("source-open-file")));
    // Comparing the whole list shows that the meeting source opened no file and that this button
    // used the opener, not the revealer.
    EXPECT_EQ(opened, QStringList{QStringLiteral("open /docs/2.pdf")});
    // The lambda writes to a local vector, so the connection must end before the test returns.
    QObject::disconnect(connection);
}

TEST_F(ChatQuick, LinksOpenOnlyForTheWeb)
{
    EXPECT_TRUE(screens.openLink(QStringLiteral("https://example.org/a")));
    EXPECT_FALSE(screens.openLink(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(screens.openLink(QStringLiteral("javascript:alert(1)")));
    // One entry after three calls: the refused addresses returned false and never reached the
    // opener.
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.org/a")});
    // An answer's image is never fetched: it shows as its alternative text.
    openStored(storedChat(QStringLiteral("그림 ![도표](http://evil.example/x.png) [링크](https://example.org)"), {}));
    // The last row is the answer; the question comes before it.
    const QString html = screens.messageRows().back().html;
    EXPECT_FALSE(html.contains(QStringLiteral("evil.example")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_TRUE(html.contains(QStringLiteral("도표")));
    EXPECT_TRUE(html.contains(QStringLiteral("https://example.org")));
}

TEST_F(ChatQuick, TheDrawerOpensAndClosesWithEscape)
{
    EXPECT_FALSE(find(QStringLiteral("chat-list")));
    ASSERT_TRUE(find(QStringLiteral("chat-history")));
    // Esc with the drawer closed changes nothing.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(find(QStringLiteral("chat-list")));
    ASSERT_TRUE(click(QStringLiteral("chat-history")));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* list = find(QStringLiteral("chat-list"));
        // The drawer can be found while it is still sliding in. Its x reaching 0 means that it has
        // arrived, so clicks and keys after this meet a drawer at rest.
        return list && list->x() == 0;
    }));
    EXPECT_TRUE(find(QStringLiteral("chat-list-empty")));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("chat-list")) == nullptr; }));
    // The scrim closes it too.
    ASSERT_TRUE(click(QStringLiteral("chat-history")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("chat-list")) && find(QStringLiteral("chat-list"))->x() == 0; }));
    // A point in the 1100 by 800 window that lies to the right of the drawer, on the scrim.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(900, 400));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("chat-list")) == nullptr; }));
}

TEST_F(ChatQuick, RenameAndDeleteFromTheDrawer)
{
    // Two chats, so that the rename is tried on one that is not open and the delete on the one
    // that is.
    const QString other = storedChat(QStringLiteral("답"), {}, QStringLiteral("다른 대화"));
    const QString current = storedChat(QStringLiteral("답"), {}, QStringLiteral("지금 대화"));
    openStored(current);
    ASSERT_TRUE(click(QStringLiteral("chat-history")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("chat-more-") + other) != nullptr; }));
    // The click goes to the centre of the button as it is at that moment, so the drawer must have
    // stopped moving first.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("chat-list"))->x() == 0; }));

    ASSERT_TRUE(click(QStringLiteral("chat-more-") + other));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("chat-rename")) != nullptr; }));
    ASSERT_TRUE(click(QStringLiteral("chat-rename")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("rename-input")) != nullptr; }));
    QQuickItem* field = find(QStringLiteral("rename-input"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("다른 대화"));
    // Set as a property because type() cannot enter Hangul. The spaces around the name test the
    // trimming: the database is expected to hold "새 이름" without them.
    field->setProperty("text", QStringLiteral("  새 이름  "));
    ASSERT_TRUE(click(QStringLiteral("rename-save")));
    // Saving is asynchronous, so the row is read again until the new title is there. This checks
    // the database itself and not what the list shows.
    ASSERT_TRUE(waitUntil([&] {
        const auto chats = runTask(db->select(db->chats(), {.where = QStringLiteral("\"id\" = ?"), .args = {other}}));
        return !chats.empty() && chats[0].title() == QStringLiteral("새 이름");
    }));

    // Deleting the open chat first starts a new, empty one.
    ASSERT_TRUE(click(QStringLiteral("chat-more-") + current));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("chat-delete")) != nullptr; }));
    ASSERT_TRUE(click(QStringLiteral("chat-delete")));
    // Of the two chats only the renamed one may remain.
    ASSERT_TRUE(waitUntil([&] { return runTask(db->select(db->chats())).size() == 1; }));
    // No chat is open now: the controller has dropped the deleted id, and the title falls back to
    // that of a new chat.
    EXPECT_FALSE(controller.chatId());
    EXPECT_EQ(screens.title(), QStringLiteral("새 대화"));
    // The messages have to go with their chat, not stay behind under an id that no longer exists.
    EXPECT_TRUE(runTask(store.messages(current)).empty());
}

TEST_F(ChatQuick, TheEngineNoticeShowsWhileTheModelFailed)
{
    EXPECT_FALSE(find(QStringLiteral("engine-error")));
    engineFailed = true;
    // The flag alone changes nothing on the page; this call makes the screens read the status
    // again.
    screens.engineChanged();
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("engine-error")) != nullptr; }));
    EXPECT_EQ(find(QStringLiteral("engine-error-text"))->property("text").toString(),
              QStringLiteral("엔진이 멈췄습니다: 알 수 없는 오류"));
    int recovered = 0;
    // Set after the page has loaded, so the button has to call whatever recover holds at the time
    // of the click.
    screens.recover = [&recovered]() -> QCoro::Task<void> {
        ++recovered;
        co_return;
    };
    // The button sits at the notice's end once the row is laid out.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* notice = find(QStringLiteral("engine-error"));
        QQuickItem* button = find(QStringLiteral("engine-recover"));
        const qreal noticeEnd = notice->mapToScene(QPointF(notice->width(), 0)).x();
        const qreal buttonEnd = button->mapToScene(QPointF(button->width(), 0)).x();
        // The gap between the right edges must lie within 0 to 8.5: for a notice ending at 1000
        // the button ends between 991.5 and 1000. A width of 0 means it is not laid out yet, and a
        // click on its centre could then miss.
        return button->width() > 0 && noticeEnd - buttonEnd <= 8.5 && noticeEnd - buttonEnd >= 0;
    }));
    ASSERT_TRUE(click(QStringLiteral("engine-recover")));
    EXPECT_TRUE(waitUntil([&] { return recovered == 1; }));
}

// With "내 지식 사용" on and the knowledge engine not ready, the page says
// that answers come without the user's documents, and why.
TEST_F(ChatQuick, TheKnowledgeOffHintShowsWhileTheEngineIsNotReady)
{
    EXPECT_FALSE(find(QStringLiteral("knowledge-off")));
    // A value here means that the engine is not ready, and its text becomes the reason after the "
    // · ". Resetting it means ready, which is how the hint goes away at the end.
    knowledgeDown = QStringLiteral("지식 엔진 꺼짐");
    screens.engineChanged();
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("knowledge-off")) != nullptr; }));
    EXPECT_EQ(find(QStringLiteral("knowledge-off-text"))->property("text").toString(),
              QStringLiteral("지식 엔진이 준비되지 않아 내 문서 없이 답합니다 · 지식 엔진 꺼짐"));
    // Without the knowledge switch there is nothing to warn about.
    ASSERT_TRUE(click(QStringLiteral("use-knowledge")));
    // First the controller has to take the change, then the page has to follow. The two waits show
    // which of them failed.
    ASSERT_TRUE(waitUntil([&] { return !controller.useKnowledge(); }));
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("knowledge-off")) == nullptr; }));
    ASSERT_TRUE(click(QStringLiteral("use-knowledge")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("knowledge-off")) != nullptr; }));
    knowledgeDown.reset();
    // The knowledge switch is on again here, so it is the engine's status alone that removes the
    // hint this time.
    screens.engineChanged();
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("knowledge-off")) == nullptr; }));
}

}  // namespace

// Pictures of a chat with citations and of its list, when a folder is given.
TEST_F(ChatQuick, Screenshots)
{
    const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    // Skipped, not passed, so a run without the variable shows that no pictures were made.
    if (dir.isEmpty())
        GTEST_SKIP() << "ORVANE_SCREENSHOT_DIR not set";
    // A second chat, so that the picture of the list has more than one row.
    storedChat(QStringLiteral("지난 분기 정리"), {}, QStringLiteral("분기 회고"));
    const QString chat = runTask(store.createChat(QStringLiteral("m"), QStringLiteral("올해 예산 정리")));
    runTask(store.addMessage(chat, QStringLiteral("올해 예산은 얼마로 정했고, 누가 승인했어?"), QStringLiteral("user")));
    // Covers bold text, a list, inline code, a quote and a code block in one picture, along with
    // single and combined markers. Source 3 is stored but not named, so it should get no chip.
    runTask(store.addMessage(
        chat,
        QStringLiteral("올해 예산은 **3억 원**으로 확정됐습니다 [Source:1].\n\n"
                       "- 승인: 김민수 팀장 [Source:2]\n- 집행 시작: 3월 `Q1` 부터 [Source:1, Source:2]\n\n"
                       "> 분기마다 집행률을 점검하기로 했습니다.\n\n"
                       "```\n집행률 = 집행액 / 예산\n```"),
        QStringLiteral("assistant"), QStringLiteral("ok"), 420, 35,
        encodeCitations({source(1, true, 187000), source(2), source(3)})));
    runTask(store.addMessage(chat, QStringLiteral("집행률은?"), QStringLiteral("user")));
    // An unfinished answer with the cancelled status and no citations, so the picture also shows
    // how a stopped message looks.
    runTask(store.addMessage(chat, QStringLiteral("1분기 집행률은 아직 자료에서"), QStringLiteral("assistant"),
                             QStringLiteral("cancelled"), 380, 4, std::nullopt));
    openStored(chat);
    // Gives fades and layout time to settle, since a grab takes the window exactly as it is at
    // that moment.
    QTest::qWait(300);
    // Saving does not create folders, so here the folder has to exist already or the test fails.
    ASSERT_TRUE(view->grabWindow().save(dir + QStringLiteral("/chat-citations.png")));
    ASSERT_TRUE(click(QStringLiteral("chat-history")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("chat-list")) && find(QStringLiteral("chat-list"))->x() == 0; }));
    QTest::qWait(300);
    ASSERT_TRUE(view->grabWindow().save(dir + QStringLiteral("/chat-list.png")));
    // The drawer and its scrim lie over the page, so they must be gone before the click on the
    // source chip can reach it.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("chat-list")) == nullptr; }));
    ASSERT_TRUE(click(QStringLiteral("source-1")));
    // The button belongs to a meeting source, so its appearance shows that the dialog is open on
    // source 1 before the last picture is taken.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("source-open-note")) != nullptr; }));
    QTest::qWait(300);
    ASSERT_TRUE(view->grabWindow().save(dir + QStringLiteral("/chat-source-dialog.png")));
}
