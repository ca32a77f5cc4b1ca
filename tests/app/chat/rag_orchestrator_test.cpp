// The answer context: retrieval, re-ranking, graph passages and the token
// budget, over a scripted knowledge base and tokenizer.

#include "app/chat/rag_orchestrator.h"
#include "app/knowledge/documents/knowledge_search_service.h"
#include "tests/app/chat/chat_doubles.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// One scripted object plays both roles, passage retrieval and graph expansion, so `calls` lists
// both kinds of retrieval in order.
struct RagFixture : ::testing::Test {
    ScriptedKnowledge knowledge;
    ScriptedModel model;
    QStringList log;
    RagOrchestrator rag{knowledge, &knowledge, model, [this](const QString& l) { log << l; }};

    RagFixture()
    {
        // Blocks marked LONG need 1,300 tokens, BIG 1,150, the rest 10.
        model.tokensOf = [](const QString& t) -> int64_t {
            // LONG is tested first. The sizes sit around the budget: 1,300 never fits, while 1,150
            // fits but leaves less than the 64 tokens needed to go on.
            return t.contains(QLatin1String("LONG")) ? 1300 : t.contains(QLatin1String("BIG")) ? 1150 : 10;
        };
    }
    RagContext build(const QString& q = QStringLiteral("예산 계획")) { return runTask(rag.buildContext(q)); }
};

// With nothing ready the question passes through without a notice. A search that was made and
// found nothing does give one.
TEST_F(RagFixture, NoReadyDocumentGivesTheBareQuestionWithoutARetrieval)
{
    const RagContext c = build();
    EXPECT_EQ(c.prompt, QStringLiteral("예산 계획"));
    EXPECT_TRUE(c.citations.isEmpty());
    EXPECT_FALSE(c.notice);
    EXPECT_TRUE(knowledge.calls.empty());
}

TEST_F(RagFixture, ThePromptNumbersTheChosenSourcesInOrder)
{
    knowledge.ready = {doc(QStringLiteral("a")), doc(QStringLiteral("m"), QStringLiteral("meeting"))};
    // The third hit scores highest but its document is not in the ready list, so it is dropped.
    // The other two swap places on re-ranking: m holds both question terms, 0.85 * 0.9 + 0.15 =
    // 0.915, and a holds one of two, 0.85 * 0.7 + 0.075 = 0.67.
    knowledge.hits = {hit(QStringLiteral("a"), QStringLiteral("  예산 본문  "), 0.7, 3),
                      hit(QStringLiteral("m"), QStringLiteral("[0:05] 인사\n[2:00] 예산 계획 논의"), 0.9),
                      hit(QStringLiteral("gone"), QStringLiteral("없는 문서"), 0.99)};
    const RagContext c = build();
    ASSERT_EQ(c.citations.size(), 2);
    EXPECT_EQ(knowledge.calls[0].maxResults, 16);
    EXPECT_DOUBLE_EQ(knowledge.calls[0].minScore, 0.65);
    EXPECT_EQ(c.citations[0].documentId, QStringLiteral("m"));
    // The time is that of the line that matches the question, [2:00] or 120 seconds, not the
    // passage's first mark.
    EXPECT_EQ(c.citations[0].at, 120000);
    EXPECT_EQ(c.citations[1].index, 2);
    EXPECT_EQ(c.citations[1].page, 3);
    EXPECT_FALSE(c.citations[1].at);
    // Passages are trimmed, and each heading carries the same number as its citation, which is how
    // a marker in the answer finds its source.
    EXPECT_EQ(c.prompt, ragRules + QStringLiteral("\n\n[자료]\n[Source:1] 회의 · 문서 m (02:00)\n[0:05] 인사\n[2:00] 예산 계획 논의"
                                               "\n\n[Source:2] 문서 a (3쪽)\n예산 본문\n\n[질문]\n예산 계획"));
}

TEST_F(RagFixture, TheBudgetTable)
{
    struct Case {
        const char* name;
        int direct;          // short direct passages after the special ones
        QStringList special; // texts of the first direct passages
        int related;         // graph documents
        int citations;
        int graphCitations;
        // Token counts made, which shows how many passages were tried, not just how many were
        // taken.
        int counted;
    };
    // In the first row LONG is counted and skipped and the short passage after it is taken: two
    // counts, one citation. In the second, six of ten direct hits leave room for two graph
    // passages, so eight are counted. In the third, BIG leaves under 64 tokens, so BIG2 and the
    // short ones are not even counted.
    const Case cases[] = {
        {"a passage over the budget is skipped", 1, {QStringLiteral("LONG")}, 0, 1, 0, 2},
        {"ten direct hits give six and two graph", 10, {}, 3, 8, 2, 8},
        {"under 64 tokens left stops the filling", 3, {QStringLiteral("BIG"), QStringLiteral("BIG2")}, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh doubles for each row, because the scripted knowledge tells the direct from the
        // graph retrieval by the number of calls so far.
        ScriptedKnowledge k;
        ScriptedModel m;
        m.tokensOf = model.tokensOf;
        RagOrchestrator r(k, &k, m);
        // Falling scores fix the order. No passage holds the question's term, so re-ranking scales
        // all of them alike and keeps it.
        double score = 0.99;
        for (const QString& text : c.special) {
            const QString id = QStringLiteral("s") + text;
            k.ready << doc(id);
            k.hits << hit(id, text, score);
            score -= 0.001;
        }
        for (int i = 0; i < c.direct; ++i) {
            const QString id = QStringLiteral("d") + QString::number(i);
            k.ready << doc(id);
            k.hits << hit(id, QStringLiteral("짧은 글"), score);
            score -= 0.001;
        }
        for (int i = 0; i < c.related; ++i) {
            const QString id = QStringLiteral("g") + QString::number(i);
            // Graph documents must be ready as well, or their passages would be dropped like those
            // of an unknown document.
            k.ready << doc(id);
            k.related << id;
            // Two passages of the first graph document: only one is used.
            k.graphHits << hit(id, QStringLiteral("그래프 글"), 0.55) << hit(id, QStringLiteral("또"), 0.54);
        }
        const RagContext ctx = runTask(r.buildContext(QStringLiteral("질문")));
        EXPECT_EQ(ctx.citations.size(), c.citations);
        int graph = 0;
        for (int i = 0; i < ctx.citations.size(); ++i) {
            EXPECT_EQ(ctx.citations[i].index, i + 1);
            EXPECT_TRUE(ctx.prompt.contains(QStringLiteral("[Source:%1] ").arg(i + 1)));
            if (ctx.citations[i].documentId.startsWith(QLatin1Char('g'))) {
                ++graph;
                EXPECT_GE(i, ctx.citations.size() - 2) << "graph passages come last";
            }
        }
        EXPECT_EQ(graph, c.graphCitations);
        EXPECT_EQ(int(m.counted.size()), c.counted);
        if (!c.special.isEmpty() && c.special[0] == QLatin1String("LONG")) {
            ASSERT_FALSE(ctx.citations.isEmpty());
            // The skipped passage takes no number: the next one becomes source 1.
            EXPECT_EQ(ctx.citations[0].documentId, QStringLiteral("d0"));
        }
        if (c.related > 0) {
            ASSERT_EQ(k.calls.size(), 2u);
            // The second retrieval is limited to the related documents and accepts a lower score
            // than the direct one, 0.5 against 0.65.
            EXPECT_EQ(k.calls[1].ids, (QStringList{QStringLiteral("g0"), QStringLiteral("g1"), QStringLiteral("g2")}));
            EXPECT_EQ(k.calls[1].maxResults, 9);
            EXPECT_DOUBLE_EQ(k.calls[1].minScore, 0.5);
        }
    }
}

TEST_F(RagFixture, AFailingTokenCountFallsBackToTheEstimate)
{
    // The tokenizer's exception does not reach the caller. The estimate is two tokens for three
    // characters, rounded up: 300 give 200, and 301 give 201.
    model.countFails = true;
    EXPECT_EQ(runTask(rag.countTokens(QString(300, QLatin1Char('a')))), 200);
    EXPECT_EQ(runTask(rag.countTokens(QString(301, QLatin1Char('a')))), 201);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("[RagOrchestrator] countTokens failed, using estimate: ")));
}

// The same knowledge object serves three builds, which works because both hit lists are empty and
// the call count makes no difference.
TEST_F(RagFixture, NoticesWhenTheKnowledgeBaseGivesNothingUsable)
{
    knowledge.ready = {doc(QStringLiteral("a"))};
    RagContext none = build();
    EXPECT_EQ(none.prompt, QStringLiteral("예산 계획"));
    EXPECT_EQ(none.notice, QStringLiteral("관련 자료를 찾지 못했습니다"));

    knowledge.unavailable = QStringLiteral("헬퍼 연결 중");
    EXPECT_EQ(build().notice, QStringLiteral("지식 검색을 쓸 수 없어 일반 답변으로 진행했습니다 (헬퍼 연결 중)"));
    // The unavailable case is tested first in the scripted retrieval, so it has to be cleared
    // before the other failure can show.
    knowledge.unavailable.reset();
    knowledge.failed = QStringLiteral("boom");
    const RagContext failed = build();
    EXPECT_EQ(failed.notice, QStringLiteral("지식 검색 실패로 일반 답변으로 진행했습니다 (boom)"));
    EXPECT_TRUE(failed.citations.isEmpty());
}

TEST(TermOverlap, RescoresByTheShareOfQuestionTerms)
{
    const QList<ChunkHit> out = rerankByTermOverlap(
        QStringLiteral("예산안 Q3 a"),
        {hit(QStringLiteral("x"), QStringLiteral("무관"), 0.8), hit(QStringLiteral("y"), QStringLiteral("예산 q3"), 0.7)});
    // Terms: 예산, 산안, q3 ("a" is too short); y holds two of three.
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].documentId, QStringLiteral("y"));
    EXPECT_DOUBLE_EQ(out[0].score, 0.85 * 0.7 + 0.15 * 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(out[1].score, 0.85 * 0.8);
}

}  // namespace
