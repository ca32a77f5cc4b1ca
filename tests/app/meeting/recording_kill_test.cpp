// Recordings killed at random moments: each child process records a meeting
// fed with known frames and is killed with SIGKILL; the next start-up's
// recovery must keep all but the last second of what was sent, with a header
// that matches the data, an end time at the track's end, and a sound database.
#include "tests/app/meeting/recording_rig.h"
#include "app/database/meeting_titles.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <random>

namespace orv {
namespace {

using test::runTask;

constexpr int kRuns = 20;
constexpr int64_t kSecond = 16000;

struct Track {
    bool exists = false;
    int64_t samples = 0;        // whole samples in the file
    int64_t headerSamples = 0;  // what its header says
    bool riff = false;
    int64_t firstWrong = -1;    // first sample that is not what was fed
};

Track readTrack(const QString& path)
{
    Track t;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return t;
    const QByteArray b = f.readAll();
    t.exists = true;
    t.samples = (b.size() - 44) / 2;
    if (b.size() >= 44) {
        t.riff = b.left(4) == "RIFF" && b.mid(8, 8) == "WAVEfmt " && b.mid(36, 4) == "data";
        t.headerSamples = qFromLittleEndian<quint32>(b.constData() + 40) / 2;
    }
    for (int64_t n = 0; n < t.samples; ++n)
        if (qFromLittleEndian<qint16>(b.constData() + 44 + 2 * n) != test::fedValue(n)) {
            t.firstWrong = n;
            break;
        }
    return t;
}

// What the child printed: its meeting and the samples it sent per source.
struct Report {
    QString meetingId;
    std::map<QString, int64_t> sent;
    QString failure;
    void read(const QByteArray& text)
    {
        for (const QByteArray& line : text.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.value(0) == "started" && words.size() == 2)
                meetingId = QString::fromUtf8(words[1]);
            else if (words.value(0) == "sent" && words.size() == 3)
                sent[QString::fromUtf8(words[1])] = words[2].toLongLong();
            else if (words.value(0) == "failed")
                failure = QString::fromUtf8(line);
        }
    }
};

// Starts the recording child and waits until it says it records (or failed);
// what it printed so far is in out.
bool startRecording(QProcess& child, const QStringList& args, QByteArray& out)
{
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(test::binDir() + QStringLiteral("/meeting_recording_child"), args);
    if (!child.waitForStarted(10'000))
        return false;
    return test::waitUntil([&] {
        out += child.readAllStandardOutput();
        return out.contains("started ") || out.contains("failed") || child.state() == QProcess::NotRunning;
    }, 20'000);
}

TEST(RecordingKill, EveryKilledRecordingKeepsAllButItsLastSecond)
{
    const char* given = std::getenv("ORVANE_KILL_SEED");
    const uint32_t seed = given ? uint32_t(std::strtoul(given, nullptr, 10)) : std::random_device()();
    std::cout << "kill seed " << seed << " (ORVANE_KILL_SEED to repeat)" << std::endl;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfterMs(0, 1800);

    QTemporaryDir dir;
    const QString dbFile = dir.filePath(QStringLiteral("app.db"));
    const QString recordings = dir.filePath(QStringLiteral("recordings"));
    int removed = 0;
    int64_t worstLoss = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int delay = killAfterMs(random);
        QProcess child;
        QByteArray out;
        ASSERT_TRUE(startRecording(child, {dbFile, recordings}, out)) << child.readAllStandardError().toStdString();
        QElapsedTimer started;
        started.start();
        test::waitUntil([&] {
            out += child.readAllStandardOutput();
            return started.elapsed() >= delay;
        }, 10'000);
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10'000));
        out += child.readAllStandardOutput();
        Report report;
        report.read(out);
        ASSERT_TRUE(report.failure.isEmpty()) << report.failure.toStdString();
        ASSERT_FALSE(report.meetingId.isEmpty()) << child.readAllStandardError().toStdString();

        // While nothing repairs them yet, the tracks read as WAV files whose
        // header is at most a second (and the frame that passed it) behind.
        MeetingRecorder paths(recordings, {});
        for (AudioSource s : kAudioSources) {
            const Track t = readTrack(paths.trackFile(report.meetingId, s));
            if (!t.exists)
                continue;
            EXPECT_TRUE(t.riff);
            EXPECT_LE(t.headerSamples, t.samples);
            EXPECT_LE(t.samples - t.headerSamples, kSecond + 1600);
        }

        // The next start-up.
        test::RecordingRig rig(dbFile, recordings);
        runTask(rig.controller->attach(), 20'000);
        const auto check = runTask(rig.db.query(QStringLiteral("PRAGMA integrity_check")));
        ASSERT_EQ(check.size(), 1u);
        EXPECT_EQ(check.front().at(0).toText(), QStringLiteral("ok"));
        const auto row = runTask(rig.repository.getMeeting(report.meetingId));
        if (!row) {
            // Removed: it kept no sound, so it can only have lost its first second.
            ++removed;
            for (const auto& [source, sent] : report.sent)
                EXPECT_LE(sent, kSecond) << source.toStdString();
            EXPECT_FALSE(QFileInfo::exists(paths.meetingDir(report.meetingId)));
            runTask(rig.controller->shutdown(), 20'000);
            continue;
        }
        EXPECT_EQ(row->status(), QStringLiteral("ended"));
        int64_t longest = 0;
        for (AudioSource s : kAudioSources) {
            const QString name = audioSourceName(s);
            const int64_t sent = report.sent.count(name) ? report.sent.at(name) : 0;
            const Track t = readTrack(paths.trackFile(report.meetingId, s));
            ASSERT_TRUE(t.exists) << name.toStdString();
            EXPECT_EQ(t.headerSamples, t.samples) << name.toStdString();
            EXPECT_EQ(t.firstWrong, -1) << name.toStdString();
            EXPECT_LE(t.samples, sent) << name.toStdString();
            EXPECT_LE(sent - t.samples, kSecond) << name.toStdString() << " sent " << sent << " kept " << t.samples;
            worstLoss = std::max(worstLoss, sent - t.samples);
            longest = std::max(longest, t.samples);
        }
        int64_t lastLine = 0;
        for (const auto& line : runTask(rig.repository.getSegments(report.meetingId)))
            lastLine = std::max<int64_t>(lastLine, line.endMs());
        ASSERT_TRUE(row->endedAt());
        EXPECT_EQ(*row->endedAt() - row->startedAt(), std::max(MeetingRecorder::samplesToMs(longest), lastLine));
        runTask(rig.controller->shutdown(), 20'000);
    }
    std::cout << "removed " << removed << " of " << kRuns << "; worst loss " << worstLoss << " samples ("
              << worstLoss * 1000 / kSecond << " ms)" << std::endl;
}

// Killed before any sound reached its tracks: a meeting started from the
// button kept nothing and is removed, a note made ahead of it (with its
// default title, in the same minute) is the user's and stays, ended.
TEST(RecordingKill, AKilledRecordingOfAPlannedNoteKeepsTheNote)
{
    for (const bool planned : {false, true}) {
        SCOPED_TRACE(planned ? "planned" : "from the button");
        QTemporaryDir dir;
        const QString dbFile = dir.filePath(QStringLiteral("app.db"));
        const QString recordings = dir.filePath(QStringLiteral("recordings"));
        QProcess child;
        QStringList args{dbFile, recordings};
        if (planned)
            args << QStringLiteral("--planned");
        QByteArray out;
        ASSERT_TRUE(startRecording(child, args, out)) << child.readAllStandardError().toStdString();
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10'000));
        Report report;
        report.read(out + child.readAllStandardOutput());
        ASSERT_FALSE(report.meetingId.isEmpty()) << report.failure.toStdString();

        test::RecordingRig rig(dbFile, recordings);
        runTask(rig.controller->attach(), 20'000);
        const auto row = runTask(rig.repository.getMeeting(report.meetingId));
        if (!planned) {
            EXPECT_FALSE(row);
        } else {
            ASSERT_TRUE(row);
            EXPECT_EQ(row->status(), QStringLiteral("ended"));
            // Its default title is of the minute it was made in, which a slow
            // start on a loaded machine may have left before the recording began.
            const QDateTime started = QDateTime::fromMSecsSinceEpoch(row->startedAt());
            EXPECT_TRUE(row->title() == defaultMeetingTitle(started) ||
                        row->title() == defaultMeetingTitle(started.addSecs(-60)))
                << row->title().toStdString();
            EXPECT_EQ(row->error(), QStringLiteral("앱이 녹음 중에 종료되었습니다"));
        }
        runTask(rig.controller->shutdown(), 20'000);
    }
}

}  // namespace
}  // namespace orv
