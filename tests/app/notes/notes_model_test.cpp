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
    std::unique_ptr<WrapUp> wrapUp;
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
        llm = std::make_unique<LlmService>(new LlmWorkerHost());
        auto log = [this](const QString& l) { logs << l; };
        notes = std::make_unique<NotesLlm>(
            NotesLlm::Model{llm.get(), [this] { return usable(); },
                            [this](LlmPriority p) { return llm->hasWaitingHigherPriority(p); }},
            log);
        LlmService* service = llm.get();
        mapReduce = std::make_unique<MapReduce>(
            *notes, [service](QString t) { return service->countTokens(t, LlmPriority::background); }, log);
        actionItems = std::make_unique<ActionItems>(*notes, *mapReduce, log);
        briefWriter = std::make_unique<BriefWriter>(*notes);
        keywords = std::make_unique<KeywordExtractor>(*notes);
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

}  // namespace
}  // namespace orv
