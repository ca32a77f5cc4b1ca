#pragma once

#include "app/core/app_exception.h"
#include "host/audio/resampler.h"

#include <QByteArray>
#include <chrono>
#include <functional>
#include <optional>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace orv::host {

// Where the sound server is and how long one step may take. An empty address
// is the client library's default (the user's PulseAudio or pipewire-pulse).
struct SoundServer {
    QByteArray address;
    std::chrono::milliseconds stepTimeout{2000};
    bool operator==(const SoundServer&) const = default;
};

// One step against the sound server that failed or ran out of time.
class PulseStepError : public AppException {
public:
    PulseStepError(QString step, int code, bool timedOut);
    QString typeName() const override { return QStringLiteral("PulseStepError"); }
    const QString& step() const { return step_; }
    int code() const { return code_; }  // the client library's error number
    bool timedOut() const { return timedOut_; }

private:
    QString step_;
    int code_;
    bool timedOut_;
};

// A connection to the sound server on its own event thread. Every wait is
// bounded by the server's step timeout, so a hung server costs a bounded time.
class PulseConnection {
public:
    struct ServerInfo {
        QByteArray defaultSink;
        QByteArray defaultSource;
    };
    struct DeviceInfo {
        QByteArray name;
        QByteArray monitorSource;  // sinks only
        CaptureFormat format;
    };
    // Raw bytes of interleaved 32-bit floats; data is null for a gap in the stream.
    using DataHandler = std::function<void(const void* data, size_t bytes)>;

    PulseConnection(SoundServer server, QByteArray clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Each throws PulseStepError named after its step.
    void connect();                                              // "connect"
    ServerInfo serverInfo();                                     // "server info"
    std::optional<DeviceInfo> sinkInfo(const QByteArray& name);    // "sink info"; none when absent
    std::optional<DeviceInfo> sourceInfo(const QByteArray& name);  // "source info"; none when absent
    // Records the source as 32-bit floats in its own rate and channels;
    // the handler runs on the connection's event thread.
    void openRecord(const QByteArray& source, CaptureFormat format, size_t fragmentBytes,
                    DataHandler handler);                        // "record stream"
    // The wall-clock time (ms since the epoch) of the stream's first sample;
    // known from the handler's first call on.
    std::optional<int64_t> recordStartMs() const { return recordStartMs_; }
    // Waits, at most the limit, until the handler has seen everything the
    // server had recorded when the call began; then the stream may close
    // without losing what was captured before the stop.
    void drainRecord(std::chrono::milliseconds limit);
    void closeRecord();

private:
    struct Waiter;
    // Waits for done() or the limit (the server's step timeout when none).
    template <typename Done> bool waitUntil(Done done, std::optional<std::chrono::milliseconds> limit = {});
    void fail(const QString& step, bool timedOut);
    template <typename Info, typename Lookup>
    std::optional<DeviceInfo> queryDevice(const QString& step, const QByteArray& name, Lookup lookup);
    static void onContextState(pa_context*, void* self);
    static void onStreamState(pa_stream*, void* self);
    static void onStreamRead(pa_stream*, size_t, void* self);
    int64_t firstSampleMs(pa_stream* stream) const;

    SoundServer server_;
    QByteArray clientName_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    DataHandler handler_;
    uint64_t readBytes_ = 0;  // handed to the handler since the stream opened, gaps included
    int64_t requestedMs_ = 0;  // when the stream was asked for
    std::optional<int64_t> recordStartMs_;
};

}  // namespace orv::host
