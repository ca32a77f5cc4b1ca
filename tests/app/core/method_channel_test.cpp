/*
 * Exercises calls and events that pass between channel objects joined by a Messenger. A method
 * call goes out from one side, is answered by the handler set on the opposite side of the same
 * channel name, and comes back as a value or as an exception that the caller catches. Event
 * channels carry one-way values to their listeners through the event loop, also when the sender is
 * on another thread. Most tests build their own Messenger so that handlers don't leak between
 * them; the last one uses the shared default.
 */
#include "app/core/method_channel.h"
#include "tests/app/core/kit_test_support.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroTimer>
#include <QThread>
#include <QTimer>
#include <thread>

namespace orv {
namespace {

using test::run;

// The messenger is declared first because both channels are given its address. Members are
// destroyed in reverse order, so the channels go before it. The two channels share a name and
// differ only in side.
class MethodChannelTest : public ::testing::Test {
protected:
    Messenger messenger;
    MethodChannel app{QStringLiteral("skylance/meeting"), ChannelSide::App, &messenger};
    MethodChannel host{QStringLiteral("skylance/meeting"), ChannelSide::Host, &messenger};
};

TEST_F(MethodChannelTest, CallsGoBothWays)
{
    host.setMethodCallHandler([](MethodCall call) -> QCoro::Task<Value> {
        // The reply is built from the side, the method and an argument, so "host:start:1" proves
        // that all three arrived.
        co_return Value(QStringLiteral("host:") + call.method + QLatin1Char(':') + call.arguments["x"].toString());
    });
    app.setMethodCallHandler([](MethodCall call) -> QCoro::Task<Value> {
        co_return Value(QStringLiteral("app:") + call.method);
    });
    EXPECT_EQ(run(app.invokeMethod(QStringLiteral("start"), Value(ValueMap{{QStringLiteral("x"), Value("1")}}))),
              Value("host:start:1"));
    EXPECT_EQ(run(host.invokeMethod(QStringLiteral("onEvent"))), Value("app:onEvent"));
}

TEST_F(MethodChannelTest, HostErrorArrivesAsTriple)
{
    host.setMethodCallHandler([](MethodCall) -> QCoro::Task<Value> {
        throw PlatformException(QStringLiteral("PERMISSION"), QStringLiteral("denied"),
                                Value(ValueMap{{QStringLiteral("source"), Value("mic")}}));
        // Never reached, but it makes the lambda a coroutine. Without it the throw would leave the
        // plain function call directly instead of being stored in the returned task.
        co_return Value();
    });
    try {
        run(app.invokeMethod(QStringLiteral("start")));
        FAIL();
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("PERMISSION"));
        EXPECT_EQ(e.platformMessage(), QStringLiteral("denied"));
        EXPECT_EQ(e.details()["source"], Value("mic"));
        EXPECT_EQ(e.toString(), QStringLiteral("PlatformException: denied"));
    }
}

TEST_F(MethodChannelTest, ErrorWithoutMessageReadsAsItsCode)
{
    host.setMethodCallHandler([](MethodCall) -> QCoro::Task<Value> {
        // With no message given, message() falls back to the code, while platformMessage() stays
        // empty so a caller can still tell the difference.
        throw PlatformException(QStringLiteral("NO_DEVICE"), QString());
        co_return Value();
    });
    try {
        run(app.invokeMethod(QStringLiteral("start")));
        FAIL();
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("NO_DEVICE"));
        EXPECT_TRUE(e.platformMessage().isEmpty());
    }
}

TEST_F(MethodChannelTest, OtherHandlerFailuresBecomeTriples)
{
    host.setMethodCallHandler([](MethodCall) -> QCoro::Task<Value> {
        // An ordinary exception has no code of its own, so it arrives under the general code
        // "error" with its what() text as the message.
        throw std::runtime_error("boom");
        co_return Value();
    });
    try {
        run(app.invokeMethod(QStringLiteral("x")));
        FAIL();
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("error"));
        EXPECT_EQ(e.platformMessage(), QStringLiteral("boom"));
    }
}

TEST_F(MethodChannelTest, MissingHandlerAndMissingMethod)
{
    // No handler has been set on either side yet, and the error text must name both the method and
    // the channel.
    try {
        run(app.invokeMethod(QStringLiteral("start")));
        FAIL();
    } catch (const MissingPluginException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No implementation found for method start on channel skylance/meeting"));
    }
    // Only the other side's handler answers: the caller's own does not.
    app.setMethodCallHandler([](MethodCall) -> QCoro::Task<Value> { co_return Value(1); });
    EXPECT_THROW(run(app.invokeMethod(QStringLiteral("start"))), MissingPluginException);
    // A handler without the method says so.
    host.setMethodCallHandler([](MethodCall call) -> QCoro::Task<Value> {
        // This type has to reach the caller as itself, not be turned into a PlatformException like
        // other handler failures.
        throw MissingPluginException(call.method);
        co_return Value();
    });
    EXPECT_THROW(run(app.invokeMethod(QStringLiteral("nope"))), MissingPluginException);
    // Setting an empty function removes the handler, which puts the channel back in the state it
    // had at the start of the test.
    host.setMethodCallHandler({});
    EXPECT_THROW(run(app.invokeMethod(QStringLiteral("start"))), MissingPluginException);
}

TEST_F(MethodChannelTest, HandlerReplacedDuringCallStillFinishes)
{
    host.setMethodCallHandler([](MethodCall) -> QCoro::Task<Value> {
        // A local lives in the coroutine frame, so it survives the wait below even when the
        // handler has been replaced in the meantime.
        const QString tag = QStringLiteral("first");
        QTimer release;
        release.setSingleShot(true);
        release.start(10);
        co_await release;
        co_return Value(tag);
    });
    // The call is made before the swap and must finish with the handler it began with; only the
    // next call gets the new one.
    auto call = app.invokeMethod(QStringLiteral("slow"));
    host.setMethodCallHandler([](MethodCall) -> QCoro::Task<Value> { co_return Value("second"); });
    EXPECT_EQ(run(std::move(call)), Value("first"));
    EXPECT_EQ(run(app.invokeMethod(QStringLiteral("fast"))), Value("second"));
}

TEST_F(MethodChannelTest, ChannelsAreSeparate)
{
    // This handler sits on the same messenger and on the host side, so the name alone keeps it
    // from answering.
    MethodChannel other(QStringLiteral("skylance/knowledge"), ChannelSide::Host, &messenger);
    other.setMethodCallHandler([](MethodCall) -> QCoro::Task<Value> { co_return Value("knowledge"); });
    EXPECT_THROW(run(app.invokeMethod(QStringLiteral("x"))), MissingPluginException);
}

TEST(EventChannel, EventsFromAnotherThreadArriveOnMainThreadInOrder)
{
    Messenger messenger;
    EventChannel pcm(QStringLiteral("skylance/meeting/pcm"), &messenger);
    constexpr int kPerThread = 500;
    // One list per source. The listener is expected to run on the messenger's thread, which is why
    // the lists and the flag have no lock.
    std::vector<int64_t> seen[2];
    bool offThread = false;
    const int id = pcm.listen([&](const Value& event) {
        if (QThread::currentThread() != messenger.thread())
            offThread = true;
        seen[event["source"].toInt()].push_back(event["seq"].toInt());
    });
    auto producer = [&pcm](int source) {
        for (int i = 0; i < kPerThread; ++i)
            pcm.send(Value(ValueMap{{QStringLiteral("source"), Value(source)},
                                    {QStringLiteral("seq"), Value(i)},
                                    {QStringLiteral("pcm"), Value(std::vector<float>(1600, 0.1f))}}));
    };
    std::thread a(producer, 0), b(producer, 1);
    // While this thread waits in join it runs no event loop, so all 1,000 events are sent before
    // the first can be delivered.
    a.join();
    b.join();
    ASSERT_TRUE(test::waitUntil([&] { return seen[0].size() + seen[1].size() == 2 * kPerThread; }, std::chrono::seconds(20)));
    EXPECT_FALSE(offThread);
    // Order is promised only within one sender. How the two threads interleave is left open, so
    // each list is checked by itself.
    for (auto& list : seen) {
        ASSERT_EQ(list.size(), size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(list[size_t(i)], i);
    }
    // The listener holds references to locals of this test, so it is removed before they go out of
    // scope.
    pcm.cancel(id);
}

TEST(EventChannel, SendIsQueuedAndCancelStopsDelivery)
{
    Messenger messenger;
    EventChannel events(QStringLiteral("e"), &messenger);
    EventChannel otherChannel(QStringLiteral("other"), &messenger);
    std::vector<int64_t> first, second;
    // The listener captures this by reference and reads it when an event arrives. That works
    // because delivery waits for the event loop, by which time listen has returned and the id is
    // stored.
    int firstId = 0;
    firstId = events.listen([&](const Value& v) {
        first.push_back(v.toInt());
        events.cancel(firstId);  // a listener may cancel itself while events arrive
    });
    events.listen([&](const Value& v) { second.push_back(v.toInt()); });
    events.send(Value(1));
    otherChannel.send(Value(99));
    EXPECT_TRUE(first.empty());  // delivered from the event loop, never inside send
    events.send(Value(2));
    // Waits on the second listener, since its holding both events shows that event 2 was
    // delivered. The first listener having only 1 then means its cancel took effect, and 99 in
    // neither list means the channels stay apart.
    ASSERT_TRUE(test::waitUntil([&] { return second.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(first, std::vector<int64_t>{1});
    EXPECT_EQ(second, (std::vector<int64_t>{1, 2}));
}

TEST(Messenger, SharedInstanceIsUsedByDefault)
{
    MethodChannel host(QStringLiteral("test/default"), ChannelSide::Host);
    MethodChannel app(QStringLiteral("test/default"), ChannelSide::App);
    host.setMethodCallHandler([](MethodCall) -> QCoro::Task<Value> { co_return Value(42); });
    EXPECT_EQ(run(app.invokeMethod(QStringLiteral("q"))), Value(42));
    // The shared messenger outlives this test, so the handler is taken off again.
    host.setMethodCallHandler({});
}

}  // namespace
}  // namespace orv
