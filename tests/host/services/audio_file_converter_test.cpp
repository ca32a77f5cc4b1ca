/*
 * Checks that AudioFileConverter writes 16 kHz mono 16-bit WAV, returns the length it wrote, and
 * on failure gives the right message and leaves nothing behind. Most tests generate a source in
 * the fixture's folder, convert it in this process and read the output's bytes. The memory test
 * runs the converter in child processes instead, since peak memory is counted per process. Tests
 * that need a locked folder or a small mounted file system skip where the machine does not allow
 * one.
 */
#include "host/services/audio_file_converter.h"

#include "tests/host/services/audio_fixtures.h"
#include "tests/support/read_only_path.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <future>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

using orv::host::AudioConversionFailure;
using orv::host::AudioFileConverter;

namespace {

// A file that cannot be opened reads as empty, so the callers' size checks report it.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Checks the whole 44-byte header against the data that follows it.
void expectExactHeader(const QString& path)
{
    const QByteArray bytes = readAll(path);
    // A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_GE(bytes.size(), 44);
    // The expected header is built from the real number of data bytes, so a wrong size field shows
    // up. The bytes of header() itself are pinned by the WavHeader test.
    const uint32_t data = uint32_t(bytes.size() - 44);
    EXPECT_EQ(bytes.left(44), AudioFileConverter::header(data));
}

class ConverterTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST(WavHeader, MatchesTheRecordingFormat)
{
    const QByteArray h = AudioFileConverter::header(32000);
    ASSERT_EQ(h.size(), 44);
    EXPECT_EQ(h.mid(0, 4), "RIFF");
    // The RIFF size counts everything after its own first 8 bytes: 36 bytes of remaining header
    // plus 32000 of data.
    EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 4), 32036u);
    EXPECT_EQ(h.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 16), 16u);
    EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 20), 1);
    EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 22), 1);
    EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 24), 16000u);
    // Bytes per second: 16000 samples × 1 channel × 2 bytes. It equals the data size below because
    // the sample data is one second long.
    EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 32), 2);
    EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 34), 16);
    EXPECT_EQ(h.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 40), 32000u);
}

TEST_F(ConverterTest, SourcesBecomeSixteenKilohertzMono)
{
    struct Case {
        const char* name;
        int rate;
        int channels;
        double seconds;
        bool mp3;
        int64_t toleranceMs;
    };
    // MP3 frames carry encoder delay and padding; the demuxer trims most of it.
    const Case cases[] = {
        {"stereo44.wav", 44100, 2, 3.0, false, 1},
        {"mono44.wav", 44100, 1, 1.25, false, 1},
        {"stereo22.mp3", 22050, 2, 2.5, true, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = path(QString::fromLatin1(c.name));
        orv::test::writeTone(src, c.rate, c.channels, c.seconds, c.mp3);
        const QString dst = path(QString::fromLatin1(c.name) + QStringLiteral(".16k.wav"));
        const int64_t ms = AudioFileConverter::convert(src, dst);
        EXPECT_NEAR(double(ms), c.seconds * 1000, double(c.toleranceMs));
        expectExactHeader(dst);
        const QByteArray bytes = readAll(dst);
        // The returned length must follow from the samples in the file, rounded down: 3 s are
        // 96000 data bytes, 48000 samples, 3000 ms.
        EXPECT_EQ(ms, int64_t((bytes.size() - 44) / 2) * 1000 / 16000);
        // The tone survives: not silence.
        int peak = 0;
        // Looks at samples 1600 to 3199, the second tenth of a second, to stay clear of any codec
        // delay at the start.
        for (qsizetype i = 44 + 3200; i + 1 < bytes.size() && i < 44 + 6400; i += 2)
            peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(bytes.constData() + i))));
        EXPECT_GT(peak, 6000);
    }
}

TEST_F(ConverterTest, RealSpeechMp3KeepsItsLength)
{
    const QString src = orv::test::testdataDir() + QStringLiteral("/whisper/jfk.mp3");
    ASSERT_TRUE(QFile::exists(src));
    const QString dst = path(QStringLiteral("jfk.wav"));
    const int64_t ms = AudioFileConverter::convert(src, dst);
    EXPECT_NEAR(double(ms), 11000, 150);
    expectExactHeader(dst);
}

TEST_F(ConverterTest, DurationTruncatesToWholeMilliseconds)
{
    // 16 kHz mono passes through unchanged: 16,000 samples → 1,000 ms, 15,999 → 999 ms.
    for (auto [frames, expected] : {std::pair{16000, 1000}, std::pair{15999, 999}}) {
        const QString src = path(QStringLiteral("in%1.wav").arg(frames));
        orv::test::writeToneWav(src, 16000, 1, frames);
        const QString dst = path(QStringLiteral("out%1.wav").arg(frames));
        EXPECT_EQ(AudioFileConverter::convert(src, dst), expected);
        // With source and target rate equal, no frame may be added or lost: 15,999 frames give 44
        // + 31,998 = 32,042 bytes.
        EXPECT_EQ(readAll(dst).size(), 44 + frames * 2);
    }
}

TEST_F(ConverterTest, ReplacesAnExistingDestinationAndMakesItsFolder)
{
    const QString src = path(QStringLiteral("a.wav"));
    orv::test::writeToneWav(src, 44100, 2, 44100);
    const QString dst = path(QStringLiteral("deep/er/out.wav"));
    QDir().mkpath(QFileInfo(dst).absolutePath());
    {
        QFile old(dst);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Longer than the 32,044 bytes of the new output, so writing over the old file without
        // cutting it would leave a tail that the header and size checks catch.
        old.write(QByteArray(100000, 'x'));
    }
    EXPECT_EQ(AudioFileConverter::convert(src, dst), 1000);
    expectExactHeader(dst);
    EXPECT_EQ(readAll(dst).size(), 44 + 32000);

    // Unlike deep/er above, this folder does not exist yet, so convert() has to make it.
    const QString fresh = path(QStringLiteral("new/folder/out.wav"));
    EXPECT_EQ(AudioFileConverter::convert(src, fresh), 1000);
}

TEST_F(ConverterTest, BadInputFailsAndLeavesNoFile)
{
    orv::test::expectBadInputsFail<AudioConversionFailure>(
        dir.path(), QStringLiteral("out.wav"),
        [](const QString& src, const QString& dst) { AudioFileConverter::convert(src, dst); });
}

// A WAV header stating the given format over `dataBytes` of silence.
void writeWavWithHeader(const QString& path, uint32_t rate, uint16_t channels, uint32_t dataBytes)
{
    // Writes the fields as given, without checking them, so it can state a format no real
    // recording has; with 0 channels the byte rate and block size become 0 too.
    QByteArray h(44, '\0');
    char* p = h.data();
    memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(dataBytes + 36, p + 4);
    memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(channels, p + 22);
    qToLittleEndian<quint32>(rate, p + 24);
    qToLittleEndian<quint32>(rate * channels * 2, p + 28);
    qToLittleEndian<quint16>(quint16(channels * 2), p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, p + 40);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(h);
    f.write(QByteArray(qsizetype(dataBytes), '\0'));
}

// The expected messages are spelled out here, limits included, so a change of wording or range in
// the converter has to be made here as well.
QString rateText(int hz)
{
    return QStringLiteral("지원하지 않는 샘플레이트입니다 (%1 Hz). 8000–384000 Hz의 오디오만 변환할 수 있습니다").arg(hz);
}

QString channelsText(int n)
{
    return QStringLiteral("지원하지 않는 채널 수입니다 (%1채널). 1–8채널의 오디오만 변환할 수 있습니다").arg(n);
}

QStringList entries(const QString& dir)
{
    // Hidden and System bring in dot files and FIFOs, so a leftover temporary file cannot escape
    // the comparison. Sorting by name makes two listings comparable.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Files a user might pick that must not be converted, each refused at once
// with its own Korean message and nothing left behind.
TEST_F(ConverterTest, HostileSourcesAreRefusedBeforeDecodingAndLeaveNothing)
{
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        QString message;
    };
    // The formats lie on both sides of the accepted ranges: 1 and 1,000,000 Hz around 8000–384000,
    // 0 and 9 channels around 1–8. The last source has a valid format but no frames.
    const Case cases[] = {
        {"fifo.wav", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         QStringLiteral("일반 파일이 아니어서 읽을 수 없습니다")},
        {"folder.wav", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); },
         QStringLiteral("일반 파일이 아니어서 읽을 수 없습니다")},
        {"one-hertz.wav", [](const QString& p) { orv::test::writeToneWav(p, 1, 1, 150000); },
         rateText(1)},
        {"megahertz.wav", [](const QString& p) { orv::test::writeToneWav(p, 1000000, 1, 20000); },
         rateText(1000000)},
        {"no-channels.wav", [](const QString& p) { writeWavWithHeader(p, 16000, 0, 32000); },
         channelsText(0)},
        {"nine-channels.wav", [](const QString& p) { orv::test::writeToneWav(p, 16000, 9, 1600); },
         channelsText(9)},
        {"header-only.wav", [](const QString& p) { orv::test::writeToneWav(p, 16000, 1, 0); },
         QStringLiteral("오디오가 없는 파일입니다")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        const QString src = work.filePath(QString::fromLatin1(c.name));
        c.make(src);
        // Taken after the source is made, so any difference later comes from the converter.
        const QStringList before = entries(work.path());
        const QString dst = work.filePath(QStringLiteral("out.wav"));
        QElapsedTimer timer;
        timer.start();
        // Runs on a thread of its own because opening a FIFO that has no writer can block for
        // good; the wait below turns that into a test failure. The thread must still end, since
        // get() waits for it.
        auto run = std::async(std::launch::async, [&]() -> QString {
            try {
                AudioFileConverter::convert(src, dst);
                return QStringLiteral("converted");
            } catch (const AudioConversionFailure& e) {
                return e.message();
            }
        });
        if (run.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            ADD_FAILURE() << "still converting after a second";
            // A blocked open of a FIFO returns once a writer comes.
            const int fd = ::open(QFile::encodeName(src).constData(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing succeeds on a FIFO only while a reader has it open.
            // Closing it again gives that reader end of file, so the conversion can finish.
            if (fd >= 0)
                ::close(fd);
        }
        // Waits for the thread to end, so the folder is listed only when the converter is done
        // with it.
        EXPECT_EQ(run.get().toStdString(), c.message.toStdString());
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_EQ(entries(work.path()), before) << "no output and no temporary file";
    }
}

TEST_F(ConverterTest, AnUnwritableFolderFailsInKorean)
{
    const QString src = path(QStringLiteral("a.wav"));
    orv::test::writeToneWav(src, 16000, 1, 16000);
    const QString folder = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(folder));
    orv::test::ReadOnlyPath locked(folder);
    // Permission bits do not hold back root, so the test goes on only if the lock really works.
    if (!locked.effective())
        GTEST_SKIP() << "cannot make a folder unwritable here";
    try {
        AudioFileConverter::convert(src, folder + QStringLiteral("/out.wav"));
        ADD_FAILURE() << "no failure";
    } catch (const AudioConversionFailure& e) {
        EXPECT_EQ(e.message(), QStringLiteral("저장할 폴더에 쓸 수 없습니다: ") + folder);
    }
    // The refusal must also come without a temporary file in the folder.
    EXPECT_TRUE(entries(folder).isEmpty());
    // A folder that cannot be made is said in Korean too.
    QFile blocker(path(QStringLiteral("file")));
    // A regular file stands where a parent folder is needed, so making file/sub fails whatever the
    // user's rights.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        AudioFileConverter::convert(src, path(QStringLiteral("file/sub/out.wav")));
        ADD_FAILURE() << "no failure";
    } catch (const AudioConversionFailure& e) {
        EXPECT_EQ(e.message(), QStringLiteral("저장할 폴더를 만들 수 없습니다: ") + path(QStringLiteral("file/sub")));
    }
}

TEST_F(ConverterTest, OutputThatCannotFitIsRefusedBeforeTheDiskFills)
{
    const QString small = path(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkdir(small));
    // Mounting needs privileges that a normal test run lacks, hence the skip.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    // Unmounts on every way out of the test, before the fixture removes its folder. MNT_DETACH
    // takes the mount away even if something in it is still open.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(small)};
    // Three minutes become 5.76 MB at 16 kHz, more than the 4 MB there.
    const QString src = path(QStringLiteral("long.wav"));
    // The source lies outside the small mount, so only the output has to fit there.
    orv::test::writeToneWav(src, 16000, 1, 16000 * 180);
    try {
        AudioFileConverter::convert(src, small + QStringLiteral("/out.wav"));
        ADD_FAILURE() << "no failure";
    } catch (const AudioConversionFailure& e) {
        EXPECT_EQ(e.message().toStdString(), std::string("디스크 공간이 부족합니다"));
    }
    EXPECT_TRUE(entries(small).isEmpty());
    // A minute fits.
    const QString shorter = path(QStringLiteral("short.wav"));
    // 16000 × 60 samples make 1,920,000 bytes of data, under half of the mount. This shows that
    // the refusal depends on the size and not on the file system.
    orv::test::writeToneWav(shorter, 16000, 1, 16000 * 60);
    EXPECT_EQ(AudioFileConverter::convert(shorter, small + QStringLiteral("/out.wav")), 60000);
    // The exact listing also rules out a temporary file left beside the output.
    EXPECT_EQ(entries(small), QStringList{QStringLiteral("out.wav")});
}

// Runs the converter in a process of its own: its outcome line and peak
// resident memory in KiB.
std::pair<QString, qint64> convertInChild(const QString& src, const QString& dst)
{
    // The peak covers a process's whole life, so each conversion needs a fresh one; here an
    // earlier test's memory would count too.
    QProcess probe;
    probe.start(orv::test::binDir() + QStringLiteral("/hostsvc_convert_probe"), {src, dst});
    if (!probe.waitForFinished(60000))
        return {QStringLiteral("timeout"), -1};
    QString outcome;
    qint64 peak = -1;
    // Takes the second space-separated field as the peak: "VmHWM: 20480 kB" gives 20480. The last
    // other non-empty line is the outcome. Without a peak line the value stays -1, which the
    // caller's check for a positive number catches.
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("VmHWM:")))
            peak = line.section(QLatin1Char(' '), 1, 1).toLongLong();
        else if (!line.isEmpty())
            outcome = line;
    }
    return {outcome, peak};
}

TEST_F(ConverterTest, TheOneHertzFileStaysSmallInMemory)
{
    // 300 KB of samples claiming one per second: 41 hours at 16 kHz.
    const QString slow = path(QStringLiteral("one-hertz.wav"));
    // Resampled in full, the 150,000 seconds would become 2.4 billion samples, or 4.8 GB, so a
    // converter that started on them would show in the peak.
    orv::test::writeToneWav(slow, 1, 1, 150000);
    const QString normal = path(QStringLiteral("normal.wav"));
    orv::test::writeToneWav(normal, 44100, 2, 44100);

    const auto [refused, refusedPeak] = convertInChild(slow, path(QStringLiteral("slow-out.wav")));
    const auto [converted, normalPeak] = convertInChild(normal, path(QStringLiteral("normal-out.wav")));
    EXPECT_EQ(refused, QStringLiteral("fail ") + rateText(1));
    EXPECT_EQ(converted, QStringLiteral("ok 1000"));
    // Both peaks must have been read; a -1 would pass the upper bounds below without measuring
    // anything.
    ASSERT_GT(refusedPeak, 0);
    ASSERT_GT(normalPeak, 0);
    std::printf("peak memory: 1 Hz file %lld KiB, 1 s 44.1 kHz file %lld KiB\n",
                static_cast<long long>(refusedPeak), static_cast<long long>(normalPeak));
    // The libraries alone take some tens of MiB; the refused file adds
    // nothing like the hundreds it once took.
    EXPECT_LT(refusedPeak, 96 * 1024);
    // Measured against an ordinary one-second conversion, so this bound holds however much the
    // libraries themselves take.
    EXPECT_LT(refusedPeak, normalPeak + 16 * 1024);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("slow-out.wav"))));
}

TEST_F(ConverterTest, MissingSourceFails)
{
    // No file is made at the source path; the failure must come as the converter's own exception
    // type and without an empty output.
    EXPECT_THROW(AudioFileConverter::convert(path(QStringLiteral("none.wav")), path(QStringLiteral("o.wav"))),
                 AudioConversionFailure);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("o.wav"))));
}

}  // namespace
