#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <QString>
#include <cstdint>
#include <vector>

namespace orv::test {

// A 16-bit PCM WAV of a sine tone.
void writeToneWav(const QString& path, int sampleRate, int channels, int64_t frames, double hz = 440.0);
// An MP3 of a sine tone, encoded with LAME through the FFmpeg libraries.
void writeToneMp3(const QString& path, int sampleRate, int channels, double seconds, double hz = 440.0);
// A tone as MP3 or as 16-bit WAV.
inline void writeTone(const QString& path, int sampleRate, int channels, double seconds, bool mp3)
{
    if (mp3)
        writeToneMp3(path, sampleRate, channels, seconds);
    else
        writeToneWav(path, sampleRate, channels, int64_t(seconds * sampleRate));
}
// Duration in ms and stream facts of a media file, read with the FFmpeg libraries.
struct MediaInfo {
    int64_t durationMs = -1;
    int sampleRate = 0;
    int channels = 0;
    QString codec;
};
MediaInfo probeMedia(const QString& path);

// Files that are no usable audio, and the message a conversion of each gives
// (empty: any message).
struct BadAudioInput {
    const char* name;
    QByteArray content;
    QString message;
};
inline std::vector<BadAudioInput> badAudioInputs()
{
    QByteArray noise(64 * 1024, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    return {
        {"noise.mp3", noise, QString()},
        {"text.wav", QByteArray("this is not audio at all\n"), QString()},
        {"empty.m4a", QByteArray(), QStringLiteral("파일을 읽을 수 없습니다")},
    };
}

// Writes each bad input into `dir`, runs `convert(source, dir/outName)` and
// expects Failure with the input's message, no output and no leftover file.
template <typename Failure>
void expectBadInputsFail(const QString& dir, const QString& outName,
                         const std::function<void(const QString&, const QString&)>& convert)
{
    for (const BadAudioInput& c : badAudioInputs()) {
        SCOPED_TRACE(c.name);
        const QString src = QDir(dir).filePath(QString::fromLatin1(c.name));
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        const QString dst = QDir(dir).filePath(outName);
        try {
            convert(src, dst);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& e) {
            EXPECT_FALSE(e.message().isEmpty());
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
        EXPECT_FALSE(QFile::exists(dst));
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QString::fromLatin1(c.name)});
        QFile::remove(src);
    }
}

}  // namespace orv::test
