#pragma once

// FFmpeg plumbing shared by the WAV converter and the AAC encoder: owning
// handles, the decoder of a file's first audio stream, the resampler and the
// texts of their failures. Internal to the host services.

#include "host/services/audio_conversion_failure.h"

#include <QString>
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace orv::host::av {

inline const QString kNoAudio = QStringLiteral("오디오가 없는 파일입니다");
inline const QString kUnreadableFormat = QStringLiteral("이 형식은 읽을 수 없습니다");
inline const QString kCannotRead = QStringLiteral("파일을 읽을 수 없습니다");
inline const QString kConvertFailed = QStringLiteral("변환에 실패했습니다");
inline const QString kNoBuffer = QStringLiteral("버퍼를 만들 수 없습니다");
inline const QString kNotRegularFile = QStringLiteral("일반 파일이 아니어서 읽을 수 없습니다");
inline const QString kFormatChanged = QStringLiteral("오디오 형식이 중간에 바뀌는 파일은 변환할 수 없습니다");

// Rates and channel counts a source may declare; outside them a file is
// refused before anything is decoded (a 1 Hz header would otherwise expand a
// small file into hours of output).
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 384000;
inline constexpr int kMinChannels = 1;
inline constexpr int kMaxChannels = 8;
QString unsupportedRateText(int rate);
QString unsupportedChannelsText(int channels);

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
struct AvioDeleter {
    void operator()(AVIOContext* c) const
    {
        if (c) {
            av_freep(&c->buffer);
            avio_context_free(&c);
        }
    }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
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

// FFmpeg's text for an error code.
QString avErrorText(int err);
[[noreturn]] void fail(const QString& message);
FramePtr newFrame();
PacketPtr newPacket();
// A resampler from the decoder's format to the given one; fails as unreadable.
SwrPtr makeResampler(const AVCodecContext* in, const AVChannelLayout* outLayout, AVSampleFormat outFormat,
                     int outRate);
// Makes the destination's folder.
void openParent(const QString& destination);

// A file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// Opens a user's file for reading without blocking (a FIFO with no writer
// would block in open itself) and refuses anything but a regular file before
// a byte is read.
UniqueFd openRegularFile(const QString& path);

// The first audio stream of a media file, decoded frame by frame.
class AudioDecoder {
public:
    explicit AudioDecoder(const QString& path);

    const AVCodecContext* codec() const { return codec_.get(); }
    // The container's stated duration in microseconds, or -1 when unknown.
    int64_t statedDurationUs() const;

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
                // The resampler was made for the stream's first format; a
                // frame of another layout would be read past its planes.
                if (frame->sample_rate != rate_ || frame->format != sampleFormat_
                    || frame->ch_layout.nb_channels != channels_)
                    fail(kFormatChanged);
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
    // Declared before the format context, which reads through them.
    UniqueFd fd_;
    std::unique_ptr<int> fdSlot_;
    std::unique_ptr<AVIOContext, AvioDeleter> avio_;
    std::unique_ptr<AVFormatContext, InputDeleter> format_;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
    int stream_ = -1;
    // The format frames must keep, as opened.
    int rate_ = 0;
    int sampleFormat_ = -1;
    int channels_ = 0;
};

}  // namespace orv::host::av
