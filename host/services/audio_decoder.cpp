#include "host/services/audio_decoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

extern "C" {
#include <libavutil/error.h>
}

namespace orv::host::av {
namespace {

// FFmpeg's own chatter would flood the host's log on every damaged file.
void quietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace

QString avErrorText(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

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
{
    quietLibraries();
    AVFormatContext* raw = nullptr;
    const QByteArray native = QFile::encodeName(path);
    if (avformat_open_input(&raw, native.constData(), nullptr, nullptr) < 0)
        fail(kCannotRead);
    format_.reset(raw);
    if (avformat_find_stream_info(format_.get(), nullptr) < 0)
        fail(kCannotRead);
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            stream_ = int(i);
            break;
        }
    }
    if (stream_ < 0)
        fail(kNoAudio);
    const AVCodecParameters* par = format_->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        fail(kUnreadableFormat);
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), par) < 0
        || avcodec_open2(codec_.get(), codec, nullptr) < 0)
        fail(kUnreadableFormat);
    if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0)
        fail(kUnreadableFormat);
    if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int n = codec_->ch_layout.nb_channels;
        av_channel_layout_uninit(&codec_->ch_layout);
        av_channel_layout_default(&codec_->ch_layout, n);
    }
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
    SwrPtr swr(raw);
    if (swr_init(swr.get()) < 0)
        fail(kUnreadableFormat);
    return swr;
}

void openParent(const QString& destination)
{
    const QString dir = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("Cannot create directory %1").arg(dir));
}

}  // namespace orv::host::av
