// Round trip and throughput of 1,600-float frames (100 ms of 16 kHz audio)
// through a process worker, printed against a thread worker measured in the
// same run. Two live sources need 20 frames/s; the goal is 1,000 frames/s.
#include "app/core/worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <deque>

using namespace orv;
using namespace std::chrono_literals;

namespace {

constexpr int kFloats = 1600;
constexpr int kRoundTrips = 3000;
constexpr int kFrames = 30000;
constexpr int kWindow = 32;  // frames in flight in the throughput run

// Fills a frame with one value taken from its index: frame(250) holds 0.25 throughout.
Value frame(int i) { return Value(std::vector<float>(kFloats, float(i) * 0.001f)); }

struct Result {
    double roundTripUs = 0;
    double framesPerSecond = 0;
};

// Starts the worker, measures latency and then throughput, and leaves the worker disposed. A reply
// of the wrong length ends the bench with an exception.
QCoro::Task<Result> measure(Worker& worker)
{
    co_await worker.start();
    for (int i = 0; i < 200; ++i)  // warm-up
        co_await worker.request(frame(i));
    Result r;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kRoundTrips; ++i) {
        // Nothing else is in flight here, so this is pure latency, including the time to build the
        // frame.
        const Value reply = co_await worker.request(frame(i));
        if (reply.as<std::vector<float>>().size() != size_t(kFloats))
            throw WorkerException(QStringLiteral("bad reply"));
    }
    r.roundTripUs = double(clock.nsecsElapsed()) / 1000.0 / kRoundTrips;

    clock.restart();
    std::deque<QCoro::Task<Value>> inFlight;
    int sent = 0;
    // The inner loop tops the window up to 32 requests; awaiting the oldest then frees one place.
    // Once all 30,000 are sent, the outer loop goes on until the queue is empty, so the last 32
    // replies are counted too.
    while (sent < kFrames || !inFlight.empty()) {
        // A QCoro task starts when it is called, so the request is under way as soon as it is
        // queued, not when it is awaited.
        while (sent < kFrames && int(inFlight.size()) < kWindow)
            inFlight.push_back(worker.request(frame(sent++)));
        co_await inFlight.front();
        inFlight.pop_front();
    }
    r.framesPerSecond = kFrames / (double(clock.nsecsElapsed()) / 1e9);
    co_await worker.dispose(2s);
    co_return r;
}

QCoro::Task<double> bigFrameMs(Worker& worker, size_t bytes)
{
    // measure() has already disposed this worker, so a worker must be able to start again after
    // dispose().
    co_await worker.start();
    // Built before the clock starts: 52,428,800 bytes become 13,107,200 floats, and filling them
    // is not timed.
    const Value big(std::vector<float>(bytes / 4, 0.5f));
    QElapsedTimer clock;
    clock.start();
    co_await worker.request(big);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    co_await worker.dispose(2s);
    co_return ms;
}

QCoro::Task<int> runBench()
{
    ThreadWorker threadWorker(QStringLiteral("bench_thread"),
                              [](const Value& body, const ThreadWorker::Poster&) { return body; });
    ProcessWorker::Options options;
    options.name = QStringLiteral("test_echo");
    ProcessWorker processWorker(options);

    // The workers are measured one after the other, so they do not compete for the processor.
    const Result t = co_await measure(threadWorker);
    const Result p = co_await measure(processWorker);
    const double bigThread = co_await bigFrameMs(threadWorker, 50u << 20);
    const double bigProcess = co_await bigFrameMs(processWorker, 50u << 20);

    std::printf("frames of %d floats (%d bytes)\n", kFloats, kFloats * 4);
    std::printf("%-28s %14s %14s %10s\n", "", "thread worker", "process worker", "ratio");
    std::printf("%-28s %12.1fus %12.1fus %9.2fx\n", "round trip (one at a time)", t.roundTripUs, p.roundTripUs,
                p.roundTripUs / t.roundTripUs);
    std::printf("%-28s %10.0f f/s %10.0f f/s %9.2fx\n", "round trips per second", 1e6 / t.roundTripUs,
                1e6 / p.roundTripUs, t.roundTripUs / p.roundTripUs);
    std::printf("%-28s %10.0f f/s %10.0f f/s %9.2fx\n", "throughput (32 in flight)", t.framesPerSecond,
                p.framesPerSecond, p.framesPerSecond / t.framesPerSecond);
    std::printf("%-28s %12.1fms %12.1fms %9.2fx\n", "one 50 MiB frame, both ways", bigThread, bigProcess,
                bigProcess / bigThread);
    // The goal is held against the slower of the two figures: a round trip of 1,250 us allows 800
    // frames a second and fails, even if the windowed run reached 5,000.
    const double worst = std::min(p.framesPerSecond, 1e6 / p.roundTripUs);
    const bool ok = worst >= 1000.0;
    std::printf("process worker sustains %.0f frames/s (goal >= 1000, two live sources need 20): %s\n", worst,
                ok ? "ok" : "BELOW GOAL");
    co_return ok ? 0 : 1;
}

// Nobody awaits this task, so exceptions are turned into exit code 2 here. Code 1 means the goal
// was missed and 0 that it was met.
QCoro::Task<void> main2(int* exitCode)
{
    try {
        *exitCode = co_await runBench();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_worker: %s\n", e.what());
        *exitCode = 2;
    }
    QCoreApplication::exit(*exitCode);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int exitCode = 0;
    // Started from the event loop because QCoreApplication::exit() has no effect before exec() is
    // running. The captured exitCode stays valid, as main() waits in exec() until then.
    QTimer::singleShot(0, [&exitCode] { main2(&exitCode); });
    app.exec();
    return exitCode;
}
