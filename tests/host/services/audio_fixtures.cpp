/*
 * Makes sine-tone audio files for tests and reads back what a media file really holds. The WAV
 * writer lays out its header by hand, the MP3 writer runs an encoder into a muxer, and the probe
 * runs a demuxer into a decoder. The functions share no state and meet only in the file at the
 * given path. A failed check in a writer throws std::runtime_error, while the probe returns
 * MediaInfo's defaults when the file cannot be opened or has no audio stream.
 */
#include "tests/host/services/audio_fixtures.h"

#include <QFile>
#include <QtEndian>
#include <cmath>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace orv::test {

void writeToneWav(const QString& path, int sampleRate, int channels, int64_t frames, double hz)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write wav");
    // Two bytes per sample: 16000 mono frames give 32000. The header holds this size in 32 bits,
    // so longer tones must stay below that range.
    const uint32_t data = uint32_t(frames * channels * 2);
    QByteArray h(44, '\0');
    char* p = h.data();
    memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is the other 36 header bytes plus the
    // samples, 32036 for 32000 bytes of data.
    qToLittleEndian<quint32>(data + 36, p + 4);
    memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(quint16(channels), p + 22);
    qToLittleEndian<quint32>(quint32(sampleRate), p + 24);
    qToLittleEndian<quint32>(quint32(sampleRate * channels * 2), p + 28);
    qToLittleEndian<quint16>(quint16(channels * 2), p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(data, p + 40);
    f.write(h);
    std::vector<int16_t> samples(size_t(frames * channels));
    // Channels are interleaved and all carry the same tone. The peak of 12000 stays well inside
    // int16_t, so the cast cannot overflow.
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] =
                int16_t(12000 * std::sin(2 * M_PI * hz * double(i) / sampleRate));
    f.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * 2));
}

void writeToneMp3(const QString& path, int sampleRate, int channels, double seconds, double hz)
{
    const QByteArray name = QFile::encodeName(path);
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec)
        throw std::runtime_error("no mp3 encoder");
    AVFormatContext* fmt = nullptr;
    avformat_alloc_output_context2(&fmt, nullptr, "mp3", name.constData());
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->sample_rate = sampleRate;
    av_channel_layout_default(&enc->ch_layout, channels);
    // Planar samples: each channel has its own plane, which is why the fill loop below writes
    // through frame->data[c].
    enc->sample_fmt = AV_SAMPLE_FMT_S16P;
    enc->bit_rate = 64000;
    // One tick per sample, so the running sample count can serve directly as a frame's pts.
    enc->time_base = AVRational{1, sampleRate};
    if (avcodec_open2(enc, codec, nullptr) < 0)
        throw std::runtime_error("mp3 encoder refused");
    AVStream* st = avformat_new_stream(fmt, nullptr);
    st->time_base = enc->time_base;
    avcodec_parameters_from_context(st->codecpar, enc);
    avio_open(&fmt->pb, name.constData(), AVIO_FLAG_WRITE);
    if (avformat_write_header(fmt, nullptr) < 0)
        throw std::runtime_error("mp3 header");
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    const int64_t total = int64_t(seconds * sampleRate);
    int64_t done = 0;
    // One frame sent may yield no packet or several, so this takes packets until the encoder has
    // none ready.
    auto drain = [&]() {
        while (avcodec_receive_packet(enc, pkt) == 0) {
            pkt->stream_index = 0;
            // Writing the header may change the stream's time base, so packet times are converted
            // from the encoder's.
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            av_interleaved_write_frame(fmt, pkt);
        }
    };
    while (done < total) {
        // The last frame may be short: with a frame_size of 1152, 44100 samples make 38 full
        // frames and one of 324.
        const int n = int(std::min<int64_t>(enc->frame_size, total - done));
        av_frame_unref(frame);
        frame->nb_samples = n;
        frame->format = enc->sample_fmt;
        frame->sample_rate = sampleRate;
        av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        av_frame_get_buffer(frame, 0);
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<int16_t*>(frame->data[c]);
            for (int i = 0; i < n; ++i)
                plane[i] = int16_t(12000 * std::sin(2 * M_PI * hz * double(done + i) / sampleRate));
        }
        frame->pts = done;
        done += n;
        avcodec_send_frame(enc, frame);
        drain();
    }
    // A null frame starts the flush; the packets still held back must be written before the
    // trailer.
    avcodec_send_frame(enc, nullptr);
    drain();
    av_write_trailer(fmt);
    avio_closep(&fmt->pb);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&enc);
    avformat_free_context(fmt);
}

MediaInfo probeMedia(const QString& path)
{
    MediaInfo info;
    const QByteArray name = QFile::encodeName(path);
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, name.constData(), nullptr, nullptr) < 0)
        return info;
    avformat_find_stream_info(fmt, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        info.sampleRate = par->sample_rate;
        info.channels = par->ch_layout.nb_channels;
        info.codec = QString::fromUtf8(avcodec_get_name(par->codec_id));
        // Decode to count the samples the file really yields.
        const AVCodec* dec = avcodec_find_decoder(par->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(dec);
        avcodec_parameters_to_context(ctx, par);
        avcodec_open2(ctx, dec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int64_t samples = 0;
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == int(i) && avcodec_send_packet(ctx, pkt) >= 0)
                while (avcodec_receive_frame(ctx, frame) == 0)
                    samples += frame->nb_samples;
            av_packet_unref(pkt);
        }
        // The decoder may also hold frames back at the end of the file; without this flush they
        // would be missing from the count.
        avcodec_send_packet(ctx, nullptr);
        while (avcodec_receive_frame(ctx, frame) == 0)
            samples += frame->nb_samples;
        // Whole milliseconds, rounded down: 16000 samples at 16000 Hz give 1000.
        info.durationMs = samples * 1000 / ctx->sample_rate;
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        break;
    }
    avformat_close_input(&fmt);
    return info;
}

}  // namespace orv::test
