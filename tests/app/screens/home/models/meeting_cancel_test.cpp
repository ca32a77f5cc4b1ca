// The dock's confirmed cancel of a recording.

#include "app/screens/home/models/meeting_view_model.h"
#include "tests/app/screens/home/fakes.h"
#include "tests/support/run_task.h"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace orv;
using orv::test::FakeMeeting;
using orv::test::waitUntil;

namespace {

// Every step of a cancel leaves an entry in meeting.events. The two callbacks set below log the
// delete and the close, the fake meeting logs the stop, and so one list shows both which steps ran
// and in which order.
struct CancelRecording : ::testing::Test {
    FakeMeeting meeting;
    MeetingViewModel vm{&meeting};
    bool failDelete = false;
    QTimer* deleteGate = nullptr;  // when set, the delete waits for it to fire

    void SetUp() override
    {
        meeting.meetingId_ = u"m1"_qs;
        meeting.phase_ = MeetingPhase::recording;
        // The id is taken by value and therefore lives in the coroutine frame across the wait. The
        // captured this belongs to the lambda object instead, which has to outlive a suspended
        // delete.
        vm.setDeleteForever([this](QString id) -> QCoro::Task<void> {
            meeting.events << u"delete-begin:"_qs + id;
            if (deleteGate) {
                // Holds the delete halfway until the timer fires. A test that sets the gate must
                // start the timer itself, or the cancel never ends.
                auto fired = qCoro(deleteGate, &QTimer::timeout);
                co_await fired;
            }
            // Leaves before the "deleted" entry, so a failed delete is visible as a begin without
            // an end.
            if (failDelete)
                throw std::runtime_error("disk gone");
            meeting.events << u"deleted:"_qs + id;
        });
        vm.setCloseNote([this] { meeting.events << u"close"_qs; });
    }

    // cancelling() falls back to false after success and after failure alike, so this only tells
    // that the cancel is over; the events tell how it went.
    bool settled()
    {
        return waitUntil([&] { return !vm.cancelling(); });
    }
};

}  // namespace

TEST_F(CancelRecording, OutcomeByFailingStep)
{
    const struct { const char* name; bool failStop; bool failDelete; QStringList events; } cases[] = {
        {"all steps", false, false, {u"stop-begin"_qs, u"stop-end"_qs, u"delete-begin:m1"_qs, u"deleted:m1"_qs, u"close"_qs}},
        // A failed stop deletes nothing and stays on the note.
        {"stop fails", true, false, {u"stop-begin"_qs}},
        // A failed delete keeps the note open.
        {"delete fails", false, true, {u"stop-begin"_qs, u"stop-end"_qs, u"delete-begin:m1"_qs}},
    };
    // One view model serves all rounds, so a round that failed must leave it able to cancel again.
    // Id and phase are set anew because the previous round may have stopped the meeting.
    for (const auto& c : cases) {
        meeting.events.clear();
        meeting.meetingId_ = u"m1"_qs;
        meeting.setPhase(MeetingPhase::recording);
        meeting.failStop = c.failStop;
        failDelete = c.failDelete;
        vm.cancelRecording();
        ASSERT_TRUE(settled()) << c.name;
        EXPECT_EQ(meeting.events, c.events) << c.name;
    }
}

TEST_F(CancelRecording, DeleteWaitsForTheStop)
{
    meeting.holdStop = true;
    QSignalSpy cancelling(&vm, &MeetingViewModel::cancellingChanged);
    vm.cancelRecording();
    // Gives a delete that did not wait the chance to run and show up in the events.
    QCoreApplication::processEvents();
    EXPECT_TRUE(vm.cancelling());
    EXPECT_EQ(meeting.events, QStringList{u"stop-begin"_qs});  // nothing deleted while stopping
    meeting.releaseStop();
    ASSERT_TRUE(settled());
    EXPECT_EQ(meeting.events,
              (QStringList{u"stop-begin"_qs, u"stop-end"_qs, u"delete-begin:m1"_qs, u"deleted:m1"_qs, u"close"_qs}));
    // One signal when the cancel begins and one when it ends.
    EXPECT_EQ(cancelling.count(), 2);
}

TEST_F(CancelRecording, SecondPressWhileRunningIsIgnored)
{
    // Not started yet, so the delete stays suspended until gate.start below.
    QTimer gate;
    gate.setSingleShot(true);
    deleteGate = &gate;
    vm.cancelRecording();
    ASSERT_TRUE(waitUntil([&] { return meeting.events.contains(u"delete-begin:m1"_qs); }));
    // The stop is over (not busy any more), the delete still runs.
    EXPECT_FALSE(vm.busy());
    // A second recording makes the later presses valid in every other respect: there is a meeting
    // and it is not busy. Only the unfinished cancel can be what turns them away.
    meeting.meetingId_ = u"m2"_qs;
    meeting.setPhase(MeetingPhase::recording);
    vm.cancelRecording();
    vm.cancelRecording(u"m3"_qs);
    gate.start(0);
    ASSERT_TRUE(settled());
    // Only the first meeting was stopped; neither m2 nor the explicit m3 led to a stop or a
    // delete.
    EXPECT_EQ(meeting.stops, 1);
    EXPECT_EQ(meeting.events.filter(u"delete-begin"_qs), QStringList{u"delete-begin:m1"_qs});
    EXPECT_EQ(meeting.events.count(u"close"_qs), 1);
}

TEST_F(CancelRecording, NothingStartsWithoutMeetingOrDeleteOrWhileBusy)
{
    // Each row breaks a single condition and meets the others, so it shows that this condition
    // alone is enough to prevent the cancel.
    const struct { const char* name; std::optional<QString> id; MeetingPhase phase; bool wired; } cases[] = {
        {"no meeting", std::nullopt, MeetingPhase::recording, true},
        {"starting", u"m1"_qs, MeetingPhase::starting, true},
        {"stopping", u"m1"_qs, MeetingPhase::stopping, true},
        {"no delete action", u"m1"_qs, MeetingPhase::recording, false},
    };
    for (const auto& c : cases) {
        // Built fresh for each row, because the fixture's view model already has its delete action
        // set.
        FakeMeeting m;
        m.meetingId_ = c.id;
        m.phase_ = c.phase;
        MeetingViewModel model(&m);
        bool closed = false;
        if (c.wired)
            model.setDeleteForever([](QString) -> QCoro::Task<void> { co_return; });
        model.setCloseNote([&] { closed = true; });
        model.cancelRecording();
        QCoreApplication::processEvents();
        EXPECT_FALSE(model.cancelling()) << c.name;
        EXPECT_EQ(m.stops, 0) << c.name;
        EXPECT_FALSE(closed) << c.name;
    }
}

// The meeting's own id is m1, so the deletion of m7 shows that an id passed in takes precedence.
TEST_F(CancelRecording, GivenIdIsDeletedAndPausedMeetingsCancelToo)
{
    meeting.setPhase(MeetingPhase::paused);
    vm.cancelRecording(u"m7"_qs);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(meeting.events.contains(u"deleted:m7"_qs));
    EXPECT_EQ(meeting.events.last(), u"close"_qs);
}

TEST(MeetingSourceStop, DefaultStopAndWaitStops)
{
    FakeMeeting m;
    m.phase_ = MeetingPhase::recording;
    // The qualified name switches off virtual dispatch and runs the base class version on the
    // fake, which must stop the meeting by itself.
    orv::test::runTask(m.MeetingSource::stopAndWait());
    EXPECT_EQ(m.stops, 1);
    EXPECT_EQ(m.phase(), MeetingPhase::idle);
}
