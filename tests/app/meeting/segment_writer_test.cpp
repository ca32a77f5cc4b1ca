// The live lines' way into the store: order, echoes, late lines, failures.
#include "app/meeting/segment_writer.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;

LiveSegment line(AudioSource s, int64_t start, int64_t end, const char* text)
{
    return LiveSegment{s, start, end, QString::fromUtf8(text)};
}

class SegmentWriterTest : public ::testing::Test {
protected:
    SegmentWriterTest()
    {
        QObject::connect(&writer, &SegmentWriter::stored, [this](const QString& id) { stored << id; });
    }
    QStringList texts() const
    {
        QStringList t;
        for (const auto& l : store.lines)
            t << l.meetingId + QLatin1Char(':') + l.text;
        return t;
    }

    test::MemoryStore store;
    QString live = QStringLiteral("m1");
    QStringList logs;
    QStringList stored;
    SegmentWriter writer{&store, [this](const QString& id) { return id == live; },
                         [this](const QString& l) { logs << l; }};
};

TEST_F(SegmentWriterTest, LinesAreStoredInArrivalOrderAndAnnounced)
{
    writer.queue(line(AudioSource::system, 0, 1000, "before any meeting"));
    writer.setMeeting(QStringLiteral("m1"));
    writer.queue(line(AudioSource::system, 0, 1000, "first line of it"));
    writer.queue(line(AudioSource::mic, 2000, 3000, "a second one here"));
    runTask(writer.drain());
    EXPECT_EQ(texts(), (QStringList{"m1:first line of it", "m1:a second one here"}));
    EXPECT_EQ(stored, (QStringList{"m1", "m1"}));
}

TEST_F(SegmentWriterTest, MicEchoesOfSystemAudioAreDroppedOrRetracted)
{
    writer.setMeeting(QStringLiteral("m1"));
    // The system line first: its microphone copy never reaches the store.
    writer.queue(line(AudioSource::system, 2000, 5000, "ask not what your country can do"));
    writer.queue(line(AudioSource::mic, 2100, 5100, "ask not what your country can do"));
    runTask(writer.drain());
    EXPECT_EQ(texts(), QStringList{"m1:ask not what your country can do"});
    // The microphone copy first: stored, then retracted by the system line.
    writer.queue(line(AudioSource::mic, 9000, 12000, "we choose to go to the moon"));
    writer.queue(line(AudioSource::system, 9100, 12100, "we choose to go to the moon"));
    runTask(writer.drain());
    EXPECT_EQ(texts(), (QStringList{"m1:ask not what your country can do", "m1:we choose to go to the moon"}));
    EXPECT_EQ(store.lines.back().source, AudioSource::system);
    EXPECT_EQ(store.retracted.size(), 1u);
    EXPECT_EQ(stored.size(), 3);  // the retracted one was announced too
}

TEST_F(SegmentWriterTest, ALineOfAnEndedMeetingIsStoredWithoutEchoCheck)
{
    writer.setMeeting(QStringLiteral("m1"));
    writer.queue(line(AudioSource::system, 2000, 5000, "ask not what your country can do"));
    runTask(writer.drain());
    live = QStringLiteral("m2");
    writer.queue(line(AudioSource::mic, 2100, 5100, "ask not what your country can do"));
    runTask(writer.drain());
    EXPECT_EQ(store.lines.size(), 2u);
    EXPECT_EQ(stored.size(), 1);
}

TEST_F(SegmentWriterTest, AFailedWriteIsLoggedAndTheNextLineIsStillWritten)
{
    writer.setMeeting(QStringLiteral("m1"));
    store.onAdd = [](const QString& text) {
        if (text.startsWith(QLatin1String("broken")))
            throw AppException(QStringLiteral("disk full"));
    };
    writer.queue(line(AudioSource::mic, 0, 1000, "broken ask not what your country"));
    writer.queue(line(AudioSource::system, 100, 1100, "ask not what your country"));
    runTask(writer.drain());
    EXPECT_EQ(texts(), QStringList{"m1:ask not what your country"});
    EXPECT_EQ(logs, QStringList{"[MeetingController] segment: AppException"});
    live.clear();
    writer.queue(line(AudioSource::mic, 0, 1000, "broken late line"));
    runTask(writer.drain());
    EXPECT_EQ(logs.last(), QStringLiteral("[MeetingController] late segment: AppException"));
}

}  // namespace
}  // namespace orv
