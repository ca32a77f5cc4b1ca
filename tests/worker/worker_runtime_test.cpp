// The worker side of the protocol, driven over a socket pair in this process:
// the runtime must answer by id, keep going after handler failures, and end
// cleanly, never crash, on whatever the other end sends.
#include "worker/worker_runtime.h"

#include "app/core/message_codec.h"
#include "app/core/worker_frame.h"

#include <gtest/gtest.h>
#include <future>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orv::worker {
namespace {

// Echoes the body. Three texts trigger something first: an exception, an extra message, or the end
// of the worker.
ORV_REGISTER_WORKER("rt_echo", serialWorker([](Connection&) -> SerialHandler {
                        return [](const Value& body, Connection& connection) -> Value {
                            if (body == Value("fail"))
                                throw std::runtime_error("handler failed");
                            // The post is made before the handler returns, so it is written ahead
                            // of the reply.
                            if (body == Value("post"))
                                connection.post(Value("posted"));
                            if (body == Value("stop"))
                                stopWorker();
                            return body;
                        };
                    }));
// Throws while the worker is being set up, before there is a handler.
ORV_REGISTER_WORKER("rt_broken_entry", [](Connection&) -> RequestHandler { throw std::runtime_error("no model"); });

// Runs the worker on a second thread and plays the application on the other end of the socket
// pair. start opens the pair, readFrame and the send helpers exchange frames, and exitCode
// collects the result. The fixture closes both descriptors.
class RuntimeTest : public ::testing::Test {
protected:
    void start(const char* name)
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        app_ = fds[0];
        worker_ = fds[1];
        // The descriptor is captured by value, so a test may reset worker_ while the thread is
        // running.
        exitCode_ = std::async(std::launch::async,
                               [fd = worker_, n = QString::fromUtf8(name)] { return runWorker(n, fd); });
    }
    // Closing the application's end first gives the worker an end of stream, so the wait can
    // finish; the worker's own end is closed once its thread has stopped using it. Tests that
    // start several workers call this themselves and then set both descriptors to -1, or a later
    // call would close the same numbers again.
    void TearDown() override
    {
        if (app_ >= 0)
            ::close(app_);
        if (exitCode_.valid())
            exitCode_.wait();
        if (worker_ >= 0)
            ::close(worker_);
    }

    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end the
    // test process.
    void writeRaw(const QByteArray& bytes) { ASSERT_EQ(::send(app_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size()); }
    void send(ValueMap envelope) { writeRaw(encodeFrame(Value(std::move(envelope)))); }
    void request(int64_t id, Value body)
    {
        send({{QStringLiteral("kind"), Value(kFrameReq)}, {QStringLiteral("id"), Value(id)}, {QStringLiteral("value"), std::move(body)}});
    }
    // Reads a four-byte header and then the body it announces. A stream that ends before or inside
    // a frame gives the text "EOF", which cannot be mistaken for an envelope, since those are
    // maps. It blocks until data or the end arrives.
    Value readFrame()
    {
        char header[4];
        if (!readExact(header, 4))
            return Value("EOF");
        QByteArray body(readFrameLength(header), Qt::Uninitialized);
        if (!readExact(body.data(), size_t(body.size())))
            return Value("EOF");
        return decodeValue(body);
    }
    bool readExact(char* p, size_t n)
    {
        while (n > 0) {
            // A stream socket may deliver fewer bytes than asked for, hence the loop; 0 is the end
            // of the stream and a negative result an error.
            const ssize_t got = ::recv(app_, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    // May be called once per start, because get empties the future; TearDown checks valid for that
    // reason.
    int exitCode()
    {
        EXPECT_EQ(exitCode_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return exitCode_.get();
    }

    int app_ = -1;
    int worker_ = -1;
    std::future<int> exitCode_;
};

TEST_F(RuntimeTest, AnswersByIdPostsAndStops)
{
    start("rt_echo");
    // The ready frame comes before any answer, so each test that expects answers reads it first.
    EXPECT_EQ(readFrame()["kind"], Value(kFrameReady));
    request(7, Value(std::vector<float>(1600, 0.25f)));
    Value reply = readFrame();
    EXPECT_EQ(reply["kind"], Value(kFrameOk));
    EXPECT_EQ(reply["id"], Value(7));
    EXPECT_EQ(reply["value"], Value(std::vector<float>(1600, 0.25f)));

    // The exception's text travels back under the request's id, and the requests below show that
    // the worker carries on.
    request(8, Value("fail"));
    reply = readFrame();
    EXPECT_EQ(reply["kind"], Value(kFrameErr));
    EXPECT_EQ(reply["id"], Value(8));
    EXPECT_EQ(reply["message"], Value("handler failed"));

    // A post gets no answer; the next request's answer comes first.
    send({{QStringLiteral("kind"), Value(kFramePost)}, {QStringLiteral("value"), Value(1)}});
    request(9, Value("post"));
    reply = readFrame();
    EXPECT_EQ(reply["kind"], Value(kFrameMsg));
    EXPECT_EQ(reply["value"], Value("posted"));
    EXPECT_EQ(readFrame()["id"], Value(9));

    send({{QStringLiteral("kind"), Value(kFrameStop)}});
    EXPECT_EQ(exitCode(), 0);
    // Nothing more was written: after the process's end of the pair goes, the stream just ends.
    ::close(std::exchange(worker_, -1));
    EXPECT_EQ(readFrame(), Value("EOF"));
}

TEST_F(RuntimeTest, StopWorkerFromAHandlerEndsAfterItsReply)
{
    start("rt_echo");
    readFrame();
    request(1, Value("stop"));
    EXPECT_EQ(readFrame()["value"], Value("stop"));
    EXPECT_EQ(exitCode(), 0);
}

TEST_F(RuntimeTest, EndOfStreamEndsTheWorker)
{
    start("rt_echo");
    readFrame();
    ::shutdown(app_, SHUT_WR);
    // Shutting down the writing side ends the worker's input, and that counts as a normal end.
    EXPECT_EQ(exitCode(), 0);
}

TEST_F(RuntimeTest, BadInputEndsTheWorkerWithoutACrash)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // A four-byte header and a whole body: the frame arrives complete, and decoding is what has to
    // fail.
    const QByteArray garbage = QByteArray::fromHex("05000000" "0c05000000");
    const Case cases[] = {
        {"undecodable frame", garbage},
        {"frame not a map", encodeFrame(Value(3))},
        {"declared length over the limit", QByteArray::fromHex("ffffffff")},
        {"unknown kind", encodeFrame(Value(ValueMap{{QStringLiteral("kind"), Value("exec")}}))},
        {"request without id", encodeFrame(Value(ValueMap{{QStringLiteral("kind"), Value(kFrameReq)}}))},
        {"request with id 0", encodeFrame(Value(ValueMap{{QStringLiteral("kind"), Value(kFrameReq)}, {QStringLiteral("id"), Value(0)}}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start("rt_echo");
        readFrame();
        writeRaw(c.bytes);
        // Exit code 3 stands for input the runtime refuses, whether the bytes, the length or the
        // envelope is wrong.
        EXPECT_EQ(exitCode(), 3);
        TearDown();
        app_ = worker_ = -1;
    }
}

TEST_F(RuntimeTest, UnknownWorkerAndFailedEntry)
{
    start("rt_missing");
    // No worker is registered under this name: code 2, apart from code 4 below for an entry that
    // throws.
    EXPECT_EQ(exitCode(), 2);
    TearDown();
    app_ = worker_ = -1;
    start("rt_broken_entry");
    EXPECT_EQ(exitCode(), 4);
}

}  // namespace
}  // namespace orv::worker
