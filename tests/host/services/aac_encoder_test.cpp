/*
 * Encodes generated tones with AacEncoder and checks the result twice, with the media probe and by
 * converting it back to WAV. The files live in the fixture's temporary folder, which is removed
 * with it. Bad sources go through a helper shared with the converter's tests.
 */
#include "host/services/aac_encoder.h"

#include "host/services/audio_file_converter.h"
#include "tests/host/services/audio_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using orv::host::AacEncoder;
using orv::host::AudioConversionFailure;
using orv::host::AudioFileConverter;

namespace {

class AacEncoderTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(AacEncoderTest, KeepsRateChannelsAndLength)
{
    struct Case {
        const char* name;
        int rate;
        int channels;
        double seconds;
        bool mp3;
    };
    // Rates and channel counts differ between the cases, so an encoder that forced one fixed
    // format would fail at least one of them.
    const Case cases[] = {
        {"rec.wav", 16000, 1, 4.0, false},
        {"music.wav", 44100, 2, 2.2, false},
        {"talk.mp3", 22050, 2, 1.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = path(QString::fromLatin1(c.name));
        orv::test::writeTone(src, c.rate, c.channels, c.seconds, c.mp3);
        const QString dst = path(QString::fromLatin1(c.name) + QStringLiteral(".m4a"));
        const int64_t ms = AacEncoder::encode(src, dst);
        // The length is that of the source: 2.2 s must give 2200 ms, give or take 1. MP3 framing
        // adds padding, hence the wider 60 ms.
        EXPECT_NEAR(double(ms), c.seconds * 1000, c.mp3 ? 60.0 : 1.0);
        const orv::test::MediaInfo info = orv::test::probeMedia(dst);
        EXPECT_EQ(info.codec, QStringLiteral("aac"));
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_NEAR(double(info.durationMs), double(ms), 50.0);
        // The encoded file also converts back to the recording format.
        EXPECT_NEAR(double(AudioFileConverter::convert(dst, dst + QStringLiteral(".wav"))), double(ms), 50.0);
    }
}

TEST_F(AacEncoderTest, BadInputFailsAndLeavesNoFile)
{
    // The template argument is the exception type that each bad input must raise.
    orv::test::expectBadInputsFail<AudioConversionFailure>(
        dir.path(), QStringLiteral("out.m4a"),
        [](const QString& src, const QString& dst) { AacEncoder::encode(src, dst); });
}

}  // namespace
