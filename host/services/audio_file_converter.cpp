/*
 * Converts a file's first audio stream to a mono 16-bit WAV. Decoded frames are resampled one at a
 * time and appended to a temporary file behind a 44-byte header with zero sizes; once the total is
 * known the header is rewritten in place and the file is renamed over the destination. Size limits
 * are applied twice, to the container's stated duration before writing and to the real byte count
 * before each write. A failure throws, and TempOutput's destructor then removes the partial file.
 */
#include "host/services/audio_file_converter.h"

#include "host/services/audio_decoder.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace orv::host {

using namespace av;

namespace {

const QString kDiskFull = QStringLiteral("디스크 공간이 부족합니다");
const QString kTooLong = QStringLiteral("오디오가 너무 길어 변환할 수 없습니다 (한 파일은 약 37시간까지 변환할 수 있습니다)");

QString writeFailureText(int error, const QString& folder)
{
    // Tells a full disk or quota and missing write permission apart from other errors, as the user
    // can act on those.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("저장할 폴더에 쓸 수 없습니다: %1").arg(folder);
    default:
        return QStringLiteral("변환한 파일을 저장하지 못했습니다: %1").arg(folder);
    }
}

// Bytes the caller may still write in the folder, or -1 when unknown.
int64_t freeBytes(const QString& folder)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return -1;
    // f_bavail counts units of f_frsize, not of f_bsize.
    return int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
}

// The converted file as it is written: a temporary file beside the
// destination that replaces it only on commit and is removed otherwise.
class TempOutput {
public:
    explicit TempOutput(const QString& destination)
        : destination_(destination), folder_(QFileInfo(destination).absolutePath())
    {
        // mkostemp replaces the X characters in place, so it needs a writable buffer, and temp_ is
        // taken from it afterwards. The shared folder keeps the later rename within one file
        // system.
        QByteArray name = QFile::encodeName(destination) + ".part-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0)
            fail(writeFailureText(errno, folder_));
        temp_ = name;
    }
    ~TempOutput()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_)
            ::unlink(temp_.constData());
    }
    const QString& folder() const { return folder_; }

    void write(const char* data, size_t size) { writeAt(data, size, -1); }
    // A negative position appends at the current offset; otherwise pwrite writes at that position
    // without moving it. Partial writes continue where they stopped, and a write of 0 bytes is
    // reported as a full disk.
    void writeAt(const char* data, size_t size, off_t at)
    {
        while (size > 0) {
            const ssize_t n = at < 0 ? ::write(fd_, data, size) : ::pwrite(fd_, data, size, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(writeFailureText(n < 0 ? errno : ENOSPC, folder_));
            data += n;
            size -= size_t(n);
            if (at >= 0)
                at += n;
        }
    }
    void commit()
    {
        // The data is flushed to disk before the rename, so the destination name does not point to
        // contents that are still unwritten.
        if (::fsync(fd_) != 0)
            fail(writeFailureText(errno, folder_));
        // Gives up the descriptor before closing, so the destructor does not close it again if
        // close fails.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0)
            fail(writeFailureText(errno, folder_));
        if (::rename(temp_.constData(), QFile::encodeName(destination_).constData()) != 0)
            fail(writeFailureText(errno, folder_));
        // Set only after the rename; until then the destructor deletes the temporary file.
        committed_ = true;
    }

private:
    QString destination_;
    QString folder_;
    QByteArray temp_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

// Builds the little-endian header for PCM (format 1), one channel, 16000 Hz, 32000 bytes a second,
// 2 bytes a sample and 16 bits.
QByteArray AudioFileConverter::header(uint32_t dataBytes)
{
    QByteArray h(44, '\0');
    char* p = h.data();
    auto put32 = [&](int at, uint32_t v) { qToLittleEndian<quint32>(v, p + at); };
    auto put16 = [&](int at, uint16_t v) { qToLittleEndian<quint16>(v, p + at); };
    memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 32000 data bytes give 32036. dataBytes must
    // stay within kMaxData or this sum wraps.
    put32(4, dataBytes + 36);
    memcpy(p + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 16000);
    put32(28, 32000);
    put16(32, 2);
    put16(34, 16);
    memcpy(p + 36, "data", 4);
    put32(40, dataBytes);
    return h;
}

int64_t AudioFileConverter::convert(const QString& source, const QString& destination)
{
    AudioDecoder decoder(source);
    const int inRate = decoder.codec()->sample_rate;
    ChannelLayout mono;
    av_channel_layout_default(&mono.layout, 1);
    SwrPtr swr = makeResampler(decoder.codec(), &mono.layout, AV_SAMPLE_FMT_S16, sampleRate);

    // Largest data size the 32-bit size fields can describe.
    constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36;
    constexpr int64_t kBytesPerSecond = int64_t(sampleRate) * 2;
    // What the container states is only a promise: it decides up front, the
    // decoded samples decide while writing.
    const int64_t statedUs = decoder.statedDurationUs();
    // Rounded up to a further second: 1.5 s counts as 2 s, or 64000 bytes. An unknown duration
    // gives 0 and passes both early checks.
    const uint64_t statedBytes = statedUs > 0 ? uint64_t(statedUs / 1000000 + 1) * kBytesPerSecond : 0;
    if (statedBytes > kMaxData)
        fail(kTooLong);

    openParent(destination);
    TempOutput out(destination);
    // Room for the output, keeping a little for the file system itself.
    constexpr int64_t kReserve = 1024 * 1024;
    const int64_t room = freeBytes(out.folder());
    // With 5 MiB free the budget is 4 MiB. Less than the reserve gives 0, clamped before the cast
    // because a negative value would become a huge unsigned one. Unknown free space leaves only
    // the format's limit.
    const uint64_t budget =
        room < 0 ? kMaxData : std::min<uint64_t>(kMaxData, uint64_t(std::max<int64_t>(0, room - kReserve)));
    if (statedBytes > budget)
        fail(kDiskFull);
    // Reserves the header's place; the sizes are not known yet.
    out.write(header(0).constData(), 44);

    uint64_t total = 0;
    int64_t inSamples = 0;
    std::vector<int16_t> buffer;
    auto writeSamples = [&](const uint8_t** in, int count) {
        const int space = swr_get_out_samples(swr.get(), count);
        if (space <= 0)
            return;
        buffer.resize(size_t(space));
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(buffer.data())};
        const int got = swr_convert(swr.get(), outPlanes, space, in, count);
        if (got < 0)
            fail(kConvertFailed);
        const uint64_t bytes = uint64_t(got) * 2;
        // Never more than the decoded input's length at 16 kHz (and the
        // resampler's filter tail), whatever the file claims.
        const uint64_t allowed = uint64_t(av_rescale(inSamples, sampleRate, inRate) + sampleRate) * 2;
        if (total + bytes > allowed)
            fail(kConvertFailed);
        if (total + bytes > kMaxData)
            fail(kTooLong);
        if (total + bytes > budget)
            fail(kDiskFull);
        out.write(reinterpret_cast<const char*>(buffer.data()), size_t(bytes));
        total += bytes;
    };
    decoder.run([&](AVFrame* frame) {
        // Counted before the write, because the allowance must already include this frame.
        inSamples += frame->nb_samples;
        writeSamples(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    });
    // Drains the samples the resampler still holds, under the same limits.
    writeSamples(nullptr, 0);
    if (total == 0)
        fail(kNoAudio);

    // The cast cannot truncate, as total was held to kMaxData.
    out.writeAt(header(uint32_t(total)).constData(), 44, 0);
    out.commit();
    // The length of the output, not of the source: 48000 bytes are 24000 samples, or 1500 ms.
    return int64_t(total / 2) * 1000 / sampleRate;
}

}  // namespace orv::host
