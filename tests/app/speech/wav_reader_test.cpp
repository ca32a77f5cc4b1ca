/*
 * Builds small WAV files byte by byte, writes them to a temporary directory and checks what
 * WavReader and computeWaveformPeaks make of them. The helpers nest: numbers become little-endian
 * bytes, chunk puts an id and a size in front of them, and riff wraps the finished chunks. The
 * fixture numbers its files t1.wav, t2.wav and so on, and two expected messages contain such a
 * name, so the order of writes inside a test matters.
 */
#include "app/core/app_paths.h"
#include "app/speech/wav_reader.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <stdexcept>

namespace orv {
namespace {

QByteArray le32(uint32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le16(uint16_t v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
// An odd body is followed by a zero byte that the size field does not count: "abc" has size 3 but
// takes 4 bytes, because RIFF chunks start at even offsets.
QByteArray chunk(const char* id, const QByteArray& body, bool pad = true)
{
    QByteArray b = QByteArray(id, 4) + le32(uint32_t(body.size())) + body;
    if (pad && (body.size() & 1))
        b += '\0';
    return b;
}
// Mono 16-bit at 16000 Hz gives 16000 * 1 * 16 / 8 = 32000 bytes per second and 2 bytes per sample
// frame.
QByteArray fmt(uint16_t channels, uint32_t rate, uint16_t bits)
{
    return chunk("fmt ", le16(1) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8)
                             + le16(uint16_t(channels * bits / 8)) + le16(bits));
}
QByteArray pcm(std::initializer_list<int16_t> samples)
{
    QByteArray b;
    for (int16_t s : samples)
        b += le16(uint16_t(s));
    return b;
}
// The size covers the four bytes of "WAVE" and the chunks, not the eight bytes before them.
QByteArray riff(const QByteArray& chunks) { return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }

class WavReaderTest : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("t%1.wav").arg(++n));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Returns an empty string when the file opens. Only AppException is turned into text; other
    // exceptions pass through to the test.
    QString errorOf(const QByteArray& bytes)
    {
        try {
            WavReader::open(write(bytes));
        } catch (const AppException& e) {
            return e.message();
        }
        return {};
    }
    QTemporaryDir dir;
    int n = 0;
};

TEST_F(WavReaderTest, ReadsSamplesAcrossChunks)
{
    const QByteArray data = pcm({0, 16384, -32768, 32767, -1});
    struct Case {
        const char* name;
        QByteArray file;
        int64_t count;
    };
    const Case cases[] = {
        {"plain", riff(fmt(1, 16000, 16) + chunk("data", data)), 5},
        {"odd LIST chunk skipped with its pad byte", riff(fmt(1, 16000, 16) + chunk("LIST", "abc") + chunk("data", data)), 5},
        {"interrupted: size 0", riff(fmt(1, 16000, 16) + "data" + le32(0) + data), 5},
        {"interrupted: size 0xFFFFFFFF", riff(fmt(1, 16000, 16) + "data" + le32(0xFFFFFFFF) + data), 5},
        {"size past the end", riff(fmt(1, 16000, 16) + "data" + le32(1000) + data), 5},
        {"odd trailing byte is no sample", riff(fmt(1, 16000, 16) + "data" + le32(0) + data + "x"), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavReader r = WavReader::open(write(c.file));
        EXPECT_EQ(r.sampleCount(), c.count);
        const auto all = r.readRange(0, r.sampleCount());
        // Samples are divided by 32768, which a float holds exactly, so comparing with == is
        // sound.
        EXPECT_EQ(all, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768, -1.0f / 32768}));
    }
}

TEST_F(WavReaderTest, RangesAreClamped)
{
    WavReader r = WavReader::open(write(riff(fmt(1, 16000, 16) + chunk("data", pcm({1, 2, 3, 4})))));
    EXPECT_EQ(r.readRange(1, 3), (std::vector<float>{2.0f / 32768, 3.0f / 32768}));
    EXPECT_TRUE(r.readRange(10, 20).empty());
    EXPECT_TRUE(r.readRange(3, 1).empty());
    EXPECT_EQ(r.readRange(-5, 1).size(), 1u);
    r.close();
}

TEST_F(WavReaderTest, RefusesOtherFiles)
{
    EXPECT_EQ(errorOf("RIFF"), QStringLiteral("WAV가 아닙니다: ") + dir.filePath("t1.wav"));
    EXPECT_TRUE(errorOf("RIFX0000WAVEfmt ").startsWith(QStringLiteral("WAV가 아닙니다: ")));
    EXPECT_EQ(errorOf(riff(fmt(2, 44100, 16) + chunk("data", pcm({1, 2})))),
              QStringLiteral("16-bit 모노 16000Hz WAV만 읽습니다 (ch=2 bits=16 rate=44100)"));
    // The format is still all zeros when data comes before fmt.
    EXPECT_EQ(errorOf(riff(chunk("data", pcm({1})) + fmt(1, 16000, 16))),
              QStringLiteral("16-bit 모노 16000Hz WAV만 읽습니다 (ch=0 bits=0 rate=0)"));
    // The fifth file this test writes, hence t5.wav.
    EXPECT_EQ(errorOf(riff(fmt(1, 16000, 16) + chunk("LIST", "ab"))), QStringLiteral("data 청크가 없습니다: ") + dir.filePath("t5.wav"));
    // The chunk claims 16 bytes but only 4 follow.
    EXPECT_THROW(WavReader::open(write(riff("fmt " + le32(16) + "abcd"))), std::out_of_range);
    EXPECT_THROW(WavReader::open(dir.filePath("missing.wav")), FileSystemException);
}

TEST_F(WavReaderTest, ReadsTheRealRecording)
{
    const auto s = WavReader::readAll(test::testdataDir() + QStringLiteral("/whisper/jfk.wav"));
    EXPECT_EQ(s.size(), 176000u);
}

TEST_F(WavReaderTest, WaveformPeaks)
{
    const QString empty = write(QByteArray(44, '\0'));
    EXPECT_EQ(computeWaveformPeaks({empty, 4}), std::vector<float>(4, 0.0f));
    // The 44 zero bytes stand where a header would be and are skipped unparsed. Eight samples in
    // four buckets make pairs, and the largest magnitude wins: (100, -32768) gives 1.0, (0, -8192)
    // gives 0.25.
    const QString file = write(QByteArray(44, '\0') + pcm({100, -32768, 0, 16384, 0, 0, 0, -8192}));
    EXPECT_EQ(computeWaveformPeaks({file, 4}), (std::vector<float>{1.0f, 0.5f, 0.0f, 0.25f}));
    EXPECT_EQ(computeWaveformPeaks({file, 1}), (std::vector<float>{1.0f}));
}

}  // namespace
}  // namespace orv
