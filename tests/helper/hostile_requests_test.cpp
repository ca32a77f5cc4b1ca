// The real helper program against requests no honest app sends: broken text
// and a message far over the size limit, sent by hand so the test itself
// never holds it. Each gets a clear status; memory stays bounded.
#include "skylance/helper/v1/limits.h"
#include "skylance/helper/v1/rag_service.grpc.pb.h"
#include "tests/helper/embedding_fixture.h"
#include "tests/helper/raw_grpc_client.h"
#include "tests/support/test_env.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

namespace pb = ::skylance::helper::v1;

namespace {

// A field of /proc/<pid>/status in KiB.
long statusKiB(qint64 pid, const char* field)
{
    // The value comes back without its unit: a line such as "VmRSS:   5120 kB" loses the field
    // name, is trimmed to "5120 kB" and gives 5120.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    // -1 stands for an unreadable file, as when the process has already gone, and also for a field
    // that is not listed.
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// Every test gets its own helper process, with socket and data folder in a temporary directory,
// and starts only once an embedding model is loaded through the same service the tests call.
class HostileRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing here creates the run folder, so the helper has to make it before it can listen.
        socket = dir.filePath(QStringLiteral("run/skylance_helper.sock")).toStdString();
        // The helper's error output goes straight to the test's own, so a failed start can be read
        // in the log.
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(orv::test::binDir() + QStringLiteral("/skylance_helper"),
            { QStringLiteral("--socket"), QString::fromStdString(socket), QStringLiteral("--data-dir"),
                dir.filePath(QStringLiteral("data")) });
        ASSERT_TRUE(helper.waitForStarted(5000));
        channel = grpc::CreateChannel("unix:" + socket, grpc::InsecureChannelCredentials());
        stub = pb::RagService::NewStub(channel);
        // waitForStarted only shows that the process runs; the socket may not exist yet. The
        // channel keeps trying for up to 15 seconds until the helper listens.
        ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(15)));
        grpc::ClientContext ctx;
        pb::UpdateModelPathsRequest req;
        req.set_embedding_model_path(orv::test::makeEmbeddingGguf(dir.path()).toStdString());
        pb::UpdateModelPathsResponse resp;
        ASSERT_TRUE(stub->UpdateModelPaths(&ctx, req, &resp).ok());
        // A failed load can arrive in a call that itself went well, so the status and the success
        // flag are both checked.
        ASSERT_TRUE(resp.success()) << resp.error_message();
    }
    void TearDown() override
    {
        // Ask first, kill after ten seconds, then wait again so the process is really gone before
        // its QProcess and folder are destroyed. This also runs when SetUp stopped at a failed
        // assertion.
        helper.terminate();
        if (!helper.waitForFinished(10000))
            helper.kill();
        helper.waitForFinished(5000);
    }

    QTemporaryDir dir;
    std::string socket;
    QProcess helper;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<pb::RagService::Stub> stub;
};

// All cases go to one helper in turn, so the valid text at the end also shows that the refusals
// before it left indexing in working order.
TEST_F(HostileRequests, BrokenTextIsRefusedAsInvalidArgumentNamingTheField)
{
    using Call = std::function<grpc::Status(pb::RagService::Stub&, grpc::ClientContext&)>;
    // The returned call holds copies of both strings, because the parameters are gone by the time
    // the loop runs it. The other fields are the same in each case, so only title and content
    // decide the outcome.
    const auto index = [](std::string title, std::string content) -> Call {
        return [=](pb::RagService::Stub& s, grpc::ClientContext& ctx) {
            pb::IndexRequest req;
            req.set_document_id("doc");
            req.set_title(title);
            req.set_content(content);
            req.set_mime_type("text/plain");
            req.set_max_tokens_per_chunk(400);
            req.set_chunk_overlap(50);
            pb::IndexResponse resp;
            return s.IndexDocument(&ctx, req, &resp);
        };
    };
    const auto retrieve = [](std::string query, std::string id) -> Call {
        return [=](pb::RagService::Stub& s, grpc::ClientContext& ctx) {
            pb::RetrieveRequest req;
            req.set_query(query);
            req.set_max_results(3);
            req.add_allowed_document_ids(id);
            pb::RetrieveResponse resp;
            return s.RetrieveContext(&ctx, req, &resp);
        };
    };
    struct Case {
        const char* name;
        Call call;
        grpc::StatusCode code;
        std::string message;
    };
    // The byte in the message is where the bad sequence starts, counted from 0. In "abc\xC3\x28"
    // C3 opens a two-byte character that 28 cannot continue, hence 3. EC 95 88 is one whole
    // character, so the surrogate ED A0 80 after it is also at 3. C0 AF spells a slash in two
    // bytes where one is required, and FF occurs nowhere in UTF-8.
    const Case cases[] = {
        { "invalid byte in content", index("t", "abc\xC3\x28"), grpc::StatusCode::INVALID_ARGUMENT,
            "content is not valid UTF-8 (byte 3)" },
        { "lone high surrogate in content", index("t", "\xEC\x95\x88\xED\xA0\x80"),
            grpc::StatusCode::INVALID_ARGUMENT, "content is not valid UTF-8 (byte 3)" },
        { "character cut at the end of the title", index("\xEB\xAC\xB8\xEC\x84", "text"),
            grpc::StatusCode::INVALID_ARGUMENT, "title is not valid UTF-8 (byte 3)" },
        { "lone low surrogate in a query", retrieve("\xED\xB0\x80", "doc"), grpc::StatusCode::INVALID_ARGUMENT,
            "query is not valid UTF-8 (byte 0)" },
        { "overlong form in a document id", retrieve("q", "\xC0\xAF"), grpc::StatusCode::INVALID_ARGUMENT,
            "allowedDocumentIds is not valid UTF-8 (byte 0)" },
        { "delete of an id with a stray byte",
            [](pb::RagService::Stub& s, grpc::ClientContext& ctx) {
                pb::DeleteRequest req;
                req.set_document_id("a\xFF");
                pb::DeleteResponse resp;
                return s.DeleteDocument(&ctx, req, &resp);
            },
            grpc::StatusCode::INVALID_ARGUMENT, "documentId is not valid UTF-8 (byte 1)" },
        { "well-formed Korean is indexed", index("회의록", "분기 예산 회의에서 결정한 내용입니다."),
            grpc::StatusCode::OK, "" },
    };
    for (const Case& c : cases) {
        // A client context serves one call only, so each case needs a new one; the deadline turns
        // a hang into a failed case.
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        const grpc::Status status = c.call(*stub, ctx);
        EXPECT_EQ(status.error_code(), c.code) << c.name << ": " << status.error_message();
        EXPECT_EQ(status.error_message(), c.message) << c.name;
    }
}

TEST_F(HostileRequests, AnOversizedMessageIsRefusedBeforeItIsBuffered)
{
    const qint64 pid = helper.processId();
    const long before = statusKiB(pid, "VmRSS:");
    ASSERT_GT(before, 0);

    // 1 GiB still fits the four-byte length in front of a gRPC message, so it can be announced
    // truthfully.
    const uint64_t declared = 1ull << 30;
    const auto result = skh::test::floodUnaryCall(socket, "/skylance.helper.v1.RagService/IndexDocument", declared);
    // VmHWM is the highest resident size the process ever had, so a buffer that was filled and
    // freed again before this line still shows.
    const long peak = statusKiB(pid, "VmHWM:");
    ASSERT_TRUE(result.connected);
    EXPECT_TRUE(result.streamEnded) << "the helper kept reading; sent " << result.bytesSent;
    const long limitKiB = long(skylance::helper::v1::kMaxMessageBytes / 1024);
    std::cout << "1 GiB announced: " << result.bytesSent / 1024 << " KiB taken, status " << result.grpcStatus << " '"
              << result.grpcMessage << "' reset " << result.resetCode << "; helper RSS " << before / 1024
              << " MiB before, peak " << peak / 1024 << " MiB, limit " << limitKiB / 1024 << " MiB" << std::endl;
    // At most 4 MiB of the 1024 MiB announced may be taken: the refusal has to come from the
    // length, not from counting what arrived.
    EXPECT_LT(result.bytesSent, uint64_t(4) << 20);
    // Both values are KiB, so this allows 64 MiB. The peak covers the helper's whole life,
    // including the model load in SetUp.
    EXPECT_LT(peak - before, 64L * 1024);
    // The status is -1 when no readable trailers came, so a bare reset or a dropped connection
    // fails here too.
    EXPECT_EQ(result.grpcStatus, int(grpc::StatusCode::RESOURCE_EXHAUSTED));
    EXPECT_EQ(result.grpcMessage,
        "request of 1073741824 bytes exceeds the limit of " + std::to_string(skylance::helper::v1::kMaxMessageBytes)
            + " bytes");

    // Still serving.
    grpc::ClientContext ctx;
    pb::PingResponse pong;
    EXPECT_TRUE(stub->Ping(&ctx, pb::PingRequest(), &pong).ok());
    // The model loaded in SetUp must still be there, which also rules out a helper that was
    // restarted empty.
    EXPECT_TRUE(pong.model_ready());
}

} // namespace
