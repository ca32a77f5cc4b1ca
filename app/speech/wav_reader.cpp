/*
 * Opens, checks and reads 16 kHz mono 16-bit WAV tracks. WavReader::open walks the RIFF chunks
 * until it reaches the data chunk, and the reader it returns keeps the open file, the data offset
 * and the sample count for later range reads. readRange then seeks by sample index and converts
 * block by block to floats. computeWaveformPeaks goes its own way, without walking chunks, and
 * streams the samples into one peak per bucket.
 */
#include "app/speech/wav_reader.h"

#include "app/core/app_paths.h"

#include <QtEndian>
#include <algorithm>
#include <stdexcept>

namespace orv {

namespace {

constexpr int64_t kBlockSamples = 1048576;
constexpr int64_t kPeakBlockSamples = 16000;

std::unique_ptr<QFile> openForReading(const QString& path)
{
    auto f = std::make_unique<QFile>(path);
    if (!f->open(QIODevice::ReadOnly))
        throw FileSystemException(f->errorString() + QStringLiteral(": ") + path);
    return f;
}

void seekTo(QFile& f, int64_t pos)
{
    if (!f.seek(pos))
        throw FileSystemException(f.errorString() + QStringLiteral(": ") + f.fileName());
}

// At the end of the file this returns fewer bytes than asked for, perhaps none, without throwing.
// Callers must check the size they got.
QByteArray readUpTo(QFile& f, int64_t n)
{
    QByteArray b = f.read(n);
    if (b.isNull() && f.error() != QFileDevice::NoError)
        throw FileSystemException(f.errorString() + QStringLiteral(": ") + f.fileName());
    return b;
}

uint16_t u16(const QByteArray& b, int at) { return qFromLittleEndian<uint16_t>(b.constData() + at); }
uint32_t u32(const QByteArray& b, int at) { return qFromLittleEndian<uint32_t>(b.constData() + at); }

}  // namespace

WavReader::WavReader(std::unique_ptr<QFile> file, int64_t dataOffset, int64_t sampleCount)
    : file_(std::move(file)), dataOffset_(dataOffset), sampleCount_(sampleCount)
{
}

WavReader::~WavReader() = default;

WavReader WavReader::open(const QString& path)
{
    auto f = openForReading(path);  // closed by its owner on every failure below
    const int64_t L = f->size();
    const QByteArray head = readUpTo(*f, 12);
    if (head.size() != 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        throw WavFormatException(QStringLiteral("WAV가 아닙니다: ") + path);

    int channels = 0, bits = 0;
    uint32_t rate = 0;
    bool haveFmt = false;
    int64_t pos = 12;
    // A chunk needs its 8-byte header inside the file. Fewer bytes left over end the walk, and the
    // file is refused for having no data chunk.
    while (L >= pos + 8) {
        seekTo(*f, pos);
        const QByteArray h = readUpTo(*f, 8);
        if (h.size() < 8)
            break;
        const QByteArray id = h.left(4);
        const uint32_t size = u32(h, 4);
        if (id == "fmt ") {
            const QByteArray fmt = readUpTo(*f, 16);
            if (fmt.size() < 16)
                throw std::out_of_range(("fmt chunk cut short: " + path).toStdString());
            channels = u16(fmt, 2);
            rate = u32(fmt, 4);
            bits = u16(fmt, 14);
            haveFmt = true;
        } else if (id == "data") {
            // The format must be known before the samples, so a data chunk ahead of the fmt chunk
            // is refused too and reported with zeros.
            if (!haveFmt || channels != 1 || bits != 16 || rate != 16000) {
                throw WavFormatException(QStringLiteral("16-bit 모노 %1Hz WAV만 읽습니다 (ch=%2 bits=%3 rate=%4)")
                                             .arg(16000)
                                             .arg(channels)
                                             .arg(bits)
                                             .arg(rate));
            }
            const int64_t dataOffset = pos + 8;
            // With a 44-byte header and a file of 32044 bytes, a size field of 0 gives 32000
            // bytes, which is 16000 samples or one second.
            int64_t length = size;
            if (size == 0 || size == 0xFFFFFFFFu || dataOffset + int64_t(size) > L)
                length = L - dataOffset;  // left unfinished by an interrupted recording
            return WavReader(std::move(f), dataOffset, length / 2);
        }
        // RIFF pads chunks to an even length, so a chunk of size 5 takes 8 + 5 + 1 = 14 bytes.
        // Without the pad byte the next header would be read one byte off.
        pos += 8 + int64_t(size) + (size & 1);
    }
    throw WavFormatException(QStringLiteral("data 청크가 없습니다: ") + path);
}

std::vector<float> WavReader::readRange(int64_t from, int64_t to)
{
    const int64_t a = std::clamp<int64_t>(from, 0, sampleCount_);
    // The lower bound is a, not 0, so a reversed range such as [100, 50) becomes empty instead of
    // negative.
    const int64_t b = std::clamp<int64_t>(to, a, sampleCount_);
    std::vector<float> out(size_t(b - a), 0.0f);
    if (!file_ || b <= a)
        return out;
    for (int64_t j = a; j < b; j += kBlockSamples) {
        const int64_t n = std::min(kBlockSamples, b - j);
        seekTo(*file_, dataOffset_ + 2 * j);
        const QByteArray bytes = readUpTo(*file_, 2 * n);
        // A short read leaves the rest of the block at the zeros set above, so the result keeps
        // its full length of b - a.
        const int64_t got = bytes.size() / 2;
        for (int64_t i = 0; i < got; ++i)
            out[size_t(j - a + i)] = float(qFromLittleEndian<int16_t>(bytes.constData() + 2 * i)) / 32768.0f;
    }
    return out;
}

// Can be called twice. The sample count stays, so a later readRange returns silence of the clamped
// length.
void WavReader::close()
{
    if (file_)
        file_->close();
    file_.reset();
}

std::vector<float> WavReader::readAll(const QString& path)
{
    WavReader r = open(path);
    return r.readRange(0, r.sampleCount());  // the reader closes its file when it goes
}

std::vector<float> computeWaveformPeaks(const QVariantList& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("computeWaveformPeaks expects [path, bucket count]");
    const QString path = args.at(0).toString();
    const int64_t buckets = args.at(1).toLongLong();
    if (buckets < 1)
        throw std::invalid_argument("bucket count must be positive");
    auto f = openForReading(path);
    const int64_t n = (f->size() - 44) / 2;
    std::vector<float> peaks(size_t(buckets), 0.0f);
    if (n <= 0)
        return peaks;
    seekTo(*f, 44);
    int64_t i = 0;
    while (i < n) {
        const QByteArray bytes = readUpTo(*f, 2 * std::min(kPeakBlockSamples, n - i));
        // Zero samples here mean that the file ended before the length measured at the start;
        // without the break the loop would never finish.
        const int64_t got = bytes.size() / 2;
        if (got == 0)
            break;
        for (int64_t k = 0; k < got; ++k, ++i) {
            const float v = std::abs(float(qFromLittleEndian<int16_t>(bytes.constData() + 2 * k)) / 32768.0f);
            // Buckets follow the position in the file: with 4 buckets and 10 samples, sample 2
            // goes to 8 / 10 = 0, sample 3 to 12 / 10 = 1 and sample 9 to 36 / 10 = 3. With more
            // buckets than samples, some buckets stay 0.
            const int64_t b = std::clamp<int64_t>(buckets * i / n, 0, buckets - 1);
            peaks[size_t(b)] = std::max(peaks[size_t(b)], v);
        }
    }
    return peaks;
}

}  // namespace orv
