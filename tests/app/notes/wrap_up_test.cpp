// The wrap-up queue, the live brief and template summaries over the
// scripted model and a real database.

#include "app/notes/live_brief.h"
#include "app/notes/template_summary.h"
#include "app/notes/wrap_up.h"
#include "tests/app/database/repo_test_support.h"
#include "tests/app/notes/notes_scripted.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::ScriptedNotesModel;
using test::wait;
using test::waitUntil;

// The fixture wires the real queue, generators and database to the scripted model. The
// dependencies are read through callbacks, so a test changes a flag and the next check sees it.
// Member order matters: wrapUp holds pointers to the members above it, so it has to be built after
// them, and C++ then destroys it before them.
struct NotesQueues : test::RepoFixture {
    ScriptedNotesModel s;
    SummaryRepository summaries{*db};
    // Tokens are counted through the fake model rather than by the estimate directly, so a test
    // can replace tokensOf and make a count fail in the middle of a run.
    MapReduce mapReduce{s.llm, [this](QString t) { return s.model.countTokens(t); }, [this](const QString& l) { s.logs << l; }};
    ActionItems actionItems{s.llm, mapReduce, [this](const QString& l) { s.logs << l; }};
    BriefWriter briefWriter{s.llm};
    KeywordExtractor keywords{s.llm};
    bool meetingActive = false;
    // Empty means that a model which is not ready may still come back, so runs wait. A value ends
    // the waiting, and its text becomes part of the stored error.
    std::optional<QString> stopped;  // the model is down for good, and why
    bool autoSummarize = true;
    QString noteStyle = QStringLiteral("standard");
    // The test clock starts at ten days in milliseconds, so a test can go back several days
    // without reaching negative times.
    qint64 now = 10 * 86400000LL;
    std::vector<std::pair<QString, QString>> finished;

    std::unique_ptr<WrapUp> wrapUp = makeWrapUp();

    // Returns a queue that is not attached yet. Nothing is resumed from the database until a test
    // calls attach().
    std::unique_ptr<WrapUp> makeWrapUp()
    {
        WrapUp::Deps d;
        d.mapReduce = &mapReduce;
        d.actionItems = &actionItems;
        d.briefWriter = &briefWriter;
        d.keywordExtractor = &keywords;
        d.meetings = &repo;
        d.summaries = &summaries;
        d.isMeetingActive = [this] { return meetingActive; };
        d.isLlmReady = [this] { return s.ready; };
        d.modelStopped = [this] { return stopped; };
        d.autoSummarize = [this]() -> QCoro::Task<bool> { return boolTask(autoSummarize); };
        d.outputLanguage = []() -> QCoro::Task<QString> { return textTask(QStringLiteral("auto")); };
        d.noteStyle = [this]() -> QCoro::Task<QString> { return textTask(noteStyle); };
        d.nowMs = [this] { return now; };
        d.log = [this](const QString& l) { s.logs << l; };
        auto w = std::make_unique<WrapUp>(std::move(d));
        // Outcomes are stored in the order they are reported, so tests can check that a notice
        // came, came once, or did not come.
        w->onFinished = [this](QString id, QString outcome) { finished.emplace_back(id, outcome); };
        return w;
    }
    // These are static coroutines with the value as a parameter because a coroutine copies its
    // parameters into its own frame. A lambda that was itself the coroutine would read its
    // captures through the lambda object, which must then outlive the task.
    static QCoro::Task<bool> boolTask(bool v) { co_return v; }
    static QCoro::Task<QString> textTask(QString v) { co_return v; }

    // With endedAt left at 0 the end time stays as newMeeting set it. Lines are 900 ms long and
    // start one second apart, and all contain "예산", which the keyword checks rely on.
    QString endedMeeting(int lines, qint64 endedAt = 0)
    {
        NewMeetingOptions o;
        o.status = "ended";
        const QString id = newMeeting(1'000'000, "주간 회의", o);
        if (endedAt)
            db.exec("UPDATE meetings SET ended_at = ? WHERE id = ?", {endedAt, id});
        for (int i = 0; i < lines; ++i)
            addLine(id, AudioSource::mic, i * 1000, i * 1000 + 900, QStringLiteral("예산 %1번째 이야기입니다").arg(i));
        return id;
    }
    std::optional<MeetingSummaryRow> summary(const QString& id) { return wait(summaries.getSummary(id)); }
    // "none" stands for a meeting without a summary row, so a wait for a status can begin before
    // the row exists.
    QString statusOf(const QString& id)
    {
        auto row = summary(id);
        return row ? row->status() : QStringLiteral("none");
    }
    // The status alone is not enough: the queue must also be idle, so that later checks do not
    // race with the end of the run. With several meetings queued, waiting on the last one
    // therefore covers those before it.
    bool settle(const QString& id, const QString& status)
    {
        return waitUntil([&] { return statusOf(id) == status && !wrapUp->hasWork(); }, 10'000);
    }
    // Notes, action items, brief and keywords, in the order the run asks.
    void scriptWholeRun()
    {
        // Replies are handed out in the order they were added, so this order has to follow the
        // run's own steps. A new model call in the run needs its reply at the same position here.
        s.reply({"- 예산을 정했다 [00:01]"});
        s.reply({R"([{"task": "김대리가 예산안을 보낸다", "owner": "김대리", "time": "00:02"}])"});
        s.reply({"예산을 정한 회의다. 다음 주에 보낸다."});
        // The second keyword does not occur in any line, so a correct run must drop it.
        s.reply({R"(["예산", "없는말"])"});
    }
};

// One meeting goes through the whole run, and what is stored is compared field by field with the
// scripted answers.
TEST_F(NotesQueues, AMeetingIsSummarisedOnceWithEveryPart)
{
    const QString id = endedMeeting(3);
    scriptWholeRun();
    wait(wrapUp->enqueue(id));
    wait(wrapUp->enqueue(id));  // already queued or running: once
    ASSERT_TRUE(settle(id, "done"));
    const auto row = summary(id);
    EXPECT_EQ(row->notes(), std::optional<QString>("- 예산을 정했다 [00:01]"));
    EXPECT_EQ(row->brief(), std::optional<QString>("예산을 정한 회의다. 다음 주에 보낸다."));
    // Only the keyword found in the transcript is stored, since keywords are used for searching
    // it. The column holds a JSON array as text.
    EXPECT_EQ(row->keywords(), std::optional<QString>("[\"예산\"]"));
    EXPECT_EQ(row->segmentCount(), std::optional<qint64>(3));
    EXPECT_FALSE(row->error());
    const auto items = wait(summaries.actionItemsFor(id));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].owner(), "김대리");
    // Four calls, one per step. The second enqueue would have doubled this count if it had started
    // a run of its own.
    EXPECT_EQ(s.model.sent.size(), 4u);
    EXPECT_EQ(finished, (std::vector<std::pair<QString, QString>>{{id, "done"}}));
}

// The "noteStyle" setting, read at the run, reaches the notes prompt; the
// standard prompt is the plain one.
TEST_F(NotesQueues, TheNoteStyleReachesTheNotesPrompt)
{
    const QString conciseLine = QStringLiteral("- 간결하게 쓴다. 꼭 필요한 항목만 남기고 각 항목은 한 줄로 짧게 쓴다.");
    // "unknown" stands for a setting value that the code does not know. It must act like
    // "standard" and add no style line.
    for (const char* style : {"concise", "standard", "unknown"}) {
        SCOPED_TRACE(style);
        noteStyle = QString::fromUtf8(style);
        // Prompts from the round before are cleared, so that front() below is the notes prompt of
        // this round.
        s.model.sent.clear();
        const QString id = endedMeeting(3);
        scriptWholeRun();
        wait(wrapUp->enqueue(id));
        ASSERT_TRUE(settle(id, "done"));
        ASSERT_FALSE(s.model.sent.empty());
        const QString notesPrompt = s.model.sent.front().text;
        EXPECT_EQ(notesPrompt.contains(conciseLine), noteStyle == QLatin1String("concise")) << notesPrompt.toStdString();
        // The language setting is "auto" in this fixture, so the Korean ending shows that it was
        // resolved before the prompt was built. An unresolved "auto" would ask for the language of
        // the transcript.
        EXPECT_TRUE(notesPrompt.endsWith(QStringLiteral("- 한국어로 쓴다.")));
    }
}

// Having nothing to summarise is not a failure: the status is "done", the notes are empty and the
// reason stands in the error field. The model is not called and no notice is sent.
TEST_F(NotesQueues, AMeetingWithoutLinesEndsDoneWithoutANotice)
{
    const QString id = endedMeeting(0);
    wait(wrapUp->enqueue(id));
    ASSERT_TRUE(settle(id, "done"));
    EXPECT_EQ(summary(id)->error(), std::optional<QString>("전사된 발화가 없어 요약할 내용이 없습니다"));
    EXPECT_EQ(summary(id)->notes(), std::optional<QString>(""));
    EXPECT_TRUE(s.model.sent.empty());
    EXPECT_TRUE(finished.empty());
}

// One row per way a run can go wrong. Notes decide most of the status: without them the result is
// "failed" or, if the action items were saved, "partial". A missing keyword list changes neither
// status nor error.
TEST_F(NotesQueues, StepFailuresBecomeNotices)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedNotesModel&)> script;
        QString status;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {"notes and action items fail",
         [](ScriptedNotesModel& m) {
             // After failed notes there is no call for the brief, so the reply that follows the
             // two for action items goes to the keywords. A reply scripted for the brief would be
             // taken by the wrong step.
             m.failNext();               // notes
             m.reply({"모르겠다"});       // action items: prose
             m.reply({"여전히 모르겠다"}); // and its repair
             m.reply({R"(["예산"])"});   // keywords
         },
         "failed", QStringLiteral("노트를 만들지 못했습니다 · 액션 아이템을 만들지 못했습니다")},
        {"only keywords fail",
         [](ScriptedNotesModel& m) {
             m.reply({"- 노트"});
             m.reply({"[]"});
             m.reply({"브리프다."});
             m.failNext();
         },
         "done", std::nullopt},
        {"empty notes, items saved",
         [](ScriptedNotesModel& m) {
             // An answer of blanks counts as empty notes, which has its own message apart from a
             // failed call. Here too no brief is asked for, so the third reply is for the
             // keywords.
             m.reply({"   "});
             m.reply({"[]"});
             m.reply({"[]"});
         },
         "partial", QStringLiteral("노트가 비어 있습니다")},
    };
    for (const auto& c : cases) {
        const QString id = endedMeeting(2);
        // Replies that an earlier case did not use would be handed to this one first, so the list
        // starts empty.
        s.model.replies.clear();
        c.script(s);
        wait(wrapUp->enqueue(id));
        ASSERT_TRUE(settle(id, c.status)) << c.name << " ended " << statusOf(id).toStdString();
        EXPECT_EQ(summary(id)->error(), c.error) << c.name;
    }
    // The briefing is only written after new notes.
    EXPECT_TRUE(s.logged("[WrapUp] notes failed: LlmException"));
    EXPECT_TRUE(s.logged("[WrapUp] keywords failed: LlmException"));
}

// A recording meeting holds the run at its gate before the first model call. The row stays
// "queued" meanwhile, though the run has a progress to show.
TEST_F(NotesQueues, WaitsWhileAMeetingRecordsThenRuns)
{
    const QString id = endedMeeting(2);
    meetingActive = true;
    scriptWholeRun();
    wait(wrapUp->enqueue(id));
    ASSERT_TRUE(waitUntil([&] { return wrapUp->progress() && wrapUp->progress()->stage == WrapUpStage::waiting; }));
    EXPECT_EQ(wrapUpStageLabel(wrapUp->progress()->stage), "녹음 종료와 모델 준비를 기다리는 중");
    EXPECT_EQ(statusOf(id), "queued");
    EXPECT_TRUE(s.model.sent.empty());
    meetingActive = false;
    // The flag is changed first and the queue told after, because the waiting run checks its
    // conditions again when told.
    wrapUp->conditionsChanged();
    ASSERT_TRUE(settle(id, "done"));
}

// The model fails during the first meeting's run. This must count as an interruption and not as a
// failed step, so the meeting goes back to the queue with nothing marked as failed.
TEST_F(NotesQueues, AModelThatGoesAwayRequeuesTheMeetingAtTheHead)
{
    const QString first = endedMeeting(2);
    const QString second = endedMeeting(2);
    // The notes call's token count finds the model gone.
    int counts = 0;
    s.model.tokensOf = [&](const QString& t) -> int64_t {
        // The flag is cleared before the throw, so the code that handles the error already sees a
        // model that is not ready. That is how it can tell this from an ordinary failure of one
        // call. Later counts work again, because only the third one throws.
        if (++counts == 3) {
            s.ready = false;
            throw LlmException("engine unloaded");
        }
        return NotesLlm::estimateTokens(t);
    };
    wait(wrapUp->enqueue(first));
    wait(wrapUp->enqueue(second));
    ASSERT_TRUE(waitUntil([&] { return wrapUp->progress() && wrapUp->progress()->stage == WrapUpStage::waiting; }));
    EXPECT_EQ(statusOf(first), "queued");
    // The first meeting has already been taken up again and waits at the gate, so it is the
    // running one although its row says "queued".
    EXPECT_EQ(wrapUp->runningId(), std::optional<QString>(first));  // back at the head, before the second
    EXPECT_EQ(wrapUp->queue(), QStringList{second});
    EXPECT_TRUE(s.logged("[WrapUp] LLM went away mid-summary, re-queued"));
    // Two full sets, one for each meeting. The interrupted run starts again from the notes.
    scriptWholeRun();
    scriptWholeRun();
    s.ready = true;
    wrapUp->conditionsChanged();
    // The second meeting finishes last, so waiting for it also covers the first.
    ASSERT_TRUE(settle(second, "done"));
    EXPECT_EQ(statusOf(first), "done");
    EXPECT_EQ(finished.front().first, first);
}

// A model that stops for good while a run waits for it (and for a meeting
// queued behind): the runs fail with the reason instead of waiting for ever,
// each reported as failed; once the model is back a new run succeeds.
TEST_F(NotesQueues, AModelDownForGoodFailsTheWaitingRunsWithTheReason)
{
    // Two meetings are needed here: one waits at the gate and the other behind it, and the reason
    // has to reach both.
    const QString first = endedMeeting(2);
    const QString second = endedMeeting(2);
    s.ready = false;
    wait(wrapUp->enqueue(first));
    wait(wrapUp->enqueue(second));
    ASSERT_TRUE(waitUntil([&] { return wrapUp->progress() && wrapUp->progress()->stage == WrapUpStage::waiting; }));
    // Still coming back: the run keeps waiting.
    wrapUp->conditionsChanged();
    // Not ready without a reason means the model may come back, so being told of a change must not
    // end the wait.
    EXPECT_EQ(wrapUp->runningId(), std::optional<QString>(first));

    stopped = QStringLiteral("모델 파일을 찾을 수 없습니다");
    wrapUp->conditionsChanged();
    // The queue goes on to the second meeting after the first has failed, and that one fails at
    // once for the same reason. Waiting for the second covers both.
    ASSERT_TRUE(settle(second, "failed"));
    const QString text = QStringLiteral("언어 모델을 다시 시작하지 못해 요약하지 못했습니다: 모델 파일을 찾을 수 없습니다");
    for (const QString& id : {first, second}) {
        EXPECT_EQ(statusOf(id), "failed");
        EXPECT_EQ(summary(id)->error(), std::optional<QString>(text));
    }
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0], std::make_pair(first, QStringLiteral("failed")));
    EXPECT_TRUE(s.model.sent.empty());

    // The failure is not final for the meeting. Once the reason is gone, the same id can be queued
    // again and gives a normal summary.
    stopped.reset();
    s.ready = true;
    scriptWholeRun();
    wait(wrapUp->enqueue(first));
    ASSERT_TRUE(settle(first, "done"));
}

// Cancelling and shutting down both stop a run, but they leave different states: "cancelled" stays
// as it is, while "queued" is picked up at the next start.
TEST_F(NotesQueues, CancellingAndShuttingDown)
{
    const QString running = endedMeeting(2);
    const QString waiting = endedMeeting(2);
    meetingActive = true;  // holds the first at its gate
    wait(wrapUp->enqueue(running));
    wait(wrapUp->enqueue(waiting));
    ASSERT_TRUE(waitUntil([&] { return wrapUp->runningId() == running; }));
    // A meeting that is still behind another has no run to stop, so its row is "cancelled" as soon
    // as the call returns. For the running one the test waits until the run has ended.
    wait(wrapUp->cancel(waiting));
    EXPECT_EQ(statusOf(waiting), "cancelled");
    EXPECT_FALSE(wrapUp->isQueuedOrRunning(waiting));
    wait(wrapUp->cancel(running));
    ASSERT_TRUE(settle(running, "cancelled"));

    // Shutdown leaves a running meeting "queued" for the next start.
    const QString third = endedMeeting(2);
    // The recording flag is still set, so this meeting also stays at the gate and is surely
    // running, not finished, when dispose() comes.
    wait(wrapUp->enqueue(third));
    ASSERT_TRUE(waitUntil([&] { return wrapUp->runningId() == third; }));
    wait(wrapUp->dispose());
    ASSERT_TRUE(waitUntil([&] { return !wrapUp->hasWork(); }));
    EXPECT_EQ(statusOf(third), "queued");
    // The user asked for the cancellations, and the shutdown leaves the work for later, so none of
    // the three is reported.
    EXPECT_TRUE(finished.empty());
}

// attach() fills the queue from two sources: rows whose run was cut off, whatever their age, and
// the latest ended meetings without finished notes. The meetings below each stand for one rule of
// that choice.
TEST_F(NotesQueues, AttachResumesAndPicksUpRecentMeetings)
{
    meetingActive = true;  // keep everything queued to look at it
    // Five days is older than the meeting left out for its age below. It is queued all the same,
    // because its "running" status shows a run that did not finish.
    const QString resumed = endedMeeting(1, now - 5 * 86400000LL);
    wait(summaries.setStatus(resumed, "running"));
    const QString twoHoursAgo = endedMeeting(1, now - 2 * 3600000LL);
    const QString twoDaysAgo = endedMeeting(1, now - 2 * 86400000LL);
    // This one is not queued, but it still takes a place among the most recent meetings. That is
    // why the one that ended three hours ago comes fourth and is left out.
    const QString done = endedMeeting(1, now - 3600000LL);
    wait(summaries.setStatus(done, "done"));
    // A "live" row holds only the brief written during the meeting, so the meeting still needs its
    // summary.
    const QString live = endedMeeting(1, now - 1800000LL);
    wait(summaries.upsert(live, "live", {}));
    const QString fourth = endedMeeting(1, now - 3 * 3600000LL);  // the fourth most recent
    // recentEndedIds reads the real clock: move the meetings' times along.
    const qint64 shift = QDateTime::currentMSecsSinceEpoch() - now;
    // The rows and the test clock move by the same amount, so the ages set above stay as they
    // were. Moving only one of them would put the meetings outside the time window or in the
    // future.
    db.exec("UPDATE meetings SET ended_at = ended_at + ?", {shift});
    now += shift;
    // Notes have been kept since long before these meetings.
    db.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('notes_since', ?)", {QString::number(now - 30 * 86400000LL)});
    wait(wrapUp->attach());
    QStringList all = wrapUp->queue();
    // The head may already have left the queue to wait at the gate, depending on timing. Putting
    // it back in front makes the comparison hold in both cases.
    if (wrapUp->runningId())
        all.prepend(*wrapUp->runningId());
    // The interrupted meeting comes first, then the recent ones from newest to oldest.
    EXPECT_EQ(all, QStringList({resumed, live, twoHoursAgo}));
    EXPECT_FALSE(all.contains(twoDaysAgo));
    EXPECT_FALSE(all.contains(fourth));
    EXPECT_FALSE(all.contains(done));
    autoSummarize = false;
    wait(wrapUp->dispose());
}

// ---- the live brief ----------------------------------------------------------

struct LiveBriefTest : NotesQueues {
    // These flags, with the clock from the base fixture, are all that decides when a brief may be
    // written. notesWorked says that the notes of the running meeting are using the model.
    bool enabled = true;
    bool notesWorked = false;
    LiveBrief brief{LiveBrief::Deps{&briefWriter, &summaries, &repo,
                                    [this]() -> QCoro::Task<bool> { return boolTask(enabled); }, [this] { return now; },
                                    [this](const QString& l) { s.logs << l; }, [this] { return notesWorked; }}};
    // A line of exactly `tokens` estimated tokens (its prompt line counts).
    qint64 addTokens(const QString& id, int tokens, qint64 at)
    {
        // The estimate is two tokens for three characters, so 20 tokens need 30 characters. The
        // prefix takes 19 of them and leaves 11 for the text. This holds for times below one hour,
        // where the stamp in the prefix keeps its length.
        const QString prefix = QStringLiteral("* **마이크** [00:00]: ");
        const int chars = (tokens * 3) / 2 - int(prefix.size());
        return addLine(id, AudioSource::mic, at, at + 500, QString(chars, QChar(0xAC00)));
    }
    // Returns once the brief is idle again, whether it wrote something or decided not to. A check
    // that nothing was sent is therefore made after the decision, not before it.
    void told(const QString& id)
    {
        brief.onTranscriptChanged(id);
        waitUntil([&] { return !brief.isRunning(); }, 5000);
    }
};

// Two conditions hold a brief back: the amount of new speech and the time since the last run. Each
// is tested here while the other is met.
TEST_F(LiveBriefTest, WaitsForEnoughNewSpeechAndTheInterval)
{
    const QString id = newMeeting();
    for (int i = 0; i < 10; ++i) {
        addTokens(id, 20, i * 1000);
        told(id);
    }
    EXPECT_TRUE(s.model.sent.empty());  // 200 tokens
    addTokens(id, 20, 10'000);
    addTokens(id, 20, 11'000);
    const qint64 last = addTokens(id, 20, 12'000);
    s.reply({"지금까지 예산을 논의했다."});
    // 13 lines of 20 tokens. The ten lines before gave 200 and no call, so the threshold lies
    // between the two totals.
    told(id);  // 260 tokens
    ASSERT_EQ(s.model.sent.size(), 1u);
    auto row = summary(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status(), "live");
    EXPECT_EQ(row->brief(), std::optional<QString>("지금까지 예산을 논의했다."));
    // The stored id marks how far the brief has read. The next run starts after this line, so a
    // wrong id would lose lines or read them twice.
    EXPECT_EQ(row->briefSegmentId(), std::optional<qint64>(last));

    // Within 90 s nothing more; after it, the new lines are folded in.
    for (int i = 0; i < 15; ++i)
        addTokens(id, 20, 20'000 + i * 1000);
    told(id);
    EXPECT_EQ(s.model.sent.size(), 1u);
    // The clock moves by exactly 90 s, so reaching the interval is enough and it need not be
    // exceeded.
    now += 90'000;
    s.reply({"새 브리프."});
    told(id);
    EXPECT_EQ(s.model.sent.size(), 2u);
    // The second prompt carries the first brief and then the new lines, so earlier speech reaches
    // the model through the brief alone.
    EXPECT_TRUE(s.model.sent[1].text.startsWith("[지금까지의 브리프]\n지금까지 예산을 논의했다.\n\n[새 전사]\n"));
}

TEST_F(LiveBriefTest, WaitsWhileTheMeetingsNotesAreWorkedOnAndCatchesUpAtTheNextLine)
{
    const QString id = newMeeting();
    // 300 tokens are more than enough for a run, so the notes being worked on are the only thing
    // that holds it back.
    for (int i = 0; i < 3; ++i)
        addTokens(id, 100, i * 1000);
    notesWorked = true;
    told(id);
    addTokens(id, 100, 3000);
    told(id);
    EXPECT_TRUE(s.model.sent.empty());
    // Giving way writes nothing at all, not even an empty "live" row.
    EXPECT_FALSE(summary(id));
    // The interval counts from a run, not from a line it gave way on.
    notesWorked = false;
    s.reply({"밀린 전사를 담은 브리프."});
    addTokens(id, 100, 4000);
    told(id);
    ASSERT_EQ(s.model.sent.size(), 1u);
    EXPECT_EQ(summary(id)->brief(), std::optional<QString>("밀린 전사를 담은 브리프."));
    // One run takes in the lines that piled up while it gave way, so the mark is on the last of
    // the five.
    EXPECT_EQ(summary(id)->briefSegmentId(), std::optional<qint64>(wait(repo.getSegments(id)).back().id()));

    // After the first brief, work that goes on holds the brief back for as
    // long as it lasts: on a model too slow for both the notes come first.
    notesWorked = true;
    // The interval is now over as well, which leaves the work on the notes as the single reason to
    // wait.
    now += LiveBrief::kMinIntervalMs;
    for (int i = 0; i < 3; ++i)
        addTokens(id, 100, 5000 + i * 1000);
    told(id);
    EXPECT_EQ(s.model.sent.size(), 1u);
    // This is far beyond the longest time a first brief gives way. Still nothing is sent, since
    // that limit applies only while the meeting has no brief.
    now += 6 * LiveBrief::kMaxGiveWayMs;
    addTokens(id, 100, 8000);
    told(id);
    EXPECT_EQ(s.model.sent.size(), 1u);
    notesWorked = false;
    s.reply({"일이 따라잡은 뒤의 브리프."});
    addTokens(id, 100, 9000);
    told(id);
    ASSERT_EQ(s.model.sent.size(), 2u);
    EXPECT_EQ(summary(id)->brief(), std::optional<QString>("일이 따라잡은 뒤의 브리프."));
}

TEST_F(LiveBriefTest, AMeetingsFirstBriefGivesWayFiveMinutesAtMostSoASlowModelStillShowsOne)
{
    const QString id = newMeeting();
    notesWorked = true;
    for (int i = 0; i < 3; ++i)
        addTokens(id, 100, i * 1000);
    // The first attempt starts the waiting time. One millisecond before the limit the brief still
    // gives way, and at the limit it runs although the notes are still being worked on.
    told(id);
    now += LiveBrief::kMaxGiveWayMs - 1;
    told(id);
    EXPECT_TRUE(s.model.sent.empty());
    now += 1;
    s.reply({"느린 모델도 보여 주는 첫 브리프."});
    told(id);
    ASSERT_EQ(s.model.sent.size(), 1u);
    EXPECT_EQ(summary(id)->brief(), std::optional<QString>("느린 모델도 보여 주는 첫 브리프."));
}

// A backlog is read in passes of limited size so that a prompt cannot outgrow the model. The
// number of passes per run is limited too, so the brief does not hold the model for long.
TEST_F(LiveBriefTest, ALongBacklogIsFoldedInThreeBoundedPasses)
{
    const QString id = newMeeting();
    for (int i = 0; i < 40; ++i)
        addTokens(id, 100, i * 1000);  // 4,000 tokens
    // More replies than needed are scripted, so the stop after three calls comes from the brief's
    // own limit and not from a lack of answers.
    for (int i = 0; i < 5; ++i)
        s.reply({QStringLiteral("브리프 %1.").arg(i)});
    told(id);
    EXPECT_EQ(s.model.sent.size(), 3u);
    // 12 lines of 100 tokens per pass; the last 4 lines wait for the next run.
    EXPECT_EQ(summary(id)->brief(), std::optional<QString>("브리프 2."));
    const auto segments = wait(repo.getSegments(id));
    // 3 passes × 12 lines = 36 lines, so the mark is on index 35 and not on the last line of the
    // meeting.
    EXPECT_EQ(summary(id)->briefSegmentId(), std::optional<qint64>(segments[35].id()));
    // Passes build on each other: the second one starts from the brief that the first returned.
    EXPECT_TRUE(s.model.sent[1].text.startsWith("[지금까지의 브리프]\n브리프 0.\n"));
}

TEST_F(LiveBriefTest, OffStoppedOrForAnotherMeetingWritesNothing)
{
    const QString id = newMeeting();
    for (int i = 0; i < 3; ++i)
        addTokens(id, 100, i * 1000);
    enabled = false;
    told(id);
    EXPECT_TRUE(s.model.sent.empty());
    EXPECT_FALSE(summary(id));
    // Stopping some other meeting must leave this one alone.
    brief.stop("another");
    enabled = true;
    // Stopping ends the following of this meeting but does not ban it. What is checked is the
    // prompt sent after the next line, not the answer.
    brief.stop(id);
    told(id);  // a new line starts following it again
    EXPECT_EQ(s.model.sent.size(), 1u);
}

// ---- template summaries --------------------------------------------------------

struct TemplateTest : NotesQueues {
    std::vector<std::tuple<QString, QString, bool>> notified;
    // A template waits while a meeting records, while the model is not ready, and while the
    // wrap-up still has the same meeting. The last check calls into wrapUp, which is a member of
    // the base and so outlives this one.
    TemplateSummary templates{TemplateSummary::Deps{
        &s.llm, &repo, &summaries, [this] { return meetingActive || !s.ready; },
        [this](const QString& id) { return wrapUp->isQueuedOrRunning(id); },
        []() -> QCoro::Task<QString> { return textTask(QStringLiteral("en")); }, [this](const QString& l) { s.logs << l; },
        [this] { return stopped; }}};
    TemplateTest()
    {
        templates.onFinished = [this](QString m, QString t, bool ok) { notified.emplace_back(m, t, ok); };
    }
    std::optional<ExtraSummaryRow> extra(const QString& id) { return wait(summaries.getExtraSummary(id)); }
    // The run must also have let go of its id, so that the notice has been sent and the next
    // template can start.
    bool settleExtra(const QString& id, const QString& status)
    {
        return waitUntil([&] { return extra(id) && extra(id)->status() == status && !templates.runningId(); }, 10'000);
    }
};

// The template comes after the wrap-up of its meeting, yet it is written from the transcript and
// not from the new notes.
TEST_F(TemplateTest, WaitsForTheWrapUpThenWritesFromTheTranscript)
{
    ASSERT_EQ(builtInSummaryTemplates().size(), 9u);
    const SummaryTemplate minutes = builtInSummaryTemplates()[1];
    EXPECT_EQ(minutes.body, "# 회의 목적\n# 논의 내용\n# 결정 사항\n# 다음 할 일 (담당자, 기한)\n# 남은 쟁점");
    const QString meeting = endedMeeting(2);
    meetingActive = true;  // the wrap-up waits, so the template waits behind it
    wait(wrapUp->enqueue(meeting));
    const QString id = wait(templates.create(meeting, minutes));
    EXPECT_EQ(extra(id)->status(), "queued");
    // The pause gives the template time to check its gate again. Without it, "queued" would only
    // show that nothing had happened yet.
    test::pumpEvents(700);
    EXPECT_EQ(extra(id)->status(), "queued");
    // The four replies for the wrap-up come first and the template's reply last. A template that
    // ran too early would take the notes reply, and its content would not match.
    scriptWholeRun();
    s.reply({" # 회의 목적\n예산 "});
    meetingActive = false;
    wrapUp->conditionsChanged();
    ASSERT_TRUE(settleExtra(id, "done"));
    EXPECT_EQ(statusOf(meeting), "done");
    EXPECT_EQ(extra(id)->content(), "# 회의 목적\n예산");
    EXPECT_TRUE(s.model.sent.back().text.startsWith("[회의 전사]\n* **마이크** [00:00]: "));
    // English comes from the language callback of the templates. The wrap-up in this fixture is
    // set to "auto", so the two settings are shown to be separate.
    EXPECT_TRUE(s.model.sent.back().text.endsWith("- 영어로 쓴다."));
    EXPECT_EQ(notified, (std::vector<std::tuple<QString, QString, bool>>{{meeting, "회의록", true}}));
}

// A template summary waiting for a model that is down for good fails with
// the reason and is reported as failed.
TEST_F(TemplateTest, AModelDownForGoodFailsTheWaitingTemplateWithTheReason)
{
    const QString meeting = endedMeeting(2);
    s.ready = false;
    const QString id = wait(templates.create(meeting, builtInSummaryTemplates()[1]));
    ASSERT_TRUE(waitUntil([&] { return templates.runningId() == id; }));
    // Nothing is told about this change, unlike in the wrap-up tests: the waiting template has to
    // notice the reason when it checks its gate again.
    stopped = QStringLiteral("모델 파일을 찾을 수 없습니다");
    ASSERT_TRUE(settleExtra(id, "failed"));
    EXPECT_EQ(extra(id)->error(),
              std::optional<QString>("언어 모델을 다시 시작하지 못해 요약하지 못했습니다: 모델 파일을 찾을 수 없습니다"));
    EXPECT_EQ(notified, (std::vector<std::tuple<QString, QString, bool>>{{meeting, "회의록", false}}));
    EXPECT_TRUE(s.model.sent.empty());
}

// Three ways to end without content: no lines fails, a stop by the user fails with its own text,
// and a shutdown puts the row back to "queued".
TEST_F(TemplateTest, NoLinesStoppedAndShutDown)
{
    const QString empty = endedMeeting(0);
    const QString none = wait(templates.create(empty, builtInSummaryTemplates()[0]));
    // A meeting without lines ends as "failed" here, while its wrap-up would be "done". As there,
    // no notice is sent.
    ASSERT_TRUE(settleExtra(none, "failed"));
    EXPECT_EQ(extra(none)->error(), std::optional<QString>("음성 기록이 없어 요약할 내용이 없습니다"));
    EXPECT_TRUE(notified.empty());

    const QString meeting = endedMeeting(2);
    // The flag keeps the two templates below at their gate, so they are stopped while waiting and
    // not after they have finished.
    meetingActive = true;
    const QString stopped = wait(templates.create(meeting, builtInSummaryTemplates()[0]));
    ASSERT_TRUE(waitUntil([&] { return templates.runningId() == stopped; }));
    templates.cancel(stopped);
    ASSERT_TRUE(settleExtra(stopped, "failed"));
    EXPECT_EQ(extra(stopped)->error(), std::optional<QString>("멈췄습니다"));

    const QString cut = wait(templates.create(meeting, builtInSummaryTemplates()[0]));
    ASSERT_TRUE(waitUntil([&] { return templates.runningId() == cut; }));
    wait(templates.dispose());
    // The row goes back to "queued" and not to "failed", so the summary that was asked for is not
    // lost with the shutdown.
    ASSERT_TRUE(waitUntil([&] { return extra(cut)->status() == "queued"; }));
    wait(wrapUp->dispose());
}

}  // namespace
}  // namespace orv
