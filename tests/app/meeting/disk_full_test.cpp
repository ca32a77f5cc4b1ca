// A disk that fills up during a meeting, over the real host capture on a
// private PulseAudio server, the real whisper worker, the real recorder and
// the meeting repository on a database file: the recordings (and with them
// the database) on a tiny tmpfs in a mount namespace of the test's own.
#include "tests/app/meeting/capture_rig.h"
#include "tests/support/small_file_system.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;

class DiskFull : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.started()) << server.error().toStdString(); }

    test::PulseServer server{test::PulseServer::nullSinkModules(QStringLiteral("orvtest"))};
    QTemporaryDir dir;
};

TEST_F(DiskFull, RecordingsAndDatabaseOnAFullDiskStopTheMeetingAtOnceWithItsAudioAndTheReason)
{
    test::SmallFileSystem disk(dir.filePath(QStringLiteral("support")), 8 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system: " << disk.why().toStdString();
    test::CaptureRig m(server, disk.folder() + QStringLiteral("/app.db"), disk.folder() + QStringLiteral("/recordings"));
    ASSERT_TRUE(m.store.reserve().held());

    runTask(m.controller->requestStart(), 30'000);
    ASSERT_EQ(m.controller->phase(), MeetingPhase::recording)
        << m.controller->errorText().value_or(QString()).toStdString();
    const QString id = *m.controller->meetingId();
    const QString mic = m.recorder.trackFile(id, AudioSource::mic);
    const QString system = m.recorder.trackFile(id, AudioSource::system);
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(system).size() > 44 + 16000; }, 10'000));

    // About three seconds of both tracks fit in what is left.
    ASSERT_TRUE(disk.fillLeaving(200 * 1024));
    ASSERT_TRUE(test::waitUntil([&] { return m.controller->phase() == MeetingPhase::idle; }, 20'000))
        << valueName(m.controller->phase()).toStdString();

    // Told while the meeting was still on, then stopped without the user.
    EXPECT_TRUE(m.toldWhileRecording.startsWith(QStringLiteral("디스크 공간이 부족해 녹음을 멈췄습니다")))
        << m.toldWhileRecording.toStdString();
    ASSERT_TRUE(m.controller->errorText());
    EXPECT_TRUE(m.controller->errorText()->contains(QStringLiteral("저장했습니다")))
        << m.controller->errorText()->toStdString();
    EXPECT_TRUE(m.controller->errorText()->endsWith(QStringLiteral("공간을 비운 뒤 새로 녹음하세요")));
    EXPECT_EQ(m.ended, 1);
    EXPECT_FALSE(m.controller->meetingId());
    EXPECT_FALSE(m.backend.isRunning());

    // Every track ends on a whole sample its header announces.
    int64_t longest = 0;
    for (const QString& track : {mic, system}) {
        const qint64 size = QFileInfo(track).size();
        EXPECT_GT(size, 44 + 32000) << track.toStdString();
        EXPECT_EQ(qint64(test::wavHeaderDataSize(track)) + 44, size) << track.toStdString();
        longest = std::max<int64_t>(longest, (size - 44) / 2);
    }
    // The meeting row ended (the reserve beside the database gave the room)
    // with the true reason, at the end of its audio.
    const auto row = runTask(m.repository.getMeeting(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status(), QStringLiteral("ended"));
    EXPECT_EQ(row->error(), m.controller->errorText());
    ASSERT_TRUE(row->endedAt());
    EXPECT_EQ(*row->endedAt() - row->startedAt(), MeetingRecorder::samplesToMs(longest));
    EXPECT_FALSE(m.logs.filter(QStringLiteral("[MeetingRecorder] ")).isEmpty());
    EXPECT_TRUE(m.logs.filter(QStringLiteral("setStatus")).isEmpty()) << m.logs.join(u'\n').toStdString();
}

TEST_F(DiskFull, AStopWithTheDatabaseOnAFullDiskStillEndsTheMeeting)
{
    test::SmallFileSystem disk(dir.filePath(QStringLiteral("support")), 8 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system: " << disk.why().toStdString();
    // The recordings elsewhere, with room; only the database's disk is full.
    test::CaptureRig m(server, disk.folder() + QStringLiteral("/app.db"), dir.filePath(QStringLiteral("recordings")));
    ASSERT_TRUE(m.store.reserve().held());

    runTask(m.controller->requestStart(), 30'000);
    ASSERT_EQ(m.controller->phase(), MeetingPhase::recording)
        << m.controller->errorText().value_or(QString()).toStdString();
    const QString id = *m.controller->meetingId();
    ASSERT_TRUE(disk.fillLeaving(0));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(m.recorder.trackFile(id, AudioSource::system)).size() > 44 + 32000; },
                                10'000));

    runTask(m.controller->stop(), 20'000);
    EXPECT_EQ(m.controller->phase(), MeetingPhase::idle);
    EXPECT_FALSE(m.controller->errorText());
    EXPECT_EQ(m.ended, 1);
    const auto row = runTask(m.repository.getMeeting(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status(), QStringLiteral("ended"));
    EXPECT_FALSE(row->error());
    EXPECT_FALSE(m.store.reserve().held());
}

}  // namespace
}  // namespace orv
