// The sources section in a window over fixture models: the documents with
// their chips and menu, the search's results, the graph tab with its cloud
// and panel, and a cluster's wiki page.

#include "app/screens/shared/models/icon_font.h"
#include "app/screens/knowledge/models/knowledge_screens.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "tests/app/screens/shared/screenshot_theme.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Builds a list row with the fields the tests need. The URI takes its last part from d.name, since
// name itself has been moved from by then.
DocumentListItem doc(QString id, QString name, QString type, QString status, qint64 size,
                     std::optional<qint64> chunks = std::nullopt, std::optional<QString> error = std::nullopt)
{
    DocumentListItem d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.sourceType = std::move(type);
    d.sourceUri = QStringLiteral("file:///home/me/문서/") + d.name;
    d.status = std::move(status);
    d.sizeBytes = size;
    d.chunkCount = chunks;
    d.error = std::move(error);
    return d;
}

// Makes the same snapshot at each call, without random numbers. SetUp relies on this when it gives
// one copy to the graph model and another to the wiki model, whose ids must agree.
GraphSnapshot fixtureGraph()
{
    GraphSnapshot s;
    const QStringList names = {QStringLiteral("2분기 예산.pdf"), QStringLiteral("예산 검토.docx"), QStringLiteral("마케팅 계획.pptx"),
                               QStringLiteral("채용 일정.xlsx"), QStringLiteral("회고 메모.md"), QStringLiteral("출장 보고.txt")};
    for (int i = 0; i < 30; ++i) {
        GraphPoint p;
        p.id = QStringLiteral("d%1").arg(i);
        p.name = names[i % names.size()];
        // The angle grows by 0.7 a point and the radius from 0.3 to 0.88, so the points spread out
        // as a spiral and no coordinate goes beyond 1.
        const double a = i * 0.7;
        p.x = std::cos(a) * (0.3 + 0.02 * i);
        p.y = std::sin(a * 1.3) * 0.5;
        p.z = std::sin(a) * (0.3 + 0.02 * i);
        // Points 6, 13, 20 and 27 stay without a cluster, so the screen also has to deal with
        // unlabelled documents.
        if (i % 7 != 6)
            p.labelId = QStringLiteral("L%1").arg(i % 3);
        p.sourceUri = QStringLiteral("file:///home/me/") + p.name;
        s.points.push_back(p);
    }
    // Joins point i to i + 3. Both have the same i % 3, so an edge between two labelled points
    // stays inside one cluster. The loop ends at 26 because d29 is the last point, and the first
    // value runs from 0.70 to 0.89.
    for (int i = 0; i + 3 < 30; ++i)
        s.edges.push_back(SnapshotEdge{0.7 + 0.01 * (i % 20), QStringLiteral("d%1").arg(i), QStringLiteral("d%1").arg(i + 3)});
    // Three stages of a cluster: L0 with name and description, L1 with a name alone, L2 still
    // pending with an empty name.
    s.clusters = {GraphCluster{QStringLiteral("L0"), QStringLiteral("예산과 비용"), QStringLiteral("named"), 0, 9,
                               QStringLiteral("분기 예산과 비용 검토 문서")},
                  GraphCluster{QStringLiteral("L1"), QStringLiteral("마케팅"), QStringLiteral("named"), 1, 9, std::nullopt},
                  GraphCluster{QStringLiteral("L2"), QString(), QStringLiteral("pending"), 2, 8, std::nullopt}};
    return s;
}

// Loads the real QML section over models filled by hand. The actions given to the models answer
// from fixtures or write their arguments into the string lists below, and the tests read those
// lists to see what a click asked for.
class SourcesQuickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KnowledgeTabActions actions;
        // Answers without awaiting anything, so the task is finished when the call returns and the
        // query is recorded at once. The two hits differ in kind: an ordinary file, and a meeting
        // whose snippet starts with a time.
        actions.search = [this](QString q) -> QCoro::Task<QList<DocumentSearchHit>> {
            queries << q;
            DocumentSearchHit a;
            a.document = doc(QStringLiteral("a"), QStringLiteral("2분기 예산.pdf"), QStringLiteral("pdf"), QStringLiteral("ready"), 0);
            a.snippet = QStringLiteral("2분기 마케팅 예산은 지난 분기보다 12% 줄이기로 했다.");
            a.score = 1.05;
            DocumentSearchHit m;
            m.document = doc(QStringLiteral("m"), QStringLiteral("주간 회의"), QStringLiteral("meeting"), QStringLiteral("ready"), 0);
            // The meeting id after the scheme and the [12:34] in the snippet are the values the
            // hit's click turns into a note id and a position.
            m.document.sourceUri = QStringLiteral("skmeeting:meet-7");
            m.snippet = QStringLiteral("[12:34] 예산 얘기는 다음 주에 다시 하자고 했습니다.");
            m.score = 0.73;
            co_return QList<DocumentSearchHit>{a, m};
        };
        actions.deleteDocument = [this](QString id) -> QCoro::Task<void> {
            deleted << id;
            co_return;
        };
        // Joins id and position into one string for comparison. A call without a position would be
        // recorded as -1, which differs from a real position of 0.
        actions.openNote = [this](QString id, std::optional<int64_t> at) {
            opened << id + QLatin1Char('@') + QString::number(at.value_or(-1));
        };
        auto* knowledge = new KnowledgeTabModel(std::move(actions));
        // One document for each status, so a single list shows the five kinds of chip. Row e also
        // carries the error text that its tooltip must repeat.
        knowledge->setDocuments({
            doc(QStringLiteral("a"), QStringLiteral("2분기 예산.pdf"), QStringLiteral("pdf"), QStringLiteral("ready"), 1572864, 42),
            doc(QStringLiteral("b"), QStringLiteral("예산 검토.docx"), QStringLiteral("docx"), QStringLiteral("indexing"), 20480),
            doc(QStringLiteral("c"), QStringLiteral("마케팅 계획.pptx"), QStringLiteral("pptx"), QStringLiteral("parsing"), 5242880),
            doc(QStringLiteral("d"), QStringLiteral("채용 일정.xlsx"), QStringLiteral("xlsx"), QStringLiteral("pending"), 900),
            doc(QStringLiteral("e"), QStringLiteral("스캔본.pdf"), QStringLiteral("pdf"), QStringLiteral("failed"), 3000000,
                std::nullopt, QStringLiteral("텍스트를 찾을 수 없습니다")),
        });
        knowledge->setMemoryCount(3);
        knowledge->setEngine({QStringLiteral("ready"), QStringLiteral("지식 엔진 준비됨 (CPU)"), std::nullopt, true});
        GraphTabActions graphActions;
        // Both lookups give empty lists, so the panel of a selected document has to show its two
        // empty notices.
        graphActions.similarDocuments = [](QString) -> QCoro::Task<QList<SimilarDocument>> { co_return {}; };
        graphActions.entitiesOfDocument = [](QString) -> QCoro::Task<QList<DocumentEntity>> { co_return {}; };
        graph = new GraphTabModel(std::move(graphActions));
        // The three numbers appear in the graph tab's progress text as 12 done, 1 failed and 30 in
        // total.
        graph->setFeed({fixtureGraph(), std::nullopt, std::nullopt, {12, 1, 30}, 1});
        LabelWikiActions wikiActions;
        // Hands over the row inside the call itself, before the watch function has returned, so
        // the page has its content without a turn of the event loop. The returned function does
        // nothing because there is no subscription to end.
        wikiActions.watchRow = [](QString, std::function<void(std::optional<LabelWikiRecord>)> onRow) {
            LabelWikiRecord r;
            r.labelId = QStringLiteral("L0");
            r.status = QStringLiteral("done");
            r.content = QStringLiteral("## 요약\n2분기 예산은 **12%** 줄었습니다 [출처 1]. 마케팅 비용은 유지합니다 [출처 2].\n\n"
                                       "- 인건비 동결\n- 출장비 축소\n\n[외부 자료](https://example.com/budget)");
            // Two sources whose index values match the [출처 1] and [출처 2] marks in the content. The
            // conflict below refers to them by the same numbers, and the page names its items
            // after them.
            r.sourcesJson = QStringLiteral(
                R"([{"index":1,"documentId":"d0","title":"2분기 예산.pdf","sourceUri":"file:///a","sourceType":"pdf","text":"줄었다"},)"
                R"({"index":2,"documentId":"d1","title":"예산 검토.docx","sourceUri":"file:///b","sourceType":"docx","text":"유지"}])");
            r.conflictsJson = QStringLiteral(
                R"([{"a":1,"b":2,"about":"마케팅 비용","claimA":"10% 줄인다","claimB":"그대로 둔다"}])");
            // With this key the graph test expects the stale notice on the page.
            r.memberKey = QStringLiteral("stale");
            onRow(r);
            return std::function<void()>([] {});
        };
        wikiActions.openPath = [this](QString uri) { opened << uri; };
        wikiActions.revealPath = [this](QString uri) { revealed << uri; };
        wiki = new LabelWikiModel(std::move(wikiActions));
        screens = std::make_unique<KnowledgeScreens>(nullptr, knowledge, graph, wiki);
        wiki->setSnapshot(fixtureGraph());

        // The icons and the context property have to be there before setSource, because the QML
        // bindings look up Icons while the root item is being created.
        icons.load(prebuiltDir() + QStringLiteral("/phosphor/src"));
        view = std::make_unique<QQuickView>();
        view->engine()->rootContext()->setContextProperty(QStringLiteral("Icons"), &icons);
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        useScreenshotTheme(view.get());
        view->resize(1280, 820);
        // Initial properties apply to a root object that is still to be created. Set after
        // setSource they would come too late for this one.
        view->setInitialProperties({{QStringLiteral("screens"), QVariant::fromValue<QObject*>(screens.get())}});
        view->setSource(QUrl(QStringLiteral("qrc:/Orvane/Screens/Knowledge/SourcesSection.qml")));
        QStringList errors;
        for (const auto& e : view->errors())
            errors << e.toString();
        // A fatal failure in SetUp keeps the test body from running, so QML that does not load is
        // reported with its own errors and not as a row of missing items.
        ASSERT_EQ(view->status(), QQuickView::Ready) << errors.join(u'\n').toStdString();
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Null stands for an item that is not on screen. The tests use it for both waiting and
    // checking absence.
    QQuickItem* find(const QString& name) { return findVisible(view->contentItem(), name); }
    // Looks once and does not wait. An item that appears later needs a waitUntil before the click.
    bool click(const QString& name)
    {
        QQuickItem* item = find(name);
        if (!item)
            return false;
        clickCenter(view.get(), item);
        return true;
    }
    // Does nothing unless the environment variable names a directory, so an ordinary run writes no
    // files. The 200 ms let a transition end before the picture is taken.
    void shot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(200);
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    IconFont icons;
    GraphTabModel* graph = nullptr;
    LabelWikiModel* wiki = nullptr;
    // Members are destroyed in reverse order: the view goes before the screens and the icons that
    // its QML refers to. Moving it above them would leave bindings with dangling objects.
    std::unique_ptr<KnowledgeScreens> screens;
    std::unique_ptr<QQuickView> view;
    QStringList queries, deleted, opened, revealed;
};

TEST_F(SourcesQuickTest, DocumentsMenuDeleteAndSearch)
{
    // The rows appear after the window is up, and the lines below use the result of find without a
    // null check, so this wait has to come first.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("doc-row-e")) != nullptr; }));
    EXPECT_EQ(find(QStringLiteral("doc-status-e"))->property("label").toString(), QStringLiteral("실패"));
    EXPECT_EQ(find(QStringLiteral("doc-status-e"))->property("tooltip").toString(),
              QStringLiteral("실패: 텍스트를 찾을 수 없습니다"));
    EXPECT_EQ(find(QStringLiteral("knowledge-status"))->property("text").toString(), QStringLiteral("지식 엔진 준비됨 (CPU)"));
    EXPECT_FALSE(find(QStringLiteral("knowledge-engine-card")));
    ASSERT_TRUE(find(QStringLiteral("memory-count")));
    shot(QStringLiteral("knowledge-documents"));

    // The row menu's delete asks; 취소 deletes nothing, 삭제 deletes.
    for (const bool yes : {false, true}) {
        // The first round cancels and the second confirms, both on row b. The list checked after
        // the loop must hold b once, which shows that the cancelled round deleted nothing.
        ASSERT_TRUE(click(QStringLiteral("doc-menu-b")));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("doc-delete")) != nullptr; }));
        // The menu opens under its button at the right edge, inside the window.
        QQuickItem* entry = find(QStringLiteral("doc-delete"));
        QQuickItem* opener = find(QStringLiteral("doc-menu-b"));
        // Gives the menu time to reach its final place, since the rectangles below are measured
        // once and not polled.
        QTest::qWait(50);
        // The menu entry and its button have different parents, so both are mapped to the scene
        // before they are compared.
        const QRectF r = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
        const QRectF b = opener->mapRectToScene(QRectF(0, 0, opener->width(), opener->height()));
        EXPECT_GE(r.left(), 0);
        EXPECT_LE(r.right(), view->width());
        // One pixel of overlap is allowed for rounding, and the right edges may lie up to 16 px
        // apart.
        EXPECT_GE(r.top(), b.bottom() - 1);
        EXPECT_NEAR(r.right(), b.right(), 16);
        if (!yes)
            shot(QStringLiteral("knowledge-doc-menu"));
        ASSERT_TRUE(click(QStringLiteral("doc-delete")));
        const QString button = yes ? QStringLiteral("delete-confirm") : QStringLiteral("delete-cancel");
        ASSERT_TRUE(waitUntil([&] { return find(button) != nullptr; }));
        if (!yes)
            shot(QStringLiteral("knowledge-delete-dialog"));
        ASSERT_TRUE(click(button));
        // The dialog must be gone before the next round opens the menu of the same row.
        ASSERT_TRUE(waitUntil([&] { return find(button) == nullptr; }));
    }
    EXPECT_EQ(deleted, QStringList{QStringLiteral("b")});

    ASSERT_TRUE(click(QStringLiteral("knowledge-search")));
    // Sends the letters one by one to the field that the click has focused.
    for (const char c : std::string("budget"))
        QTest::keyClick(view.get(), c);
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("search-hits")) != nullptr; }));
    // One entry for six letters and Return: the search ran on Return and not on each key.
    EXPECT_EQ(queries, QStringList{QStringLiteral("budget")});
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("search-score-0")) != nullptr; }));
    EXPECT_EQ(find(QStringLiteral("search-score-0"))->property("text").toString(), QStringLiteral("1.05"));
    EXPECT_EQ(find(QStringLiteral("knowledge-hint"))->property("text").toString(), QStringLiteral("'budget' 검색 결과"));
    shot(QStringLiteral("knowledge-search"));
    ASSERT_TRUE(click(QStringLiteral("search-hit-1")));
    // The position comes from the snippet's [12:34]: 12 * 60 + 34 = 754 s, or 754000 ms. The id is
    // the part of the URI after the scheme.
    EXPECT_EQ(opened, QStringList{QStringLiteral("meet-7@754000")});
    ASSERT_TRUE(click(QStringLiteral("knowledge-search-clear")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("document-list")) != nullptr; }));
}

TEST_F(SourcesQuickTest, GraphPanelAndWikiPage)
{
    ASSERT_TRUE(click(QStringLiteral("sources-tab-graph")));
    ASSERT_TRUE(waitUntil([&] { return screens->tab() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("graph-tab")) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("graph-canvas")) != nullptr; }));
    // The four points without a cluster are counted too.
    EXPECT_EQ(find(QStringLiteral("graph-canvas"))->property("pointCount").toInt(), 30);
    ASSERT_TRUE(find(QStringLiteral("graph-label-L0")));
    // The cloud is built once per snapshot, not on every change of the tab.
    QSignalSpy cloudBuilt(find(QStringLiteral("graph-canvas")), SIGNAL(cloudChanged()));
    graph->setShowEdges(!graph->showEdges());
    graph->setAutoRotate(!graph->autoRotate());
    // Lets delayed updates arrive. Without the wait a count of zero would show little.
    QTest::qWait(50);
    EXPECT_EQ(cloudBuilt.count(), 0);
    EXPECT_EQ(find(QStringLiteral("graph-entity-progress"))->property("text").toString(), QStringLiteral("개체 추출 12/30 · 실패 1"));
    shot(QStringLiteral("graph-clusters"));

    // Selects through the model, which spares the test from finding the point's place in the
    // cloud.
    graph->select(QStringLiteral("d0"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("graph-doc-name")) != nullptr; }));
    EXPECT_EQ(find(QStringLiteral("graph-doc-name"))->property("text").toString(), QStringLiteral("2분기 예산.pdf"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("graph-entities-empty")) != nullptr; }));
    ASSERT_TRUE(find(QStringLiteral("graph-similar-empty")));
    shot(QStringLiteral("graph-node-panel"));
    ASSERT_TRUE(click(QStringLiteral("graph-doc-close")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("graph-wiki-L0")) != nullptr; }));

    ASSERT_TRUE(click(QStringLiteral("graph-wiki-L0")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("wiki-title")) != nullptr; }));
    // The wiki record carries no title, so this name comes from cluster L0 in the snapshot.
    EXPECT_EQ(find(QStringLiteral("wiki-title"))->property("text").toString(), QStringLiteral("예산과 비용"));
    ASSERT_TRUE(find(QStringLiteral("wiki-content")));
    shot(QStringLiteral("wiki-page"));
    ASSERT_TRUE(find(QStringLiteral("wiki-stale")));
    ASSERT_TRUE(find(QStringLiteral("wiki-conflict-1-2")));
    ASSERT_TRUE(find(QStringLiteral("wiki-source-1")));
    shot(QStringLiteral("graph-wiki"));
    // A source chip shows the cited passage first; the file opens from there.
    ASSERT_TRUE(click(QStringLiteral("wiki-source-1")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("source-text")) != nullptr; }));
    // The click on the chip has not called openPath yet.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(find(QStringLiteral("source-text"))->property("text").toString(), QStringLiteral("줄었다"));
    shot(QStringLiteral("graph-wiki-source"));
    ASSERT_TRUE(click(QStringLiteral("source-reveal")));
    EXPECT_EQ(revealed, QStringList{QStringLiteral("file:///a")});
    // Accepts a dialog that closes itself on reveal as well as one that stays. Escape is sent just
    // in the second case, so it cannot reach the page behind.
    if (find(QStringLiteral("source-text")))
        QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("source-text")) == nullptr; }));
    ASSERT_TRUE(click(QStringLiteral("wiki-back")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("graph-canvas")) != nullptr; }));

    // The knowledge tab kept its state across the switch.
    ASSERT_TRUE(click(QStringLiteral("sources-tab-knowledge")));
    // The rows are back although setDocuments was not called again.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("doc-row-a")) != nullptr; }));
}

}  // namespace
}  // namespace orv::test
