/*
 * Records the sound output and the microphone from the sound server and hands resampled float
 * samples to a handler. SystemTap and MicRecorder each build a new CaptureStream per attempt,
 * connect, ask the server for its default device, make a Resampler for that device's format and
 * then open the stream. From there each usable block is copied, queued, converted and passed on,
 * so the conversion queue is what keeps lead-in silence, audio and the resampler's tail in order.
 * The callers' queue is held by plain pointer and must outlive the stream. Stopping drains, closes
 * and then queues the tail, in that order.
 */
#include "host/audio/capture_engine.h"

#include <pulse/def.h>
#include <pulse/error.h>

#include <algorithm>
#include <cstring>

namespace orv::host {

namespace {

const QString kTap = QStringLiteral("tap");
const QString kMic = QStringLiteral("mic");

// 100 ms of the device's format per delivery, as the capture engines of the
// other platform tapped it.
size_t fragmentBytesOf(const CaptureFormat& format)
{
    // 48000 Hz stereo gives 4800 * 2 * 4 = 38400 bytes. The frame count is made whole before the
    // multiplication, so a fragment never splits a frame: 11025 Hz gives 1102 frames.
    return size_t(format.sampleRate / 10) * size_t(format.channels) * sizeof(float);
}

}  // namespace

QString soundServerTimeoutMessage()
{
    return QStringLiteral("사운드 서버가 응답하지 않습니다");
}

CaptureError stepError(const QString& domain, const PulseStepError& error)
{
    // The timeout text names the step but not the code, which callers can still read from the
    // error itself.
    if (error.timedOut())
        return CaptureError(domain, error.code(),
                            soundServerTimeoutMessage() + QStringLiteral(" (") + error.step() + QStringLiteral(")"));
    return CaptureError(domain, error.code(),
                        error.step() + QStringLiteral(" 실패 (") + QString::number(error.code()) + QStringLiteral(")"));
}

CaptureStream::CaptureStream(SoundServer server, QByteArray clientName)
    : connection_(std::make_unique<PulseConnection>(std::move(server), std::move(clientName))),
      layoutLogged_(std::make_shared<std::atomic_bool>(false))
{
}

CaptureStream::~CaptureStream() = default;

int64_t leadInSamples(int64_t runStartMs, int64_t firstSampleMs)
{
    // A stream that began before the run counts as 0 ms late, so the result is never negative and
    // can size a vector.
    const int64_t late = std::clamp<int64_t>(firstSampleMs - runStartMs, 0, kMaxLeadIn.count());
    // 16 samples per millisecond: 250 ms late gives 4000 samples, and the 60000 ms cap gives
    // 960000.
    return late * 16;
}

void CaptureStream::open(const QByteArray& source, std::shared_ptr<Resampler> resampler, DispatchQueue& convertQueue,
                         SampleHandler handler, HostLog log, QString layoutMessage, std::optional<int64_t> startMs)
{
    const CaptureFormat format = resampler->input();
    const size_t frameBytes = size_t(format.channels) * sizeof(float);
    auto logged = layoutLogged_;
    DispatchQueue* queue = &convertQueue;
    PulseConnection* connection = connection_.get();
    // Starts out true when no start time was given, so startMs is only dereferenced when it holds
    // a value. It is shared because the callback's own captures are const.
    auto led = std::make_shared<bool>(!startMs);
    connection_->openRecord(
        source, format, fragmentBytesOf(format),
        [=](const void* data, size_t bytes) {
            // Comes before the lead-in check, so a dropped block leaves the lead-in to the first
            // block that fits.
            if (bytes % frameBytes != 0) {
                if (!logged->exchange(true) && log)
                    log(layoutMessage);
                return;
            }
            if (!*led) {
                // Queued ahead of the first buffer: the conversion queue keeps the order.
                *led = true;
                // Without a reported record start the lead is 0, and since the flag is already set
                // it is not tried again on later blocks.
                const int64_t lead = leadInSamples(*startMs, connection->recordStartMs().value_or(*startMs));
                if (lead > 0)
                    queue->async([handler, lead] { handler(std::vector<float>(size_t(lead), 0.0f)); });
            }
            // A gap the server reports is silence of its length, so nothing after it moves.
            std::vector<float> copy(bytes / sizeof(float), 0.0f);
            if (data)
                std::memcpy(copy.data(), data, bytes);
            // The job owns its samples and shares the resampler, so it can still run after close
            // has reset the members. Whatever the handler refers to must therefore last until the
            // queued jobs are done.
            queue->async([resampler, handler, copy = std::move(copy)] { handler(resampler->convert(copy)); });
        });
    // Set only once openRecord has succeeded; if it throws, close finds no resampler and queues no
    // tail.
    resampler_ = std::move(resampler);
    queue_ = &convertQueue;
    handler_ = std::move(handler);
}

void CaptureStream::close(std::chrono::milliseconds drainLimit)
{
    // Draining needs the record stream still open, so it precedes closeRecord; the flush is queued
    // last because it empties the resampler that the earlier blocks still pass through.
    if (drainLimit > std::chrono::milliseconds(0))
        connection_->drainRecord(drainLimit);
    connection_->closeRecord();
    if (drainLimit > std::chrono::milliseconds(0) && resampler_ && queue_) {
        // After the last block: the conversion queue keeps their order.
        queue_->async([resampler = resampler_, handler = handler_] {
            std::vector<float> tail = resampler->flush();
            if (!tail.empty())
                handler(tail);
        });
    }
    // Clearing these makes a second close queue no second tail.
    resampler_.reset();
    queue_ = nullptr;
    handler_ = nullptr;
}

SystemTap::SystemTap(SoundServer server, HostLog log) : server_(std::move(server)), log_(std::move(log)) {}

SystemTap::~SystemTap()
{
    // Stops with no drain limit, so the resampler's tail is not delivered; call stop with a limit
    // beforehand to keep it.
    stop();
}

void SystemTap::start(DispatchQueue& convertQueue, SampleHandler handler, std::optional<int64_t> startMs)
{
    stream_ = std::make_unique<CaptureStream>(server_, QByteArrayLiteral("Orvane system audio"));
    try {
        PulseConnection& connection = stream_->connection();
        connection.connect();
        const PulseConnection::ServerInfo server = connection.serverInfo();
        if (server.defaultSink.isEmpty())
            throw CaptureError(kTap, 2, QStringLiteral("출력 장치를 찾지 못했습니다"));
        const auto sink = connection.sinkInfo(server.defaultSink);
        if (!sink || sink->monitorSource.isEmpty())
            throw CaptureError(kTap, 2, QStringLiteral("출력 장치를 찾지 못했습니다"));
        std::shared_ptr<Resampler> resampler = Resampler::make(sink->format);
        if (!resampler)
            throw CaptureError(kTap, 1, QStringLiteral("탭 오디오 형식을 읽지 못했습니다"));
        // Stored before the open and not cleared by stop, so device() keeps naming the last source
        // chosen, even after a failed open.
        device_ = sink->monitorSource;
        stream_->open(sink->monitorSource, std::move(resampler), convertQueue, std::move(handler), log_,
                      QStringLiteral("[MeetingNative] tap buffer layout does not match the tap format; dropping"),
                      startMs);
    } catch (const PulseStepError& error) {
        throw stepError(kTap, error);
    }
}

void SystemTap::stop(std::chrono::milliseconds drainLimit)
{
    if (stream_) {
        stream_->close(drainLimit);
        stream_.reset();
    }
}

MicRecorder::MicRecorder(SoundServer server, HostLog log) : server_(std::move(server)), log_(std::move(log)) {}

MicRecorder::~MicRecorder()
{
    stop();
}

void MicRecorder::start(DispatchQueue& convertQueue, SampleHandler handler, std::optional<int64_t> startMs)
{
    try {
        // The handler is passed on by reference, not moved, because the second attempt needs it
        // intact.
        startEngine(convertQueue, handler, startMs);
        return;
    } catch (const CaptureError& first) {
        if (log_)
            log_(QStringLiteral("[MeetingNative] mic start failed, falling back to the standard mode: ") +
                 first.toString());
    }
    stop();
    // Outside the try, so a second failure reaches the caller.
    startEngine(convertQueue, handler, startMs);
}

void MicRecorder::startEngine(DispatchQueue& convertQueue, const SampleHandler& handler, std::optional<int64_t> startMs)
{
    // Counts over the recorder's lifetime: each start adds one, or two when it falls back.
    ++attempts_;
    // A fresh connection for every attempt, like a fresh audio engine.
    stream_ = std::make_unique<CaptureStream>(server_, QByteArrayLiteral("Orvane microphone"));
    try {
        PulseConnection& connection = stream_->connection();
        connection.connect();
        const PulseConnection::ServerInfo server = connection.serverInfo();
        const CaptureError noInput(kMic, 1, QStringLiteral("입력 장치 형식을 읽지 못했습니다"));
        if (server.defaultSource.isEmpty())
            throw noInput;
        const auto source = connection.sourceInfo(server.defaultSource);
        if (!source || !(source->format.sampleRate > 0))
            throw noInput;
        std::shared_ptr<Resampler> resampler = Resampler::make(source->format);
        if (!resampler)
            throw noInput;
        device_ = source->name;
        stream_->open(source->name, std::move(resampler), convertQueue, handler, log_,
                      QStringLiteral("[MeetingNative] mic buffer layout does not match its format; dropping"), startMs);
    } catch (const PulseStepError& error) {
        // The conversion also makes the retry work, since start catches CaptureError and not the
        // server's step errors.
        throw stepError(kMic, error);
    }
}

void MicRecorder::stop(std::chrono::milliseconds drainLimit)
{
    if (stream_) {
        stream_->close(drainLimit);
        stream_.reset();
    }
}

}  // namespace orv::host
