// Track format, padding, reopening, the size limit and mixing.
#include "app/meeting/meeting_recorder.h"
#include "app/meeting/wav_writer.h"
#include "tests/support/run_task.h"
#include "tests/support/small_file_system.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace orv {
namespace {

// Opens the path anew on each call, so it returns what is in the file now, even while a writer
// still holds the track open. A file that cannot be opened gives an empty array.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// WAV numbers are little-endian whatever the machine. Neither helper checks the range: the whole
// value must lie inside b.
uint32_t u32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
int16_t s16(const QByteArray& b, qsizetype at) { return qFromLittleEndian<qint16>(b.constData() + at); }

// Skips the 44-byte header and ignores an odd last byte. With 51 bytes it reads at 44, 46 and 48
// and stops at 50, giving three samples.
std::vector<int16_t> samplesOf(const QByteArray& b)
{
    std::vector<int16_t> out;
    for (qsizetype at = 44; at + 1 < b.size(); at += 2)
        out.push_back(s16(b, at));
    return out;
}

// fn() captures this, so a Lines object must outlive whatever holds the function. In RecorderTest
// it is a fixture member and outlives the recorders made in the test bodies.
struct Lines {
    QStringList lines;
    LogFn fn() { return [this](const QString& l) { lines << l; }; }
};

TEST(WavHeader, IsTheCanonicalFortyFourBytes)
{
    const QByteArray h = wavHeader(3200);
    ASSERT_EQ(h.size(), 44);
    EXPECT_EQ(h.left(4), "RIFF");
    // This size counts what follows its own field: the 36 header bytes left after the first 8,
    // plus 3200 of data.
    EXPECT_EQ(u32(h, 4), 3236u);
    EXPECT_EQ(h.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(h, 16), 16u);
    EXPECT_EQ(s16(h, 20), 1);
    EXPECT_EQ(s16(h, 22), 1);
    EXPECT_EQ(u32(h, 24), 16000u);
    // Bytes per second: 16000 samples of 2 bytes in one channel.
    EXPECT_EQ(u32(h, 28), 32000u);
    EXPECT_EQ(s16(h, 32), 2);
    EXPECT_EQ(s16(h, 34), 16);
    EXPECT_EQ(h.mid(36, 4), "data");
    EXPECT_EQ(u32(h, 40), 3200u);
}

// Samples are scaled by 32767, so 0.5 gives 16383.5 and rounds away from zero to 16384. Clamping
// comes after scaling: -1.0 gives -32767, and just a value beyond it, such as -2.0, reaches
// -32768.
TEST(WavWriter, ConvertsWithRoundingAndClamping)
{
    struct Case {
        float in;
        int16_t out;
    };
    const Case cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767}, {-2.0f, -32768},
                          {0.0f, 0},     {0.5f, 16384},   {-0.5f, -16384}};
    for (const Case& c : cases)
        EXPECT_EQ(WavWriter::toSample(c.in), c.out) << c.in;

    QTemporaryDir dir;
    // The folders a/b do not exist yet; open() has to create them.
    const QString path = dir.filePath(QStringLiteral("a/b/t.wav"));
    auto w = WavWriter::open(path);
    w->appendFloat(std::vector<float>(1600, 1.0f));
    w->close();
    const QByteArray b = readAll(path);
    ASSERT_EQ(b.size(), 44 + 3200);
    EXPECT_EQ(u32(b, 40), 3200u);
    EXPECT_EQ(samplesOf(b), std::vector<int16_t>(1600, 32767));
}

// samples is what the writer finds on opening, and after is the file size once open() has cut or
// restarted the file. The one sample appended then adds 2 bytes. For 51 bytes: cut to 50, grown to
// 52, and a header saying (3 + 1) * 2 = 8.
TEST(WavWriter, ReopensInPlaceAndCutsAHalfSample)
{
    struct Case {
        qsizetype length;
        int64_t samples;
        qsizetype after;
    };
    // 44 bytes: a header, appended to; 43: too short, started afresh;
    // 44 + 7 bytes: three whole samples and half of a fourth, cut to three.
    const Case cases[] = {{44, 0, 44}, {43, 0, 44}, {51, 3, 50}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.wav"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes = wavHeader(0) + QByteArray(64, '\x01');
        f.write(bytes.left(c.length));
        f.close();
        auto w = WavWriter::open(path);
        EXPECT_EQ(w->samples(), c.samples) << c.length;
        w->appendFloat({1.0f});
        w->close();
        const QByteArray b = readAll(path);
        EXPECT_EQ(b.size(), c.after + 2) << c.length;
        EXPECT_EQ(u32(b, 40), uint32_t((c.samples + 1) * 2)) << c.length;
        // The new sample must sit at the very end. Had the half sample stayed, each later one
        // would be shifted by a byte.
        EXPECT_EQ(s16(b, b.size() - 2), 32767) << c.length;
    }
}

TEST(WavWriter, EachAppendIsInTheFileAtOnceAndTheHeaderFollowsEverySecond)
{
    // What another reader (or the recovery after a kill) finds while the
    // track is still open: all the data, and a header at most a second behind.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.wav"));
    auto w = WavWriter::open(path);
    struct Step {
        int frames;  // 1,600-sample frames appended in total
        uint32_t headerBytes;
    };
    // Ten frames are 16000 samples, one second, or 32000 bytes. At 9 frames the header still says
    // 0, at 10 it says 32000 and it stays there until 20. At 25 frames it is five frames, 16000
    // bytes, behind.
    const Step steps[] = {{1, 0}, {9, 0}, {10, 32000}, {19, 32000}, {20, 64000}, {25, 64000}};
    int appended = 0;
    for (const Step& step : steps) {
        // appended carries over between steps, so each step adds just the missing frames: 1, 8, 1,
        // 9, 1 and 5.
        for (; appended < step.frames; ++appended)
            w->appendFloat(std::vector<float>(1600, 0.5f));
        const QByteArray b = readAll(path);
        EXPECT_EQ(b.size(), 44 + 3200 * step.frames) << step.frames;
        EXPECT_EQ(b.left(4), "RIFF");
        EXPECT_EQ(u32(b, 40), step.headerBytes) << step.frames;
        EXPECT_EQ(u32(b, 4), step.headerBytes + 36) << step.frames;
    }
    w->close();
    // close() brings the header up to date: 80000 bytes, not the 64000 last written.
    EXPECT_EQ(u32(readAll(path), 40), 25u * 3200);

    // Reopening a track whose header lags (a crash) sets it right at once.
    QFile f(path);
    // ReadWrite keeps the audio, so the write below replaces just the first 44 bytes. WriteOnly
    // would empty the file.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write(wavHeader(0));
    f.close();
    auto again = WavWriter::open(path);
    // Read before any append or close, so open() alone must have corrected the header.
    EXPECT_EQ(u32(readAll(path), 40), 25u * 3200);
    EXPECT_EQ(again->headerSamples(), 25 * 1600);
}

// The recordings folder is not created here, so a recorder has to make it. The temporary folder
// goes away with the fixture.
class RecorderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Lines log;
    QString root() const { return dir.filePath(QStringLiteral("recordings")); }
};

// Offsets are in milliseconds, at 16 samples each: 2500 ms is 40000 samples of silence. The frame
// brings the track to 41600, and the second start, at 5000 ms, pads 38400 more to reach 80000. No
// closeAll() is needed between the two starts.
TEST_F(RecorderTest, PadsToTheOffsetAndAgainAfterAPause)
{
    MeetingRecorder r(root(), log.fn());
    r.start(QStringLiteral("m1"), {AudioSource::mic}, 2500);
    EXPECT_EQ(r.samplesWritten(AudioSource::mic), 40000);
    r.append(PcmFrame{AudioSource::mic, std::vector<float>(1600, 0.25f)});
    // Same meeting after a pause: the gap up to the new offset is silence.
    r.start(QStringLiteral("m1"), {AudioSource::mic}, 5000);
    EXPECT_EQ(r.samplesWritten(AudioSource::mic), 80000);
    r.closeAll();
    const QByteArray b = readAll(r.trackFile(QStringLiteral("m1"), AudioSource::mic));
    EXPECT_EQ(u32(b, 40), 160000u);
    const auto s = samplesOf(b);
    // The four samples on either side of the two seams: silence, the first and last sample of the
    // frame, silence again.
    EXPECT_EQ(s[39999], 0);
    EXPECT_EQ(s[40000], WavWriter::toSample(0.25f));
    EXPECT_EQ(s[41599], WavWriter::toSample(0.25f));
    EXPECT_EQ(s[41600], 0);
}

// The first recorder is gone before the second starts, so the second can learn the track's length
// just from the disk. An offset of 0 behind the existing 1600 samples neither pads nor cuts; the
// new frame goes after them, making 3200 samples or 6400 bytes.
TEST_F(RecorderTest, RestartingTheSameMeetingAppendsToItsTracks)
{
    {
        MeetingRecorder r(root(), log.fn());
        r.start(QStringLiteral("m1"), {AudioSource::system}, 0);
        r.append(PcmFrame{AudioSource::system, std::vector<float>(1600, 0.5f)});
        r.closeAll();
    }
    MeetingRecorder r(root(), log.fn());
    r.start(QStringLiteral("m1"), {AudioSource::system}, 0);
    EXPECT_EQ(r.samplesWritten(AudioSource::system), 1600);
    r.append(PcmFrame{AudioSource::system, std::vector<float>(1600, 0.5f)});
    r.closeAll();
    EXPECT_EQ(u32(readAll(r.trackFile(QStringLiteral("m1"), AudioSource::system)), 40), 6400u);
}

TEST_F(RecorderTest, AFailedSourceStopsAloneAndTheOtherRecords)
{
    // A folder where the system track should be makes its open fail.
    QDir().mkpath(root() + QStringLiteral("/m1/system.wav"));
    MeetingRecorder r(root(), log.fn());
    // start() does not throw when one track cannot be opened. It logs the failure and opens the
    // other.
    r.start(QStringLiteral("m1"), {AudioSource::mic, AudioSource::system}, 0);
    EXPECT_FALSE(r.isOpen(AudioSource::system));
    r.append(PcmFrame{AudioSource::system, std::vector<float>(1600, 0.5f)});
    r.append(PcmFrame{AudioSource::mic, std::vector<float>(1600, 0.5f)});
    EXPECT_EQ(r.samplesWritten(AudioSource::mic), 1600);
    // Still one line after a frame was sent to the failed source: such frames are dropped
    // silently.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("[MeetingRecorder] 시스템 오디오 녹음을 멈춥니다: ")));
}

TEST_F(RecorderTest, ADiskThatFillsUpLeavesTracksWhoseHeadersMatchTheirDataAndSaysSo)
{
    // Two tracks share 256 KiB and each round adds 3202 bytes to both, so the disk is full after
    // roughly 40 rounds, about four seconds of audio. The limit of 200 rounds below just keeps the
    // loop from running on if no failure comes.
    test::SmallFileSystem disk(root(), 256 * 1024);
    // Where such a file system cannot be mounted the test is skipped, not failed.
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system: " << disk.why().toStdString();
    std::vector<RecorderFailure> failures;
    MeetingRecorder r(root(), log.fn());
    r.setFailureHandler([&](const RecorderFailure& f) { failures.push_back(f); });
    r.start(QStringLiteral("m1"), {AudioSource::mic, AudioSource::system}, 0);
    // Frames of an odd size, so the disk fills up in the middle of one.
    for (int i = 0; i < 200 && failures.size() < 2; ++i) {
        r.append(PcmFrame{AudioSource::mic, std::vector<float>(1601, 0.25f)});
        r.append(PcmFrame{AudioSource::system, std::vector<float>(1601, -0.25f)});
    }
    // One report per track, although the loop may go on sending frames to the track that failed
    // first while the other is still open.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_FALSE(r.isOpen(AudioSource::mic));
    EXPECT_FALSE(r.isOpen(AudioSource::system));
    for (const RecorderFailure& f : failures) {
        // A full disk and a track at its own size limit are told apart by separate flags.
        EXPECT_TRUE(f.diskFull);
        EXPECT_FALSE(f.trackFull);
        EXPECT_GT(f.keptMs, 1000);
    }
    for (AudioSource s : kAudioSources) {
        const QByteArray b = readAll(r.trackFile(QStringLiteral("m1"), s));
        ASSERT_GT(b.size(), 44 + 32000);
        // The header is otherwise up to a second behind, so the recorder has to set it right when
        // the write fails, though the disk is full. Rewriting the header takes no new space.
        EXPECT_EQ(qint64(u32(b, 40)) + 44, b.size()) << audioSourceName(s).toStdString();
        EXPECT_EQ(qint64(u32(b, 4)) + 8, b.size());
        // The last two bytes form a whole sample of the right source, so a frame that was written
        // in part ends on a sample boundary.
        EXPECT_EQ(s16(b, b.size() - 2), WavWriter::toSample(s == AudioSource::mic ? 0.25f : -0.25f));
    }
    // Frames after the failure are dropped without another report.
    r.append(PcmFrame{AudioSource::mic, std::vector<float>(1600, 0.25f)});
    EXPECT_EQ(failures.size(), 2u);
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_TRUE(log.lines[0].contains(QStringLiteral("No space left on device"))) << log.lines[0].toStdString();
    r.closeAll();
}

// The limit counts samples per track. Two frames make 3200, and a third would make 4800, over
// 4000, so it is refused whole and 6400 bytes stay. The system track has its own count and remains
// open.
TEST_F(RecorderTest, ATrackAtTheSizeLimitIsClosedNotWrapped)
{
    MeetingRecorder r(root(), log.fn(), 4000);
    r.start(QStringLiteral("m1"), {AudioSource::mic, AudioSource::system}, 0);
    r.append(PcmFrame{AudioSource::mic, std::vector<float>(1600, 0.1f)});
    r.append(PcmFrame{AudioSource::mic, std::vector<float>(1600, 0.1f)});
    r.append(PcmFrame{AudioSource::mic, std::vector<float>(1600, 0.1f)});  // would pass 4000
    EXPECT_FALSE(r.isOpen(AudioSource::mic));
    EXPECT_TRUE(r.isOpen(AudioSource::system));
    EXPECT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.value(0).contains(QStringLiteral("WavLimitException")));
    r.closeAll();
    const QByteArray b = readAll(r.trackFile(QStringLiteral("m1"), AudioSource::mic));
    EXPECT_EQ(b.size(), 44 + 6400);
    EXPECT_EQ(u32(b, 40), 6400u);
}

// The id becomes a folder name under the root. An empty id or "." would mean the root itself and
// ".." its parent, and deleteMeetingAudio removes the folder it is given. Both start() and
// trackFile() check the id.
TEST_F(RecorderTest, RefusesMeetingIdsThatAreNotPlainNames)
{
    MeetingRecorder r(root(), log.fn());
    for (const char* id : {"", "..", "../x", "a/b", "a\\b", "."})
        EXPECT_THROW(r.start(QString::fromUtf8(id), {AudioSource::mic}, 0), InvalidMeetingIdException) << id;
    EXPECT_THROW(r.trackFile(QStringLiteral("../etc"), AudioSource::mic), InvalidMeetingIdException);
    EXPECT_TRUE(isSafeMeetingId(QStringLiteral("3f2b6c1e-8a4d-4e5f-9b7a-1c2d3e4f5a6b")));
}

// The mic has 30 frames, 48000 samples, and the system track 50, 80000. The mix takes the longer
// length, and past the end of the mic track it holds the system audio alone.
TEST_F(RecorderTest, MixesToTheLongerTrackAndReusesAFreshMix)
{
    MeetingRecorder r(root(), log.fn());
    r.start(QStringLiteral("m1"), {AudioSource::mic, AudioSource::system}, 0);
    for (int i = 0; i < 30; ++i)
        r.append(PcmFrame{AudioSource::mic, std::vector<float>(1600, 0.25f)});
    for (int i = 0; i < 50; ++i)
        r.append(PcmFrame{AudioSource::system, std::vector<float>(1600, 0.5f)});
    r.closeAll();
    const auto file = test::runTask(r.playableFile(QStringLiteral("m1")), 20'000);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, r.mixFile(QStringLiteral("m1")));
    EXPECT_FALSE(QFile::exists(*file + QStringLiteral(".part")));
    const auto s = samplesOf(readAll(*file));
    ASSERT_EQ(s.size(), 80000u);
    const int16_t mic = WavWriter::toSample(0.25f), sys = WavWriter::toSample(0.5f);
    // Stored samples are divided by 32768 and added, then scaled again by toSample. 8192 and 16384
    // become 0.25 and 0.5, their sum 0.75 gives 24575. The last sample, with just the system's
    // 0.5, gives 16384.
    EXPECT_EQ(s[0], WavWriter::toSample(float(mic) / 32768.0f + float(sys) / 32768.0f));
    EXPECT_EQ(s[79999], WavWriter::toSample(float(sys) / 32768.0f));

    const QDateTime made = QFileInfo(*file).lastModified();
    const auto again = test::runTask(r.playableFile(QStringLiteral("m1")));
    EXPECT_EQ(again, file);
    // An unchanged modification time shows that the second request returned the existing file
    // without writing it again.
    EXPECT_EQ(QFileInfo(*file).lastModified(), made);
}

TEST_F(RecorderTest, ConcurrentMixRequestsShareOneMixAndAFailureLeavesNoMix)
{
    MeetingRecorder r(root(), log.fn());
    r.start(QStringLiteral("m1"), {AudioSource::mic, AudioSource::system}, 0);
    r.append(PcmFrame{AudioSource::mic, std::vector<float>(1600, 0.25f)});
    r.append(PcmFrame{AudioSource::system, std::vector<float>(1600, 0.5f)});
    r.closeAll();
    // Both requests are made before either is awaited, so the second can come while the first mix
    // is still under way. Both must end with the same path.
    auto a = r.playableFile(QStringLiteral("m1"));
    auto b = r.playableFile(QStringLiteral("m1"));
    EXPECT_EQ(test::runTask(std::move(a)), test::runTask(std::move(b)));

    // An input that cannot be read fails the mix; no mix or part file stays.
    const QString out = dir.filePath(QStringLiteral("out.wav"));
    // mixTracks is called directly here, so the exception reaches the test without passing through
    // playableFile.
    EXPECT_THROW(mixTracks({dir.filePath(QStringLiteral("missing.wav")), out}), WavWriteException);
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral(".part")));
}

// start() alone creates a track that holds just a header, and that is enough for playableFile to
// return it. With a single track there is nothing to mix, so no mix file is made.
TEST_F(RecorderTest, PlaysTheOnlyTrackDirectlyAndDeletesTheMeetingFolder)
{
    MeetingRecorder r(root(), log.fn());
    r.start(QStringLiteral("m1"), {AudioSource::system}, 0);
    r.closeAll();
    EXPECT_EQ(test::runTask(r.playableFile(QStringLiteral("m1"))), r.trackFile(QStringLiteral("m1"), AudioSource::system));
    EXPECT_FALSE(QFile::exists(r.mixFile(QStringLiteral("m1"))));
    // A meeting with no tracks gives an empty result, not an exception.
    EXPECT_EQ(test::runTask(r.playableFile(QStringLiteral("m2"))), std::nullopt);
    r.deleteMeetingAudio(QStringLiteral("m1"));
    EXPECT_FALSE(QDir(r.meetingDir(QStringLiteral("m1"))).exists());
}

TEST_F(RecorderTest, RepairsTheHeaderOfATrackACrashLeftOpen)
{
    // A throwaway recorder, used just to work out the path; nothing is started on it.
    const QString path = MeetingRecorder(root(), {}).trackFile(QStringLiteral("m1"), AudioSource::mic);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray data(16001, '\x02');  // 8000 samples and a torn byte
    f.write(wavHeader(0) + data);
    f.close();
    MeetingRecorder r(root(), log.fn());
    // The header claims 0 bytes, so the length has to come from the file size: 16001 bytes of data
    // are cut to 16000 and the header is set to match. The audio before the torn byte must stay as
    // it was.
    r.repairTracks(QStringLiteral("m1"));
    const QByteArray b = readAll(path);
    EXPECT_EQ(b.size(), 44 + 16000);
    EXPECT_EQ(u32(b, 40), 16000u);
    EXPECT_EQ(b.mid(44), data.left(16000));
}

// The length is the longest track, not the sum: three mic frames are 4800 samples against 1600 for
// the system. A missing folder and tracks with just a header both count as 0.
TEST_F(RecorderTest, TheLongestTrackOnDiskIsTheMeetingsLength)
{
    MeetingRecorder r(root(), log.fn());
    EXPECT_EQ(r.longestTrackSamples(QStringLiteral("m1")), 0);
    r.start(QStringLiteral("m1"), {AudioSource::mic, AudioSource::system}, 0);
    EXPECT_EQ(r.longestTrackSamples(QStringLiteral("m1")), 0);
    for (int i = 0; i < 3; ++i)
        r.append(PcmFrame{AudioSource::mic, std::vector<float>(1600, 0.25f)});
    r.append(PcmFrame{AudioSource::system, std::vector<float>(1600, 0.25f)});
    // Counted while open too: the recovery after a kill reads it so.
    EXPECT_EQ(r.longestTrackSamples(QStringLiteral("m1")), 4800);
    r.closeAll();
    EXPECT_EQ(r.longestTrackSamples(QStringLiteral("m1")), 4800);
    // 4800 samples at 16 per millisecond are 300 ms.
    EXPECT_EQ(MeetingRecorder::samplesToMs(4800), 300);
}

}  // namespace
}  // namespace orv
