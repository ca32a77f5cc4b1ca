/*
 * Runs the service locator's work after a meeting or an import and compares the entries gathered
 * in a shared journal with the expected steps and their order. Most tests call make() and
 * settle(), save settings, then run one locator task to its end. The two table tests for imports
 * and precise passes build a locator of their own for each row, since they add a file transcriber
 * to a copy of the catalog. Notices, log lines and background flags are gathered beside the
 * journal, so whatever is compared in full has to be cleared between runs.
 */
#include "app/llm/provisioning/model_catalog.h"
#include "tests/app/startup/locator_fixture.h"

namespace orv::test {
namespace {

// Journal expectations such as "refine:m1" spell this value out, so changing it here alone breaks
// them.
const QString kId = QStringLiteral("m1");

// Sets the flag only after the token's wait has ended, which lets a test tell a held job from a
// released one. The token is taken by value, so the coroutine frame keeps it alive while
// suspended; the flag is a raw pointer and has to outlive the wait.
QCoro::Task<void> passGate(std::shared_ptr<JobToken> token, bool* passed)
{
    auto wait = token->waitUntilResumed();
    co_await wait;
    *passed = true;
}

class AfterMeetingTest : public LocatorFixture {
protected:
    // Seeds the one meeting the tests work on. Its title is what the refine notice must carry as
    // its body.
    void SetUp() override
    {
        LocatorFixture::SetUp();
        store->meetings[kId] = MeetingHeadline{QStringLiteral("주간 회의"), 1'700'000'000'000};
    }
};

// One row of the chain table: a setting and the refiner's behaviour go in, the exact journal and
// the notice's outcome come out.
struct ChainCase {
    const char* name;
    bool refineSetting;
    bool track;
    bool refineResult;
    bool refineThrows;
    QStringList expected;
    std::optional<bool> refineNoticeFailed;  // none: no "refine" notice
};

TEST_F(AfterMeetingTest, ChainRunsRefineThenCorrectThenSummariseInEveryCase)
{
    // A refiner that returns false and one that throws end differently: false still posts a
    // notice, marked failed, while a throw leaves "refine:m1" without a notice and a log line
    // instead. In both rows the correction, the notes and the template still follow. With the
    // setting on but no track, the refiner is not even asked, so the journal starts at
    // "correct:m1:ai".
    const std::vector<ChainCase> cases = {
        {"refined", true, true, true, false,
         {"refine:m1", "notice:refine", "correct:m1:ai", "wrapUp:m1", "template:m1:builtin-minutes"}, false},
        {"refinement off", false, true, true, false, {"correct:m1:ai", "wrapUp:m1", "template:m1:builtin-minutes"},
         std::nullopt},
        {"no track", true, false, true, false, {"correct:m1:ai", "wrapUp:m1", "template:m1:builtin-minutes"},
         std::nullopt},
        {"refinement failed", true, true, false, false,
         {"refine:m1", "notice:refine", "correct:m1:ai", "wrapUp:m1", "template:m1:builtin-minutes"}, true},
        {"refinement threw", true, true, true, true,
         {"refine:m1", "correct:m1:ai", "wrapUp:m1", "template:m1:builtin-minutes"}, std::nullopt},
    };
    make();
    settle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The locator and its fakes are shared by the rows, and the journal is compared as a
        // whole, so entries of the row before would fail this one.
        journal->clear();
        notifications->notices.clear();
        logLines.clear();
        saveSettings({.refineTranscript = c.refineSetting, .autoSummaryTemplate = QStringLiteral("builtin-minutes")});
        refiner->track = c.track;
        refiner->result = c.refineResult;
        refiner->throws = c.refineThrows;
        runTask(locator->afterMeetingEnded(kId));
        EXPECT_EQ(*journal, c.expected);
        // This tests whether the optional holds a value, not the bool inside it. The "refined" row
        // holds false and still comes in here, expecting one notice that is not failed.
        if (c.refineNoticeFailed) {
            ASSERT_EQ(notifications->notices.size(), 1u);
            const AppNotice& n = notifications->notices.front();
            EXPECT_EQ(n.kind, QStringLiteral("refine"));
            EXPECT_EQ(n.failed, *c.refineNoticeFailed);
            EXPECT_EQ(n.title, *c.refineNoticeFailed ? QStringLiteral("정밀 회의록을 만들지 못했습니다")
                                                      : QStringLiteral("화자별 정밀 회의록을 만들었습니다"));
            EXPECT_EQ(n.body, QStringLiteral("주간 회의"));
        } else {
            EXPECT_TRUE(notifications->notices.empty());
        }
        // Comparing with the flag checks both directions: the line must be there after a throw and
        // absent otherwise. That works only because logLines was cleared for this row.
        EXPECT_EQ(logged(QStringLiteral("[ServiceLocator] refine failed: ")), c.refineThrows);
        EXPECT_EQ(locator->correctionsRunning(), 0);
    }
}

// Two runs on one locator: without auto-summarising only the correction is left, and a template id
// that matches nothing drops the template step but keeps the notes.
TEST_F(AfterMeetingTest, AutoSummariseOffSkipsNotesAndUnknownTemplateQueuesOnlyNotes)
{
    make();
    settle();
    saveSettings({.autoSummarize = false, .refineTranscript = false});
    runTask(locator->afterMeetingEnded(kId));
    EXPECT_EQ(*journal, QStringList{QStringLiteral("correct:m1:ai")});

    journal->clear();
    // Switching the AI correction off does not skip the correction step; its entry merely loses
    // the ":ai" ending.
    saveSettings({.refineTranscript = false, .autoSummaryTemplate = QStringLiteral("gone"), .aiCorrection = false});
    runTask(locator->afterMeetingEnded(kId));
    EXPECT_EQ(*journal, (QStringList{QStringLiteral("correct:m1"), QStringLiteral("wrapUp:m1")}));
}

TEST_F(AfterMeetingTest, NoticeForADeletedMeetingPostsNothing)
{
    make();
    settle();
    // SetUp stores only "m1", so this id has no headline to take a title from. The test wants that
    // handled quietly, with neither a notice nor a failure line in the log.
    runTask(locator->notifyJob(QStringLiteral("summary"), QStringLiteral("deleted"), QStringLiteral("x"), true,
                               QStringLiteral("y")));
    EXPECT_TRUE(notifications->notices.empty());
    EXPECT_FALSE(logged(QStringLiteral("[ServiceLocator] notify failed")));
}

TEST_F(AfterMeetingTest, NotifierTextsForSummaryAndTemplateOutcomes)
{
    make();
    settle();
    runTask(locator->summaryNotifier(kId, QStringLiteral("done")));
    runTask(locator->summaryNotifier(kId, QStringLiteral("partial")));
    runTask(locator->summaryNotifier(kId, QStringLiteral("failed")));
    runTask(locator->templateNotifier(kId, QStringLiteral("회의록"), true));
    runTask(locator->templateNotifier(kId, QStringLiteral("회의록"), false));
    runTask(locator->summaryNotifier(kId, QStringLiteral("failed"), QStringLiteral("모델 파일을 찾을 수 없습니다")));
    // An assertion that stops the test, since the checks below index up to n[5]. The notices are
    // expected in the order of the six calls above.
    ASSERT_EQ(notifications->notices.size(), 6u);
    const auto& n = notifications->notices;
    EXPECT_EQ(n[0].title, QStringLiteral("AI 요약을 만들었습니다"));
    EXPECT_FALSE(n[0].failed);
    EXPECT_EQ(n[1].title, QStringLiteral("AI 요약을 일부만 만들었습니다"));
    EXPECT_EQ(n[2].title, QStringLiteral("AI 요약을 만들지 못했습니다"));
    EXPECT_TRUE(n[2].failed);
    EXPECT_EQ(n[3].title, QStringLiteral("\"회의록\" 요약을 만들었습니다"));
    EXPECT_EQ(n[4].title, QStringLiteral("\"회의록\" 요약을 만들지 못했습니다"));
    EXPECT_EQ(n[3].kind, QStringLiteral("template"));
    // A summary that could not run says why after its title.
    EXPECT_EQ(n[5].title, QStringLiteral("AI 요약을 만들지 못했습니다: 모델 파일을 찾을 수 없습니다"));
    EXPECT_TRUE(n[5].failed);
}

// An imported file goes to the pack's refiner when it can refine, else to
// whisper; the notice is the upload's either way.
TEST_F(AfterMeetingTest, AnImportIsRefinedWithAPackElseTranscribedByWhisper)
{
    struct Case {
        const char* name;
        bool packRefines;
        bool whisper;  // the build has whisper's file transcription
        bool succeeds;
        // Expected answer of importTranscribable(): true when the pack or whisper can do the work,
        // so false only in the "neither" row.
        bool transcribable;
        QStringList expected;
    };
    // Where nothing is recognised, whisper runs and returns false, and the upload notice is still
    // posted, marked failed. In "neither", succeeds is true but has nothing to act on, so the
    // journal stays empty and the refiner returns false.
    const std::vector<Case> cases = {
        {"pack", true, true, true, true, {"refine:m1", "notice:upload"}},
        {"no pack", false, true, true, true, {"whisper:m1", "notice:upload"}},
        {"no pack, nothing recognised", false, true, false, true, {"whisper:m1", "notice:upload"}},
        {"neither", false, false, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto whisper = std::make_shared<FakeFileTranscriber>(journal);
        whisper->result = c.succeeds;
        refiner->result = c.succeeds;
        refiner->available = c.packRefines;
        // Adding to a copy keeps this row's transcriber out of the other rows. The locator is
        // given the copy's address, so the copy is declared first and is destroyed after it.
        ServiceCatalog own = catalog;
        if (c.whisper)
            own.add(QStringLiteral("AudioImporter"), [whisper](ServiceLocator& l) { l.ports().fileTranscriber = whisper; });
        // Each row gets a database file named after it, so nothing stored by one row reaches the
        // next.
        database = std::make_shared<AppDatabase>(dir.path() + QStringLiteral("/") + QString::fromLatin1(c.name) + ".db");
        ServiceLocator l(ServiceLocator::Deps{AppPaths(dir.path()), database, std::nullopt, {}, &clock,
                                              [this](const QString& line) { logLines << line; }, &own});
        // Start-up work gets its turn before the records are cleared, so that only what the import
        // does is compared.
        pumpEvents(50);
        journal->clear();
        notifications->notices.clear();
        background->sent.clear();
        EXPECT_EQ(l.importTranscribable(), c.transcribable);
        // True needs both a way to transcribe and a good result: the "neither" row gives false
        // although succeeds is true.
        EXPECT_EQ(runTask(l.importRefiner(kId)), c.transcribable && c.succeeds);
        EXPECT_EQ(*journal, c.expected);
        if (c.transcribable) {
            ASSERT_EQ(notifications->notices.size(), 1u);
            const AppNotice& n = notifications->notices.front();
            EXPECT_EQ(n.kind, "upload");
            EXPECT_EQ(n.failed, !c.succeeds);
            EXPECT_EQ(n.title, c.succeeds ? "파일 변환이 끝났습니다"
                                          : "파일을 변환하지 못했습니다. 노트를 열어 음성 기록의 \"다시 시도\"를 누르세요");
            // The host hears of the background work while the file is transcribed.
            EXPECT_EQ(background->sent, (std::vector<bool>{true, false}));
        }
        // Runs after the comparisons, so anything the finisher adds to the journal or the notices
        // is not checked.
        runTask(l.importFinisher(kId));
        runTask(l.disposeOnce());
    }
}

// Without a pack that refines (a pack recognises the whole tracks again
// itself), the gaps are recognised first, the notes
// follow, and the catalog model's precise pass comes last when the meeting
// was recognised live by another model or speech was left without a line;
// the correction then runs again, as after a user's refine.
TEST_F(AfterMeetingTest, GapsComeFirstAndThePrecisePassFollowsTheNotes)
{
    struct Case {
        const char* name;
        bool pack;
        bool refineSetting;
        // Only whether this is empty matters to the test; the path itself is never opened here.
        const char* liveModel;
        int left;
        bool passResult;
        QStringList expected;
    };
    // Speech left over is enough for a pass: with no live model, left = 2 adds "pass:m1" after the
    // notes, while left = 0 ends at "wrapUp:m1". A failing pass still posts its notice but brings
    // no second "correct:m1:ai".
    const std::vector<Case> cases = {
        {"the live model recognised", false, true, "/models/ggml-small-q5_1.bin", 0, true,
         {"gaps:m1", "correct:m1:ai", "wrapUp:m1", "pass:m1", "notice:refine", "correct:m1:ai"}},
        {"the pass fails", false, true, "/models/ggml-small-q5_1.bin", 0, false,
         {"gaps:m1", "correct:m1:ai", "wrapUp:m1", "pass:m1", "notice:refine"}},
        {"the catalog model recognised it all", false, true, "", 0, true, {"gaps:m1", "correct:m1:ai", "wrapUp:m1"}},
        {"the catalog model left speech", false, true, "", 2, true,
         {"gaps:m1", "correct:m1:ai", "wrapUp:m1", "pass:m1", "notice:refine", "correct:m1:ai"}},
        {"refinement off", false, false, "/models/ggml-small-q5_1.bin", 0, true, {"gaps:m1", "correct:m1:ai", "wrapUp:m1"}},
        {"a pack refines", true, true, "/models/ggml-small-q5_1.bin", 0, true,
         {"refine:m1", "notice:refine", "correct:m1:ai", "wrapUp:m1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto whisper = std::make_shared<FakeFileTranscriber>(journal);
        whisper->tracks = true;
        whisper->left = c.left;
        whisper->passResult = c.passResult;
        refiner->available = c.pack;
        refiner->track = true;
        // Looks at the first character only, so "" gives false and a path gives true.
        controller->liveModel = *c.liveModel != '\0';
        ServiceCatalog own = catalog;
        own.add(QStringLiteral("AudioImporter"), [whisper](ServiceLocator& l) { l.ports().fileTranscriber = whisper; });
        database = std::make_shared<AppDatabase>(dir.path() + QStringLiteral("/") + QString::fromLatin1(c.name) + ".db");
        ServiceLocator l(ServiceLocator::Deps{AppPaths(dir.path()), database, std::nullopt, {}, &clock,
                                              [this](const QString& line) { logLines << line; }, &own});
        pumpEvents(50);
        // The settings go into this row's own database, through a store made over it. No template
        // is named, and the expected entries have no template step.
        SettingsStore settings(*database);
        runTask(settings.save(AppSettings().copyWith({.refineTranscript = c.refineSetting})));
        journal->clear();
        notifications->notices.clear();
        runTask(l.afterMeetingEnded(kId));
        EXPECT_EQ(*journal, c.expected);
        if (journal->contains(QStringLiteral("pass:m1"))) {
            ASSERT_EQ(notifications->notices.size(), 1u);
            EXPECT_EQ(notifications->notices.front().kind, "refine");
            EXPECT_EQ(notifications->notices.front().failed, !c.passResult);
            // On success this title lacks the per-speaker wording of the refiner's title in the
            // chain test; the failure titles are the same.
            EXPECT_EQ(notifications->notices.front().title,
                      c.passResult ? "정밀 회의록을 만들었습니다" : "정밀 회의록을 만들지 못했습니다");
        }
        // The note's action asks for it again: without a pack it is the pass.
        if (!c.pack) {
            journal->clear();
            runTask(l.runRefine(kId));
            // Only the first entry is compared, since what follows depends on passResult. This
            // also holds in the "refinement off" row: the setting governs the automatic step, not
            // a refine that is asked for.
            EXPECT_EQ(journal->first(), "pass:m1");
        }
        runTask(l.disposeOnce());
    }
}

// The same locator is asked twice. After a false result the run ends at the notice; after a true
// one the correction follows, and in neither case does a "wrapUp" entry appear.
TEST_F(AfterMeetingTest, RunRefineCorrectsOnlyAfterSuccessAndNeverSummarises)
{
    make();
    settle();
    refiner->result = false;
    runTask(locator->runRefine(kId));
    EXPECT_EQ(*journal, (QStringList{QStringLiteral("refine:m1"), QStringLiteral("notice:refine")}));
    journal->clear();
    refiner->result = true;
    runTask(locator->runRefine(kId));
    EXPECT_EQ(*journal,
              (QStringList{QStringLiteral("refine:m1"), QStringLiteral("notice:refine"), QStringLiteral("correct:m1:ai")}));
}

TEST_F(AfterMeetingTest, MeetingEndedEventStopsTheBriefThenRunsTheChain)
{
    make();
    settle();
    saveSettings({.autoSummarize = false, .refineTranscript = false});
    controller->emitEvent(SegmentStored{kId});
    controller->emitEvent(MeetingEnded{kId});
    // The events are emitted without a task to wait on, so the test polls for the last step that
    // these settings leave in the chain.
    ASSERT_TRUE(waitUntil([&] { return journal->contains(QStringLiteral("correct:m1:ai")); }));
    EXPECT_EQ(journal->mid(0, 3), (QStringList{QStringLiteral("brief:m1"), QStringLiteral("briefStop:m1"),
                                               QStringLiteral("correct:m1:ai")}));
}

TEST_F(AfterMeetingTest, BackgroundFlagFollowsCorrectionsAndSendsOnlyChanges)
{
    make();
    settle();
    saveSettings({.autoSummarize = false, .refineTranscript = false});
    runTask(locator->afterMeetingEnded(kId));
    // The exact list matters: one true and one false, with no repeated value and no leading false
    // from start-up.
    EXPECT_EQ(background->sent, (std::vector<bool>{true, false}));
    EXPECT_FALSE(locator->backgroundWorkActive());
}

TEST_F(AfterMeetingTest, CorrectionTokenWaitsWhileAMeetingRecords)
{
    make();
    settle();
    saveSettings({.autoSummarize = false, .refineTranscript = false});
    runTask(locator->afterMeetingEnded(kId));
    ASSERT_TRUE(corrector->lastToken);
    auto token = corrector->lastToken;
    EXPECT_FALSE(token->isPaused());
    // The token was handed out before this change, yet reports it at once, so a correction already
    // under way is held too.
    controller->active = true;
    EXPECT_TRUE(token->isPaused());
    bool passed = false;
    auto waiting = passGate(token, &passed);
    pumpEvents();
    // Moving the clock on while the meeting is still active must not release the wait.
    clock.advance(std::chrono::milliseconds(500));
    pumpEvents();
    EXPECT_FALSE(passed);
    controller->active = false;
    // The clock has to move again after the meeting stops being active; the test then polls until
    // the coroutine has set the flag.
    clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(waitUntil([&] { return passed; }));
}

}  // namespace
}  // namespace orv::test
