// The sources section's view models: the knowledge tab's list, chips,
// delete, engine card and search; the graph tab's header and selection; the
// cluster wiki's notices and rename.

#include "app/knowledge/knowledge_exceptions.h"
#include "app/screens/knowledge/models/graph_tab.h"
#include "app/screens/knowledge/models/knowledge_screens.h"
#include "app/screens/knowledge/models/knowledge_tab.h"
#include "app/screens/knowledge/models/label_wiki.h"
#include "tests/support/wait_until.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QVariantMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Builds a PDF entry whose name and URI come from the id. The 2048 bytes show up as "2.0 KB" in
// the detail texts below, and the chunk count is left at its default, which the ready row shows as
// 0.
DocumentListItem doc(QString id, QString status, std::optional<QString> error = std::nullopt)
{
    DocumentListItem d;
    d.id = id;
    d.name = id + QStringLiteral(".pdf");
    d.sourceUri = QStringLiteral("file:///docs/") + d.name;
    d.sourceType = QStringLiteral("pdf");
    d.sizeBytes = 2048;
    d.status = std::move(status);
    d.error = std::move(error);
    return d;
}

// Returns a copy of the row, so it does not follow a later setDocuments. The index must exist,
// because at() does not tolerate one out of range.
QVariantMap row(const KnowledgeTabModel& m, int i) { return m.documents().at(i).toMap(); }

TEST(KnowledgeTabTest, HeaderDropZoneAndHintFollowTheStream)
{
    KnowledgeTabModel m({});
    // Before the first event: no subtitle, no hint, no drop zone.
    EXPECT_FALSE(m.loaded());
    EXPECT_EQ(m.subtitle(), QString());
    EXPECT_EQ(m.hintText(), QString());
    EXPECT_FALSE(m.showDropZone());

    // An empty list still counts as the first event. This is what separates "not loaded yet",
    // where everything stays blank, from "loaded with no documents", where the drop zone appears.
    m.setDocuments({});
    EXPECT_EQ(m.subtitle(), QStringLiteral("문서 0개 · 검색 가능 0개"));
    EXPECT_TRUE(m.showDropZone());
    EXPECT_EQ(m.hintText(), QString());

    // Meeting notes are left out of both counts. Of the three entries two are ready, yet the
    // subtitle says two documents and one searchable, because the ready meeting is skipped.
    DocumentListItem meeting = doc(QStringLiteral("m"), QStringLiteral("ready"));
    meeting.sourceType = QStringLiteral("meeting");
    m.setDocuments({doc(QStringLiteral("a"), QStringLiteral("ready")), doc(QStringLiteral("b"), QStringLiteral("parsing")),
                    meeting});
    EXPECT_EQ(m.subtitle(), QStringLiteral("문서 2개 · 검색 가능 1개"));
    EXPECT_FALSE(m.showDropZone());
    EXPECT_EQ(m.hintText(), QStringLiteral("PDF, Markdown, 텍스트, Word, PowerPoint, Excel 파일이나 폴더를 창에 끌어다 놓아도 됩니다."));
}

TEST(KnowledgeTabTest, EachStatusHasItsChipAndTooltip)
{
    // An error joins the tooltip differently by status: after a colon for failed, after a middle
    // dot for pending. In the detail it takes a second line in both cases. Only the ready row
    // names its chunk count. The last case, "queued", is a status without a label of its own, so
    // the raw word is shown in the muted tone.
    const struct {
        DocumentListItem d;
        QString label, tone;
        bool busy;
        QString tooltip, detail;
    } cases[] = {
        {doc(QStringLiteral("r"), QStringLiteral("ready")), QStringLiteral("준비됨"), QStringLiteral("success"), false,
         QStringLiteral("준비됨 · 청크 0개"), QStringLiteral("청크 0개 · 2.0 KB · PDF")},
        {doc(QStringLiteral("p"), QStringLiteral("parsing")), QStringLiteral("분석 중"), QStringLiteral("progress"), true,
         QStringLiteral("분석 중"), QStringLiteral("2.0 KB · PDF")},
        {doc(QStringLiteral("i"), QStringLiteral("indexing")), QStringLiteral("색인 중"), QStringLiteral("progress"), true,
         QStringLiteral("색인 중"), QStringLiteral("2.0 KB · PDF")},
        {doc(QStringLiteral("f"), QStringLiteral("failed"), QStringLiteral("암호가 걸린 PDF")), QStringLiteral("실패"),
         QStringLiteral("error"), false, QStringLiteral("실패: 암호가 걸린 PDF"), QStringLiteral("2.0 KB · PDF\n암호가 걸린 PDF")},
        {doc(QStringLiteral("w"), QStringLiteral("pending")), QStringLiteral("대기 중"), QStringLiteral("muted"), false,
         QStringLiteral("대기 중"), QStringLiteral("2.0 KB · PDF")},
        {doc(QStringLiteral("e"), QStringLiteral("pending"), QStringLiteral("엔진 꺼짐")), QStringLiteral("대기 중"),
         QStringLiteral("muted"), false, QStringLiteral("대기 중 · 엔진 꺼짐"), QStringLiteral("2.0 KB · PDF\n엔진 꺼짐")},
        {doc(QStringLiteral("x"), QStringLiteral("queued")), QStringLiteral("queued"), QStringLiteral("muted"), false,
         QStringLiteral("queued"), QStringLiteral("2.0 KB · PDF")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d.status.toStdString());
        KnowledgeTabModel m({});
        m.setDocuments({c.d});
        // Because the map is const, reading a missing key gives an empty value instead of
        // inserting one. A renamed key therefore shows up as an empty string or false, which the
        // non-empty labels and tones catch.
        const QVariantMap r = row(m, 0);
        EXPECT_EQ(r[QStringLiteral("chipLabel")].toString(), c.label);
        EXPECT_EQ(r[QStringLiteral("chipTone")].toString(), c.tone);
        EXPECT_EQ(r[QStringLiteral("chipBusy")].toBool(), c.busy);
        EXPECT_EQ(r[QStringLiteral("tooltip")].toString(), c.tooltip);
        EXPECT_EQ(r[QStringLiteral("detail")].toString(), c.detail);
        EXPECT_EQ(r[QStringLiteral("failed")].toBool(), c.d.status == QLatin1String("failed"));
    }
}

TEST(KnowledgeTabTest, DeleteRunsOnlyOnConfirmation)
{
    QStringList deleted;
    KnowledgeTabActions actions;
    // The id is taken by value so that it lives in the coroutine frame. The captured reference
    // lives in the lambda object instead, which the model holds on to through its actions.
    actions.deleteDocument = [&deleted](QString id) -> QCoro::Task<void> {
        deleted << id;
        co_return;
    };
    KnowledgeTabModel m(std::move(actions));
    m.setDocuments({doc(QStringLiteral("a"), QStringLiteral("ready")), doc(QStringLiteral("b"), QStringLiteral("ready"))});

    // Choosing delete in the menu only stores the question. The action runs from
    // answerDelete(true), and either answer clears the text, so the second request starts from a
    // clean state and deletes "b" alone.
    m.runMenu(QStringLiteral("a"), QStringLiteral("delete"));
    EXPECT_EQ(m.deleteText(), QStringLiteral("'a.pdf'를 지식에서 삭제할까요? 원본 파일은 지워지지 않습니다."));
    m.answerDelete(false);  // 취소 or dismissed
    EXPECT_EQ(m.deleteText(), QString());
    EXPECT_TRUE(deleted.isEmpty());

    m.runMenu(QStringLiteral("b"), QStringLiteral("delete"));
    m.answerDelete(true);
    EXPECT_EQ(deleted, QStringList{QStringLiteral("b")});
    EXPECT_EQ(m.deleteText(), QString());
}

TEST(KnowledgeTabTest, AFailedMenuActionShowsTheSnackBar)
{
    KnowledgeTabActions actions;
    actions.reindex = [](QString) -> QCoro::Task<void> {
        throw KnowledgeException(QStringLiteral("색인할 수 없습니다"));
        // Never reached, but it makes the lambda a coroutine. The exception is then kept in the
        // task and thrown where the task is awaited, rather than escaping straight from the call.
        co_return;
    };
    KnowledgeTabModel m(std::move(actions));
    m.setDocuments({doc(QStringLiteral("a"), QStringLiteral("ready"))});
    QStringList snacks;
    QObject::connect(&m, &KnowledgeTabModel::snack, [&snacks](const QString& t) { snacks << t; });
    m.runMenu(QStringLiteral("a"), QStringLiteral("reindex"));
    // The failure travels through a task, so the test waits for the signal instead of relying on
    // it having arrived when runMenu returns.
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
    EXPECT_EQ(snacks.front(), QStringLiteral("작업에 실패했습니다: 색인할 수 없습니다"));
}

// Whatever a failure of the sources page says, it names no type, host or
// English sentence: a menu action's snack bar and a search's hint.
TEST(KnowledgeTabTest, FailureTextsNameNoTypeHostOrEnglish)
{
    // The same failure goes through both routes. The snack bar has one prefix for each kind of
    // exception, while the search hint starts differently for KnowledgeUnavailableException than
    // for other failures. The English messages after the prefix are replaced by Korean sentences.
    const struct {
        std::exception_ptr failure;
        const char* snack;
        const char* searchHint;
    } cases[] = {
        {std::make_exception_ptr(KnowledgeException(QStringLiteral("Connection refused"))),
         "작업에 실패했습니다: 서버가 연결을 거부했습니다. 잠시 후 다시 시도하세요.",
         "검색 실패: 서버가 연결을 거부했습니다. 잠시 후 다시 시도하세요."},
        {std::make_exception_ptr(std::runtime_error("DNS lookup of helper.example.com failed")),
         "작업에 실패했습니다: 서버를 찾을 수 없습니다. 인터넷 연결과 DNS 설정을 확인한 뒤 다시 시도하세요.",
         "검색 실패: 서버를 찾을 수 없습니다. 인터넷 연결과 DNS 설정을 확인한 뒤 다시 시도하세요."},
        {std::make_exception_ptr(KnowledgeUnavailableException(QStringLiteral("socket closed unexpectedly"))),
         "작업에 실패했습니다: 예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요.",
         "검색할 수 없습니다: 예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요."},
    };
    // Matches two neighbouring Latin words of at least three letters each. A single term inside a
    // Korean sentence, such as "DNS", is allowed because the next word is not Latin.
    static const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}\\s+[A-Za-z]{3,}"));
    for (const auto& c : cases) {
        KnowledgeTabActions actions;
        // The exception pointer is copied into each lambda, so reindex and search can both rethrow
        // the same failure, independent of the table entry.
        actions.reindex = [failure = c.failure](QString) -> QCoro::Task<void> {
            std::rethrow_exception(failure);
            co_return;
        };
        actions.search = [failure = c.failure](QString) -> QCoro::Task<QList<DocumentSearchHit>> {
            std::rethrow_exception(failure);
            co_return {};
        };
        KnowledgeTabModel m(std::move(actions));
        m.setDocuments({doc(QStringLiteral("a"), QStringLiteral("ready"))});
        QStringList snacks;
        QObject::connect(&m, &KnowledgeTabModel::snack, [&snacks](const QString& t) { snacks << t; });
        m.runMenu(QStringLiteral("a"), QStringLiteral("reindex"));
        ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
        m.submitSearch(QStringLiteral("예산"));
        // The wait is for leaving "pending" rather than for one end state, because the table mixes
        // failures that may end in different states.
        ASSERT_TRUE(waitUntil([&] { return m.searchState() != QLatin1String("pending"); }));
        EXPECT_EQ(snacks.front(), QString::fromUtf8(c.snack));
        EXPECT_EQ(m.searchHint(), QString::fromUtf8(c.searchHint));
        for (const QString& shown : {snacks.front(), m.searchHint()}) {
            EXPECT_FALSE(shown.contains(QLatin1String("Exception"))) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QLatin1String("example.com"))) << shown.toStdString();
            EXPECT_FALSE(english.match(shown).hasMatch()) << shown.toStdString();
        }
    }
}

// The search's answer as the test releases it.
struct HeldSearch {
    // Holds the promise of the latest search only, since each new search replaces it. A test that
    // wants to answer an older search must move its promise out first.
    QPromise<QList<DocumentSearchHit>> promise;
    QStringList queries;
};

TEST(KnowledgeTabTest, SearchGoesFromPendingToHitsOrItsFailure)
{
    // Shared between the test and the lambda, which is moved into the model. Both must see the
    // same promise, as the test completes what the lambda awaits.
    auto held = std::make_shared<HeldSearch>();
    KnowledgeTabActions actions;
    actions.search = [held](QString q) -> QCoro::Task<QList<DocumentSearchHit>> {
        held->queries << q;
        // A finished promise cannot deliver a second answer, so every query gets a fresh one.
        held->promise = QPromise<QList<DocumentSearchHit>>();
        held->promise.start();
        // The future is kept in the coroutine frame and stays tied to this search's promise.
        // Replacing or moving held->promise later does not redirect a search that is already
        // waiting.
        auto future = held->promise.future();
        co_return co_await future;
    };
    std::vector<std::pair<QString, std::optional<int64_t>>> opened;
    QStringList files;
    actions.openNote = [&opened](QString id, std::optional<int64_t> at) { opened.emplace_back(id, at); };
    actions.openPath = [&files](QString uri) { files << uri; };
    KnowledgeTabModel m(std::move(actions));

    // Blanks only: no search, the list stays.
    m.submitSearch(QStringLiteral("   "));
    EXPECT_FALSE(m.searchActive());
    EXPECT_TRUE(held->queries.isEmpty());

    // Only the outer blanks are trimmed; the one between the words stays. The query list is
    // checked without waiting, so submitSearch has to call the action before it returns.
    m.submitSearch(QStringLiteral("  예산 회의 "));
    EXPECT_EQ(held->queries, QStringList{QStringLiteral("예산 회의")});
    EXPECT_EQ(m.searchState(), QStringLiteral("pending"));
    EXPECT_EQ(m.hintText(), QStringLiteral("'예산 회의' 검색 결과"));

    DocumentSearchHit meeting;
    meeting.document = doc(QStringLiteral("m"), QStringLiteral("ready"));
    meeting.document.sourceType = QStringLiteral("meeting");
    meeting.document.sourceUri = QStringLiteral("skmeeting:meet-1");
    // The time at the start of the snippet is where the note should open. It reaches openNote in
    // milliseconds: 1 × 3600 + 5 × 60 + 9 = 3909 seconds, so 3909000.
    meeting.snippet = QStringLiteral("[1:05:09] 예산을 줄이기로 했습니다");
    // A score may exceed 1 and is shown as it is, with two decimals. The 0.6 below becomes "0.60",
    // so the column keeps an even width.
    meeting.score = 1.05;
    DocumentSearchHit file;
    file.document = doc(QStringLiteral("f"), QStringLiteral("ready"));
    file.snippet = QStringLiteral("예산안 초안");
    file.score = 0.6;
    held->promise.addResult(QList<DocumentSearchHit>{meeting, file});
    held->promise.finish();
    ASSERT_TRUE(waitUntil([&] { return m.searchState() == QLatin1String("hits"); }));
    ASSERT_EQ(m.hits().size(), 2);
    EXPECT_EQ(m.hits().at(0).toMap()[QStringLiteral("score")].toString(), QStringLiteral("1.05"));
    EXPECT_EQ(m.hits().at(1).toMap()[QStringLiteral("score")].toString(), QStringLiteral("0.60"));

    // The document decides the route. The meeting hit goes to openNote with the id that follows
    // "skmeeting:", and the PDF hit goes to openPath with its full URI, so each list receives one
    // entry.
    m.openHit(0);
    m.openHit(1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, QStringLiteral("meet-1"));
    EXPECT_EQ(opened[0].second, std::optional<int64_t>(3909000));
    EXPECT_EQ(files, QStringList{QStringLiteral("file:///docs/f.pdf")});

    // The engine is not ready: the search ends in its status text.
    m.submitSearch(QStringLiteral("예산"));
    EXPECT_EQ(m.searchState(), QStringLiteral("pending"));
    // Old hits go as soon as a new search starts, so results of the previous query never stand
    // under the new query's heading.
    EXPECT_TRUE(m.hits().isEmpty());
    // This exception type ends in its own state, "unavailable", and its message is already Korean,
    // so it is kept word for word after the prefix.
    held->promise.setException(std::make_exception_ptr(KnowledgeUnavailableException(QStringLiteral("지식 엔진 연결 중"))));
    held->promise.finish();
    ASSERT_TRUE(waitUntil([&] { return m.searchState() == QLatin1String("unavailable"); }));
    EXPECT_EQ(m.searchTitle(), QStringLiteral("검색할 수 없습니다"));
    EXPECT_EQ(m.searchHint(), QStringLiteral("검색할 수 없습니다: 지식 엔진 연결 중"));

    // A newer search replaces a running one; the old answer is dropped.
    m.submitSearch(QStringLiteral("하나"));
    // Taken out before the second search overwrites it. Otherwise the test could no longer answer
    // the first search late.
    auto first = std::move(held->promise);
    m.submitSearch(QStringLiteral("둘"));
    // The late answer carries a hit on purpose. If the model accepted it, the state would become
    // "hits", while the second search's own empty list must lead to "empty".
    first.addResult(QList<DocumentSearchHit>{file});
    first.finish();
    held->promise.addResult(QList<DocumentSearchHit>{});
    held->promise.finish();
    ASSERT_TRUE(waitUntil([&] { return m.searchState() == QLatin1String("empty"); }));
    EXPECT_EQ(m.searchTitle(), QStringLiteral("검색 결과가 없습니다."));

    m.clearSearch();
    EXPECT_FALSE(m.searchActive());
    EXPECT_EQ(m.searchState(), QString());
}

TEST(KnowledgeTabTest, EngineCardStatusLineAndMemoryLine)
{
    int starts = 0;
    KnowledgeTabActions actions;
    actions.startEngine = [&starts] { ++starts; };
    KnowledgeTabModel m(std::move(actions));

    // With the last flag false the idle card replaces the given status text by the reason for
    // waiting and disables the button. startEngine checks the flag as well, so a direct call does
    // not start anything either.
    m.setEngine({QStringLiteral("idle"), QStringLiteral("지식 엔진 꺼짐"), std::nullopt, false});
    EXPECT_TRUE(m.cardVisible());
    EXPECT_FALSE(m.statusLineVisible());
    EXPECT_EQ(m.cardText(), QStringLiteral("지식 엔진은 LLM 준비 뒤 시작됩니다"));
    EXPECT_EQ(m.retryLabel(), QStringLiteral("시작"));
    EXPECT_FALSE(m.retryEnabled());
    m.startEngine();
    EXPECT_EQ(starts, 0);

    m.setEngine({QStringLiteral("idle"), QStringLiteral("지식 엔진 꺼짐"), std::nullopt, true});
    EXPECT_EQ(m.cardText(), QStringLiteral("지식 엔진 꺼짐"));
    EXPECT_TRUE(m.retryEnabled());
    m.startEngine();
    EXPECT_EQ(starts, 1);

    // Without byte counts the progress is -1, meaning unknown. With counts it is received over
    // total, so 1 of 4 gives 0.25, and a total of 0 gives 0 instead of a division by zero.
    m.setEngine({QStringLiteral("downloadingModel"), QStringLiteral("임베딩 모델 받는 중 40%"), std::nullopt, false});
    EXPECT_TRUE(m.cardBusy());
    EXPECT_EQ(m.cardTone(), QStringLiteral("progress"));
    EXPECT_EQ(m.cardProgress(), -1);
    EXPECT_FALSE(m.retryVisible());
    m.setEngine({QStringLiteral("downloadingModel"), QString(), std::pair<qint64, qint64>{10, 0}, false});
    EXPECT_EQ(m.cardProgress(), 0);
    m.setEngine({QStringLiteral("downloadingModel"), QString(), std::pair<qint64, qint64>{1, 4}, false});
    EXPECT_EQ(m.cardProgress(), 0.25);

    // The flag is false as in the first idle case, yet retry is enabled. After an error the button
    // does not depend on it, so the user can always try again.
    m.setEngine({QStringLiteral("error"), QStringLiteral("지식 엔진 오류: 소켓 없음"), std::nullopt, false});
    EXPECT_EQ(m.cardTone(), QStringLiteral("error"));
    EXPECT_EQ(m.retryLabel(), QStringLiteral("다시 시도"));
    EXPECT_TRUE(m.retryEnabled());

    // Once the engine is ready the card gives way to the status line. The same text moves from one
    // to the other, so it is not shown twice.
    m.setEngine({QStringLiteral("ready"), QStringLiteral("지식 엔진 준비됨 (CPU)"), std::nullopt, true});
    EXPECT_FALSE(m.cardVisible());
    EXPECT_TRUE(m.statusLineVisible());
    EXPECT_EQ(m.statusLineText(), QStringLiteral("지식 엔진 준비됨 (CPU)"));

    EXPECT_EQ(m.memoryText(), QString());
    m.setMemoryCount(1);
    EXPECT_EQ(m.memoryText(), QStringLiteral("회의 기억: 회의 노트 1개가 지식에 들어 있어 질문하기와 검색에 함께 쓰입니다"));
    // An engine that never ran holds none of them yet; the line says so.
    for (const char* phase : {"idle", "connecting", "error"}) {
        // The status text is empty here, so the phase alone must choose the wording. The note
        // count stays at 1 throughout, which shows that setEngine refreshes the memory line too.
        m.setEngine({QString::fromLatin1(phase), QString(), std::nullopt, true});
        EXPECT_EQ(m.memoryText(),
                  QStringLiteral("회의 기억: 회의 노트 1개는 지식 엔진이 준비되면 지식에 들어가 질문하기와 검색에 함께 쓰입니다"))
            << phase;
    }
    m.setMemoryCount(0);
    EXPECT_EQ(m.memoryText(), QString());
}

// Two documents in cluster L1 and one outside it. The second edge names a document that has no
// point, and the header still counts it: the subtitle reports the snapshot's edges as given, hence
// two connections.
GraphSnapshot snapshot3()
{
    GraphSnapshot s;
    s.points = {GraphPoint{QStringLiteral("d1"), QStringLiteral("예산.pdf"), 0, 0, 0, QStringLiteral("L1"), QStringLiteral("file:///d1")},
                GraphPoint{QStringLiteral("d2"), QStringLiteral("일정.md"), 1, 0, 0, QStringLiteral("L1"), QStringLiteral("file:///d2")},
                GraphPoint{QStringLiteral("d3"), QStringLiteral("메모.txt"), 0, 1, 0, std::nullopt, QStringLiteral("file:///d3")}};
    s.edges = {SnapshotEdge{0.8, QStringLiteral("d1"), QStringLiteral("d2")},
               SnapshotEdge{0.9, QStringLiteral("d1"), QStringLiteral("gone")}};
    s.clusters = {GraphCluster{QStringLiteral("L1"), QStringLiteral("예산"), QStringLiteral("named"), 3, 2,
                               QStringLiteral("예산 문서")}};
    return s;
}

TEST(GraphTabTest, HeaderRecomputeAndClusterList)
{
    int recomputes = 0;
    GraphTabActions actions;
    actions.recompute = [&recomputes] { ++recomputes; };
    GraphTabModel m(std::move(actions));
    EXPECT_EQ(m.subtitle(), QStringLiteral("그래프 없음"));
    // The third braces hold the entity counts. Left empty they hide the progress line; {3, 1, 9}
    // further down reads as 3 of 9 done with 1 failed.
    m.setFeed({snapshot3(), std::nullopt, std::nullopt, {}, 1});
    EXPECT_EQ(m.subtitle(), QStringLiteral("문서 3개 · 묶음 1개 · 연결 2개"));
    EXPECT_EQ(m.unclusteredCount(), 1);
    ASSERT_EQ(m.clusters().size(), 1);
    EXPECT_EQ(m.clusters().at(0).toMap()[QStringLiteral("detail")].toString(), QStringLiteral("2개 문서 · 예산 문서"));
    EXPECT_EQ(m.entityProgressText(), QString());

    // Recompute is disabled only while the layout runs.
    const struct {
        // done counts finished steps, and the subtitle names the step in progress: 2 of 5 is shown
        // as 3/5, and 0 of 1 as 1/1. A total of 0 means the amount is unknown, so no fraction
        // appears.
        GraphStage stage;
        int done, total;
        bool enabled;
        QString subtitle;
    } stages[] = {
        {GraphStage::layout, 2, 5, false, QStringLiteral("그래프 계산 중 3/5")},
        {GraphStage::labels, 0, 1, true, QStringLiteral("묶음 이름 짓는 중 1/1")},
        {GraphStage::entities, 0, 0, true, QStringLiteral("개체 추출 중")},
        {GraphStage::waitingModel, 0, 0, true, QStringLiteral("모델 준비를 기다리는 중")},
    };
    for (const auto& s : stages) {
        m.setFeed({snapshot3(), GraphProgress{s.stage, s.done, s.total}, std::nullopt, {3, 1, 9}, 1});
        EXPECT_EQ(m.recomputeEnabled(), s.enabled) << s.subtitle.toStdString();
        EXPECT_EQ(m.subtitle(), s.subtitle);
        m.recompute();
    }
    // recompute was called in all four stages but ignored during layout, so the action ran three
    // times. The guard sits in the model and not only in the button's enabled state.
    EXPECT_EQ(recomputes, 3);
    EXPECT_EQ(m.entityProgressText(), QStringLiteral("개체 추출 3/9 · 실패 1"));
    EXPECT_EQ(m.entityFailureText(), QString());  // no reason known
    // The reason has its own field in the feed and gets its own line. A failure count without a
    // reason, as in the loop above, leaves that line empty.
    m.setFeed({snapshot3(), std::nullopt, std::nullopt, {3, 1, 9}, 1, QStringLiteral("AI 모델이 답하지 못했습니다")});
    EXPECT_EQ(m.entityFailureText(), QStringLiteral("실패 이유: AI 모델이 답하지 못했습니다"));
    m.setFeed({snapshot3(), std::nullopt, std::nullopt, {}, 1});
    EXPECT_TRUE(m.recomputeEnabled());
    EXPECT_EQ(m.entityFailureText(), QString());

    // The focus toggles from the list and is always set from the panel.
    m.toggleFocus(QStringLiteral("L1"));
    EXPECT_EQ(m.focusClusterId(), QStringLiteral("L1"));
    m.toggleFocus(QStringLiteral("L1"));
    EXPECT_EQ(m.focusClusterId(), QString());
    m.focusCluster(QStringLiteral("L1"));
    m.focusCluster(QStringLiteral("L1"));
    EXPECT_EQ(m.focusClusterId(), QStringLiteral("L1"));
}

// "다시 계산" shows that it works from the press on and tells how it ended.
TEST(GraphTabTest, RecomputeShowsItsProgressAndItsOutcome)
{
    GraphTabActions actions;
    // The action does nothing, so what shows right after the press comes from the model itself.
    // The feeds below then play the part of the service.
    actions.recompute = [] {};
    GraphTabModel m(std::move(actions));
    QStringList notices;
    QObject::connect(&m, &GraphTabModel::notice, [&](const QString& t) { notices << t; });
    // The feeds build on each other: idle has no work, running has work without a stage yet, and
    // building adds the layout stage. The failed feed is idle plus an error text, because an error
    // arrives when the work has ended.
    const GraphFeed idle{snapshot3(), std::nullopt, std::nullopt, {}, 1};
    GraphFeed running = idle;
    running.running = true;
    GraphFeed building = running;
    building.progress = GraphProgress{GraphStage::layout, 0, 0};
    GraphFeed failed = idle;
    failed.errorText = QStringLiteral("그래프를 갱신하지 못했습니다");
    struct Case {
        const char* name;
        // The outcome depends on the sequence, not on the last feed alone. "built" and "never
        // started" both end in the same idle feed, but only the first saw work running in between,
        // so only it may report success.
        std::vector<GraphFeed> feeds;
        QString notice;
    };
    const Case cases[] = {
        {"built", {running, building, idle}, QStringLiteral("그래프를 다시 계산했습니다")},
        {"failed", {building, failed}, QStringLiteral("그래프를 갱신하지 못했습니다")},
        {"never started", {idle}, QStringLiteral("지식 엔진이 준비되지 않아 다시 계산하지 못했습니다. 준비되면 다시 눌러 주세요.")},
    };
    for (const auto& c : cases) {
        // Brings the model back to rest before each press. The notices are cleared after this
        // feed, so whatever it might emit is not counted for the case.
        m.setFeed(idle);
        notices.clear();
        m.recompute();
        EXPECT_TRUE(m.building()) << c.name;
        EXPECT_EQ(m.subtitle(), QStringLiteral("다시 계산하는 중…")) << c.name;
        for (const auto& f : c.feeds)
            m.setFeed(f);
        EXPECT_FALSE(m.building()) << c.name;
        // Comparing the whole list demands exactly one notice per press, even when several feeds
        // pass before the work ends.
        EXPECT_EQ(notices, QStringList{c.notice}) << c.name;
        EXPECT_EQ(m.subtitle(), QStringLiteral("문서 3개 · 묶음 1개 · 연결 2개")) << c.name;
    }
}

TEST(GraphTabTest, SelectionSurvivesARebuildAndThePanelAsksAgain)
{
    int asked = 0;
    GraphTabActions actions;
    // Counts the requests, so the test can tell a repeated question from an old answer that was
    // kept. The similarity 0.8712 is shown with two decimals, as 0.87.
    actions.similarDocuments = [&asked](QString) -> QCoro::Task<QList<SimilarDocument>> {
        ++asked;
        co_return QList<SimilarDocument>{SimilarDocument{QStringLiteral("d2"), QStringLiteral("일정.md"), 0.8712}};
    };
    actions.entitiesOfDocument = [](QString) -> QCoro::Task<QList<DocumentEntity>> {
        co_return QList<DocumentEntity>{DocumentEntity{3, QStringLiteral("김민수"), EntityType::person}};
    };
    GraphTabModel m(std::move(actions));
    m.setFeed({snapshot3(), std::nullopt, std::nullopt, {}, 1});
    m.select(QStringLiteral("d1"));
    EXPECT_EQ(m.selectedId(), QStringLiteral("d1"));
    EXPECT_EQ(m.selected()[QStringLiteral("clusterName")].toString(), QStringLiteral("예산"));
    ASSERT_TRUE(waitUntil([&] { return m.entitiesLoaded(); }));
    EXPECT_EQ(m.similar().at(0).toMap()[QStringLiteral("similarity")].toString(), QStringLiteral("유사도 0.87"));
    EXPECT_EQ(m.entities(), QStringList{QStringLiteral("김민수 · 사람")});
    EXPECT_EQ(asked, 1);

    // Without its point the selection is hidden but remembered. When d1 comes back in the next
    // feed it is selected again without another call to select.
    GraphSnapshot without = snapshot3();
    without.points.erase(without.points.begin());
    m.setFeed({without, std::nullopt, std::nullopt, {}, 2});
    EXPECT_EQ(m.selectedId(), QString());  // the cluster list again
    m.setFeed({snapshot3(), std::nullopt, std::nullopt, {}, 3});
    EXPECT_EQ(m.selectedId(), QStringLiteral("d1"));  // selected again
    // Both conditions are needed: the counter proves that the panel asked again after the rebuild,
    // and similarLoaded that the new answer has arrived.
    ASSERT_TRUE(waitUntil([&] { return asked == 2 && m.similarLoaded(); }));

    // A rebuild without the open wiki's cluster closes the page.
    m.openWiki(QStringLiteral("L1"));
    EXPECT_EQ(m.openWikiLabelId(), QStringLiteral("L1"));
    GraphSnapshot noCluster = snapshot3();
    // The points still carry the label L1 here. Only the cluster entry is gone, so that entry is
    // what keeps the wiki page open.
    noCluster.clusters.clear();
    m.setFeed({noCluster, std::nullopt, std::nullopt, {}, 4});
    EXPECT_EQ(m.openWikiLabelId(), QString());
}

// A stored wiki page for L1. The conflict is deliberately incomplete: its topic is empty and side
// 7 has no source with that index, so the tests reach both fallbacks. Callers vary the status, the
// member key and the error.
LabelWikiRecord wikiRow(QString status, QString memberKey, std::optional<QString> error = std::nullopt)
{
    LabelWikiRecord r;
    r.labelId = QStringLiteral("L1");
    r.status = std::move(status);
    r.content = QStringLiteral("# 예산\n예산은 줄었습니다 [1].");
    r.sourcesJson = QStringLiteral(
        R"([{"index":1,"documentId":"d1","title":"예산.pdf","sourceUri":"file:///d1","sourceType":"pdf","text":"줄었다"}])");
    r.conflictsJson = QStringLiteral(R"([{"a":1,"b":7,"about":"","claimA":"줄었다","claimB":"늘었다"}])");
    r.memberKey = std::move(memberKey);
    r.error = std::move(error);
    return r;
}

TEST(LabelWikiTest, StaleNoticeFollowsTheMemberKeyAndStatusNotices)
{
    std::optional<std::function<void(std::optional<LabelWikiRecord>)>> onRow;
    QStringList renamed;
    QStringList started;
    LabelWikiActions actions;
    // The callback is kept so the test can push rows whenever it likes, as a change in storage
    // would. The optional also shows whether the model began watching at all.
    actions.watchRow = [&onRow](QString, std::function<void(std::optional<LabelWikiRecord>)> f) {
        onRow = std::move(f);
        return std::function<void()>([] {});
    };
    actions.rename = [&renamed](QString id, QString name) { renamed << id + QLatin1Char('=') + name; };
    actions.start = [&started](QString id) { started << id; };
    LabelWikiModel m(std::move(actions));
    m.setSnapshot(snapshot3());
    m.setLabel(QStringLiteral("L1"));
    ASSERT_TRUE(onRow.has_value());
    EXPECT_EQ(m.title(), QStringLiteral("예산"));
    EXPECT_EQ(m.subtitle(), QStringLiteral("그래프 · 문서 2개"));
    // The key is made of the ids of the documents in the cluster, joined by commas. d3 has no
    // label and stays out. A page is stale when the key stored in its row differs from this one.
    EXPECT_EQ(m.memberKey(), QStringLiteral("d1,d2"));
    // No row: offer to write it, no notices.
    EXPECT_EQ(m.generateLabel(), QStringLiteral("위키 만들기"));
    EXPECT_FALSE(m.stale());
    EXPECT_EQ(m.statusKind(), QString());

    (*onRow)(wikiRow(QStringLiteral("done"), QStringLiteral("d1,d2")));
    EXPECT_EQ(m.generateLabel(), QStringLiteral("다시 만들기"));
    EXPECT_FALSE(m.stale());
    ASSERT_EQ(m.conflicts().size(), 1);
    const QVariantMap conflict = m.conflicts().at(0).toMap();
    // An empty topic gets a general sentence. For line B the index 7 matches no source, so the
    // title before the colon stays empty and the claim is still shown.
    EXPECT_EQ(conflict[QStringLiteral("about")].toString(), QStringLiteral("문서끼리 내용이 다릅니다"));
    EXPECT_EQ(conflict[QStringLiteral("lineA")].toString(), QStringLiteral("[1] 예산.pdf: 줄었다"));
    EXPECT_EQ(conflict[QStringLiteral("lineB")].toString(), QStringLiteral("[7] : 늘었다"));

    // A document joins the cluster: stale; it leaves again: not stale.
    GraphSnapshot grown = snapshot3();
    // Giving d3 the label makes the current key differ from the stored "d1,d2". Staleness is
    // recalculated from each snapshot, so going back to the old members clears it without a new
    // row.
    grown.points[2].labelId = QStringLiteral("L1");
    m.setSnapshot(grown);
    EXPECT_TRUE(m.stale());
    m.setSnapshot(snapshot3());
    EXPECT_FALSE(m.stale());

    // While this page is written the notices hide and the content stays.
    m.setSnapshot(grown);
    // The grown snapshot set just before would make the page stale, so the false result below
    // comes from the running build. As in the graph header, the count names the current step, 0 of
    // 3 giving 1/3, but here a total of 1 shows no count.
    m.setProgress(WikiProgress{QStringLiteral("L1"), WikiStage::mapping, 0, 3});
    EXPECT_TRUE(m.building());
    EXPECT_FALSE(m.stale());
    EXPECT_TRUE(m.hasContent());
    EXPECT_EQ(m.progressText(), wikiStageLabel(WikiStage::mapping) + QStringLiteral(" 1/3"));
    m.setProgress(WikiProgress{QStringLiteral("L1"), WikiStage::mapping, 0, 1});
    EXPECT_EQ(m.progressText(), wikiStageLabel(WikiStage::mapping));
    // Another cluster's build: busy, not building.
    m.setProgress(WikiProgress{QStringLiteral("L2"), WikiStage::writing, 0, 0});
    EXPECT_TRUE(m.busy());
    EXPECT_FALSE(m.building());
    // A build of another cluster also blocks this one. busy() covers both, building() only this
    // page, and generate() must respect the wider of the two; it goes through once the progress is
    // cleared.
    m.generate();
    EXPECT_TRUE(started.isEmpty());
    m.setProgress(std::nullopt);
    m.generate();
    EXPECT_EQ(started, QStringList{QStringLiteral("L1")});

    const struct {
        // A failed row shows its own error when it has one and a general sentence otherwise. A
        // partial row keeps its prefix even when no error follows, which explains the trailing
        // blank. A running row gives no notice, as running work is shown through the progress
        // instead.
        QString status;
        std::optional<QString> error;
        QString kind, text;
    } notices[] = {
        {QStringLiteral("failed"), std::nullopt, QStringLiteral("error"), QStringLiteral("위키를 만들지 못했습니다")},
        {QStringLiteral("failed"), QStringLiteral("모델 없음"), QStringLiteral("error"), QStringLiteral("모델 없음")},
        {QStringLiteral("partial"), std::nullopt, QStringLiteral("warning"), QStringLiteral("일부만 완료: ")},
        {QStringLiteral("cancelled"), std::nullopt, QStringLiteral("stop"), QStringLiteral("만들기를 중단했습니다.")},
        {QStringLiteral("running"), std::nullopt, QString(), QString()},
    };
    for (const auto& n : notices) {
        (*onRow)(wikiRow(n.status, QStringLiteral("d1,d2"), n.error));
        EXPECT_EQ(m.statusKind(), n.kind) << n.status.toStdString();
        EXPECT_EQ(m.statusText(), n.text);
    }

    // Rename trims; blanks change nothing.
    m.rename(QStringLiteral("   "));
    // The list ends with a single entry, which proves that the blank name above was dropped and
    // that this one lost its outer spaces but kept the inner one.
    m.rename(QStringLiteral("  예산 정리 "));
    EXPECT_EQ(renamed, QStringList{QStringLiteral("L1=예산 정리")});
}

TEST(KnowledgeScreensTest, TheTabMovesOnlyOnAChange)
{
    auto* screens = new KnowledgeScreens(nullptr, new KnowledgeTabModel({}), new GraphTabModel({}),
                                         new LabelWikiModel({}));
    int changes = 0;
    QObject::connect(screens, &KnowledgeScreens::tabChanged, [&changes] { ++changes; });
    // Tab 0 is the starting tab, so setting it must stay silent. Emitting here would make
    // listeners react although nothing had moved.
    screens->setTab(0);
    EXPECT_EQ(changes, 0);
    screens->setTab(1);
    EXPECT_EQ(screens->tab(), 1);
    EXPECT_EQ(changes, 1);
    delete screens;
}

}  // namespace
}  // namespace orv::test
