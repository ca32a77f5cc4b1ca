// The live lines' way into the store: order, echoes, late lines, failures.
#include "app/meeting/segment_writer.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/support/run_task.h"

#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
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

// The store refuses lines (a full disk under the database): each is kept, in
// memory and in the meeting's journal, and stored in arrival order once the
// store takes writes again; nothing is lost, nothing is doubled.
class KeptLinesTest : public SegmentWriterTest {
protected:
    KeptLinesTest()
    {
        store.rows[QStringLiteral("m1")].id = QStringLiteral("m1");
        store.onAdd = [this](const QString&) {
            if (full)
                throw AppException(QStringLiteral("database or disk is full"));
        };
    }
    QString journalOf(const QString& id) const
    {
        return root.filePath(id + QLatin1Char('/') + SegmentWriter::journalName());
    }
    QStringList journalTexts(const QString& id) const
    {
        QFile f(journalOf(id));
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& l : f.readAll().split('\n'))
            if (!l.isEmpty())
                out << QJsonDocument::fromJson(l).object().value(QStringLiteral("text")).toString();
        return out;
    }

    bool full = true;
    QTemporaryDir root;
    SegmentWriter journalled{&store, [this](const QString& id) { return id == live; },
                             [this](const QString& l) { logs << l; }, root.path()};
};

TEST_F(KeptLinesTest, RefusedLinesAreJournalledAndStoredInOrderWithTheNextLine)
{
    int changes = 0;
    QObject::connect(&journalled, &SegmentWriter::stored, [this](const QString& id) { stored << id; });
    QObject::connect(&journalled, &SegmentWriter::unsavedChanged, [&] { ++changes; });
    journalled.setMeeting(QStringLiteral("m1"));
    journalled.queue(line(AudioSource::mic, 0, 1000, "first line of it"));
    journalled.queue(line(AudioSource::system, 2000, 3000, "a second one here"));
    // A late line of an earlier meeting is kept the same way, in its own journal.
    LiveSegment late = line(AudioSource::system, 4000, 5000, "a late third");
    late.meetingId = QStringLiteral("m0");
    store.rows[QStringLiteral("m0")].id = QStringLiteral("m0");
    journalled.queue(late);
    runTask(journalled.drain());
    EXPECT_TRUE(store.lines.empty());
    EXPECT_EQ(journalled.unsavedCount(), 3);
    EXPECT_EQ(journalled.unsavedCount(QStringLiteral("m1")), 2);
    EXPECT_EQ(journalTexts(QStringLiteral("m1")), (QStringList{"first line of it", "a second one here"}));
    EXPECT_EQ(journalTexts(QStringLiteral("m0")), QStringList{"a late third"});
    EXPECT_TRUE(stored.isEmpty());
    // One line for the spell, not one per refused write.
    EXPECT_EQ(logs.filter(QStringLiteral("[MeetingController] segment: AppException")).size(), 1) << logs.join('\n').toStdString();

    full = false;
    journalled.queue(line(AudioSource::mic, 6000, 7000, "and a fourth"));
    runTask(journalled.drain());
    EXPECT_EQ(texts(), (QStringList{"m1:first line of it", "m1:a second one here", "m0:a late third", "m1:and a fourth"}));
    EXPECT_EQ(journalled.unsavedCount(), 0);
    EXPECT_FALSE(QFile::exists(journalOf(QStringLiteral("m1"))));
    EXPECT_FALSE(QFile::exists(journalOf(QStringLiteral("m0"))));
    EXPECT_EQ(stored, (QStringList{"m1", "m1", "m1"}));  // the late line is not announced
    EXPECT_EQ(changes, 6);  // three kept, three stored
}

TEST_F(KeptLinesTest, KeptLinesAreStoredByTheRetryWithoutAnotherLine)
{
    journalled.setMeeting(QStringLiteral("m1"));
    journalled.queue(line(AudioSource::mic, 0, 1000, "first line of it"));
    runTask(journalled.drain());
    ASSERT_EQ(journalled.unsavedCount(), 1);
    full = false;
    EXPECT_TRUE(test::waitUntil([&] { return store.lines.size() == 1; }, 10'000));
    EXPECT_EQ(journalled.unsavedCount(), 0);
    EXPECT_FALSE(QFile::exists(journalOf(QStringLiteral("m1"))));
}

// A meeting deleted while its lines wait (a recording cancelled on a full
// disk): its lines go with it, and the others are still stored.
TEST_F(KeptLinesTest, TheKeptLinesOfADeletedMeetingGoWithIt)
{
    store.rows[QStringLiteral("m0")].id = QStringLiteral("m0");
    LiveSegment earlier = line(AudioSource::system, 0, 1000, "of the meeting before");
    earlier.meetingId = QStringLiteral("m0");
    journalled.queue(earlier);
    journalled.setMeeting(QStringLiteral("m1"));
    journalled.queue(line(AudioSource::mic, 0, 1000, "first line of it"));
    runTask(journalled.drain());
    ASSERT_EQ(journalled.unsavedCount(), 2);
    store.rows.erase(QStringLiteral("m0"));
    // Room again, but the deleted meeting's line is refused for good.
    store.onAdd = [this](const QString& text) {
        if (full && text != u"first line of it")
            throw AppException(QStringLiteral("FOREIGN KEY constraint failed"));
    };
    runTask(journalled.drain());
    EXPECT_EQ(texts(), QStringList{"m1:first line of it"});
    EXPECT_EQ(journalled.unsavedCount(), 0);
    EXPECT_FALSE(QFile::exists(journalOf(QStringLiteral("m0"))));
}

TEST_F(KeptLinesTest, TheJournalsOfAKilledRunAreReplayedOnceAndNothingIsDoubled)
{
    {
        SegmentWriter killed{&store, [](const QString& id) { return id == u"m1"; }, {}, root.path()};
        killed.setMeeting(QStringLiteral("m1"));
        killed.queue(line(AudioSource::mic, 0, 1000, "first line of it"));
        killed.queue(line(AudioSource::system, 2000, 3000, "a second one here"));
        runTask(killed.drain());
        ASSERT_EQ(journalTexts(QStringLiteral("m1")).size(), 2);
    }
    // The run stored the first line and was killed before its journal said so.
    full = false;
    runTask(store.addSegment(QStringLiteral("m1"), AudioSource::mic, 0, 1000, QStringLiteral("first line of it")));
    // A journal of a meeting deleted since, and one with a torn last line.
    QDir().mkpath(root.filePath(QStringLiteral("gone")));
    QFile gone(journalOf(QStringLiteral("gone")));
    ASSERT_TRUE(gone.open(QIODevice::WriteOnly));
    gone.write(R"({"meeting":"gone","source":"mic","start":0,"end":1,"text":"x"})" "\n");
    gone.close();
    QFile torn(journalOf(QStringLiteral("m1")));
    ASSERT_TRUE(torn.open(QIODevice::Append));
    torn.write(R"({"meeting":"m1","sour)");
    torn.close();

    runTask(journalled.replayJournals());
    EXPECT_EQ(texts(), (QStringList{"m1:first line of it", "m1:a second one here"}));
    EXPECT_EQ(store.lines[1].source, AudioSource::system);
    EXPECT_EQ(store.lines[1].startMs, 2000);
    EXPECT_EQ(journalled.unsavedCount(), 0);
    EXPECT_FALSE(QFile::exists(journalOf(QStringLiteral("m1"))));
    EXPECT_FALSE(QFile::exists(journalOf(QStringLiteral("gone"))));
    // A second replay finds nothing.
    runTask(journalled.replayJournals());
    EXPECT_EQ(store.lines.size(), 2u);
}

}  // namespace
}  // namespace orv
