/*
 * Runs the client library's asynchronous calls as blocking steps. The constructor starts an event
 * thread; connect() comes before the queries and openRecord(), and each of these takes the loop
 * lock, starts its request and sleeps in waitUntil() until a callback signals that the awaited
 * state may have changed. Recorded data flows the other way: onStreamRead() passes it to the
 * handler on the event thread and counts its bytes, which drainRecord() compares with the stream's
 * clock before closeRecord() drops the stream. Failed steps throw PulseStepError, while
 * drainRecord() and closeRecord() just return.
 */
#include "host/audio/pulse_connection.h"

#include <pulse/def.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <QDateTime>

#include <algorithm>

namespace orv::host {

namespace {

// Locks the event thread for the life of the scope.
class LoopLock {
public:
    // Must not be used on the event thread: callbacks, and so the data handler, already run with
    // the loop locked.
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Lives on the stack of the waiting caller and is filled in by the callback on the event thread,
// both under the loop lock.
struct DeviceQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool found = false;
    PulseConnection::DeviceInfo info;
};

CaptureFormat formatOf(const pa_sample_spec& spec)
{
    return CaptureFormat{double(spec.rate), int(spec.channels)};
}

}  // namespace

// The base class is initialised before the members, so the message is built while step still holds
// its text; only then is it moved into step_.
PulseStepError::PulseStepError(QString step, int code, bool timedOut)
    : AppException(timedOut ? step + QStringLiteral(" timed out")
                            : step + QStringLiteral(" failed: ") + QString::fromUtf8(pa_strerror(code))),
      step_(std::move(step)), code_(code), timedOut_(timedOut)
{
}

struct PulseConnection::Waiter {
    pa_threaded_mainloop* loop;
    bool expired = false;
    static void onTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
    {
        auto* waiter = static_cast<Waiter*>(self);
        waiter->expired = true;
        // Without the signal the waiting thread would sleep on and not notice that its time is up.
        pa_threaded_mainloop_signal(waiter->loop, 0);
    }
};

PulseConnection::PulseConnection(SoundServer server, QByteArray clientName)
    : server_(std::move(server)), clientName_(std::move(clientName))
{
    loop_ = pa_threaded_mainloop_new();
    // A null loop_ marks a failed start; connect() reports it, since the constructor doesn't
    // throw.
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

PulseConnection::~PulseConnection()
{
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        if (stream_) {
            // Callbacks go first, so the disconnect can't call back into an object that is being
            // destroyed.
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }
    // Stopping joins the event thread, which may need the lock to finish, so the lock must be
    // released by now or both would wait forever. Afterwards no other thread uses the loop, and
    // the context can be released without locking.
    pa_threaded_mainloop_stop(loop_);
    if (context_)
        pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

// Called with the loop locked. Waits for done() or the step timeout.
template <typename Done>
bool PulseConnection::waitUntil(Done done, std::optional<std::chrono::milliseconds> limit)
{
    if (done())
        return true;
    Waiter waiter{loop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(limit.value_or(server_.stepTimeout)).count();
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(usec));
    pa_time_event* timer = api->time_new(api, &when, &Waiter::onTime, &waiter);
    // The wait gives up the lock while it sleeps, which lets callbacks run. Any signal on this
    // loop wakes it, such as one from arriving audio, so the condition is tested again each time.
    while (!done() && !waiter.expired)
        pa_threaded_mainloop_wait(loop_);
    // The timer points at waiter on this stack frame and must be gone before the return.
    api->time_free(timer);
    // Asked once more, so an answer that arrives together with the expiry still counts as success.
    return done();
}

void PulseConnection::fail(const QString& step, bool timedOut)
{
    // The error number is read while the context still holds it. A timeout replaces it, and PA_OK
    // becomes PA_ERR_UNKNOWN, so a thrown error never carries the code for success.
    int code = context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL;
    if (timedOut)
        code = PA_ERR_TIMEOUT;
    else if (code == PA_OK)
        code = PA_ERR_UNKNOWN;
    throw PulseStepError(step, code, timedOut);
}

void PulseConnection::onContextState(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
}

void PulseConnection::onStreamState(pa_stream*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
}

void PulseConnection::onStreamRead(pa_stream* stream, size_t, void* self)
{
    auto* connection = static_cast<PulseConnection*>(self);
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes means the buffer is empty and there is nothing to drop. Null data with a byte
        // count is a gap: it goes on to the handler and must be dropped like real data.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        // Has to come before the first drop, because firstSampleMs() works from the bytes still
        // unread.
        if (!connection->recordStartMs_)
            connection->recordStartMs_ = connection->firstSampleMs(stream);
        if (connection->handler_)
            connection->handler_(data, bytes);
        // Gaps count too, otherwise the total would fall behind the stream time that drainRecord()
        // measures against.
        connection->readBytes_ += bytes;
        pa_stream_drop(stream);
    }
    // A drain may be waiting for these bytes.
    pa_threaded_mainloop_signal(connection->loop_, 0);
}

int64_t PulseConnection::firstSampleMs(pa_stream* stream) const
{
    // What has come in so far was recorded up to now, back to back: its
    // first sample is that long ago. This holds when the server hands the
    // first buffers over well after the stream came up (a sink that had
    // mixed ahead of the clock), and when this thread runs late.
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const size_t readable = pa_stream_readable_size(stream);
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
    // For 48000 Hz stereo floats a second is 384000 bytes, so 38400 readable bytes put the first
    // sample 100 ms back. An unknown size or format counts as nothing held.
    const int64_t held = readable == size_t(-1) || !spec ? 0 : int64_t(pa_bytes_to_usec(readable, spec) / 1000);
    // Not before it was asked for.
    return std::max(now - held, requestedMs_);
}

void PulseConnection::connect()
{
    const QString step = QStringLiteral("connect");
    if (!loop_)
        throw PulseStepError(step, PA_ERR_INTERNAL, false);
    LoopLock lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName_.constData());
    if (!context_)
        throw PulseStepError(step, PA_ERR_INTERNAL, false);
    pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
    const char* address = server_.address.isEmpty() ? nullptr : server_.address.constData();
    // NOAUTOSPAWN keeps the library from starting a sound server of its own when none is running.
    if (pa_context_connect(context_, address, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        fail(step, false);
    auto settled = [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        // The states on the way to READY are all "good", so the wait ends only at READY or once
        // the context has failed or terminated.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (!waitUntil(settled))
        fail(step, true);
    // Settled but not ready is a refusal or a lost connection; the context's error number tells
    // which, and PermissionProbe reads it from the exception.
    if (pa_context_get_state(context_) != PA_CONTEXT_READY)
        fail(step, false);
}

PulseConnection::ServerInfo PulseConnection::serverInfo()
{
    const QString step = QStringLiteral("server info");
    if (!context_)
        throw PulseStepError(step, PA_ERR_BADSTATE, false);
    struct Query {
        pa_threaded_mainloop* loop = nullptr;
        bool done = false;
        ServerInfo info;
    } query;
    query.loop = loop_;
    LoopLock lock(loop_);
    auto callback = [](pa_context*, const pa_server_info* info, void* self) {
        auto* q = static_cast<Query*>(self);
        // A null info means the request failed. The names then stay empty, and the caller gets an
        // empty ServerInfo rather than an exception.
        if (info) {
            // The strings belong to the library and last only for the callback, hence the deep
            // copies.
            q->info.defaultSink = QByteArray(info->default_sink_name ? info->default_sink_name : "");
            q->info.defaultSource = QByteArray(info->default_source_name ? info->default_source_name : "");
        }
        q->done = true;
        pa_threaded_mainloop_signal(q->loop, 0);
    };
    pa_operation* op = pa_context_get_server_info(context_, callback, &query);
    if (!op)
        fail(step, false);
    const bool finished = waitUntil([&] { return query.done; });
    // The callback holds a pointer to query, so a request that is still open must be cancelled
    // before the exception unwinds this frame.
    if (!finished)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!finished)
        fail(step, true);
    return query.info;
}

// Looks a sink or source up by name and waits for the answer; a missing
// device is no error, anything else is.
template <typename Info, typename Lookup>
std::optional<PulseConnection::DeviceInfo> PulseConnection::queryDevice(const QString& step, const QByteArray& name,
                                                                        Lookup lookup)
{
    if (!context_)
        throw PulseStepError(step, PA_ERR_BADSTATE, false);
    DeviceQuery query;
    query.loop = loop_;
    LoopLock lock(loop_);
    auto callback = [](pa_context*, const Info* info, int eol, void* self) {
        auto* q = static_cast<DeviceQuery*>(self);
        // The library calls once per device with eol 0, then once more with a nonzero eol for the
        // end or an error. Only that last call completes the query.
        if (eol == 0 && info && !q->found) {
            q->found = true;
            q->info.name = info->name;
            // Only the sink structure has this member; for sources the branch is left out at
            // compile time and monitorSource stays empty.
            if constexpr (requires { info->monitor_source_name; })
                q->info.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
            q->info.format = formatOf(info->sample_spec);
            return;
        }
        q->done = true;
        pa_threaded_mainloop_signal(q->loop, 0);
    };
    pa_operation* op = lookup(context_, name.constData(), callback, &query);
    if (!op)
        fail(step, false);
    const bool finished = waitUntil([&] { return query.done; });
    if (!finished)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!finished)
        fail(step, true);
    if (!query.found) {
        // The last call looks the same for a missing device and a failed request, so the context's
        // error number decides between none and an exception.
        if (pa_context_errno(context_) == PA_ERR_NOENTITY)
            return std::nullopt;
        fail(step, false);
    }
    return query.info;
}

std::optional<PulseConnection::DeviceInfo> PulseConnection::sinkInfo(const QByteArray& name)
{
    return queryDevice<pa_sink_info>(QStringLiteral("sink info"), name, pa_context_get_sink_info_by_name);
}

std::optional<PulseConnection::DeviceInfo> PulseConnection::sourceInfo(const QByteArray& name)
{
    return queryDevice<pa_source_info>(QStringLiteral("source info"), name, pa_context_get_source_info_by_name);
}

void PulseConnection::openRecord(const QByteArray& source, CaptureFormat format, size_t fragmentBytes,
                                 DataHandler handler)
{
    const QString step = QStringLiteral("record stream");
    // One stream at a time: closeRecord() has to come before another openRecord().
    if (!context_ || stream_)
        throw PulseStepError(step, PA_ERR_BADSTATE, false);
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = uint32_t(format.sampleRate);
    spec.channels = uint8_t(format.channels);
    // Rejects a rate or channel count the library can't handle, such as 0, before any state is
    // changed.
    if (!pa_sample_spec_valid(&spec))
        throw PulseStepError(step, PA_ERR_INVALID, false);
    LoopLock lock(loop_);
    // Set before the stream exists, so its first read callback already finds the new handler and
    // cleared counters.
    handler_ = std::move(handler);
    readBytes_ = 0;
    recordStartMs_.reset();
    stream_ = pa_stream_new(context_, "Orvane capture", &spec, nullptr);
    if (!stream_)
        fail(step, false);
    pa_stream_set_state_callback(stream_, &PulseConnection::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseConnection::onStreamRead, this);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    // The only buffer size chosen here; -1 leaves the others to the server. With ADJUST_LATENCY
    // the server also tries to fit the device's latency to it.
    attr.fragsize = uint32_t(fragmentBytes);
    // Taken just before the request, as the earliest start time firstSampleMs() may report.
    requestedMs_ = QDateTime::currentMSecsSinceEpoch();
    if (pa_stream_connect_record(stream_, source.constData(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        fail(step, false);
    auto settled = [this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    if (!waitUntil(settled))
        fail(step, true);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
        fail(step, false);
}

void PulseConnection::drainRecord(std::chrono::milliseconds limit)
{
    if (!loop_)
        return;
    LoopLock lock(loop_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return;
    // One deadline covers both waits below: with a limit of 500 ms, a timing answer after 120 ms
    // leaves 380 ms for the data.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    struct Update {
        pa_threaded_mainloop* loop;
        bool done = false;
        bool ok = false;
    } update{loop_};
    // The stream's time is worked out from the last timing report, so a fresh one is fetched
    // before it is read.
    pa_operation* op = pa_stream_update_timing_info(
        stream_,
        [](pa_stream*, int success, void* self) {
            auto* u = static_cast<Update*>(self);
            u->done = true;
            u->ok = success != 0;
            pa_threaded_mainloop_signal(u->loop, 0);
        },
        &update);
    if (!op)
        return;
    const bool answered = waitUntil([&] { return update.done; }, limit);
    if (!answered)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    pa_usec_t now = 0;
    if (!answered || !update.ok || pa_stream_get_time(stream_, &now) < 0)
        return;
    // The stream's time is that of the sample being recorded at this moment.
    const uint64_t target = pa_usec_to_bytes(now, pa_stream_get_sample_spec(stream_));
    // May be negative once the deadline has passed. It is raised to 0 below, since waitUntil()
    // converts it to an unsigned time that would wrap to a huge one.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    waitUntil([&] { return readBytes_ >= target || pa_stream_get_state(stream_) != PA_STREAM_READY; },
              std::max(left, std::chrono::milliseconds(0)));
}

void PulseConnection::closeRecord()
{
    if (!loop_)
        return;
    LoopLock lock(loop_);
    if (!stream_)
        return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    // Cleared under the lock, so the handler can't be running now and isn't called again; whatever
    // it captured is released here.
    handler_ = nullptr;
}

}  // namespace orv::host
