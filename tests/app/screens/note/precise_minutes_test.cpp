// The refinement card: what it shows for each stored status and the
// refiner's progress, and how it follows the refiner's notifications.

#include "app/screens/note/models/precise_minutes.h"
#include "tests/app/screens/note/scripted_refiner.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <map>

namespace orv {
namespace {

using test::ScriptedRefiner;
using test::waitUntil;

// The table crosses the stored status with the refiner's job: a progress value means the refiner
// holds a job for the meeting, no value means it holds none. Each row spells out the whole
// expected view, so a new view field needs a value here and a comparison in the loop below.
TEST(PreciseMinutesCard, EveryStatusWithAndWithoutAJob)
{
    // No value is not the same as 0.0: "queued" with 0.0 is a held job and shows progress,
    // "queued" with no value is a leftover status without a job and may offer a run.
    const std::optional<double> none;
    struct Case {
        const char* name;
        std::optional<QString> status;
        std::optional<double> progress;
        bool canRefine;
        PreciseMinutesCardView shown;
        // Comes last and defaults to false so that rows without a silent recording can leave it
        // out.
        bool noSpeech = false;
    };
    // A hidden card is compared with a default view in full, so leftover text or flags on an
    // invisible card fail too.
    const auto hidden = PreciseMinutesCardView{};
    // The percent is rounded to the nearest whole number: 0.374 gives 37.4 and shows 37, while
    // 0.125 gives 12.5 and shows 13. 0.125 is exact in binary, so that row really tests the tie.
    // The number appears with a "running" status; a "failed" row with a job at 0.4 still reads as
    // queued and carries no progress value.
    const Case cases[] = {
        {"never refined", std::nullopt, none, true, hidden},
        {"done", QStringLiteral("done"), none, true, hidden},
        {"queued behind another job", QStringLiteral("queued"), 0.0, true,
         {true, "정밀 회의록 대기 중", false, true, none, false}},
        {"running at 0.374", QStringLiteral("running"), 0.374, true,
         {true, "정밀 회의록 만드는 중 37%", false, true, 0.374, false}},
        {"running at 0.4", QStringLiteral("running"), 0.4, false,
         {true, "정밀 회의록 만드는 중 40%", false, true, 0.4, false}},
        {"halfway rounds up", QStringLiteral("running"), 0.125, true,
         {true, "정밀 회의록 만드는 중 13%", false, true, 0.125, false}},
        {"running at its end", QStringLiteral("running"), 1.0, true,
         {true, "정밀 회의록 만드는 중 100%", false, true, 1.0, false}},
        {"stale running after a restart", QStringLiteral("running"), none, true,
         {true, "정밀 회의록 만드는 중", false, false, none, true}},
        {"stale running without a track", QStringLiteral("running"), none, false,
         {true, "정밀 회의록 만드는 중", false, false, none, false}},
        {"stale queued", QStringLiteral("queued"), none, true, {true, "정밀 회의록 대기 중", false, false, none, true}},
        {"failed, refining possible", QStringLiteral("failed"), none, true,
         {true, "정밀 회의록을 만들지 못했습니다", true, false, none, true}},
        {"failed, tracks gone", QStringLiteral("failed"), none, false,
         {true, "정밀 회의록을 만들지 못했습니다", true, false, none, false}},
        {"skipped", QStringLiteral("skipped"), none, false, {true, "정밀 회의록 없음", false, false, none, false}},
        // A silent recording says so and offers no run that would fail the same way.
        {"failed, no speech in the recording", QStringLiteral("failed"), none, true,
         {true, "정밀 회의록을 만들지 못했습니다: 녹음에서 말소리를 찾지 못했습니다. 음성 기록은 그대로 둡니다.", true, false,
          none, false},
         true},
        {"no speech, queued again", QStringLiteral("failed"), 0.0, true,
         {true, "정밀 회의록 대기 중", false, true, none, false}, true},
        // The row is read again only later: the refiner's job counts.
        {"done row while queued again", QStringLiteral("done"), 0.0, true,
         {true, "정밀 회의록 대기 중", false, true, none, false}},
        {"failed row while queued again", QStringLiteral("failed"), 0.4, true,
         {true, "정밀 회의록 대기 중", false, true, none, false}},
        {"no row status while queued", std::nullopt, 0.0, true, {true, "정밀 회의록 대기 중", false, true, none, false}},
        {"unknown status", QStringLiteral("weird"), none, true, {true, "", false, false, none, true}},
    };
    for (const auto& c : cases) {
        // The fifth argument is left at its default, which gives the wording for the refined
        // minutes; the Whisper test below passes false for it.
        const auto v = preciseMinutesCard(c.status, c.progress, c.canRefine, c.noSpeech);
        EXPECT_EQ(v.visible, c.shown.visible) << c.name;
        EXPECT_EQ(v.text, c.shown.text) << c.name;
        EXPECT_EQ(v.failed, c.shown.failed) << c.name;
        EXPECT_EQ(v.progressShown, c.shown.progressShown) << c.name;
        // Compared exactly, since the card must hand on the refiner's fraction unrounded; the
        // rounding belongs to the text alone.
        EXPECT_EQ(v.progressValue, c.shown.progressValue) << c.name;
        EXPECT_EQ(v.runShown, c.shown.runShown) << c.name;
    }
}

// Without a pack that separates speakers, whisper transcribes the file: the
// card names what runs, not a speaker-separated transcript.
TEST(PreciseMinutesCard, WhisperTranscriptionIsNamedAsSuch)
{
    const std::optional<double> none;
    struct Case {
        const char* status;
        std::optional<double> progress;
        bool noSpeech;
        const char* text;
    } cases[] = {
        {"queued", none, false, "Whisper 받아쓰기 대기 중"},
        {"running", 0.42, false, "Whisper로 받아 적는 중 42%"},
        {"running", none, false, "Whisper로 받아 적는 중"},
        {"failed", none, false, "Whisper로 받아 적지 못했습니다"},
        {"failed", none, true, "Whisper로 받아 적지 못했습니다: 녹음에서 말소리를 찾지 못했습니다. 음성 기록은 그대로 둡니다."},
    };
    for (const Case& c : cases) {
        // The final false picks the Whisper wording. Refining stays possible in each row, so the
        // text varies with status, progress and silence alone.
        const auto v = preciseMinutesCard(QString::fromLatin1(c.status), c.progress, true, c.noSpeech, false);
        // Converting to a UTF-8 std::string makes this compare contents with the literal and
        // prints readable Korean when it fails.
        EXPECT_EQ(v.text.toStdString(), c.text) << c.status;
        EXPECT_FALSE(v.text.contains(QStringLiteral("정밀 회의록"))) << c.status;
    }
}

// An empty label means no button. A held job empties it whatever the status, and so does a
// recording that can't be refined. "failed" empties it as well, because the card itself offers the
// run in that state, as the first table shows.
TEST(PreciseMinutesButton, LabelByStatusJobAndEngine)
{
    const std::optional<double> none;
    struct Case {
        std::optional<QString> status;
        std::optional<double> progress;
        bool canRefine;
        const char* label;
    };
    const Case cases[] = {
        {std::nullopt, none, true, "정밀 회의록 만들기"},
        {QStringLiteral("done"), none, true, "다시 만들기"},
        {QStringLiteral("skipped"), none, true, "정밀 회의록 만들기"},
        {QStringLiteral("running"), none, true, "정밀 회의록 만들기"},  // stale, no job
        {QStringLiteral("failed"), none, true, ""},
        {QStringLiteral("done"), 0.0, true, ""},
        {QStringLiteral("running"), 0.5, true, ""},
        {QStringLiteral("done"), none, false, ""},
        {std::nullopt, none, false, ""},
    };
    // In the failure message -1 stands for no job, which keeps it apart from a queued job at 0.
    for (const auto& c : cases)
        EXPECT_EQ(preciseMinutesButtonLabel(c.status, c.progress, c.canRefine), QString::fromUtf8(c.label))
            << c.status.value_or("<none>").toStdString() << " " << c.progress.value_or(-1) << " " << c.canRefine;
}

// One card goes through a failed run, a retry, progress, the job's end and a second run with
// notice. The steps build on each other: counters and the stored status carry over, so moving a
// block changes what later checks mean.
TEST(PreciseMinutesModel, RunsOnceFollowsProgressAndAsksAgainAfterTheJob)
{
    // The source's callbacks point back into this object, so it is declared before the card and
    // outlives it.
    ScriptedRefiner refiner;
    const QString id = QStringLiteral("m1");
    PreciseMinutesModel card(id, refiner.source());
    int changes = 0;
    QObject::connect(&card, &PreciseMinutesModel::changed, [&] { ++changes; });
    card.setRefineStatus(QStringLiteral("failed"));
    // Whether a run is possible comes back from a coroutine, so the offer may appear some time
    // after the status is set.
    ASSERT_TRUE(waitUntil([&] { return card.runShown(); }));
    EXPECT_TRUE(card.failed());
    EXPECT_EQ(card.cardText(), QStringLiteral("정밀 회의록을 만들지 못했습니다"));

    // Pressing twice queues the meeting once; the card shows the job at once.
    card.run();
    card.run();
    // The refiner counts a run only when it holds no job for the meeting, so 1 means a single job
    // came out of the two presses.
    EXPECT_EQ(refiner.enqueued, 1);
    // The stored status is still "failed" here; the text comes from the job, which hold() enters
    // at 0 and announces at once.
    EXPECT_EQ(card.cardText(), QStringLiteral("정밀 회의록 대기 중"));
    EXPECT_TRUE(card.progressShown());
    // A queued job reports 0, yet the card gives it as unknown rather than as a real 0 percent.
    EXPECT_FALSE(card.progressKnown());
    EXPECT_FALSE(card.runShown());

    // The status has to change before the report: with "failed" still stored, a job at 0.4 would
    // keep the queued text.
    card.setRefineStatus(QStringLiteral("running"));
    refiner.report(id, 0.4);
    EXPECT_EQ(card.cardText(), QStringLiteral("정밀 회의록 만드는 중 40%"));
    EXPECT_TRUE(card.progressKnown());
    EXPECT_DOUBLE_EQ(card.progress(), 0.4);
    // Other meetings' progress leaves the card as it is.
    const int before = changes;
    // The notification carries no meeting id, so this one reaches the card as well. It has to look
    // up its own meeting and stay quiet when nothing it shows has changed.
    refiner.report(QStringLiteral("m2"), 0.9);
    EXPECT_EQ(changes, before);

    // The job removed the recording: after its end the card no longer offers a run.
    const int asks = refiner.asked;
    // Set before the job ends, because end() notifies the card, which then asks again and must get
    // the new answer.
    refiner.can = false;
    refiner.end(id);
    // There is no wait here: the card puts its question while end() is still running.
    EXPECT_GT(refiner.asked, asks);
    // The row still says "running" but no job is held, so the text loses its percent and the card
    // counts as stale.
    EXPECT_EQ(card.cardText(), QStringLiteral("정밀 회의록 만드는 중"));
    EXPECT_FALSE(card.progressShown());
    EXPECT_FALSE(card.runShown());
    card.run();
    // end() has dropped the job, so a call that got through would be counted; an unchanged 1 shows
    // that run() itself held back.
    EXPECT_EQ(refiner.enqueued, 1);
    card.setRefineStatus(QStringLiteral("done"));
    EXPECT_FALSE(card.cardVisible());

    EXPECT_TRUE(card.buttonLabel().isEmpty());  // nor a button without the recording
    refiner.can = true;
    // The card already holds "done" along with the answer that no run is possible. The status
    // leaves "done" and returns, and the wait below then looks for the label that needs the new
    // answer.
    card.setRefineStatus(QStringLiteral("failed"));
    card.setRefineStatus(QStringLiteral("done"));
    ASSERT_TRUE(waitUntil([&] { return card.buttonLabel() == QStringLiteral("다시 만들기"); }));
    card.runRefine();
    card.runRefine();
    // runRefine() takes the path with notice and run() the plain one, each with its own counter,
    // so enqueued keeps its 1 from the retry.
    EXPECT_EQ(refiner.withNotice, 1);
    EXPECT_EQ(refiner.enqueued, 1);
    EXPECT_TRUE(card.buttonLabel().isEmpty());
    EXPECT_EQ(card.cardText(), QStringLiteral("정밀 회의록 대기 중"));

    card.dispose();
    // dispose() must call the function that listen() returned; that call clears the listener and
    // sets this flag.
    EXPECT_TRUE(refiner.cancelled);
}

// A job that found no speech: the card says why and offers no run, since the
// same recording would fail the same way; the stored status stays "failed".
TEST(PreciseMinutesModel, ASilentRecordingSaysWhyAndOffersNoRun)
{
    ScriptedRefiner refiner;
    const QString id = QStringLiteral("m1");
    PreciseMinutesModel card(id, refiner.source());
    card.setRefineStatus(QStringLiteral("done"));
    // The button needs the answer that a run is possible, so the test waits for it before starting
    // one.
    ASSERT_TRUE(waitUntil([&] { return !card.buttonLabel().isEmpty(); }));
    card.runRefine();
    card.setRefineStatus(QStringLiteral("running"));
    // Marked silent while the job is still held: the reason has to be in place when end() notifies
    // the card.
    refiner.silent.insert(id);
    card.setRefineStatus(QStringLiteral("failed"));
    EXPECT_EQ(card.cardText(), QStringLiteral("정밀 회의록 대기 중"));  // the job still runs
    refiner.end(id);
    // The first question gave the button its label and the second follows the job's end. Waiting
    // for both keeps the checks below from seeing the state before the last answer.
    ASSERT_TRUE(waitUntil([&] { return refiner.asked >= 2 && !card.progressShown(); }));
    EXPECT_TRUE(card.failed());
    EXPECT_EQ(card.cardText(),
              QStringLiteral("정밀 회의록을 만들지 못했습니다: 녹음에서 말소리를 찾지 못했습니다. 음성 기록은 그대로 둡니다."));
    EXPECT_FALSE(card.runShown());
    EXPECT_TRUE(card.buttonLabel().isEmpty());
    card.run();
    // The only job was started through runRefine(), which counts elsewhere, so even one plain run
    // would show up here.
    EXPECT_EQ(refiner.enqueued, 0);
}

TEST(PreciseMinutesModel, WithoutARefinerOnlyTheStoredStatusShows)
{
    // An empty RefineSource holds empty functions, and calling one throws std::bad_function_call,
    // so the card has to test each before use.
    PreciseMinutesModel card(QStringLiteral("m1"), RefineSource{});
    card.setRefineStatus(QStringLiteral("skipped"));
    EXPECT_EQ(card.cardText(), QStringLiteral("정밀 회의록 없음"));
    EXPECT_FALSE(card.runShown());
    card.run();  // nothing to call
    EXPECT_FALSE(card.progressShown());
}

}  // namespace
}  // namespace orv
