/*
 * Writes 16 kHz mono 16-bit samples to a WAV file as they arrive and keeps the header close behind
 * the data. open creates or resumes a track; appendFloat and appendZeros turn their input into
 * little-endian bytes for write, which checks the limit, appends, and has writeHeader refresh the
 * sizes. samples_ counts the samples in the file, headerSamples_ those the header last announced.
 * Appending relies on the file position resting at the end of the data between calls.
 */
#include "app/meeting/wav_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace orv {

namespace {

void put32(char* p, uint32_t v) { qToLittleEndian<quint32>(v, p); }
void put16(char* p, uint16_t v) { qToLittleEndian<quint16>(v, p); }

}  // namespace

QByteArray wavHeader(uint32_t dataBytes)
{
    QByteArray h(44, '\0');
    char* p = h.data();
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so 36 header bytes count: one second of
    // audio, 32000 bytes, gives 32036.
    put32(p + 4, dataBytes + 36);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    put32(p + 16, 16);
    put16(p + 20, 1);
    put16(p + 22, 1);
    put32(p + 24, 16000);
    put32(p + 28, 32000);
    put16(p + 32, 2);
    put16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, dataBytes);
    return h;
}

WavWriter::WavWriter(QString path, int64_t maxSamples) : path_(std::move(path)), file_(path_), maxSamples_(maxSamples) {}

WavWriter::~WavWriter()
{
    // The header is not rewritten here; it can trail the data by less than kHeaderEverySamples
    // samples, which open corrects when the track is resumed.
    if (file_.isOpen())
        file_.close();
}

std::unique_ptr<WavWriter> WavWriter::open(const QString& path, int64_t maxSamples)
{
    std::unique_ptr<WavWriter> w(new WavWriter(path, maxSamples));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw WavWriteException(QStringLiteral("cannot create the folder of ") + path);
    const QFileInfo info(path);
    // Unbuffered: a write is in the file as soon as it returns.
    if (info.exists() && info.size() > 43) {
        // Opening leaves the position at 0; the writeHeader call below also moves it to the end,
        // ready for appending.
        if (!w->file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            throw WavWriteException(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + w->file_.errorString());
        // A file of 1045 bytes gives (1045 - 44) / 2 = 500 samples, so whole is 1044 and the odd
        // byte is cut.
        w->samples_ = (info.size() - 44) / 2;
        // A crash mid-write can leave half a sample; appending after it would
        // shift every later sample by one byte.
        const qint64 whole = 44 + w->samples_ * 2;
        if (info.size() != whole && !w->file_.resize(whole))
            throw WavWriteException(QStringLiteral("cannot truncate ") + path);
        // The header a crash left behind lags its data; it matches from here on.
        if (!w->writeHeader())
            throw WavWriteException(QStringLiteral("cannot update the header of ") + path);
    } else {
        if (!w->file_.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
            throw WavWriteException(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + w->file_.errorString());
        const QByteArray header = wavHeader(0);
        if (w->file_.write(header) != header.size())
            throw WavWriteException(QStringLiteral("cannot write the header of ") + path);
    }
    return w;
}

int16_t WavWriter::toSample(float x)
{
    const double v = std::round(double(x) * 32767.0);  // halves away from zero
    // The checks come before the cast because converting NaN or an out-of-range double to int16_t
    // is undefined. Input 1.0 gives 32767 and -1.0 gives -32767.
    if (std::isnan(v))
        return 0;
    if (v > 32767.0)
        return 32767;
    if (v < -32768.0)
        return -32768;
    return int16_t(v);
}

void WavWriter::write(const QByteArray& bytes, int64_t count)
{
    if (samples_ + count > maxSamples_)
        throw WavLimitException(QStringLiteral("track full: ") + path_);
    const qint64 written = file_.write(bytes);
    if (written != bytes.size()) {
        // A short write carries no reason; the rest, tried once, gets the system's.
        if (written > 0)
            file_.write(bytes.constData() + written, bytes.size() - written);
        // Taken before the resize and the header write, which can replace the file's error text.
        const QString why = file_.errorString();
        // A full disk takes part of a write: cut what the count does not know
        // of, so the header written next matches the data.
        if (file_.resize(44 + samples_ * 2))
            writeHeader();
        throw WavWriteException(QStringLiteral("cannot write ") + path_ + QStringLiteral(": ") + why);
    }
    samples_ += count;
    if (samples_ - headerSamples_ >= kHeaderEverySamples && !writeHeader())
        throw WavWriteException(QStringLiteral("cannot update the header of ") + path_);
}

bool WavWriter::writeHeader()
{
    const QByteArray header = wavHeader(uint32_t(samples_ * 2));
    // Without the last seek the next append would overwrite audio from byte 44 on. headerSamples_
    // moves only after all three steps succeed.
    if (!file_.seek(0) || file_.write(header) != header.size() || !file_.seek(44 + samples_ * 2))
        return false;
    headerSamples_ = samples_;
    return true;
}

void WavWriter::appendFloat(const std::vector<float>& samples)
{
    if (samples.empty())
        return;
    QByteArray bytes(qsizetype(samples.size() * 2), Qt::Uninitialized);
    char* p = bytes.data();
    for (size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(toSample(samples[i]), p + 2 * i);
    write(bytes, int64_t(samples.size()));
}

void WavWriter::appendZeros(int64_t count)
{
    static const QByteArray second(32000, '\0');
    while (count > 0) {
        // Going second by second lets write refresh the header throughout a long gap, and full
        // seconds share one block.
        const int64_t n = std::min<int64_t>(count, 16000);
        write(n == 16000 ? second : QByteArray(qsizetype(n * 2), '\0'), n);
        count -= n;
    }
}

void WavWriter::close()
{
    if (!file_.isOpen())
        return;
    const bool ok = writeHeader();
    // Closed before any throw, so the handle is released even when the header fails and a second
    // close returns at once.
    file_.close();
    if (!ok)
        throw WavWriteException(QStringLiteral("cannot finish ") + path_);
}

}  // namespace orv
