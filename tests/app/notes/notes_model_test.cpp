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
        return llm_->openConversation(sampling, systemPrompt, history);
    }
    QCoro::Task<void> disposeConversation(LlmConversation c) override { return llm_->disposeConversation(c); }
    ReplyStreamPtr streamReply(LlmConversation c, QString text, std::function<void(GenerationStats)> onStats,
                               LlmPriority priority) override
    {
        prompts << text;
        auto record = [this, text, onStats](GenerationStats s) {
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

    QStringList prompts;
    QStringList prefills;
    // The engine's figures of each reply, by its prompt.
    QHash<QString, GenerationStats> stats;

private:
    LlmService*& llm_;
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

// A long meeting: the chunks made while it ran are taken back by the wrap-up
// unless a line in them changed, and what comes out is what a wrap-up that
// made everything after the stop writes from the same lines.
TEST_F(RealModelNotes, ChunksMadeDuringTheMeetingAreReusedUnlessTheirLinesChanged)
{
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
    std::vector<qint64> lines;
    const QString during = meetingOf("진행 중에 정리한 회의", &lines);

    // While it records: the final chunks are made ahead.
    wait(prework->catchUp(during));
    const QStringList madeDuring = recording.prompts;
    const auto memo = prework->memoFor(during);
    ASSERT_GE(madeDuring.size(), 4) << "a notes chunk and an action-items chunk at least, each final";
    EXPECT_EQ(memo->stored(), madeDuring.size());
    const QString firstChunk = madeDuring.front();
    ASSERT_TRUE(firstChunk.startsWith("[회의 전사 조각 1]\n")) << firstChunk.left(40).toStdString();

    // A line of the second notes chunk is edited before the stop.
    qint64 edited = -1;
    for (size_t k = 0; k < lines.size() && edited < 0; ++k) {
        const auto segment = wait(repo.getSegments(during))[k];
        if (madeDuring.size() > 1 && madeDuring[1].contains(promptTranscriptLine(segment)) &&
            !firstChunk.contains(promptTranscriptLine(segment)))
            edited = lines[k];
    }
    ASSERT_GT(edited, 0);
    wait(repo.updateSegmentText(edited, "수정한 발화: 견적서는 목요일까지 보냅니다"));

    recording.prompts.clear();
    wait(wrapUp->enqueue(during));
    ASSERT_TRUE(finished(during));
    const QStringList madeAfter = recording.prompts;
    EXPECT_FALSE(madeAfter.contains(firstChunk)) << "an unchanged chunk is taken from what the meeting made";
    for (const QString& p : madeAfter)
        EXPECT_FALSE(madeDuring.contains(p)) << "asked twice: " << p.left(60).toStdString();
    EXPECT_TRUE(std::any_of(madeAfter.begin(), madeAfter.end(),
                            [](const QString& p) { return p.contains("수정한 발화: 견적서는 목요일까지 보냅니다"); }))
        << "the edited chunk is made again";
    EXPECT_GT(memo->hits(), 0);

    // The same lines, everything made after the stop.
    const QString after = meetingOf("끝나고 정리한 회의", nullptr);
    const auto segmentsDuring = wait(repo.getSegments(during));
    const auto segmentsAfter = wait(repo.getSegments(after));
    for (size_t k = 0; k < segmentsDuring.size(); ++k)
        if (segmentsDuring[k].content() != segmentsAfter[k].content())
            wait(repo.updateSegmentText(segmentsAfter[k].id(), segmentsDuring[k].content()));
    recording.prompts.clear();
    wait(wrapUp->enqueue(after));
    ASSERT_TRUE(finished(after));
    EXPECT_GT(recording.prompts.size(), madeAfter.size());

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
    ASSERT_GE(recording.prefills.size(), 3) << "the keywords, the merge and the open chunk";
    QString openChunk;
    for (const QString& p : recording.prefills)
        if (p.startsWith("[회의 전사 조각 "))
            openChunk = p;
    ASSERT_FALSE(openChunk.isEmpty());
    const QString header = openChunk.left(openChunk.indexOf('\n') + 1);

    // Six more lines, then the stop.
    add(140, 146);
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
