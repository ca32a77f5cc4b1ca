#include "host/services/audio_file_converter.h"

#include "tests/host/services/audio_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using orv::host::AudioConversionFailure;
using orv::host::AudioFileConverter;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Checks the whole 44-byte header against the data that follows it.
void expectExactHeader(const QString& path)
{
    const QByteArray bytes = readAll(path);
    ASSERT_GE(bytes.size(), 44);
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
    EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 4), 32036u);
    EXPECT_EQ(h.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 16), 16u);
    EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 20), 1);
    EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 22), 1);
    EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 24), 16000u);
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
        EXPECT_EQ(ms, int64_t((bytes.size() - 44) / 2) * 1000 / 16000);
        // The tone survives: not silence.
        int peak = 0;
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
        old.write(QByteArray(100000, 'x'));
    }
    EXPECT_EQ(AudioFileConverter::convert(src, dst), 1000);
    expectExactHeader(dst);
    EXPECT_EQ(readAll(dst).size(), 44 + 32000);

    const QString fresh = path(QStringLiteral("new/folder/out.wav"));
    EXPECT_EQ(AudioFileConverter::convert(src, fresh), 1000);
}

TEST_F(ConverterTest, BadInputFailsAndLeavesNoFile)
{
    orv::test::expectBadInputsFail<AudioConversionFailure>(
        dir.path(), QStringLiteral("out.wav"),
        [](const QString& src, const QString& dst) { AudioFileConverter::convert(src, dst); });
}

TEST_F(ConverterTest, MissingSourceFails)
{
    EXPECT_THROW(AudioFileConverter::convert(path(QStringLiteral("none.wav")), path(QStringLiteral("o.wav"))),
                 AudioConversionFailure);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("o.wav"))));
}

}  // namespace
