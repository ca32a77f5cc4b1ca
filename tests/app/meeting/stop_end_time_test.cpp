// The end time stored at a stop over the real controller, recorder and
// meeting repository: never before the last stored line, also when the
// tracks stopped short of it and when a line arrives after the stop.
#include "tests/app/meeting/recording_rig.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;

TEST(StopEndTime, ATrackThatStoppedEarlyDoesNotCutTheLastLine)
{
    QTemporaryDir dir;
    test::RecordingRig rig(dir.filePath(QStringLiteral("app.db")), dir.filePath(QStringLiteral("recordings")));
    runTask(rig.controller->requestStart(), 20'000);
    ASSERT_EQ(rig.controller->phase(), MeetingPhase::recording);
    const QString id = *rig.controller->meetingId();
    // Half a second reaches the tracks, then they stop taking sound while the
    // transcript goes on to 8 s.
    for (int64_t at = 0; at < 8000; at += 1600)
        for (AudioSource s : kAudioSources)
            rig.host.sendPcm(s, test::fedFrame(at, 1600));
    ASSERT_TRUE(test::waitUntil([&] { return rig.recorder.longestTrackSamples(id) >= 8000; }, 5000));
    runTask(rig.repository.addSegment(id, AudioSource::mic, 1000, 8000, QStringLiteral("끝까지 들린 말")), 5000);

    runTask(rig.controller->stop(), 20'000);
    ASSERT_EQ(rig.controller->phase(), MeetingPhase::idle);
    auto row = runTask(rig.repository.getMeeting(id));
    ASSERT_TRUE(row && row->endedAt());
    const int64_t track = MeetingRecorder::samplesToMs(rig.recorder.longestTrackSamples(id));
    EXPECT_LT(track, 8000);
    EXPECT_GE(*row->endedAt() - row->startedAt(), 8000);

    // A line drained after the row was ended reaches further still.
    runTask(rig.repository.addSegment(id, AudioSource::system, 8000, 9500, QStringLiteral("늦은 줄")), 5000);
    row = runTask(rig.repository.getMeeting(id));
    EXPECT_EQ(*row->endedAt() - row->startedAt(), 9500);
    // A line inside the meeting leaves the end alone.
    runTask(rig.repository.addSegment(id, AudioSource::mic, 100, 900, QStringLiteral("앞의 줄")), 5000);
    EXPECT_EQ(*runTask(rig.repository.getMeeting(id))->endedAt() - row->startedAt(), 9500);
    runTask(rig.controller->shutdown(), 20'000);
}

}  // namespace
}  // namespace orv
