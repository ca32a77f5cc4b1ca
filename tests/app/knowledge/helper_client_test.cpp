/*
 * Runs HelperClient against an in-process gRPC service and checks how requests, replies and
 * failures come through. A test scripts the fake's replies, ping state and failure code, runs a
 * client call to its end, then compares the result or exception text, and often what the fake
 * recorded. The fixture joins the two through a socket file: the acceptor takes connections there
 * and hands each descriptor to the gRPC server. The last two tests do without the fake.
 */
#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/knowledge_exceptions.h"
#include "helper/peer_acceptor.h"
#include "skylance/helper/v1/rag_service.grpc.pb.h"

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>

#include "tests/support/run_task.h"
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

using namespace orv;
namespace pb = ::skylance::helper::v1;

namespace {

// ready and notReady both answer Ping with an OK status and differ in model_ready; down makes the
// Ping call itself fail.
enum class PingMode { ready, notReady, down };

// A scripted helper: every method but Ping fails with `failCode` when set.
class FakeHelper final : public pb::RagService::Service {
public:
    // Atomic because the handlers run on gRPC's own threads while the test thread changes the
    // script and reads the counters.
    std::atomic<PingMode> ping { PingMode::ready };
    // A grpc::StatusCode as a number. Zero is OK, so the handlers test it as a flag.
    std::atomic<int> failCode { 0 };
    std::atomic<int> pings { 0 };
    std::atomic<int> vectorRequests { 0 };
    // Copied whole into the reply. A default message has success false, which the client takes for
    // a refusal, so tests that want a success must set it.
    pb::IndexResponse indexReply;
    pb::DeleteResponse deleteReply;

    grpc::Status fail() const { return grpc::Status(grpc::StatusCode(failCode.load()), "boom"); }
    grpc::Status Ping(grpc::ServerContext*, const pb::PingRequest*, pb::PingResponse* r) override
    {
        // Counted before the mode is looked at, so a probe that fails still shows in the count.
        ++pings;
        if (ping == PingMode::down)
            return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down");
        r->set_version("2.1.0");
        r->set_model_ready(ping == PingMode::ready);
        return grpc::Status::OK;
    }
    grpc::Status IndexDocument(
        grpc::ServerContext*, const pb::IndexRequest* req, pb::IndexResponse* r) override
    {
        if (failCode)
            return fail();
        lastIndex = *req;
        *r = indexReply;
        return grpc::Status::OK;
    }
    grpc::Status DeleteDocument(
        grpc::ServerContext*, const pb::DeleteRequest*, pb::DeleteResponse* r) override
    {
        if (failCode)
            return fail();
        *r = deleteReply;
        return grpc::Status::OK;
    }
    grpc::Status RetrieveContext(
        grpc::ServerContext*, const pb::RetrieveRequest* req, pb::RetrieveResponse* r) override
    {
        if (failCode)
            return fail();
        lastRetrieve = *req;
        auto* c = r->add_chunks();
        c->set_document_id("d");
        c->set_text("t");
        // 0.65 has no exact float form; the test therefore expects double(0.65f) rather than 0.65.
        c->set_score(0.65f);
        c->set_page(2);
        c->set_chunk_index(3);
        return grpc::Status::OK;
    }
    grpc::Status ListChunks(
        grpc::ServerContext*, const pb::ListChunksRequest*, pb::ListChunksResponse* r) override
    {
        if (failCode)
            return fail();
        auto* c = r->add_chunks();
        c->set_document_id("d");
        c->set_score(0.9f); // meaningless here
        return grpc::Status::OK;
    }
    grpc::Status DocumentVectors(
        grpc::ServerContext*, const pb::DocumentVectorsRequest* req, pb::DocumentVectorsResponse* r) override
    {
        if (failCode)
            return fail();
        ++vectorRequests;
        // One entry per requested id, in request order, so a test can check that joined slices
        // keep that order.
        for (const auto& id : req->document_ids()) {
            auto* d = r->add_documents();
            d->set_document_id(id);
            d->add_centroid(1.5f);
            d->set_chunk_count(1);
        }
        return grpc::Status::OK;
    }
    pb::IndexRequest lastIndex;
    pb::RetrieveRequest lastRetrieve;
};

class HelperClientTest : public ::testing::Test {
protected:
    // The server has no listening port and gets its connections from the acceptor. It must exist
    // before the acceptor starts, because the callback passes server.get() to gRPC for each
    // descriptor.
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("orvane/skylance_helper.sock"));
        grpc::ServerBuilder builder;
        builder.RegisterService(&fake);
        server = builder.BuildAndStart();
        acceptor = std::make_unique<skh::PeerAcceptor>(
            path.toStdString(), [this](int fd) { grpc::AddInsecureChannelFromFd(server.get(), fd); },
            [](const std::string&) {});
        acceptor->start();
        client = std::make_unique<HelperClient>(path);
        client->setConnectionLostCallback([this](const QString&) { ++losses; });
    }
    // The client goes first, then the acceptor stops so that no new descriptor reaches the server,
    // and the server shuts down last.
    void TearDown() override
    {
        client.reset();
        acceptor->stop();
        server->Shutdown();
    }

    // Runs the task and turns its outcome into one string. toString gives exception type and
    // message together, so one comparison checks both; exceptions outside AppException pass
    // through.
    template <typename T> QString failureOf(QCoro::Task<T>&& task)
    {
        try {
            test::runTask(std::move(task));
        } catch (const AppException& e) {
            return e.toString();
        }
        return QStringLiteral("no failure");
    }

    QTemporaryDir dir;
    QString path;
    // The server keeps only a pointer to this service, so it is declared first and destroyed after
    // the server.
    FakeHelper fake;
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<skh::PeerAcceptor> acceptor;
    std::unique_ptr<HelperClient> client;
    int losses = 0;
};

} // namespace

// For some codes the answer to a ping decides between a failed request and a lost helper. With
// code 14 and a ready ping the engine is reported as unavailable and losses stays 0; with a down
// ping it becomes a broken connection and losses is 1. Code 9 keeps its message either way, and
// only the loss count follows the ping.
TEST_F(HelperClientTest, StatusCodesMapToTheTwoExceptions)
{
    enum Op { retrieve, index, list };
    struct Case {
        Op op;
        // gRPC status numbers: 2 unknown, 3 invalid argument, 4 deadline exceeded, 8 resource
        // exhausted, 9 failed precondition, 14 unavailable.
        int code;
        PingMode ping;
        const char* expected;
        int losses;
    };
    const Case cases[] = {
        { retrieve, 9, PingMode::ready, "KnowledgeUnavailableException: 임베딩 모델이 로드되지 않았습니다",
            0 },
        { retrieve, 9, PingMode::down, "KnowledgeUnavailableException: 임베딩 모델이 로드되지 않았습니다",
            1 },
        { retrieve, 14, PingMode::ready,
            "KnowledgeUnavailableException: 임베딩 엔진을 사용할 수 없습니다: boom", 0 },
        { retrieve, 14, PingMode::down, "KnowledgeUnavailableException: 헬퍼 연결 끊김: boom", 1 },
        // A helper without its model counts as lost.
        { retrieve, 14, PingMode::notReady, "KnowledgeUnavailableException: 헬퍼 연결 끊김: boom", 1 },
        { retrieve, 4, PingMode::ready, "KnowledgeException: 헬퍼 오류 (4): boom", 0 },
        { index, 4, PingMode::ready,
            "KnowledgeException: 문서가 너무 길어 색인 시간(5분)이 초과되었습니다. 파일을 여러 개로 나눠 "
            "다시 추가해 보세요",
            0 },
        { retrieve, 2, PingMode::ready, "KnowledgeException: 헬퍼 오류 (2): boom", 0 },
        { retrieve, 2, PingMode::down, "KnowledgeUnavailableException: 헬퍼 연결 끊김: boom", 1 },
        { retrieve, 3, PingMode::down, "KnowledgeException: 헬퍼 오류 (3): boom", 0 },
        // A listing that is too large fails that document only.
        { list, 8, PingMode::ready, "KnowledgeException: 헬퍼 오류 (8): boom", 0 },
    };
    for (const auto& c : cases) {
        losses = 0;
        // Neighbouring rows can each expect a loss of their own, so a row starts on a closed
        // client, not on the connection used by the row before.
        client->close();
        fake.failCode = c.code;
        fake.ping = c.ping;
        const int pingsBefore = fake.pings;
        QString failure;
        switch (c.op) {
        case retrieve:
            failure = failureOf(client->retrieve(QStringLiteral("q"), { QStringLiteral("d") }, 3, 0.5));
            break;
        case index:
            failure = failureOf(client->indexDocument(
                QStringLiteral("d"), QStringLiteral("t"), QStringLiteral("c"), QStringLiteral("text/plain")));
            break;
        case list:
            failure = failureOf(client->listChunks(QStringLiteral("d")));
            break;
        }
        EXPECT_EQ(failure, QString::fromUtf8(c.expected)) << "code " << c.code;
        EXPECT_EQ(losses, c.losses) << "code " << c.code;
        // Codes 3 and 8 are plain failures: no probe.
        if (c.code == 3 || c.code == 8) {
            // The row for code 3 has ping down and still expects no loss, because the client does
            // not ask.
            EXPECT_EQ(fake.pings, pingsBefore);
        }
    }
}

TEST_F(HelperClientTest, ValuesTravelFieldByField)
{
    fake.indexReply.set_success(true);
    fake.indexReply.set_chunk_count(7);
    EXPECT_EQ(test::runTask(client->indexDocument(QStringLiteral("id"), QStringLiteral("제목"),
                  QStringLiteral("한 단어"), QStringLiteral("text/markdown"))),
        7);
    // The call above passes none of these three values; the client fills them in itself.
    EXPECT_EQ(fake.lastIndex.max_tokens_per_chunk(), 400);
    EXPECT_EQ(fake.lastIndex.chunk_overlap(), 50);
    EXPECT_EQ(fake.lastIndex.ttl(), 0);
    EXPECT_EQ(fake.lastIndex.title(), "제목");

    const auto hits = test::runTask(
        client->retrieve(QStringLiteral("q"), { QStringLiteral("a"), QStringLiteral("b") }, 5, 0.65));
    // The client takes a double and the message carries a float, so the value arrives rounded.
    EXPECT_EQ(fake.lastRetrieve.min_similarity_score(), 0.65f);
    EXPECT_EQ(fake.lastRetrieve.allowed_document_ids_size(), 2);
    EXPECT_EQ(hits, (QList<ChunkHit> { { QStringLiteral("d"), QStringLiteral("t"), double(0.65f), 2, 3 } }));
    // The fake sends 0.9 for a listed chunk; the client must drop it and report 0.
    EXPECT_EQ(test::runTask(client->listChunks(QStringLiteral("d"))).value(0).score, 0.0);
}

// A QString may hold halves of surrogate pairs (from a broken file or a
// paste); the helper gets valid UTF-8 with U+FFFD in their place.
TEST_F(HelperClientTest, LoneSurrogatesTravelAsReplacementCharacters)
{
    struct Case {
        const char* name;
        QString text;
        std::string sent;
    };
    // Each unpaired half becomes one U+FFFD, bytes EF BF BD. The reversed pair therefore yields
    // two, while the emoji's proper pair becomes one four-byte character.
    const Case cases[] = {
        { "lone high", QStringLiteral("가") + QChar(0xD800) + QStringLiteral("나"), "가\xEF\xBF\xBD나" },
        { "lone low at the end", QStringLiteral("a") + QChar(0xDC00), "a\xEF\xBF\xBD" },
        { "reversed pair", QString(QChar(0xDC00)) + QChar(0xD800), "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "a real pair stays", QStringLiteral("😀"), "\xF0\x9F\x98\x80" },
    };
    fake.indexReply.set_success(true);
    for (const Case& c : cases) {
        test::runTask(client->indexDocument(c.text, c.text, c.text, QStringLiteral("text/plain")));
        EXPECT_EQ(fake.lastIndex.content(), c.sent) << c.name;
        EXPECT_EQ(fake.lastIndex.title(), c.sent) << c.name;
        EXPECT_EQ(fake.lastIndex.document_id(), c.sent) << c.name;
        test::runTask(client->retrieve(c.text, { c.text }, 5, 0.0));
        EXPECT_EQ(fake.lastRetrieve.query(), c.sent) << c.name;
        EXPECT_EQ(fake.lastRetrieve.allowed_document_ids(0), c.sent) << c.name;
    }
}

// The calls end with an OK status here, and the refusal sits in the reply's success flag and
// message. An unloaded model maps to KnowledgeUnavailableException, the other texts to a
// KnowledgeException that quotes them.
TEST_F(HelperClientTest, RefusalsInTheResponseBody)
{
    struct Case {
        bool success;
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        { false, "embedding model not loaded",
            "KnowledgeUnavailableException: 임베딩 모델이 로드되지 않았습니다" },
        { false, "disk full", "KnowledgeException: 색인 실패: disk full" },
        { false, "", "KnowledgeException: 색인 실패: " }, // an empty response is a failure
    };
    for (const auto& c : cases) {
        fake.indexReply.Clear();
        fake.indexReply.set_success(c.success);
        fake.indexReply.set_error_message(c.message);
        const int pingsBefore = fake.pings;
        EXPECT_EQ(failureOf(client->indexDocument(QStringLiteral("d"), {}, QStringLiteral("x"), {})),
            QString::fromUtf8(c.expected));
        if (QByteArray(c.message).contains("not loaded")) {
            EXPECT_GT(fake.pings, pingsBefore); // probed
        }
    }
    fake.deleteReply.set_error_message("locked");
    EXPECT_EQ(failureOf(client->deleteDocument(QStringLiteral("d"))),
        QStringLiteral("KnowledgeException: 삭제 실패: locked"));
    // The message set above is still there; success alone decides, so the leftover text causes no
    // failure.
    fake.deleteReply.set_success(true);
    EXPECT_EQ(failureOf(client->deleteDocument(QStringLiteral("d"))), QStringLiteral("no failure"));
}

TEST_F(HelperClientTest, DocumentVectorsGoInSlicesOf200)
{
    QStringList ids;
    for (int i = 0; i < 401; ++i)
        ids.append(QString::number(i));
    const auto result = test::runTask(client->documentVectors(ids));
    EXPECT_EQ(client->lastDocumentVectorBatches(), (QList<int> { 200, 200, 1 }));
    ASSERT_EQ(result.size(), 401);
    // The ids are the numbers 0 to 400, so this entry comes from the third request, the slice of
    // one, and shows that slices are joined in order.
    EXPECT_EQ(result[400].documentId, QStringLiteral("400"));
    EXPECT_EQ(result[0].centroid, QVector<float> { 1.5f });
    // An empty list gives an empty result without a request, which is why the count below is still
    // 3.
    EXPECT_TRUE(test::runTask(client->documentVectors({})).isEmpty());
    EXPECT_EQ(fake.vectorRequests, 3);

    // A failed slice fails the whole operation.
    fake.failCode = 3;
    EXPECT_TRUE(failureOf(client->documentVectors(ids))
                    .startsWith(QStringLiteral("KnowledgeException: 헬퍼 오류 (3)")));
}

TEST_F(HelperClientTest, HealthCheckReportsALossOnce)
{
    // The healthy check adds nothing to losses; the 1 below comes from the second check, where the
    // helper answers without its model.
    EXPECT_TRUE(test::runTask(client->checkHealth()));
    fake.ping = PingMode::notReady;
    EXPECT_FALSE(test::runTask(client->checkHealth()));
    EXPECT_EQ(losses, 1);
}

// Nothing listens at this path. The lower bound on the elapsed time shows that waitReady does not
// give up on the first missing socket, and the message carries the error behind the timeout.
TEST(HelperClient, WaitReadyGivesUpAfterItsLimitWithTheLastError)
{
    QTemporaryDir dir;
    HelperClient client(
        dir.filePath(QStringLiteral("none/skylance_helper.sock")), std::chrono::milliseconds(250));
    QElapsedTimer t;
    t.start();
    QString message;
    try {
        test::runTask(client.waitReady(std::chrono::seconds(1)));
    } catch (const KnowledgeUnavailableException& e) {
        message = e.message();
    }
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_TRUE(message.startsWith(QStringLiteral("헬퍼 초기화 시간 초과 (1초): "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("No such file"))) << message.toStdString();
}

// The deadline is 300000 ms plus 0.18 ms for each unit of length: 100000 adds 18000 and gives
// 318000.
TEST(HelperClient, IndexDeadlineGrowsWithTheText)
{
    using ms = std::chrono::milliseconds;
    EXPECT_EQ(HelperClient::defaultIndexDeadline(0), ms(300000));
    EXPECT_EQ(HelperClient::defaultIndexDeadline(1), ms(300001)); // 0.18 ms rounds up
    EXPECT_EQ(HelperClient::defaultIndexDeadline(100000), ms(318000));
    // 318000 ms is 5.3 minutes but reads as 5; the limit under a minute is given in seconds with
    // its fraction.
    EXPECT_TRUE(HelperClient::indexTimeoutMessage(ms(318000)).contains(QStringLiteral("색인 시간(5분)")));
    EXPECT_TRUE(HelperClient::indexTimeoutMessage(ms(45500)).contains(QStringLiteral("색인 시간(45.5초)")));
}
