// Label wiki builds over a real database file, a scripted helper and a
// scripted model: done, partial, failed and cancelled endings.

#include "app/knowledge/graph/graph_json.h"
#include "app/knowledge/graph/label_wiki_service.h"
#include "tests/app/knowledge/graph/graph_fixture.h"
#include "tests/app/notes/notes_scripted.h"
#include "tests/support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::wait;

// Sets up one label L with three documents and a service whose helper and model are scripted.
// Member order matters: json refers to model, and wiki refers to helper and json, so each is
// declared after what it uses. The database parts come from the base class and exist before all of
// them.
struct LabelWikiTest : ::testing::Test, test::GraphDb {
    test::FakeGraphHelper helper;
    test::ScriptedNotesModel model;
    QStringList logs;
    // Both log callbacks write to the same list, so a test can look for a message without knowing
    // which object logged it.
    GraphJson json{model.llm, [this](const QString& l) { logs << l; }};
    LabelWikiService wiki{store, documents, helper, json, [this](const QString& l) { logs << l; }};
    std::vector<WikiProgress> seen;

    void SetUp() override
    {
        // Keeps the sequence of progress values. The signal can arrive without progress or with an
        // unchanged one, so those are skipped and a test can compare the stages exactly.
        QObject::connect(&wiki, &LabelWikiService::changed, [this] {
            if (wiki.progress() && (seen.empty() || !(seen.back() == *wiki.progress())))
                seen.push_back(*wiki.progress());
        });
        for (const char* id : {"d1", "d2", "d3"})
            addDocument(id, 1000, QStringLiteral("pdf"));
        // All three documents and the label's centre get the vector (1, 0), so closeness does not
        // rank one document above another unless a test stores new vectors.
        FloatVector v(2, 0.f);
        v[0] = 1;
        wait(store.storeEmbeddings({{1, "d1", 1000, v}, {1, "d2", 1000, v}, {1, "d3", 1000, v}}));
        wait(store.writeLayout({}, {{"d1", QStringLiteral("L")}, {"d2", QStringLiteral("L")}, {"d3", QStringLiteral("L")}},
                               {{"L", true, 0, 3, v}}, {{"d1", {0, 0, 0}}, {"d2", {0, 0, 0}}, {"d3", {0, 0, 0}}},
                               std::nullopt));
        // Name and summary are set directly in the table, so no naming reply has to be scripted
        // before a build.
        db.exec("UPDATE document_labels SET name = '예산', summary = '예산 문서들'");
    }
    // Two passages per document; each document writes with its own letter.
    void passages(int length, bool digits = false)
    {
        // The letters differ between documents, so plain passages share no text across documents
        // and give the conflict check nothing to compare.
        const QList<QPair<QString, QChar>> docs = {{"d1", QChar(0x3131)}, {"d2", QChar(0x3134)}, {"d3", QChar(0x3137)}};
        double score = 0.9;
        for (const auto& [id, letter] : docs)
            for (int chunk = 0; chunk < 2; ++chunk) {
                QString text(length, letter);
                // With digits the length is ignored. Chunk 0 says 100 and chunk 1 says 110 in the
                // same sentence for each document, which produces pairs across documents that
                // disagree.
                if (digits)
                    text = QStringLiteral("예산은 %1억 원으로 정했다").arg(100 + chunk * 10);
                // Scores fall from 0.9 in steps of 0.1, so the six passages have a fixed ranking
                // in the order they are added. Each is on page 1.
                helper.passages.push_back({id, text, score, 1, chunk});
                score -= 0.1;
            }
    }
    // Reads one column of L's stored row as text; SQL NULL reads as "(null)". The column name goes
    // straight into the statement, so pass only literals.
    QString row(const char* column) { return text(QStringLiteral("SELECT ") + column + " FROM label_wikis WHERE label_id = 'L'"); }
};

TEST_F(LabelWikiTest, OnePromptWhenEverythingFitsEndsDone)
{
    // Six passages of 40 characters fit in one prompt, so the only reply needed is the page
    // itself.
    passages(40);
    model.reply({QStringLiteral("## 개요\n예산 이야기 [Source:1]")});
    wait(wiki.start("L"));
    EXPECT_EQ(row("status"), "done");
    EXPECT_EQ(row("error"), "(null)");
    EXPECT_EQ(row("content"), "## 개요\n예산 이야기 [Source:1]");
    // A finished build without conflicts stores an empty list, not NULL, while the error column is
    // NULL.
    EXPECT_EQ(row("conflicts_json"), "[]");
    EXPECT_EQ(row("member_key"), "d1,d2,d3");
    const QJsonArray sources = QJsonDocument::fromJson(row("sources_json").toUtf8()).array();
    // Three documents with two passages each give six sources, numbered from 1 in the order the
    // prompt lists them.
    ASSERT_EQ(sources.size(), 6);
    EXPECT_EQ(sources[0].toObject().value("index").toInt(), 1);
    EXPECT_EQ(sources[0].toObject().value("title").toString(), "이름 d1");
    EXPECT_EQ(sources[0].toObject().value("sourceType").toString(), "pdf");
    ASSERT_EQ(model.model.sent.size(), 1u);
    EXPECT_TRUE(model.model.sent[0].text.startsWith(QStringLiteral("[주제] 예산\n[주제 설명] 예산 문서들\n\n[자료]\n[Source:1] 이름 d1 (1쪽)\n")));
    EXPECT_EQ(model.model.sent[0].priority, LlmPriority::normal);
    // Progress exists only during a build and must be gone once the start has completed.
    EXPECT_FALSE(wiki.progress());
    EXPECT_FALSE(wiki.isRunning());
}

TEST_F(LabelWikiTest, AnUnnamedLabelTakesItsThreeMostCentralDocumentsAsTopic)
{
    auto vec = [](float a, float b) {
        FloatVector v(2);
        v[0] = a;
        v[1] = b;
        return v;
    };
    // The centre stored with the label is still (1, 0), so closeness is 1 for d3, 0.6 for d2 and 0
    // for d1. The mean of the new vectors would put d2 first, so the expected order shows that the
    // stored centre is used.
    wait(store.storeEmbeddings({{1, "d1", 1000, vec(0, 1)}, {1, "d2", 1000, vec(0.6f, 0.8f)}, {1, "d3", 1000, vec(1, 0)}}));
    // An empty name makes the build take document titles as the topic; the summary is still used.
    db.exec("UPDATE document_labels SET name = ''");
    passages(40);
    model.reply({QStringLiteral("## 개요")});
    wait(wiki.start("L"));
    ASSERT_EQ(model.model.sent.size(), 1u);
    EXPECT_TRUE(model.model.sent[0].text.startsWith(QStringLiteral("[주제] 이름 d3, 이름 d2, 이름 d1\n[주제 설명] 예산 문서들")));
    // Sources follow the members' closeness: d3's passages first.
    EXPECT_TRUE(model.model.sent[0].text.contains(QStringLiteral("[자료]\n[Source:1] 이름 d3 (1쪽)")));
}

TEST_F(LabelWikiTest, AStartWhileABuildRunsJoinsThatBuild)
{
    FloatVector v(2, 0.f);
    // Moves d3 to a second label M, so that M has a document and could be built in its own right.
    wait(store.writeLayout({}, {{"d1", QStringLiteral("L")}, {"d2", QStringLiteral("L")}, {"d3", QStringLiteral("M")}},
                           {{"L", false, 0, 2, v}, {"M", true, 1, 1, v}}, {{"d1", {0, 0, 0}}, {"d2", {0, 0, 0}}, {"d3", {0, 0, 0}}},
                           std::nullopt));
    passages(40);
    model.reply({QStringLiteral("## 개요\nL의 글")});
    // The future is kept, not waited for, so the build is still under way during the next checks.
    // isRunning() is true at once, but the label being built is known only later.
    auto first = wiki.start("L");
    EXPECT_TRUE(wiki.isRunning());
    ASSERT_TRUE(test::waitUntil([this] { return wiki.isBuilding("L"); }));  // once the label is read
    EXPECT_FALSE(wiki.isBuilding("M"));
    // M's start shares the running build and does not queue one of its own. Once it completes, no
    // build runs and M has no row.
    wait(wiki.start("M"));  // completes with L's build
    EXPECT_FALSE(wiki.isRunning());
    wait(std::move(first));
    EXPECT_EQ(row("status"), "done");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM label_wikis WHERE label_id = 'M'"), 0);
    EXPECT_EQ(model.model.sent.size(), 1u);
}

TEST_F(LabelWikiTest, OneFailedBatchOfThreeEndsPartialWithThePage)
{
    // Six passages of 1500 characters are too long for one prompt and split into three batches.
    // The script must follow the calls: one reply or failure per batch, then the merged page.
    passages(1500);
    model.reply({QStringLiteral("- 첫 묶음 [Source:1]")});
    model.failNext();
    model.reply({QStringLiteral("- 셋째 묶음 [Source:5]")});
    model.reply({QStringLiteral("## 개요\n합친 글")});
    wait(wiki.start("L"));
    EXPECT_EQ(row("status"), "partial");
    EXPECT_EQ(row("error"), "자료 묶음 1/3개를 정리하지 못했습니다");
    EXPECT_EQ(row("content"), "## 개요\n합친 글");
    // The failed batch is logged by its number counted from 1, and the build goes on with the
    // third.
    EXPECT_TRUE(logs.contains("[Wiki] group 2 failed: LlmException"));
    ASSERT_EQ(model.model.sent.size(), 4u);
    EXPECT_TRUE(model.model.sent[0].text.contains(QStringLiteral("[자료 묶음 1/3]")));
    // Parts are renumbered after a failure: the third batch becomes part 2. Its source numbers
    // stay as they were, so citations still point to the stored sources.
    EXPECT_TRUE(model.model.sent[3].text.contains(QStringLiteral("### 부분 1\n- 첫 묶음 [Source:1]\n\n### 부분 2\n- 셋째 묶음")));
    std::vector<std::pair<WikiStage, int>> stages;
    for (const auto& p : seen)
        stages.push_back({p.stage, p.done});
    // The count is the number of batches already handled, whether they worked or failed, so it
    // still moves from 1 to 2 after the failure. Nothing is reported for 3, because writing comes
    // next.
    const std::vector<std::pair<WikiStage, int>> expected = {{WikiStage::gathering, 0}, {WikiStage::mapping, 0},
                                                             {WikiStage::mapping, 1},   {WikiStage::mapping, 2},
                                                             {WikiStage::writing, 0}};
    EXPECT_EQ(stages, expected);
}

TEST_F(LabelWikiTest, FailuresEndFailedWithTheirMessage)
{
    // The helper is not ready.
    helper.unavailable = true;
    // These failures end in the row, not in an exception, so wait() returns normally and each new
    // start replaces the status and error of the last.
    wait(wiki.start("L"));
    EXPECT_EQ(row("status"), "failed");
    EXPECT_EQ(row("error"), "지식 엔진이 준비되지 않아 자료를 찾지 못했습니다");
    // No passage of the label's documents.
    helper.unavailable = false;
    wait(wiki.start("L"));
    EXPECT_EQ(row("error"), "묶음 문서에서 자료를 찾지 못했습니다");
    // An empty page.
    passages(40);
    // A reply of blanks counts as an empty page. It is not stored, so content is still NULL.
    model.reply({QStringLiteral("  ")});
    wait(wiki.start("L"));
    EXPECT_EQ(row("error"), "위키 글이 비었습니다. 다시 시도하세요");
    EXPECT_EQ(row("content"), "(null)");
    // A label without documents.
    db.exec("UPDATE document_embeddings SET label_id = NULL");
    wait(wiki.start("L"));
    EXPECT_EQ(row("status") + "/" + row("error"), "failed/이 묶음에 문서가 없습니다");
    // A label that is gone writes nothing.
    wait(wiki.start("nope"));
    // The one row is L's; a start for an unknown label leaves no failed row behind.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM label_wikis"), 1);
}

TEST_F(LabelWikiTest, CancellingDuringTheCheckKeepsThePageAndEndsPartial)
{
    passages(0, true);
    model.reply({QStringLiteral("## 개요\n예산은 100억 [Source:1] 또는 110억 [Source:2]")});
    // Cancels from inside the signal as soon as checking begins. The page is stored by then, so
    // cancelling costs only the check and the status is partial, not cancelled.
    QObject::connect(&wiki, &LabelWikiService::changed, [this] {
        if (wiki.progress() && wiki.progress()->stage == WikiStage::checking)
            wiki.cancel();
    });
    wait(wiki.start("L"));
    EXPECT_EQ(row("status"), "partial");
    EXPECT_EQ(row("error"), "새 글은 저장했고, 서로 다른 내용 확인은 중단했습니다");
    EXPECT_TRUE(row("content").startsWith("## 개요"));
    // A check that was cut short stores an empty list, so the error text is what tells this apart
    // from a check that found nothing.
    EXPECT_EQ(row("conflicts_json"), "[]");
}

TEST_F(LabelWikiTest, ConflictsAreCheckedAndCancellingBeforeThePageEndsCancelled)
{
    passages(0, true);
    // Replies are used in call order: first the page, then one answer for each pair. Of the four
    // pairs one conflicts, one does not, one gets an empty reply and the last has no scripted
    // reply, hence two of four unanswered.
    model.reply({QStringLiteral("## 개요\n예산 [Source:1]")});
    model.reply({QStringLiteral("{\"conflict\": true, \"about\": \"예산 금액\", \"a\": \"100억\", \"b\": \"110억\"}")});
    model.reply({QStringLiteral("{\"conflict\": false}")});
    model.reply({QStringLiteral("")});  // no answer at all: unanswered
    wait(wiki.start("L"));
    EXPECT_EQ(row("status"), "partial");
    EXPECT_EQ(row("error"), "서로 다른 내용 확인 4쌍 중 2쌍을 하지 못했습니다");
    // Reads the column back with the wiki's own parser, which also shows that the stored text can
    // be decoded.
    const auto conflicts = parseWikiConflicts(row("conflicts_json"));
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts[0].about, "예산 금액");

    // Cancelled while gathering: "cancelled", the old page stays.
    QObject::connect(&wiki, &LabelWikiService::changed, [this] {
        if (wiki.progress() && wiki.progress()->stage == WikiStage::gathering)
            wiki.cancel();
    });
    wait(wiki.start("L"));
    EXPECT_EQ(row("status"), "cancelled");
    // Status and content are written separately: the cancelled run changes the status and leaves
    // the earlier page in place.
    EXPECT_EQ(row("content"), "## 개요\n예산 [Source:1]");

    // A row left running by an earlier run is cancelled at attach.
    db.exec("UPDATE label_wikis SET status = 'running'");
    wait(wiki.attach());
    EXPECT_EQ(row("status"), "cancelled");
    // After shutdown nothing starts.
    wait(wiki.shutdown());
    const int sent = int(model.model.sent.size());
    // The start still completes after shutdown, so a caller waiting on it does not hang. The
    // unchanged sent count shows that no request was made.
    wait(wiki.start("L"));
    EXPECT_EQ(int(model.model.sent.size()), sent);
}

}  // namespace
}  // namespace orv
