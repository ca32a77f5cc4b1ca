/*
 * Opens a media file through its own descriptor and prepares FFmpeg to decode the first audio
 * stream, with helpers for resampling, allocation and errors. Opening goes in stages: regular file
 * check, custom I/O, container header, stream info, codec. The sample rate and channel count are
 * checked after the header, after the stream info and once more on the opened codec. Failures go
 * through fail(), whose exception releases the handles already owned. The format recorded at the
 * end of the constructor is what run() compares each decoded frame with.
 */
#include "host/services/audio_decoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

namespace orv::host::av {
namespace {

// FFmpeg's own chatter would flood the host's log on every damaged file.
void quietLibraries()
{
    // The log level is global to the process, so setting it once covers later FFmpeg use as well.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// Called from FFmpeg's C code, so errors go back as codes and nothing is thrown. End of file must
// be AVERROR_EOF, not 0, and a read interrupted by a signal is repeated.
int readFd(void* opaque, uint8_t* buf, int size)
{
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buf, size_t(size));
        if (n > 0)
            return int(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seekFd(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    // A size query leaves the file position alone. For a real seek the AVSEEK_FORCE hint is
    // removed, since lseek does not know it.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

// Refuses rates and channel counts the conversion cannot be trusted with;
// `declared` values of 0 are not known yet and pass.
void checkStreamShape(int rate, int channels, bool declared)
{
    // With declared true, a rate of 0 passes and is settled later; with declared false, the same 0
    // is below 8000 and is refused.
    if ((rate != 0 || !declared) && (rate < kMinSampleRate || rate > kMaxSampleRate))
        fail(unsupportedRateText(rate));
    if ((channels != 0 || !declared) && (channels < kMinChannels || channels > kMaxChannels))
        fail(unsupportedChannelsText(channels));
}

}  // namespace

QString unsupportedRateText(int rate)
{
    return QStringLiteral("지원하지 않는 샘플레이트입니다 (%1 Hz). %2–%3 Hz의 오디오만 변환할 수 있습니다")
        .arg(rate)
        .arg(kMinSampleRate)
        .arg(kMaxSampleRate);
}

QString unsupportedChannelsText(int channels)
{
    return QStringLiteral("지원하지 않는 채널 수입니다 (%1채널). %2–%3채널의 오디오만 변환할 수 있습니다")
        .arg(channels)
        .arg(kMinChannels)
        .arg(kMaxChannels);
}

UniqueFd::~UniqueFd()
{
    // A moved-from object holds -1 and closes nothing.
    if (fd_ >= 0)
        ::close(fd_);
}

UniqueFd openRegularFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        fail(kCannotRead);
    struct stat st {};
    // Checks the open descriptor rather than the path, so the file examined is the file that will
    // be read.
    if (::fstat(fd.get(), &st) != 0)
        fail(kCannotRead);
    if (!S_ISREG(st.st_mode))
        fail(kNotRegularFile);
    // A regular file never blocks; plain reads from here on.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail(kCannotRead);
    return fd;
}

QString avErrorText(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// The common exit for failures here and in the callers. Code after a call relies on it not
// returning.
[[noreturn]] void fail(const QString& message) { throw AudioConversionFailure(message); }

FramePtr newFrame()
{
    FramePtr f(av_frame_alloc());
    if (!f)
        fail(kNoBuffer);
    return f;
}

PacketPtr newPacket()
{
    PacketPtr p(av_packet_alloc());
    if (!p)
        fail(kNoBuffer);
    return p;
}

AudioDecoder::AudioDecoder(const QString& path)
    : fd_(openRegularFile(path))
{
    quietLibraries();
    constexpr int kAvioBuffer = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kAvioBuffer));
    if (!buffer)
        fail(kNoBuffer);
    // The callbacks get a pointer to this heap int, whose address stays the same even if the
    // decoder object is moved.
    fdSlot_ = std::make_unique<int>(fd_.get());
    avio_.reset(avio_alloc_context(buffer, kAvioBuffer, 0, fdSlot_.get(), readFd, nullptr, seekFd));
    if (!avio_) {
        av_free(buffer);
        fail(kNoBuffer);
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        fail(kNoBuffer);
    raw->pb = avio_.get();
    // Tells FFmpeg that the I/O context is the caller's, so closing the input leaves it to avio_.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The name only helps the format probe; the bytes come from the descriptor.
    const QByteArray native = QFile::encodeName(path);
    // On failure this call frees the context itself, which is why format_ takes ownership only
    // after success.
    if (avformat_open_input(&raw, native.constData(), nullptr, nullptr) < 0)
        fail(kCannotRead);
    format_.reset(raw);
    // What the header declares is checked before any packet is decoded
    // (reading the stream info decodes some).
    auto firstAudio = [this]() -> int {
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                return int(i);
        return -1;
    };
    if (const int declared = firstAudio(); declared >= 0) {
        const AVCodecParameters* par = format_->streams[declared]->codecpar;
        checkStreamShape(par->sample_rate, par->ch_layout.nb_channels, true);
    }
    if (avformat_find_stream_info(format_.get(), nullptr) < 0)
        fail(kCannotRead);
    // Looked up again because reading packets can reveal streams the header did not list.
    stream_ = firstAudio();
    if (stream_ < 0)
        fail(kNoAudio);
    const AVCodecParameters* par = format_->streams[stream_]->codecpar;
    checkStreamShape(par->sample_rate, par->ch_layout.nb_channels, false);
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        fail(kUnreadableFormat);
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), par) < 0
        || avcodec_open2(codec_.get(), codec, nullptr) < 0)
        fail(kUnreadableFormat);
    if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0)
        fail(kUnreadableFormat);
    // The opened codec may report other values than the container did, and its values are the ones
    // the resampler is built from.
    checkStreamShape(codec_->sample_rate, codec_->ch_layout.nb_channels, false);
    // A bare channel count has no speaker order to mix from, so the default layout for that count
    // is used: 2 channels become stereo. The count is read first because uninit clears it.
    if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int n = codec_->ch_layout.nb_channels;
        av_channel_layout_uninit(&codec_->ch_layout);
        av_channel_layout_default(&codec_->ch_layout, n);
    }
    // Kept apart from codec_, whose fields can change while decoding.
    rate_ = codec_->sample_rate;
    sampleFormat_ = codec_->sample_fmt;
    channels_ = codec_->ch_layout.nb_channels;
}

int64_t AudioDecoder::statedDurationUs() const
{
    // An unknown duration is a negative marker in FFmpeg, so it gives -1, as does 0.
    return format_->duration > 0 ? format_->duration : -1;
}

SwrPtr makeResampler(const AVCodecContext* in, const AVChannelLayout* outLayout, AVSampleFormat outFormat,
                     int outRate)
{
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(outLayout), outFormat, outRate,
                            const_cast<AVChannelLayout*>(&in->ch_layout), in->sample_fmt,
                            in->sample_rate, 0, nullptr)
            < 0
        || !raw)
        fail(kUnreadableFormat);
    // Owned before swr_init, so a failed init still frees it.
    SwrPtr swr(raw);
    if (swr_init(swr.get()) < 0)
        fail(kUnreadableFormat);
    return swr;
}

void openParent(const QString& destination)
{
    // A bare file name resolves to the current directory. mkpath also succeeds when the folder
    // already exists.
    const QString dir = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("저장할 폴더를 만들 수 없습니다: %1").arg(dir));
}

}  // namespace orv::host::av
