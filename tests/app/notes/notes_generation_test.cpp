// The generators over a scripted model: the background wrapper's attempt
// loop, the chunking and map-reduce, action items, briefs, keywords,
// material terms and the corrector's model pass.

#include "app/notes/action_items.h"
#include "app/notes/brief_writer.h"
#include "app/notes/map_reduce.h"
#include "app/notes/material_term_extractor.h"
#include "app/notes/transcript_corrector.h"
#include "app/core/task_helpers.h"
#include "app/speech/engine/term_mining.h"
#include "tests/app/database/repo_test_support.h"
#include "tests/app/notes/notes_scripted.h"
#include "tests/support/run_task.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <random>

namespace orv {
namespace {

using test::runTask;
using test::ScriptedNotesModel;

TranscriptSegmentRow line(qint64 id, const QString& text, qint64 startMs = 0)
{
    return TranscriptSegmentRow(id, QStringLiteral("m1"), QStringLiteral("mic"), startMs, startMs + 1000, text, 0,
                                std::nullopt);
}

Segments lines(int count, int chars, qint64 firstId = 1)
{
    Segments out;
    for (int i = 0; i < count; ++i)
        out.push_back(line(firstId + i, QString(chars, QChar(0xAC00 + i % 50)), i * 1000));
    return out;
}

// ---- NotesLlm -------------------------------------------------------------

TEST(NotesLlmTest, ReplyCapFollowsTheFreeContext)
{
    ScriptedNotesModel s;
    EXPECT_EQ(runTask(s.llm.replyBudget("s", "p", LlmPriority::background, 4000)), 1152);
    EXPECT_EQ(runTask(s.llm.replyBudget("s", "p", LlmPriority::background, 3264)), 1248);
    EXPECT_EQ(runTask(s.llm.replyBudget("s", "p", LlmPriority::background, 100)), 5994);
    // Counting fails while the model is usable: the reserve; while it is not: the failure.
    s.model.tokensOf = [](const QString&) -> int64_t { throw LlmException("tokenizer gone"); };
    EXPECT_EQ(runTask(s.llm.replyBudget("s", "p", LlmPriority::background, std::nullopt)), 1152);
    EXPECT_TRUE(s.logged("[NotesLlm] prompt token count failed, using the reply reserve: LlmException"));
    s.ready = false;
    EXPECT_THROW(runTask(s.llm.replyBudget("s", "p", LlmPriority::background, std::nullopt)), LlmException);
}

TEST(NotesLlmTest, AReplyCrossingTheCapKeepsItsWholeLastPiece)
{
    ScriptedNotesModel s;
    s.reply({QString(400, 'a'), QString(400, 'b'), QString(400, 'c')});
    NotesLlm::Options o;
    o.maxChars = 600;
    o.promptTokens = 4000;  // cap min(600, 1152)
    const QString text = runTask(s.llm.generate("p", "s", o));
    EXPECT_EQ(text, QString(400, 'a') + QString(400, 'b'));
    EXPECT_TRUE(s.logged("[NotesLlm] output exceeded 600 chars, cut"));
    EXPECT_EQ(s.model.disposed.size(), 1u);
}

TEST(NotesLlmTest, GivesWayToWaitingUserWorkAtMostSixTimes)
{
    ScriptedNotesModel s;
    for (int i = 0; i < 8; ++i)
        s.reply({QStringLiteral("답%1 ").arg(i), QStringLiteral("끝")});
    s.higherWaiting = true;
    const QString text = runTask(s.llm.generate("p", "s", {}));
    // Six restarts, then the seventh attempt runs to its end.
    EXPECT_EQ(text, "답6 끝");
    EXPECT_EQ(s.model.sent.size(), 7u);
    EXPECT_EQ(s.model.disposed.size(), 7u);
    EXPECT_EQ(s.model.opened.size(), 7u);
}

TEST(NotesLlmTest, ContextErrorsAfterOutputKeepThePartialReply)
{
    struct Case {
        QStringList pieces;
        QString failure;
        std::optional<QString> kept;  // nullopt: the error reaches the caller
    };
    const std::vector<Case> cases = {
        {{"부분 ", "답"}, "context window overflow", QStringLiteral("부분 답")},
        {{"부분"}, "Max tokens reached", QStringLiteral("부분")},
        {{"부분"}, "max_tokens hit", QStringLiteral("부분")},
        {{"부분"}, "prompt EXCEEDS the limit", QStringLiteral("부분")},
        {{}, "context window overflow", std::nullopt},
        {{"부분"}, "engine crashed", std::nullopt},
        {{"부분"}, "max\nTokens", std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedNotesModel s;
        s.reply(c.pieces, c.failure);
        if (c.kept) {
            EXPECT_EQ(runTask(s.llm.generate("p", "s", {})), *c.kept) << c.failure.toStdString();
            EXPECT_TRUE(s.logged("[NotesLlm] context limit reached after")) << c.failure.toStdString();
        } else {
            EXPECT_THROW(runTask(s.llm.generate("p", "s", {})), LlmException) << c.failure.toStdString();
        }
        EXPECT_EQ(s.model.disposed.size(), 1u) << c.failure.toStdString();
    }
}

TEST(NotesLlmTest, APausedReplyIsDiscardedAndRestartedAfterTheGate)
{
    ScriptedNotesModel s;
    s.reply({"녹음 중에 나온 답"});
    s.reply({"다시 쓴 답"});
    bool paused = false;
    int gates = 0;
    auto token = std::make_shared<JobToken>(JobToken::Options{
        .gate = [&]() -> QCoro::Task<void> {
            ++gates;
            paused = false;
            return noopAsync();
        },
        .pauseTest = [&] { return paused; },
    });
    // The pause starts once the first piece has arrived.
    s.model.tokensOf = [&](const QString& t) {
        paused = gates == 1;
        return NotesLlm::estimateTokens(t);
    };
    NotesLlm::Options o;
    o.token = token;
    const QString text = runTask(s.llm.generate("p", "s", o));
    EXPECT_EQ(text, "다시 쓴 답");
    EXPECT_EQ(gates, 2);
    EXPECT_EQ(s.model.disposed.size(), 2u);
    EXPECT_TRUE(s.logged("[NotesLlm] yielded to the run condition after"));
}

TEST(NotesLlmTest, ACancelledTokenThrowsWithoutOpeningAConversation)
{
    ScriptedNotesModel s;
    s.ready = false;  // still loading
    auto token = std::make_shared<JobToken>();
    token->cancel();
    NotesLlm::Options o;
    o.token = token;
    EXPECT_THROW(runTask(s.llm.generate("p", "s", o)), JobCancelled);
    EXPECT_TRUE(s.model.opened.empty());
    EXPECT_THROW(runTask(s.llm.fitPrompt("s", "x", [](const QString& t) { return t; }, token)), JobCancelled);
}

// Warming is best effort: nothing without a usable model or with a cancelled
// or paused token, a failure is logged and not thrown, the figures reach onStats.
TEST(NotesLlmTest, APrefillAsksOnlyAUsableModelAndNeverThrows)
{
    ScriptedNotesModel s;
    int64_t decoded = 0;
    NotesLlm::Options o;
    o.onStats = [&decoded](const GenerationStats& g) { decoded += g.promptTokens; };
    runTask(s.llm.prefill("one two three", "sys", o));
    ASSERT_EQ(s.model.prefilled.size(), 1u);
    EXPECT_EQ(s.model.prefilled[0].first, std::optional<QString>("sys"));
    EXPECT_EQ(s.model.prefilled[0].second, "one two three");
    EXPECT_GT(decoded, 0);

    s.model.prefillFailure = QStringLiteral("engine failed");
    runTask(s.llm.prefill("p", "s", o));
    EXPECT_EQ(s.model.prefilled.size(), 2u);
    EXPECT_TRUE(s.logged("[NotesLlm] prefill failed")) << s.logs.join('\n').toStdString();

    s.model.prefillFailure.reset();
    s.ready = false;
    runTask(s.llm.prefill("p", "s", o));
    s.ready = true;
    o.token = std::make_shared<JobToken>();
    o.token->cancel();
    runTask(s.llm.prefill("p", "s", o));
    EXPECT_EQ(s.model.prefilled.size(), 2u);
}

TEST(NotesLlmTest, AWarmPrefixLeavesOutTheClosingTheFormShares)
{
    struct Case {
        QString prompt, form, expected;
    } cases[] = {
        {"[head]\nline one\nline two\n\nclose it.", "[head]\n\n\nclose it.", "[head]\nline one\nline two"},
        {"no closing here", "", "no closing here"},
        {"all the same", "all the same", ""},
        // A pair of surrogates is never cut apart.
        {QStringLiteral("a\U0001F600z"), QStringLiteral("\U0001F200z"), QStringLiteral("a")},
    };
    for (const auto& c : cases) {
        const WarmRequest w = warmPrefix("sys", c.prompt, c.form);
        EXPECT_EQ(w.prompt, c.expected) << c.prompt.toStdString();
        EXPECT_EQ(w.systemPrompt, "sys");
    }
}

TEST(NotesLlmTest, FitPromptCutsTheInputFromItsEnd)
{
    ScriptedNotesModel s;
    auto build = [](const QString& t) { return QStringLiteral("[앞]") + t + QStringLiteral("[뒤]"); };
    const FittedPrompt small = runTask(s.llm.fitPrompt("sys", "짧은 입력", build, nullptr));
    EXPECT_EQ(small.prompt, "[앞]짧은 입력[뒤]");

    const FittedPrompt cut = runTask(s.llm.fitPrompt("sys", QString(10000, 'x'), build, nullptr));
    EXPECT_LE(cut.tokens, NotesLlm::kPromptLimit);
    EXPECT_TRUE(cut.prompt.startsWith("[앞]xxx") && cut.prompt.endsWith("xx[뒤]"));

    // One character: measured once and returned whatever its size.
    s.model.tokensOf = [](const QString&) { return int64_t(9999); };
    EXPECT_EQ(runTask(s.llm.fitPrompt("sys", "x", build, nullptr)).tokens, 19998);

    // A cut between the halves of a surrogate pair moves before the pair.
    std::vector<QString> seen;
    s.model.tokensOf = [&](const QString& t) {
        seen.push_back(t);
        return t.size() > 2 ? int64_t(3264 * 2) : int64_t(1);
    };
    const QString pairs = QStringLiteral("a\U0001F600\U0001F600\U0001F600");  // 7 units
    const FittedPrompt moved = runTask(s.llm.fitPrompt("s", pairs, [](const QString& t) { return t; }, nullptr));
    for (const QString& t : seen)
        EXPECT_FALSE(!t.isEmpty() && t.back().isHighSurrogate()) << t.size();
    EXPECT_EQ(moved.prompt, "a");
}

// A model that never answers: the call has an upper bound and fails with a
// clear line, so the queue behind it goes on.
TEST(NotesLlmTest, AHungCallFailsAtItsTimeLimit)
{
    struct SilentModel : test::FakeLanguageModel {
        ReplyStreamPtr streamReply(LlmConversation, QString, std::function<void(GenerationStats)>, LlmPriority) override
        {
            streams.push_back(ReplyStream::create());
            return streams.back();
        }
        std::vector<ReplyStreamPtr> streams;
    } model;
    QStringList logs;
    NotesLlm llm({&model, [] { return true; }, [](LlmPriority) { return false; }},
                 [&logs](const QString& l) { logs << l; });
    llm.setCallLimit(std::chrono::milliseconds(200));
    try {
        runTask(llm.generate("p", "s", {}));
        ADD_FAILURE() << "no failure";
    } catch (const LlmException& e) {
        EXPECT_EQ(e.message(), "model call timed out");
    }
    EXPECT_TRUE(logs.contains("[NotesLlm] model call timed out after 0.2 s, stopped")) << logs.join('\n').toStdString();
    EXPECT_EQ(model.disposed.size(), 1u);
}

// A paused job whose token has no gate tries again every half second, not in a tight loop.
TEST(NotesLlmTest, APausedJobWithoutAGateWaitsBetweenAttempts)
{
    ScriptedNotesModel s;
    for (int i = 0; i < 50; ++i)
        s.reply({"답"});
    QElapsedTimer clock;
    clock.start();
    auto token = std::make_shared<JobToken>(JobToken::Options{.pauseTest = [&] { return clock.elapsed() < 1200; }});
    NotesLlm::Options o;
    o.token = token;
    EXPECT_EQ(runTask(s.llm.generate("p", "s", o)), "답");
    EXPECT_GE(clock.elapsed(), 1200);
    EXPECT_LE(s.model.opened.size(), 5u);  // about one attempt per 500 ms
}

// A call whose model worker died under it waits while the model restarts and
// starts over once it is back; when the restart fails it gets the death.
TEST(NotesLlmTest, ACallCutByTheWorkersDeathRunsAgainOnceTheModelIsBack)
{
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack);
        ScriptedNotesModel s;
        s.reply({"반쯤"}, QStringLiteral("worker died: exited"));
        s.reply({"다시 쓴 ", "답"});
        s.restarting = true;
        QTimer::singleShot(300, [&s, comesBack] {
            s.restarting = false;
            s.ready = comesBack;
        });
        try {
            EXPECT_EQ(runTask(s.llm.generate("p", "s", {})), "다시 쓴 답");
            EXPECT_TRUE(comesBack);
            EXPECT_EQ(s.model.opened.size(), 2u);
        } catch (const LlmException& e) {
            EXPECT_FALSE(comesBack);
            EXPECT_EQ(e.message(), "worker died: exited");
            EXPECT_EQ(s.model.opened.size(), 1u);
        }
        EXPECT_TRUE(s.logged("[NotesLlm] model restarting after a failure (LlmException), waiting"))
            << s.logs.join('\n').toStdString();
    }
}

// ---- chunking and map-reduce ---------------------------------------------------

// Every chunk fits its budget (measured by the counter) unless it is one
// segment of a single character, and the context is at most two lines of
// the previous chunk.
TEST(ChunkTranscriptTest, EveryChunkFitsItsBudget)
{
    std::mt19937 random(7);
    struct Shape {
        int count;
        int minChars;
        int maxChars;
    };
    const std::vector<Shape> shapes = {{200, 5, 40}, {30, 200, 900}, {3, 3000, 6000}, {50, 1, 1}};
    for (int64_t budget : {64, 200, 800, 2400}) {
        for (const Shape& shape : shapes) {
            Segments segments;
            for (int i = 0; i < shape.count; ++i) {
                std::uniform_int_distribution<int> size(shape.minChars, shape.maxChars);
                segments.push_back(line(i + 1, QString(size(random), QChar(0xAC00 + i % 100)), i * 1000));
            }
            // Korean text counts about one token per character, not the 2/3 the estimate starts with.
            TokenCounter counter = [](QString text) -> QCoro::Task<int64_t> { co_return int64_t(text.size()); };
            const auto chunks = runTask(chunkTranscript(segments, budget, counter));
            QString all;
            const TranscriptChunk* previous = nullptr;
            for (const auto& c : chunks) {
                ASSERT_FALSE(c.segments.empty());
                QStringList body;
                for (const auto& seg : c.context)
                    body << promptTranscriptLine(seg);
                for (const auto& seg : c.segments) {
                    body << promptTranscriptLine(seg);
                    all += seg.content();
                }
                const bool unsplittable = c.segments.size() == 1 && c.segments[0].content().toUcs4().size() == 1;
                EXPECT_TRUE(body.join('\n').size() <= budget || unsplittable)
                    << "budget " << budget << " chunk of " << body.join('\n').size();
                EXPECT_LE(c.context.size(), 2u);
                if (previous && !c.context.empty()) {
                    const auto& last = previous->segments.back();
                    EXPECT_EQ(c.context.back().content(), last.content());
                }
                previous = &c;
            }
            QString original;
            for (const auto& seg : segments)
                original += seg.content();
            EXPECT_EQ(all, original) << "budget " << budget;  // nothing lost, nothing repeated
        }
    }
    TokenCounter any = [](QString) -> QCoro::Task<int64_t> { co_return 1; };
    EXPECT_THROW(runTask(chunkTranscript(lines(1, 5), 63, any)), ArgumentError);
}

TEST(MapReduceTest, AShortTranscriptIsOneCall)
{
    ScriptedNotesModel s;
    MapReduce mr(s.llm, [&s](QString t) { return s.model.countTokens(t); }, [](const QString&) {});
    std::vector<MapReduceProgress> progress;
    EXPECT_EQ(runTask(mr.summarize({}, nullptr, "ko", [&](MapReduceProgress p) { progress.push_back(p); })),
              MapReduceResult{});
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(s.model.sent.empty());

    s.reply({"- 결정 [00:01]"});
    const MapReduceResult r = runTask(mr.summarize(lines(3, 10), nullptr, "ko", [&](MapReduceProgress p) { progress.push_back(p); }));
    EXPECT_EQ(r, (MapReduceResult{"- 결정 [00:01]", false, 1, 0}));
    EXPECT_EQ(progress, (std::vector<MapReduceProgress>{{MapReduceStage::single, 0, 1}, {MapReduceStage::single, 1, 1}}));
    ASSERT_EQ(s.model.sent.size(), 1u);
    EXPECT_TRUE(s.model.sent[0].text.startsWith("[회의 전사]\n* **마이크** [00:00]: "));
    EXPECT_EQ(s.model.sent[0].priority, LlmPriority::background);
}

TEST(MapReduceTest, FailedChunksAreCountedAndAllFailingIsAnError)
{
    // Long enough for three chunks of the 2,400-token limit.
    const Segments transcript = lines(90, 70);
    {
        ScriptedNotesModel s;
        MapReduce mr(s.llm, [&s](QString t) { return s.model.countTokens(t); }, [&s](const QString& l) { s.logs << l; });
        const auto chunks = runTask(mr.chunk(transcript, chunkPrompt("", "-", "ko", 99, 99), notes_system::notes));
        ASSERT_EQ(chunks.size(), 3u);
        s.reply({"- 첫 조각"});
        s.failNext();
        s.failNext();
        s.reply({"- 셋째 조각"});
        s.reply({"- 합친 노트"});
        const MapReduceResult r = runTask(mr.summarize(transcript, nullptr, "ko", {}));
        EXPECT_EQ(r, (MapReduceResult{"- 합친 노트", true, 3, 1}));
        EXPECT_TRUE(s.logged("[MapReduce] chunk 2/3 attempt 2 failed: LlmException"));
        EXPECT_TRUE(s.model.sent.back().text.contains("### 부분 2\n- 셋째 조각"));
        EXPECT_TRUE(s.model.sent[1].text.contains("(앞 조각에서 이어지는 문맥"));
    }
    {
        ScriptedNotesModel s;
        MapReduce mr(s.llm, [&s](QString t) { return s.model.countTokens(t); }, [](const QString&) {});
        for (int i = 0; i < 6; ++i)
            s.failNext();
        try {
            runTask(mr.summarize(transcript, nullptr, "ko", {}));
            ADD_FAILURE() << "no error";
        } catch (const AllChunksFailed& e) {
            EXPECT_EQ(e.toString(), "모든 조각을 처리하지 못했습니다");
        }
    }
}

// While the meeting runs, a group of finished chunk notes that a part of
// their length would not fit any more is merged ahead in idle time. After
// the stop that merge is taken back when the last chunk starts a group of
// its own, and the group is merged again when the last chunk joined it.
TEST(MapReduceTest, AGroupMostLikelyClosedIsMergedAheadAndTakenBackOnlyWhenItWas)
{
    const Segments transcript = lines(240, 70);
    const QString part(900, QChar(0xB178));  // 600 tokens: three to a merge
    const QString merged(300, QChar(0xB9C8));
    for (const bool lastJoins : {false, true}) {
        SCOPED_TRACE(lastJoins ? "the last chunk joins the group" : "the last chunk starts a group");
        ScriptedNotesModel s;
        MapReduce mr(s.llm, [&s](QString t) { return s.model.countTokens(t); }, [](const QString&) {});
        const auto chunks = runTask(mr.chunk(transcript, chunkPrompt("", "-", "ko", 99, 99), notes_system::notes));
        ASSERT_EQ(chunks.size(), 7u);
        auto memo = std::make_shared<ReplyMemo>();
        for (int i = 0; i < 6; ++i)
            s.reply({part + QString::number(i)});
        s.reply({merged + "1"});
        EXPECT_EQ(runTask(mr.prepare(transcript, nullptr, "ko", NoteStyle::standard, memo)), 6);
        // Six finished chunks and the merge of the first group only: a
        // later part could still join the second.
        ASSERT_EQ(s.model.sent.size(), 7u);
        EXPECT_TRUE(s.model.sent[6].text.contains("### 부분 3\n" + part + "2"));
        EXPECT_FALSE(s.model.sent[6].text.contains("### 부분 4"));

        s.reply({merged + "2"});
        runTask(mr.mergeAhead(nullptr, memo));
        ASSERT_EQ(s.model.sent.size(), 8u);
        EXPECT_TRUE(s.model.sent[7].text.startsWith("[부분 노트]\n### 부분 1\n" + part + "3"));
        EXPECT_TRUE(s.model.sent[7].text.contains("### 부분 3\n" + part + "5"));
        runTask(mr.mergeAhead(nullptr, memo));
        EXPECT_EQ(s.model.sent.size(), 8u) << "nothing else is closed";
        // Warmed next: the open chunk and the start of the merge over the two merges.
        const auto open = mr.openRequests();
        ASSERT_EQ(open.size(), 2u);
        EXPECT_TRUE(open[0].prompt.startsWith("[회의 전사 조각 7]"));
        EXPECT_TRUE(open[1].prompt.startsWith("[부분 노트]\n### 부분 1\n" + merged + "1"));
        EXPECT_TRUE(open[1].prompt.endsWith("### 부분 2\n" + merged + "2"));

        // The stop: the last chunk's notes, then the merges left.
        const QString last = lastJoins ? QStringLiteral("- 짧은 끝") : part + "6";
        s.reply({last});
        s.reply({merged + "3"});
        s.reply({"- 최종"});
        const MapReduceResult r = runTask(mr.summarize(transcript, nullptr, "ko", {}, NoteStyle::standard, memo));
        EXPECT_EQ(r.notes, "- 최종");
        ASSERT_EQ(s.model.sent.size(), 11u);
        EXPECT_TRUE(s.model.sent[8].text.startsWith("[회의 전사 조각 7]"));
        const QString again = s.model.sent[9].text;
        if (lastJoins) {
            EXPECT_TRUE(again.startsWith("[부분 노트]\n### 부분 1\n" + part + "3"));
            EXPECT_TRUE(again.contains("### 부분 4\n" + last));
        } else {
            EXPECT_TRUE(again.startsWith("[부분 노트]\n### 부분 1\n" + last));
            EXPECT_FALSE(again.contains("### 부분 2"));
        }
        EXPECT_TRUE(s.model.sent[10].text.startsWith("[부분 노트]\n### 부분 1\n" + merged + "1"));
        EXPECT_EQ(s.model.sent[10].text.contains("### 부분 3\n" + merged + "3"), !lastJoins);
    }
}

// ---- action items, briefs, keywords, terms ----------------------------------------

TEST(ActionItemsTest, AnUnreadableAnswerIsRepairedOnceAndProseEverywhereIsUnreadable)
{
    ScriptedNotesModel s;
    MapReduce mr(s.llm, [&s](QString t) { return s.model.countTokens(t); }, [](const QString&) {});
    ActionItems items(s.llm, mr, [&s](const QString& l) { s.logs << l; });
    s.reply({"할 일: 보고서"});
    s.reply({R"([{"task": "보고서 작성", "owner": "김"}])"});
    std::vector<std::pair<int, int>> progress;
    const ActionItemsResult r =
        runTask(items.extract(lines(2, 10), nullptr, "ko", [&](int d, int t) { progress.emplace_back(d, t); }));
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].owner, "김");
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));
    EXPECT_TRUE(s.model.sent[1].text.startsWith("아래 글은 할 일 목록 JSON 배열이어야"));
    EXPECT_EQ(s.model.opened[0].sampling, NotesLlm::greedy());

    s.reply({"없어요"});
    s.reply({"정말 없어요"});
    EXPECT_THROW(runTask(items.extract(lines(2, 10), nullptr, "ko", {})), ActionItemsUnreadable);
    s.reply({"[]"});
    EXPECT_TRUE(runTask(items.extract(lines(2, 10), nullptr, "ko", {})).items.empty());
}

// Three chunks: each one's action items are the next turn of its notes
// conversation (the chunk's prompt and the notes answer as its history),
// asked before the next chunk; the answers are read, repaired and merged by
// extract afterwards.
TEST(ActionItemsTest, EachChunksItemsAreTheNextTurnOfItsNotesConversation)
{
    const Segments transcript = lines(90, 70);
    const QString followUp = actionItemsFollowUpPrompt("ko");
    ScriptedNotesModel s;
    MapReduce mr(s.llm, [&s](QString t) { return s.model.countTokens(t); }, [&s](const QString& l) { s.logs << l; });
    ActionItems items(s.llm, mr, [&s](const QString& l) { s.logs << l; });
    s.reply({"- 첫 조각"});
    s.reply({R"([{"task": "보고서 작성", "owner": "김"}])"});
    s.failNext();  // chunk 2's notes, twice
    s.failNext();
    s.reply({"할 일은 딱히 없다"});  // its action items: prose
    s.reply({"- 셋째 조각"});
    s.failNext();  // chunk 3's action items
    s.reply({"- 합친 노트"});
    auto answers = std::make_shared<ChunkActionAnswers>();
    const MapReduceResult notes = runTask(
        mr.summarize(transcript, nullptr, "ko", {}, NoteStyle::standard, nullptr, items.followUp(nullptr, "ko", nullptr, answers)));
    EXPECT_EQ(notes, (MapReduceResult{"- 합친 노트", true, 3, 1}));
    ASSERT_EQ(s.model.sent.size(), 8u);
    auto conversationOf = [&s](size_t k) { return s.model.opened[size_t(s.model.sent[k].conversation - 1)]; };
    struct Turn {
        size_t at;      // the follow-up's place among the calls
        size_t notes;   // the notes call whose conversation it continues
        QString answer; // the notes answer in its history
        int chunk;
    };
    for (const Turn& t : {Turn{1, 0, "- 첫 조각", 1}, Turn{4, 3, "", 2}, Turn{6, 5, "- 셋째 조각", 3}}) {
        SCOPED_TRACE(t.at);
        EXPECT_EQ(s.model.sent[t.at].text, followUp);
        const auto opened = conversationOf(t.at);
        EXPECT_EQ(opened.systemPrompt, std::optional<QString>(notes_system::notes));
        EXPECT_EQ(opened.sampling, NotesLlm::greedy());
        EXPECT_EQ(opened.history, (QList<ChatTurn>{{"user", s.model.sent[t.notes].text}, {"assistant", t.answer}}));
        EXPECT_TRUE(s.model.sent[t.notes].text.startsWith(QStringLiteral("[회의 전사 조각 %1]").arg(t.chunk)));
    }
    EXPECT_TRUE(s.model.sent[7].text.startsWith("[부분 노트]"));
    EXPECT_TRUE(s.logged("[ActionItems] chunk 3 failed: LlmException"));

    // Reading them: chunk 2's prose is repaired once, chunk 3 failed.
    s.reply({"[]"});
    std::vector<std::pair<int, int>> progress;
    const ActionItemsResult r = runTask(items.extract(transcript, nullptr, "ko",
                                                      [&](int d, int t) { progress.emplace_back(d, t); }, nullptr, answers));
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].owner, "김");
    EXPECT_EQ(r.chunkCount, 3);
    EXPECT_EQ(r.failedChunks, 1);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    ASSERT_EQ(s.model.sent.size(), 9u);
    EXPECT_TRUE(s.model.sent[8].text.startsWith("아래 글은 할 일 목록 JSON 배열이어야"));
    EXPECT_TRUE(s.logged("[ActionItems] chunk 2: unparsable"));
    for (const auto& sent : s.model.sent)
        EXPECT_FALSE(sent.text.startsWith("[회의 전사]")) << "the transcript is read once, by the notes";
}

// The follow-up's request covers its whole conversation: an unchanged chunk
// is taken from the memo, a chunk whose notes answer or lines differ is asked
// again; without the map's answers, extract asks the chunk conversations
// itself, from the memo where it can.
TEST(ActionItemsTest, AFollowUpIsTakenBackOnlyForTheSameConversation)
{
    const Segments transcript = lines(90, 70);
    ScriptedNotesModel s;
    MapReduce mr(s.llm, [&s](QString t) { return s.model.countTokens(t); }, [](const QString&) {});
    ActionItems items(s.llm, mr, [](const QString&) {});
    auto memo = std::make_shared<ReplyMemo>();
    for (int i = 0; i < 3; ++i) {
        s.reply({QStringLiteral("- 조각 %1").arg(i)});
        s.reply({QStringLiteral(R"([{"task": "할 일 %1", "owner": "사람%1"}])").arg(i)});
    }
    s.reply({"- 합친 노트"});
    runTask(mr.summarize(transcript, nullptr, "ko", {}, NoteStyle::standard, memo,
                         items.followUp(nullptr, "ko", memo, std::make_shared<ChunkActionAnswers>())));
    ASSERT_EQ(s.model.sent.size(), 7u);

    // Nothing new to ask: everything comes from the memo.
    const ActionItemsResult again = runTask(items.extract(transcript, nullptr, "ko", {}, memo));
    EXPECT_EQ(s.model.sent.size(), 7u);
    ASSERT_EQ(again.items.size(), 3u);
    EXPECT_EQ(again.items[2].task, "할 일 2");

    // A line of the last chunk changed: its notes and its follow-up are asked again.
    Segments edited = transcript;
    edited.back() = line(edited.back().id(), "고친 발화", edited.back().startMs());
    s.reply({"- 고친 조각"});
    s.reply({R"([{"task": "고친 일", "owner": "누구"}])"});
    const ActionItemsResult changed = runTask(items.extract(edited, nullptr, "ko", {}, memo));
    ASSERT_EQ(s.model.sent.size(), 9u);
    EXPECT_TRUE(s.model.sent[7].text.contains("고친 발화"));
    EXPECT_EQ(s.model.opened.back().history.back().text, "- 고친 조각");
    EXPECT_EQ(changed.items.back().task, "고친 일");

    // The same chunk with another notes answer is another conversation.
    const QString chunkPrompt = s.model.sent[0].text;
    const QString question = actionItemsFollowUpPrompt("ko");
    auto keyWith = [&](const QString& answer) {
        return ReplyMemo::keyOf(notes_system::notes, question, NotesLlm::greedy(), 4000,
                                {{"user", chunkPrompt}, {"assistant", answer}});
    };
    EXPECT_EQ(keyWith("- 조각 0"), keyWith("- 조각 0"));
    EXPECT_NE(keyWith("- 조각 0"), keyWith("- 조각 0 "));
    EXPECT_NE(keyWith(""), ReplyMemo::keyOf(notes_system::notes, question, NotesLlm::greedy(), 4000));
}

// A notes answer too long to leave the follow-up its room is cut in the
// history, never the chunk's lines.
TEST(ActionItemsTest, ALongNotesAnswerIsCutSoTheConversationFits)
{
    const Segments transcript = lines(90, 70);
    ScriptedNotesModel s;
    MapReduce mr(s.llm, [&s](QString t) { return s.model.countTokens(t); }, [](const QString&) {});
    ActionItems items(s.llm, mr, [](const QString&) {});
    const QString longNotes = QStringLiteral("- ") + QString(1800, QChar(0xB178));
    s.reply({longNotes});
    s.reply({"[]"});
    const auto chunks = runTask(mr.chunk(transcript, chunkPrompt("", "-", "ko", 99, 99), notes_system::notes));
    ASSERT_EQ(chunks.size(), 3u);
    runTask(mr.prepare(transcript, nullptr, "ko", NoteStyle::standard, nullptr, items.followUp(nullptr, "ko", nullptr)));
    // Two final chunks: the first answered at length, the second not at all.
    ASSERT_GE(s.model.sent.size(), 2u);
    const auto& history = s.model.opened[1].history;
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].text, s.model.sent[0].text);
    EXPECT_LT(history[1].text.size(), longNotes.size());
    EXPECT_TRUE(longNotes.startsWith(history[1].text));
    const int64_t whole = NotesLlm::estimateTokens(notes_system::notes) + NotesLlm::estimateTokens(history[0].text) +
                          NotesLlm::estimateTokens(history[1].text) +
                          NotesLlm::estimateTokens(actionItemsFollowUpPrompt("ko"));
    EXPECT_LE(whole, NotesLlm::kPromptLimit);
}

TEST(BriefAndKeywordsTest, LongNotesAreBriefedPieceByPiece)
{
    ScriptedNotesModel s;
    BriefWriter brief(s.llm);
    s.reply({"회의 목적은 예산이다. 결정은 다음 주"});
    EXPECT_EQ(runTask(brief.fromNotes(QString(3000, 'n'), nullptr, "ko")), "회의 목적은 예산이다.");
    EXPECT_EQ(s.model.sent.size(), 1u);

    // 6,000 characters of notes in lines: more than one rolling call, each
    // carrying the brief so far.
    QStringList noteLines;
    for (int i = 0; i < 60; ++i)
        noteLines << QString(99, 'n');
    for (int i = 0; i < 10; ++i)
        s.reply({QStringLiteral("브리프 %1.").arg(i)});
    EXPECT_EQ(runTask(brief.fromNotes(noteLines.join('\n'), nullptr, "ko")).left(4), "브리프 ");
    ASSERT_GT(s.model.sent.size(), 2u);
    EXPECT_TRUE(s.model.sent[2].text.startsWith("[지금까지의 브리프]\n브리프 0."));

    s.model.replies.clear();
    KeywordExtractor keywords(s.llm);
    EXPECT_TRUE(runTask(keywords.extract({}, nullptr)).isEmpty());
    s.reply({R"(["예산", "예산안", "김민수", "Kubernetes", "kubernetes"])"});
    Segments said = {line(1, "예산 이야기와 예산안, Kubernetes 배포"), line(2, "김민수 님이 맡습니다")};
    EXPECT_EQ(runTask(keywords.extract(said, nullptr)), QStringList({"예산", "예산안", "김민수", "Kubernetes"}));
}

TEST(MaterialTermsTest, TheMinerAnswersWhenTheModelCannot)
{
    ScriptedNotesModel s;
    MaterialTermExtractor terms(s.llm, [&s] { return s.ready; });
    EXPECT_TRUE(runTask(terms.extract("   ")).isEmpty());
    EXPECT_TRUE(s.model.sent.empty());
    const QString materials = QStringLiteral("SKT 5G 장비 SKT 5G 장비 도입 검토");
    s.reply({R"(["skt", "없는말"])"});
    EXPECT_EQ(runTask(terms.extract(materials)), QStringList({"skt"}));
    EXPECT_EQ(s.model.sent.back().priority, LlmPriority::normal);
    s.reply({R"(["없는말"])"});
    EXPECT_EQ(runTask(terms.extract(materials)), mineTermsFromText(materials));
    s.ready = false;
    const size_t asked = s.model.sent.size();
    EXPECT_EQ(runTask(terms.extract(materials)), mineTermsFromText(materials));
    EXPECT_EQ(s.model.sent.size(), asked);
}

// ---- the corrector's model pass ------------------------------------------------------

struct CorrectorTest : test::RepoFixture {
    ScriptedNotesModel s;
    GlossaryStore glossary{*db};
    QStringList meetingLog;
    TranscriptCorrector corrector{TranscriptCorrector::Deps{
        &repo, &glossary, {}, &s.llm, [this] { return s.ready; }, [this](const QString& l) { meetingLog << l; }}};
};

TEST_F(CorrectorTest, AtMostFortyQuestionsYetEveryBatchIsCorrected)
{
    const QString id = newMeeting();
    test::wait(glossary.saveTerm({"헬음"}, "헬름"));
    test::wait(glossary.saveTerm({}, "쿠버네티스"));
    for (int i = 0; i < 50; ++i)
        addLine(id, AudioSource::mic, i * 1000, i * 1000 + 900, QStringLiteral("오늘 쿠버네이티스 배포 %1 헬음").arg(i));
    // Batch 1 (30 lines): nothing, then 30 questions; batch 2 (20 lines):
    // its first line fixed, then the 10 questions left of the 40.
    s.reply({"[]"});
    for (int i = 0; i < 30; ++i)
        s.reply({"아니오"});
    s.reply({R"(```json
[{"i": 1, "text": "오늘 쿠버네티스 배포 30 헬름"}, {"i": 0, "text": "x"}, {"i": 21, "text": "y"}]
```)"});
    for (int i = 0; i < 10; ++i)
        s.reply({i == 0 ? "오늘 쿠버네티스 배포 31 헬름" : "아니오"});
    const int n = test::wait(corrector.correct(id, nullptr, true));
    ASSERT_EQ(s.model.sent.size(), 42u);
    EXPECT_TRUE(s.model.sent[0].text.startsWith("[용어 목록]\n쿠버네티스, 헬름\n\n[음성 인식 결과]\n1: 오늘 쿠버네이티스 배포 0 헬름\n"))
        << s.model.sent[0].text.left(80).toStdString();
    EXPECT_TRUE(s.model.sent[31].text.startsWith("[용어 목록]"));
    EXPECT_TRUE(s.model.sent[32].text.startsWith("[음성 인식 문장]\n오늘 쿠버네이티스 배포 31 헬름"));
    EXPECT_EQ(s.model.opened[0].sampling, NotesLlm::greedy());
    EXPECT_EQ(n, 50);  // the glossary's misread in every line
    const auto segments = test::wait(repo.getSegments(id));
    EXPECT_EQ(segments[0].content(), "오늘 쿠버네이티스 배포 0 헬름");
    EXPECT_EQ(segments[30].content(), "오늘 쿠버네티스 배포 30 헬름");
    EXPECT_EQ(segments[31].content(), "오늘 쿠버네티스 배포 31 헬름");
    EXPECT_EQ(meetingRow(id).correctedLines(), std::optional<qint64>(50));
    EXPECT_EQ(meetingLog.last(), QStringLiteral("[TranscriptCorrector] %1: 50/50 lines corrected").arg(id));
}

// While the meeting runs only its whole batches are asked, nothing is
// written, and the lines come back as the correction will leave them; after
// the stop only the last batch is asked again.
TEST_F(CorrectorTest, WholeBatchesAskedDuringTheMeetingAreNotAskedAgain)
{
    const QString id = newMeeting();
    test::wait(glossary.saveTerm({}, "쿠버네티스"));
    for (int i = 0; i < 35; ++i)
        addLine(id, AudioSource::mic, i * 1000, i * 1000 + 900, QStringLiteral("오늘 배포 %1 확인").arg(i));
    auto memo = std::make_shared<ReplyMemo>();
    s.reply({R"([{"i": 2, "text": "오늘 배포 1 확인함"}])"});
    const auto lines = test::wait(corrector.prepare(id, nullptr, true, memo));
    ASSERT_EQ(s.model.sent.size(), 1u);
    EXPECT_FALSE(s.model.sent[0].text.contains("31: "));
    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(lines[1].content(), "오늘 배포 1 확인함");
    EXPECT_EQ(lines[34].content(), "오늘 배포 34 확인");
    EXPECT_EQ(test::wait(repo.getSegments(id))[1].content(), "오늘 배포 1 확인");
    EXPECT_TRUE(meetingLog.isEmpty());

    s.reply({R"([{"i": 3, "text": "오늘 배포 32 확인함"}])"});
    EXPECT_EQ(test::wait(corrector.correct(id, nullptr, true, memo)), 2);
    ASSERT_EQ(s.model.sent.size(), 2u);
    EXPECT_TRUE(s.model.sent[1].text.contains("[음성 인식 결과]\n1: 오늘 배포 30 확인\n")) << s.model.sent[1].text.toStdString();
    const auto stored = test::wait(repo.getSegments(id));
    EXPECT_EQ(stored[1].content(), "오늘 배포 1 확인함");
    EXPECT_EQ(stored[32].content(), "오늘 배포 32 확인함");
}

TEST_F(CorrectorTest, WithoutTheModelOnlyTheGlossaryCorrects)
{
    const QString id = newMeeting();
    EXPECT_EQ(test::wait(corrector.correct(id, nullptr, true)), 0);
    EXPECT_TRUE(meetingLog.isEmpty());  // no lines: nothing written or logged

    addLine(id, AudioSource::mic, 0, 900, "쿠버네이티스 배포");
    test::wait(glossary.saveTerm({}, "쿠버네티스"));
    s.ready = false;
    EXPECT_EQ(test::wait(corrector.correct(id, nullptr, true)), 0);
    EXPECT_TRUE(s.model.sent.empty());
    EXPECT_EQ(meetingRow(id).correctedLines(), std::optional<qint64>(0));
    EXPECT_EQ(meetingLog.last(), QStringLiteral("[TranscriptCorrector] %1: 0/1 lines corrected").arg(id));

    // A cancelled run writes nothing, not even the glossary's replacements.
    test::wait(glossary.saveTerm({"배포"}, "디플로이"));
    s.ready = true;
    auto token = std::make_shared<JobToken>();
    token->cancel();
    EXPECT_THROW(test::wait(corrector.correct(id, token, true)), JobCancelled);
    EXPECT_EQ(test::wait(repo.getSegments(id))[0].content(), "쿠버네이티스 배포");
}

}  // namespace
}  // namespace orv
