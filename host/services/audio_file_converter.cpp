#include "host/services/audio_file_converter.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace orv::host {
namespace {

const QString kNoAudio = QStringLiteral("오디오가 없는 파일입니다");
const QString kUnreadableFormat = QStringLiteral("이 형식은 읽을 수 없습니다");
const QString kCannotRead = QStringLiteral("파일을 읽을 수 없습니다");
const QString kConvertFailed = QStringLiteral("변환에 실패했습니다");
const QString kNoBuffer = QStringLiteral("버퍼를 만들 수 없습니다");

QString avErrorText(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// FFmpeg's own chatter would flood the host's log on every damaged file.
void quietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

[[noreturn]] void fail(const QString& message) { throw AudioConversionFailure(message); }

struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct ChannelLayout {
    AVChannelLayout layout{};
    ChannelLayout() = default;
    ChannelLayout(const ChannelLayout&) = delete;
    ~ChannelLayout() { av_channel_layout_uninit(&layout); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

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

// The first audio stream of a media file, decoded frame by frame.
class AudioDecoder {
public:
    explicit AudioDecoder(const QString& path)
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

    const AVCodecContext* codec() const { return codec_.get(); }

    // Calls sink(frame) for every decoded frame. Packets the decoder rejects
    // are skipped; a source that yields nothing but such packets fails.
    template <typename Sink>
    void run(Sink&& sink)
    {
        PacketPtr packet = newPacket();
        FramePtr frame = newFrame();
        int rejected = 0;
        int64_t frames = 0;
        auto drain = [&]() {
            for (;;) {
                const int r = avcodec_receive_frame(codec_.get(), frame.get());
                if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                    return;
                if (r < 0) {
                    ++rejected;
                    return;
                }
                frames += frame->nb_samples;
                sink(frame.get());
                av_frame_unref(frame.get());
            }
        };
        for (;;) {
            const int r = av_read_frame(format_.get(), packet.get());
            if (r == AVERROR_EOF)
                break;
            if (r < 0) {
                if (format_->pb && format_->pb->eof_reached)
                    break;
                fail(kConvertFailed);
            }
            if (packet->stream_index == stream_) {
                if (avcodec_send_packet(codec_.get(), packet.get()) < 0)
                    ++rejected;
                drain();
            }
            av_packet_unref(packet.get());
        }
        avcodec_send_packet(codec_.get(), nullptr);
        drain();
        if (frames == 0 && rejected > 0)
            fail(kConvertFailed);
    }

private:
    std::unique_ptr<AVFormatContext, InputDeleter> format_;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
    int stream_ = -1;
};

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

// AVIO over a QSaveFile, so the muxer writes into the temporary file.
int avioWrite(void* opaque, uint8_t* buf, int size)
{
    auto* file = static_cast<QSaveFile*>(opaque);
    return file->write(reinterpret_cast<const char*>(buf), size) == size ? size : AVERROR(EIO);
}

int64_t avioSeek(void* opaque, int64_t offset, int whence)
{
    auto* file = static_cast<QSaveFile*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return file->size();
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += file->pos();
        break;
    case SEEK_END:
        offset += file->size();
        break;
    default:
        return AVERROR(EINVAL);
    }
    return file->seek(offset) ? offset : AVERROR(EIO);
}

struct AvioDeleter {
    void operator()(AVIOContext* c) const
    {
        if (c) {
            av_freep(&c->buffer);
            avio_context_free(&c);
        }
    }
};
struct OutputDeleter {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};

}  // namespace

QByteArray AudioFileConverter::header(uint32_t dataBytes)
{
    QByteArray h(44, '\0');
    char* p = h.data();
    auto put32 = [&](int at, uint32_t v) { qToLittleEndian<quint32>(v, p + at); };
    auto put16 = [&](int at, uint16_t v) { qToLittleEndian<quint16>(v, p + at); };
    memcpy(p, "RIFF", 4);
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
    ChannelLayout mono;
    av_channel_layout_default(&mono.layout, 1);
    SwrPtr swr = makeResampler(decoder.codec(), &mono.layout, AV_SAMPLE_FMT_S16, sampleRate);

    openParent(destination);
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        fail(out.errorString());
    if (out.write(header(0)) != 44)
        fail(out.errorString());

    // Largest data size the 32-bit size fields can describe.
    constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36;
    uint64_t total = 0;
    std::vector<int16_t> buffer;
    auto writeSamples = [&](const uint8_t** in, int inSamples) {
        const int room = swr_get_out_samples(swr.get(), inSamples);
        if (room <= 0)
            return;
        buffer.resize(size_t(room));
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(buffer.data())};
        const int got = swr_convert(swr.get(), outPlanes, room, in, inSamples);
        if (got < 0)
            fail(kConvertFailed);
        const qint64 bytes = qint64(got) * 2;
        if (total + uint64_t(bytes) > kMaxData)
            fail(kConvertFailed);
        if (out.write(reinterpret_cast<const char*>(buffer.data()), bytes) != bytes)
            fail(out.errorString());
        total += uint64_t(bytes);
    };
    decoder.run([&](AVFrame* frame) {
        writeSamples(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    });
    writeSamples(nullptr, 0);

    if (!out.seek(0) || out.write(header(uint32_t(total))) != 44)
        fail(out.errorString());
    if (!out.commit())
        fail(out.errorString());
    return int64_t(total / 2) * 1000 / sampleRate;
}

int64_t AudioFileConverter::encodeAac(const QString& source, const QString& destination)
{
    AudioDecoder decoder(source);
    const AVCodecContext* in = decoder.codec();

    const QByteArray destName = QFile::encodeName(destination);
    const AVOutputFormat* container = av_guess_format(nullptr, destName.constData(), nullptr);
    if (!container)
        fail(kUnreadableFormat);
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac)
        fail(kUnreadableFormat);

    std::unique_ptr<AVCodecContext, CodecDeleter> enc(avcodec_alloc_context3(aac));
    if (!enc)
        fail(kNoBuffer);
    enc->sample_rate = in->sample_rate;
    av_channel_layout_copy(&enc->ch_layout, &in->ch_layout);
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->bit_rate = 32000;
    enc->time_base = AVRational{1, in->sample_rate};
    if (container->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = avcodec_open2(enc.get(), aac, nullptr); r < 0)
        fail(avErrorText(r));

    openParent(destination);
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        fail(out.errorString());

    constexpr int kAvioBuffer = 64 * 1024;
    auto* avioBuf = static_cast<unsigned char*>(av_malloc(kAvioBuffer));
    if (!avioBuf)
        fail(kNoBuffer);
    std::unique_ptr<AVIOContext, AvioDeleter> avio(
        avio_alloc_context(avioBuf, kAvioBuffer, 1, &out, nullptr, avioWrite, avioSeek));
    if (!avio) {
        av_free(avioBuf);
        fail(kNoBuffer);
    }

    AVFormatContext* rawOut = nullptr;
    if (int r = avformat_alloc_output_context2(&rawOut, container, nullptr, nullptr); r < 0)
        fail(avErrorText(r));
    std::unique_ptr<AVFormatContext, OutputDeleter> mux(rawOut);
    mux->url = av_strdup(destName.constData());
    mux->pb = avio.get();
    mux->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = avformat_new_stream(mux.get(), nullptr);
    if (!stream)
        fail(kNoBuffer);
    stream->time_base = enc->time_base;
    if (int r = avcodec_parameters_from_context(stream->codecpar, enc.get()); r < 0)
        fail(avErrorText(r));
    if (int r = avformat_write_header(mux.get(), nullptr); r < 0)
        fail(avErrorText(r));

    SwrPtr swr = makeResampler(in, &enc->ch_layout, enc->sample_fmt, enc->sample_rate);
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo(
        av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 16000));
    if (!fifo)
        fail(kNoBuffer);
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    FramePtr encFrame = newFrame();
    PacketPtr packet = newPacket();
    int64_t pts = 0;

    auto writePackets = [&]() {
        for (;;) {
            const int r = avcodec_receive_packet(enc.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            if (r < 0)
                fail(avErrorText(r));
            packet->stream_index = stream->index;
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            if (int w = av_interleaved_write_frame(mux.get(), packet.get()); w < 0)
                fail(avErrorText(w));
        }
    };
    auto encodeFromFifo = [&](bool last) {
        while (av_audio_fifo_size(fifo.get()) >= frameSize
               || (last && av_audio_fifo_size(fifo.get()) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo.get()));
            av_frame_unref(encFrame.get());
            encFrame->nb_samples = n;
            encFrame->format = enc->sample_fmt;
            encFrame->sample_rate = enc->sample_rate;
            av_channel_layout_copy(&encFrame->ch_layout, &enc->ch_layout);
            if (av_frame_get_buffer(encFrame.get(), 0) < 0)
                fail(kNoBuffer);
            if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(encFrame->data), n) != n)
                fail(kConvertFailed);
            encFrame->pts = pts;
            pts += n;
            if (int r = avcodec_send_frame(enc.get(), encFrame.get()); r < 0)
                fail(avErrorText(r));
            writePackets();
        }
    };

    int64_t sourceFrames = 0;
    FramePtr converted = newFrame();
    auto push = [&](const uint8_t** data, int samples) {
        const int room = swr_get_out_samples(swr.get(), samples);
        if (room <= 0)
            return;
        av_frame_unref(converted.get());
        converted->nb_samples = room;
        converted->format = enc->sample_fmt;
        converted->sample_rate = enc->sample_rate;
        av_channel_layout_copy(&converted->ch_layout, &enc->ch_layout);
        if (av_frame_get_buffer(converted.get(), 0) < 0)
            fail(kNoBuffer);
        const int got = swr_convert(swr.get(), converted->data, room, data, samples);
        if (got < 0)
            fail(kConvertFailed);
        if (got > 0 && av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(converted->data), got) != got)
            fail(kNoBuffer);
        encodeFromFifo(false);
    };
    decoder.run([&](AVFrame* frame) {
        sourceFrames += frame->nb_samples;
        push(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    });
    push(nullptr, 0);
    encodeFromFifo(true);
    avcodec_send_frame(enc.get(), nullptr);
    writePackets();
    if (int r = av_write_trailer(mux.get()); r < 0)
        fail(avErrorText(r));
    avio_flush(avio.get());
    if (avio->error < 0)
        fail(avErrorText(avio->error));
    if (!out.commit())
        fail(out.errorString());
    return sourceFrames * 1000 / in->sample_rate;
}

}  // namespace orv::host
