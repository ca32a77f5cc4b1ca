// Workers that exist for the kit's own tests and benchmark.
#include "worker/worker_runtime.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace orv::worker {

namespace {

// Answers with the request itself. A map may ask for something else:
// {"fail": text} fails with that text, {"sleepMs": n} waits first,
// {"exit": true} answers and then ends the worker.
Value echo(const Value& body, Connection&)
{
    if (body.is<ValueMap>()) {
        if (body.contains(QStringLiteral("sleepMs")))
            std::this_thread::sleep_for(std::chrono::milliseconds(body["sleepMs"].toInt()));
        if (body.contains(QStringLiteral("fail")))
            throw std::runtime_error(body["fail"].toString().toStdString());
        if (body.contains(QStringLiteral("exit")))
            stopWorker();
    }
    return body;
}

// Aborts on the first request, as a native engine crash would.
Value crash(const Value&, Connection&)
{
    std::abort();
}

// Blocks its reader on the first request, so it never sees a stop.
RequestHandler hang(Connection&)
{
    return [](int64_t, Value, Connection&) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    };
}

// {"count": n}: posts n messages {"seq": i}, then answers n.
Value poster(const Value& body, Connection& connection)
{
    const int64_t count = body["count"].toInt();
    for (int64_t i = 0; i < count; ++i)
        connection.post(Value(ValueMap{{QStringLiteral("seq"), Value(i)}}));
    return Value(count);
}

}  // namespace

ORV_REGISTER_WORKER("test_echo", serialWorker([](Connection&) -> SerialHandler { return echo; }));
ORV_REGISTER_WORKER("test_crash", serialWorker([](Connection&) -> SerialHandler { return crash; }));
ORV_REGISTER_WORKER("test_hang", hang);
ORV_REGISTER_WORKER("test_poster", serialWorker([](Connection&) -> SerialHandler { return poster; }));

}  // namespace orv::worker
