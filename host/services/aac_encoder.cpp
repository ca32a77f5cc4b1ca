/*
 * Decodes a media file's first audio stream, resamples it to planar float, collects the samples in
 * a FIFO, cuts them into encoder-sized frames and muxes the AAC packets into a temporary file. The
 * decoder drives the loop: each decoded frame goes through push, encodeFromFifo and writePackets
 * before the next one is read. At the end the stages are flushed in the same order, resampler,
 * FIFO, encoder, muxer, then the I/O buffer, and the temporary file is committed last. Failures
 * throw, so the owning handles unwind and an uncommitted output is dropped.
 */
#include "host/services/aac_encoder.h"

#include "host/services/audio_decoder.h"

#include <QFile>
#include <QSaveFile>

#include <memory>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
}

namespace orv::host {

using namespace av;

namespace {

// AVIO over a QSaveFile, so the muxer writes into the temporary file.
int avioWrite(void* opaque, uint8_t* buf, int size)
{
    // The opaque pointer is the QSaveFile that encode() handed to avio_alloc_context. A short
    // write counts as an I/O error.
    auto* file = static_cast<QSaveFile*>(opaque);
    return file->write(reinterpret_cast<const char*>(buf), size) == size ? size : AVERROR(EIO);
}

int64_t avioSeek(void* opaque, int64_t offset, int whence)
{
    auto* file = static_cast<QSaveFile*>(opaque);
    // AVSEEK_FORCE is only a hint and is masked off before the comparison. AVSEEK_SIZE asks for
    // the size and must not move the position. The other modes become an absolute offset: SEEK_CUR
    // with 10 at position 100 seeks to 110.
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

// Korean for the user, FFmpeg's own words after it for whoever reads the log.
QString encodeFailure(int err)
{
    return QStringLiteral("AAC로 인코딩하지 못했습니다 (%1)").arg(avErrorText(err));
}

QString saveFailure(const QString& destination)
{
    return QStringLiteral("변환한 파일을 저장하지 못했습니다: %1").arg(destination);
}

// Frees only the context. The I/O context and the file behind it belong to encode()'s other
// locals.
struct OutputDeleter {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};

struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

}  // namespace

int64_t AacEncoder::encode(const QString& source, const QString& destination)
{
    AudioDecoder decoder(source);
    const AVCodecContext* in = decoder.codec();

    const QByteArray destName = QFile::encodeName(destination);
    // Chosen from the file name's extension alone; an extension no muxer claims gives null.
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
    // One tick is one sample, so timestamps below are plain sample counts.
    enc->time_base = AVRational{1, in->sample_rate};
    // Must be set before the encoder is opened, because the codec's setup data is then placed in
    // the container header instead of the stream.
    if (container->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = avcodec_open2(enc.get(), aac, nullptr); r < 0)
        fail(encodeFailure(r));

    // The temporary file is created beside the destination, so the folder has to exist before
    // open.
    openParent(destination);
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        fail(saveFailure(destination));

    constexpr int kAvioBuffer = 64 * 1024;
    auto* avioBuf = static_cast<unsigned char*>(av_malloc(kAvioBuffer));
    if (!avioBuf)
        fail(kNoBuffer);
    std::unique_ptr<AVIOContext, AvioDeleter> avio(
        avio_alloc_context(avioBuf, kAvioBuffer, 1, &out, nullptr, avioWrite, avioSeek));
    // Until the context exists the buffer has no other owner; afterwards AvioDeleter frees it
    // through the context, which may have replaced it.
    if (!avio) {
        av_free(avioBuf);
        fail(kNoBuffer);
    }

    AVFormatContext* rawOut = nullptr;
    if (int r = avformat_alloc_output_context2(&rawOut, container, nullptr, nullptr); r < 0)
        fail(encodeFailure(r));
    // Declared after avio and out, so it is destroyed before the I/O context and file it points
    // to.
    std::unique_ptr<AVFormatContext, OutputDeleter> mux(rawOut);
    mux->url = av_strdup(destName.constData());
    mux->pb = avio.get();
    mux->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = avformat_new_stream(mux.get(), nullptr);
    if (!stream)
        fail(kNoBuffer);
    stream->time_base = enc->time_base;
    // Copied after avcodec_open2, since opening fills in the frame size and setup data the muxer
    // needs.
    if (int r = avcodec_parameters_from_context(stream->codecpar, enc.get()); r < 0)
        fail(encodeFailure(r));
    if (int r = avformat_write_header(mux.get(), nullptr); r < 0)
        fail(encodeFailure(r));

    SwrPtr swr = makeResampler(in, &enc->ch_layout, enc->sample_fmt, enc->sample_rate);
    // Decoded frames and encoder frames differ in length. With 1152 samples in and 1024 out, one
    // frame is sent and 128 samples wait for the next push. The initial 16000 is no limit, as the
    // FIFO grows on write.
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo(
        av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 16000));
    if (!fifo)
        fail(kNoBuffer);
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    FramePtr encFrame = newFrame();
    PacketPtr packet = newPacket();
    int64_t pts = 0;

    // Takes out the packets that are ready. EAGAIN means the encoder wants more input, and EOF
    // that its flush is complete; both are normal ends.
    auto writePackets = [&]() {
        for (;;) {
            const int r = avcodec_receive_packet(enc.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            if (r < 0)
                fail(encodeFailure(r));
            packet->stream_index = stream->index;
            // Writing the header may have changed the stream's time base, so timestamps are
            // converted from the encoder's. The write call takes over the packet's data, leaving
            // it empty for reuse.
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            if (int w = av_interleaved_write_frame(mux.get(), packet.get()); w < 0)
                fail(encodeFailure(w));
        }
    };
    // Sends full frames only, unless last is true, when the remainder goes out as one shorter
    // frame. With 2500 samples and a frame size of 1024 that is 1024, 1024 and 452.
    auto encodeFromFifo = [&](bool last) {
        while (av_audio_fifo_size(fifo.get()) >= frameSize
               || (last && av_audio_fifo_size(fifo.get()) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo.get()));
            // The encoder may still hold a reference to the previous buffer, so each round drops
            // ours and allocates a new one.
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
                fail(encodeFailure(r));
            writePackets();
        }
    };

    int64_t sourceFrames = 0;
    FramePtr converted = newFrame();
    // Resamples one block into the FIFO. Null data with 0 samples drains what the resampler still
    // holds.
    auto push = [&](const uint8_t** data, int samples) {
        // An upper bound that includes samples buffered inside the resampler; the real count is
        // what swr_convert returns.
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
    // The resampler's tail must reach the FIFO before the FIFO is emptied, and the null frame that
    // ends the encoder must come after both.
    push(nullptr, 0);
    encodeFromFifo(true);
    avcodec_send_frame(enc.get(), nullptr);
    writePackets();
    if (int r = av_write_trailer(mux.get()); r < 0)
        fail(encodeFailure(r));
    // Pushes bytes still in the 64 KiB buffer into the file. Write errors are kept in avio->error,
    // so it is read before the commit.
    avio_flush(avio.get());
    if (avio->error < 0)
        fail(encodeFailure(avio->error));
    if (!out.commit())
        fail(saveFailure(destination));
    // Counted from decoded input, so encoder padding is not included: 480000 frames at 48000 Hz
    // give 10000 ms.
    return sourceFrames * 1000 / in->sample_rate;
}

}  // namespace orv::host
