#pragma once

#include "host/audio/capture_error.h"
#include "host/audio/dispatch_queue.h"
#include "host/audio/pulse_connection.h"
#include "host/audio/resampler.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv::host {

using SampleHandler = std::function<void(const std::vector<float>& samples)>;
using HostLog = std::function<void(const QString& line)>;

// One running record stream with its resampler. Buffers are only copied on the
// sound server's event thread; resampling and the sample handler run on the
// conversion queue, in the order the server delivered them.
class CaptureStream {
public:
    CaptureStream(SoundServer server, QByteArray clientName);
    ~CaptureStream();

    PulseConnection& connection() { return *connection_; }
    // Throws PulseStepError; the layout message is logged at most once per stream.
    // With a start (ms since the epoch), the handler first gets the silence
    // from then to the stream's first sample, so what follows keeps its time.
    void open(const QByteArray& source, std::shared_ptr<Resampler> resampler, DispatchQueue& convertQueue,
              SampleHandler handler, HostLog log, QString layoutMessage, std::optional<int64_t> startMs = {});
    // With a drain limit, what the server recorded before the call and the
    // resampler's tail still reach the handler (queued on the conversion
    // queue); without, the stream is dropped as it stands.
    void close(std::chrono::milliseconds drainLimit = std::chrono::milliseconds(0));

private:
    std::unique_ptr<PulseConnection> connection_;
    std::shared_ptr<std::atomic_bool> layoutLogged_;
    std::shared_ptr<Resampler> resampler_;
    DispatchQueue* queue_ = nullptr;
    SampleHandler handler_;
};

// How long a stop waits for the audio still on its way from the sound server.
inline constexpr std::chrono::milliseconds kCaptureDrainLimit{500};

// The most silence put ahead of a stream that came up late; more means the
// clock jumped, not that the stream was slow.
inline constexpr std::chrono::milliseconds kMaxLeadIn{60000};

// Samples (16 kHz) of silence from the run's start to a stream's first sample.
int64_t leadInSamples(int64_t runStartMs, int64_t firstSampleMs);

// The turn of a failed step into the engine's error: "<step> 실패 (<code>)",
// or for a server that stopped answering "사운드 서버가 응답하지 않습니다 (<step>)".
CaptureError stepError(const QString& domain, const PulseStepError& error);

// Shown for every source when the sound server does not answer in time.
QString soundServerTimeoutMessage();

// System audio: the monitor source of the default sink.
class SystemTap {
public:
    explicit SystemTap(SoundServer server, HostLog log = {});
    ~SystemTap();
    // Throws CaptureError (domain "tap"). startMs: where the run's first
    // sample belongs (ms since the epoch); none: where the stream begins.
    void start(DispatchQueue& convertQueue, SampleHandler handler, std::optional<int64_t> startMs = {});
    // Tears down whatever exists; safe after a failed or no start. With a
    // drain limit, audio captured before the call is still delivered.
    void stop(std::chrono::milliseconds drainLimit = std::chrono::milliseconds(0));
    const QByteArray& device() const { return device_; }

private:
    SoundServer server_;
    HostLog log_;
    std::unique_ptr<CaptureStream> stream_;
    QByteArray device_;
};

// Microphone: the default source, with one retry on a fresh connection.
class MicRecorder {
public:
    explicit MicRecorder(SoundServer server, HostLog log = {});
    ~MicRecorder();
    // Throws CaptureError (domain "mic") when the retry fails too; startMs as for the tap.
    void start(DispatchQueue& convertQueue, SampleHandler handler, std::optional<int64_t> startMs = {});
    void stop(std::chrono::milliseconds drainLimit = std::chrono::milliseconds(0));
    // Echo cancellation is never asked for on this platform.
    bool voiceProcessing() const { return false; }
    const QByteArray& device() const { return device_; }
    int attempts() const { return attempts_; }

private:
    void startEngine(DispatchQueue& convertQueue, const SampleHandler& handler, std::optional<int64_t> startMs);

    SoundServer server_;
    HostLog log_;
    std::unique_ptr<CaptureStream> stream_;
    QByteArray device_;
    int attempts_ = 0;
};

}  // namespace orv::host
