// The wrap-up over the real language-model stack: LlmService, its worker and
// the runtime with a random-weight model. The texts are meaningless; the
// rows, statuses, stages and order are what is checked.

#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "app/notes/template_summary.h"
#include "app/notes/wrap_up.h"
#include "tests/app/database/repo_test_support.h"
#include "tests/lm_runtime/gguf_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::wait;
using test::waitUntil;

constexpr int kRunMs = 120'000;

// The real service as the notes code sees it, remembering every prompt it
// was asked to answer.
class RecordingModel : public LanguageModel {
public:
    explicit RecordingModel(LlmService*& llm) : llm_(llm) {}
    QCoro::Task<LlmConversation> openConversation(SamplingParams sampling, std::optional<QString> systemPrompt,
                                                  QList<ChatTurn> history) override
    {
        const LlmConversation c = co_await llm_->openConversation(sampling, systemPrompt, history);
        histories_[c.id()] = history;
        co_return c;
    }
    QCoro::Task<void> disposeConversation(LlmConversation c) override { return llm_->disposeConversation(c); }
    ReplyStreamPtr streamReply(LlmConversation c, QString text, std::function<void(GenerationStats)> onStats,
                               LlmPriority priority) override
    {
        prompts << text;
        auto figures = std::make_shared<GenerationStats>();
        asked.push_back({histories_.value(c.id()), text, figures});
        auto record = [this, text, figures, onStats](GenerationStats s) {
            *figures = s;
            stats[text] = s;
            if (onStats)
                onStats(s);
        };
        return llm_->streamReply(c, text, record, priority);
    }
    ReplyStreamPtr streamPrefill(SamplingParams sampling, std::optional<QString> systemPrompt, QString text,
                                 std::function<void(GenerationStats)> onStats, LlmPriority priority) override
    {
        prefills << text;
        return llm_->streamPrefill(sampling, std::move(systemPrompt), text, std::move(onStats), priority);
    }
    QCoro::Task<int64_t> countTokens(QString text, LlmPriority priority) override
    {
        return llm_->countTokens(text, priority);
    }
    QCoro::Task<int64_t> conversationTokenCount(LlmConversation c) override { return llm_->conversationTokenCount(c); }

    // A request as the model got it: the turns its conversation opened with, then the prompt.
    struct Asked {
        QList<ChatTurn> history;
        QString text;
        // The engine's figures, once the reply has ended.
        std::shared_ptr<GenerationStats> stats;
        bool operator==(const Asked& o) const { return history == o.history && text == o.text; }
    };
    QStringList prompts;
    std::vector<Asked> asked;
    QStringList prefills;
    // The engine's figures of each reply, by its prompt.
    QHash<QString, GenerationStats> stats;
    void clear()
    {
        prompts.clear();
        asked.clear();
    }

private:
    LlmService*& llm_;
    QHash<int64_t, QList<ChatTurn>> histories_;
};

struct RealModelNotes : test::RepoFixture {
    QTemporaryDir cache;
    std::unique_ptr<LlmService> llm;
    SummaryRepository summaries{*db};
    QStringList logs;
    std::unique_ptr<NotesLlm> notes;
    std::unique_ptr<MapReduce> mapReduce;
    std::unique_ptr<ActionItems> actionItems;
    std::unique_ptr<BriefWriter> briefWriter;
    std::unique_ptr<KeywordExtractor> keywords;
    std::unique_ptr<MeetingPrework> prework;
    std::unique_ptr<WrapUp> wrapUp;
    LlmService* service = nullptr;
    RecordingModel recording{service};
    bool meetingActive = false;
    std::vector<WrapUpStage> stages;

    static QCoro::Task<bool> yes() { co_return true; }
    static QCoro::Task<QString> korean() { co_return QStringLiteral("ko"); }

    bool usable() const
    {
        return llm && (llm->status() == LlmStatus::ready || llm->status() == LlmStatus::busy);
    }
    EngineLoadConfig model() const
    {
        return {test::ggufFixture({"--eos-scale", "3", "--seed", "3"}), cache.path() + "/model_cache", Backend::cpu, 4096};
    }

    void SetUp() override
    {
        qputenv("ORVANE_LLM_THREADS", "2");
        // The same request draws the same reply, so runs can be compared.
        qputenv("ORVANE_LLM_SEED", "11");
        llm = std::make_unique<LlmService>(new LlmWorkerHost());
        service = llm.get();
        auto log = [this](const QString& l) { logs << l; };
        notes = std::make_unique<NotesLlm>(
            NotesLlm::Model{&recording, [this] { return usable(); },
                            [this](LlmPriority p) { return llm->hasWaitingHigherPriority(p); }},
            log);
        LlmService* counter = llm.get();
        mapReduce = std::make_unique<MapReduce>(
            *notes, [counter](QString t) { return counter->countTokens(t, LlmPriority::background); }, log);
        actionItems = std::make_unique<ActionItems>(*notes, *mapReduce, log);
        briefWriter = std::make_unique<BriefWriter>(*notes);
        keywords = std::make_unique<KeywordExtractor>(*notes);
        MeetingPrework::Deps early;
        early.mapReduce = mapReduce.get();
        early.actionItems = actionItems.get();
        early.meetings = &repo;
        early.isModelUsable = [this] { return usable(); };
        early.outputLanguage = [] { return korean(); };
        early.log = log;
        prework = std::make_unique<MeetingPrework>(std::move(early));
        wrapUp = makeWrapUp();
        wait(llm->load(model()));
    }
    void TearDown() override
    {
        if (wrapUp)
            wait(wrapUp->dispose());
        wrapUp.reset();
        wait(llm->host()->dispose());
    }

    std::unique_ptr<WrapUp> makeWrapUp()
    {
        WrapUp::Deps d;
        d.mapReduce = mapReduce.get();
        d.actionItems = actionItems.get();
        d.briefWriter = briefWriter.get();
        d.keywordExtractor = keywords.get();
        d.prework = prework.get();
        d.meetings = &repo;
        d.summaries = &summaries;
        d.isMeetingActive = [this] { return meetingActive; };
        d.isLlmReady = [this] { return usable(); };
        d.autoSummarize = [] { return yes(); };
        d.outputLanguage = [] { return korean(); };
        d.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
        d.log = [this](const QString& l) { logs << l; };
        auto w = std::make_unique<WrapUp>(std::move(d));
        WrapUp* raw = w.get();
        QObject::connect(llm.get(), &LlmService::statusChanged, raw, [raw] { raw->conditionsChanged(); });
        QObject::connect(raw, &WrapUp::changed, raw, [this, raw] {
            if (raw->progress() && (stages.empty() || stages.back() != raw->progress()->stage))
                stages.push_back(raw->progress()->stage);
        });
        return w;
    }

    QString endedMeeting()
    {
        NewMeetingOptions o;
        o.status = "ended";
        const QString id = newMeeting(1'000'000, "주간 회의", o);
        const QStringList said = {"이번 분기 예산은 삼억으로 정했습니다", "김대리가 금요일까지 견적서를 보내기로 했어요",
                                  "다음 회의는 화요일 오후 세 시입니다"};
        for (int i = 0; i < said.size(); ++i)
            addLine(id, AudioSource::mic, i * 4000, i * 4000 + 3000, said[i]);
        return id;
    }
    QString statusOf(const QString& id)
    {
        auto row = wait(summaries.getSummary(id));
        return row ? row->status() : QStringLiteral("none");
    }
    bool finished(const QString& id)
    {
        return waitUntil(
            [&] {
                const QString s = statusOf(id);
                return s == "done" || s == "partial" || s == "failed";
            },
            kRunMs);
    }
};

// Waits while a meeting records, then writes every part in order.
TEST_F(RealModelNotes, AnEndedMeetingIsSummarisedOnceTheRecordingStops)
{
    const QString id = endedMeeting();
    meetingActive = true;
    wait(wrapUp->enqueue(id));
    EXPECT_EQ(statusOf(id), "queued");
    ASSERT_TRUE(waitUntil([&] { return !stages.empty(); }));
    test::pumpEvents(300);
    EXPECT_EQ(stages, std::vector<WrapUpStage>{WrapUpStage::waiting});
    EXPECT_EQ(statusOf(id), "queued");
    meetingActive = false;
    wrapUp->conditionsChanged();
    ASSERT_TRUE(waitUntil([&] { return statusOf(id) == "running"; }, kRunMs));
    ASSERT_TRUE(finished(id)) << statusOf(id).toStdString();
    // Random text makes unreadable action items a notice at worst, never a failure of the run.
    EXPECT_NE(statusOf(id), "failed");
    const auto row = *wait(summaries.getSummary(id));
    EXPECT_EQ(row.segmentCount(), std::optional<qint64>(3));
    EXPECT_TRUE(row.keywords());
    EXPECT_EQ(row.notes().has_value() && !row.notes()->isEmpty(), row.brief().has_value());
    const std::vector<WrapUpStage> order = {WrapUpStage::waiting, WrapUpStage::notes, WrapUpStage::actions};
    ASSERT_GE(stages.size(), 4u);
    EXPECT_TRUE(std::equal(order.begin(), order.end(), stages.begin()));
    EXPECT_EQ(stages.back(), WrapUpStage::keywords);
}

// The model unloaded mid-run: the meeting waits at the head of the queue
// and runs again, before the one queued behind it, once the model is back.
TEST_F(RealModelNotes, UnloadingTheModelMidRunRequeuesItAtTheHead)
{
    const QString first = endedMeeting();
    const QString second = endedMeeting();
    wait(wrapUp->enqueue(first));
    wait(wrapUp->enqueue(second));
    ASSERT_TRUE(waitUntil([&] { return wrapUp->progress() && wrapUp->progress()->stage == WrapUpStage::notes; }, kRunMs));
    wait(llm->unload());
    ASSERT_TRUE(waitUntil([&] { return wrapUp->progress() && wrapUp->progress()->stage == WrapUpStage::waiting; }, kRunMs));
    EXPECT_EQ(wrapUp->runningId(), std::optional<QString>(first));
    EXPECT_EQ(wrapUp->queue(), QStringList{second});
    EXPECT_NE(statusOf(first), "failed");
    wait(llm->load(model()));
    ASSERT_TRUE(finished(second));
    ASSERT_TRUE(finished(first));
    EXPECT_LE(*wait(summaries.getSummary(first))->completedAt(), *wait(summaries.getSummary(second))->completedAt());
}

// After a restart a "running" row is resumed, and a template summary of the
// same meeting waits until that wrap-up has ended.
TEST_F(RealModelNotes, AttachResumesARunningRowAndTemplatesWaitForIt)
{
    const QString id = endedMeeting();
    wait(summaries.setStatus(id, "running"));
    TemplateSummary templates{TemplateSummary::Deps{
        notes.get(), &repo, &summaries, [this] { return meetingActive || !usable(); },
        [this](const QString& m) { return wrapUp->isQueuedOrRunning(m); }, [] { return korean(); },
        [this](const QString& l) { logs << l; }}};
    meetingActive = true;
    wait(wrapUp->attach());
    EXPECT_TRUE(wrapUp->isQueuedOrRunning(id));
    const QString extra = wait(templates.create(id, builtInSummaryTemplates()[2]));
    test::pumpEvents(600);
    EXPECT_EQ(wait(summaries.getExtraSummary(extra))->status(), "queued");
    meetingActive = false;
    wrapUp->conditionsChanged();
    ASSERT_TRUE(finished(id));
    ASSERT_TRUE(waitUntil([&] { return wait(summaries.getExtraSummary(extra))->status() == "done"; }, kRunMs));
    EXPECT_GE(wait(summaries.getExtraSummary(extra))->createdAt(), 0);
    wait(templates.dispose());
}

// A long meeting: the chunks made while it ran, each chunk's notes with its
// action items asked next in the same conversation, are taken back by the
// wrap-up unless a line in them changed, and what comes out is what a
// wrap-up that made everything after the stop writes from the same lines.
TEST_F(RealModelNotes, ChunksMadeDuringTheMeetingAreReusedUnlessTheirLinesChanged)
{
    using Asked = RecordingModel::Asked;
    const QStringList said = {
        "이번 분기 매출 목표는 %1억 원으로 잡았습니다", "그 부분은 다음 주 화요일까지 다시 확인해 주세요",
        "고객사 %1곳에서 같은 요청이 들어왔어요",       "배포 일정은 %1일로 미루는 게 좋겠습니다",
        "네 알겠습니다 제가 정리해서 공유드릴게요",     "예산이 %1퍼센트 초과한 이유를 설명해 주실 수 있나요",
    };
    auto meetingOf = [&](const QString& title, std::vector<qint64>* ids) {
        NewMeetingOptions o;
        o.status = "ended";
        const QString id = newMeeting(1'000'000, title, o);
        for (int i = 0; i < 150; ++i) {
            QString text = said[i % said.size()];
            if (text.contains("%1"))
                text = text.arg(i % 89 + 3);
            const qint64 line = addLine(id, i % 2 ? AudioSource::system : AudioSource::mic, i * 3000, i * 3000 + 2500, text);
            if (ids)
                ids->push_back(line);
        }
        return id;
    };
    const QString followUp = actionItemsFollowUpPrompt("ko");
    // The chunk notes asked, and the follow-up asked in each one's conversation.
    auto notesChunks = [](const std::vector<Asked>& asked) {
        std::vector<Asked> out;
        for (const Asked& a : asked)
            if (a.text.startsWith("[회의 전사 조각 "))
                out.push_back(a);
        return out;
    };
    auto followUpOf = [&](const std::vector<Asked>& asked, const QString& chunkPrompt) -> std::optional<size_t> {
        for (size_t k = 0; k < asked.size(); ++k)
            if (asked[k].text == followUp && !asked[k].history.isEmpty() && asked[k].history[0].text == chunkPrompt)
                return k;
        return std::nullopt;
    };

    std::vector<qint64> lines;
    const QString during = meetingOf("진행 중에 정리한 회의", &lines);

    // While it records: the final chunks are made ahead, each chunk's action
    // items right after its notes, in its conversation.
    wait(prework->catchUp(during));
    const std::vector<Asked> madeDuring = recording.asked;
    const auto memo = prework->memoFor(during);
    EXPECT_EQ(memo->stored(), int(madeDuring.size()));
    const auto chunksDuring = notesChunks(madeDuring);
    ASSERT_GE(chunksDuring.size(), 2u) << "two final chunks at least";
    ASSERT_TRUE(chunksDuring[0].text.startsWith("[회의 전사 조각 1]\n")) << chunksDuring[0].text.left(40).toStdString();
    for (const Asked& chunk : chunksDuring) {
        const auto notesAt = std::find(madeDuring.begin(), madeDuring.end(), chunk) - madeDuring.begin();
        const auto followUpAt = followUpOf(madeDuring, chunk.text);
        ASSERT_TRUE(followUpAt) << "no action items for " << chunk.text.left(20).toStdString();
        EXPECT_EQ(*followUpAt, size_t(notesAt) + 1) << "the follow-up comes right after its chunk's notes";
        const Asked& asked = madeDuring[*followUpAt];
        ASSERT_EQ(asked.history.size(), 2);
        EXPECT_EQ(asked.history[0].role, "user");
        EXPECT_EQ(asked.history[1].role, "assistant");
        // The chunk is decoded once: its follow-up finds it in the model's cache.
        const int64_t chunkTokens = wait(llm->countTokens(chunk.text));
        EXPECT_GE(asked.stats->cachedTokens, chunkTokens);
        EXPECT_LT(asked.stats->promptTokens, chunkTokens / 2);
        EXPECT_GE(chunk.stats->promptTokens, chunkTokens / 2) << "the notes call decodes the chunk";
    }
    EXPECT_TRUE(std::none_of(madeDuring.begin(), madeDuring.end(),
                             [](const Asked& a) { return a.text.startsWith("[회의 전사]"); }))
        << "no action items of their own chunks";

    // A line of the second notes chunk is edited before the stop.
    const QString secondChunk = chunksDuring[1].text;
    qint64 edited = -1;
    const auto stored = wait(repo.getSegments(during));
    for (size_t k = 0; k < lines.size() && edited < 0; ++k) {
        const QString line = promptTranscriptLine(stored[k]);
        if (secondChunk.contains(line) && !chunksDuring[0].text.contains(line))
            edited = lines[k];
    }
    ASSERT_GT(edited, 0);
    wait(repo.updateSegmentText(edited, "수정한 발화: 견적서는 목요일까지 보냅니다"));

    recording.clear();
    wait(wrapUp->enqueue(during));
    ASSERT_TRUE(finished(during));
    const std::vector<Asked> madeAfter = recording.asked;
    for (const Asked& a : madeAfter)
        EXPECT_EQ(std::find(madeDuring.begin(), madeDuring.end(), a), madeDuring.end())
            << "asked twice: " << a.text.left(60).toStdString();
    // The unchanged first chunk: neither its notes nor its action items again.
    EXPECT_EQ(std::find(madeAfter.begin(), madeAfter.end(), chunksDuring[0]), madeAfter.end());
    EXPECT_FALSE(followUpOf(madeAfter, chunksDuring[0].text));
    // The edited chunk: both again, the follow-up right after the notes.
    const auto chunksAfter = notesChunks(madeAfter);
    const auto remade = std::find_if(chunksAfter.begin(), chunksAfter.end(), [](const Asked& a) {
        return a.text.startsWith("[회의 전사 조각 2]") && a.text.contains("수정한 발화: 견적서는 목요일까지 보냅니다");
    });
    ASSERT_NE(remade, chunksAfter.end()) << "the edited chunk's notes are made again";
    const auto remadeAt = std::find(madeAfter.begin(), madeAfter.end(), *remade) - madeAfter.begin();
    EXPECT_EQ(followUpOf(madeAfter, remade->text), std::optional<size_t>(size_t(remadeAt) + 1))
        << "and its action items in its conversation";
    EXPECT_GT(memo->hits(), 0);

    // The same lines, everything made after the stop.
    const QString after = meetingOf("끝나고 정리한 회의", nullptr);
    const auto segmentsDuring = wait(repo.getSegments(during));
    const auto segmentsAfter = wait(repo.getSegments(after));
    for (size_t k = 0; k < segmentsDuring.size(); ++k)
        if (segmentsDuring[k].content() != segmentsAfter[k].content())
            wait(repo.updateSegmentText(segmentsAfter[k].id(), segmentsDuring[k].content()));
    recording.clear();
    wait(wrapUp->enqueue(after));
    ASSERT_TRUE(finished(after));
    EXPECT_GT(recording.asked.size(), madeAfter.size());
    EXPECT_EQ(notesChunks(recording.asked).size(), chunksAfter.size() + chunksDuring.size() - 1);

    const auto one = wait(summaries.getSummary(during));
    const auto two = wait(summaries.getSummary(after));
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->status(), two->status());
    ASSERT_TRUE(one->notes() && two->notes());
    EXPECT_FALSE(one->notes()->isEmpty());
    EXPECT_EQ(*one->notes(), *two->notes());
    EXPECT_EQ(one->brief(), two->brief());
    auto itemsOf = [&](const QString& id) {
        QStringList out;
        for (const auto& item : wait(summaries.actionItemsFor(id)))
            out << actionItemMarkdownLine(item);
        return out;
    };
    EXPECT_EQ(itemsOf(during), itemsOf(after));
}

// After a pass during the meeting, the open chunk's prompt as it stood, the
// keywords' and the merge's are in the model's cache: after the stop the
// open chunk's call decodes only the lines that came since.
TEST_F(RealModelNotes, ThePassesWarmTheOpenPromptsSoTheOpenChunkDecodesOnlyItsNewLines)
{
    MeetingPrework::Deps early;
    early.mapReduce = mapReduce.get();
    early.actionItems = actionItems.get();
    early.meetings = &repo;
    early.llm = notes.get();
    early.keywords = keywords.get();
    early.isModelUsable = [this] { return usable(); };
    early.outputLanguage = [] { return korean(); };
    early.log = [this](const QString& l) { logs << l; };
    prework = std::make_unique<MeetingPrework>(std::move(early));
    wrapUp = makeWrapUp();

    const QStringList said = {"이번 분기 매출 목표는 %1억 원으로 잡았습니다", "그 부분은 다음 주 화요일까지 다시 확인해 주세요",
                              "고객사 %1곳에서 같은 요청이 들어왔어요", "배포 일정은 %1일로 미루는 게 좋겠습니다"};
    NewMeetingOptions o;
    o.status = "ended";
    const QString id = newMeeting(1'000'000, "미리 읽어 둔 회의", o);
    auto add = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            addLine(id, i % 2 ? AudioSource::system : AudioSource::mic, i * 3000, i * 3000 + 2500,
                    said[i % said.size()].arg(i % 89 + 3));
    };
    add(0, 140);
    wait(prework->catchUp(id));
    // A pass that had chunks to ask is behind the meeting (the live brief
    // gives way): it leaves warming to the next one that finds nothing new.
    EXPECT_TRUE(recording.prefills.empty());
    EXPECT_TRUE(prework->isBehind());
    add(140, 142);
    wait(prework->catchUp(id));
    EXPECT_FALSE(prework->isBehind());
    ASSERT_GE(recording.prefills.size(), 3) << "the keywords, the merge and the open chunk";
    QString openChunk;
    for (const QString& p : recording.prefills)
        if (p.startsWith("[회의 전사 조각 "))
            openChunk = p;
    ASSERT_FALSE(openChunk.isEmpty());
    const QString header = openChunk.left(openChunk.indexOf('\n') + 1);

    // A pass coming due cuts the warm-ups off after the most needed one, the
    // open chunk, which the wrap-up asks first.
    add(142, 143);
    recording.prefills.clear();
    wait(prework->catchUp(id, [&] { return !recording.prefills.isEmpty(); }));
    ASSERT_EQ(recording.prefills.size(), 1);
    EXPECT_TRUE(recording.prefills[0].startsWith(header)) << recording.prefills[0].left(80).toStdString();

    // Three more lines, then the stop.
    add(143, 146);
    recording.prompts.clear();
    wait(wrapUp->enqueue(id));
    ASSERT_TRUE(finished(id));
    QString asked;
    for (const QString& p : recording.prompts)
        if (p.startsWith(header))
            asked = p;
    ASSERT_FALSE(asked.isEmpty()) << header.toStdString();
    ASSERT_TRUE(recording.stats.contains(asked));
    const GenerationStats open = recording.stats[asked];
    const int64_t total = open.promptTokens + open.cachedTokens;
    std::printf("open chunk after the stop: %lld of %lld prompt tokens decoded\n", (long long)open.promptTokens, (long long)total);
    EXPECT_GT(open.cachedTokens, 3 * open.promptTokens) << open.promptTokens << " decoded of " << total;
    EXPECT_LT(open.promptTokens, total / 4);

    // The keywords' prompt (the transcript's head) was warmed as well.
    QString keywordsAsked;
    for (const QString& p : recording.prompts)
        if (p.contains("주요 키워드"))
            keywordsAsked = p;
    ASSERT_TRUE(recording.stats.contains(keywordsAsked));
    EXPECT_GT(recording.stats[keywordsAsked].cachedTokens, recording.stats[keywordsAsked].promptTokens);
}

}  // namespace
}  // namespace orv
