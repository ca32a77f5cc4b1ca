// Starts the real skylance_helper on a temporary socket and data folder with a
// random-weight embedding model made at test time, and drives it through the
// app's client.
#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/knowledge_exceptions.h"
#include "helper/llama_embedder.h"
#include "tests/helper/embedding_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include "tests/support/run_task.h"
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <signal.h>

#include <iostream>

using namespace orv;

namespace {

template <typename T> T await(QCoro::Task<T>&& task)
{
    return test::runTask(std::move(task));
}

template <typename T> QString failureOf(QCoro::Task<T>&& task)
{
    try {
        test::runTask(std::move(task));
    } catch (const AppException& e) {
        return e.toString();
    }
    return QStringLiteral("no failure");
}

// Common English words that the fixture's BPE vocabulary holds as single
// tokens with their leading space, so a text of n words is n tokens.
const QStringList kWords = {
    QStringLiteral(" apple"),
    QStringLiteral(" river"),
    QStringLiteral(" house"),
    QStringLiteral(" green"),
    QStringLiteral(" table"),
    QStringLiteral(" light"),
    QStringLiteral(" water"),
    QStringLiteral(" stone"),
    QStringLiteral(" music"),
    QStringLiteral(" paper"),
    QStringLiteral(" night"),
    QStringLiteral(" bread"),
    QStringLiteral(" cloud"),
    QStringLiteral(" chair"),
    QStringLiteral(" field"),
    QStringLiteral(" glass"),
};

QString words(int n, quint32 seed)
{
    QRandomGenerator rng(seed);
    QString out;
    for (int i = 0; i < n; ++i)
        out += kWords[int(rng.bounded(quint32(kWords.size())))];
    return out;
}

class HelperEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        modelDir = new QTemporaryDir;
        model = new QString(test::makeEmbeddingGguf(modelDir->path()));
    }
    static void TearDownTestSuite()
    {
        delete model;
        delete modelDir;
    }

    void SetUp() override
    {
        socket = dir.filePath(QStringLiteral("run/orvane/skylance_helper.sock"));
        dataDir = dir.filePath(QStringLiteral("helper_data"));
        startHelper();
    }
    void TearDown() override { stopHelper(); }

    void startHelper()
    {
        helper = std::make_unique<QProcess>();
        helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper->start(test::binDir() + QStringLiteral("/skylance_helper"),
            { QStringLiteral("--socket"), socket, QStringLiteral("--data-dir"), dataDir });
        ASSERT_TRUE(helper->waitForStarted(5000));
    }
    void stopHelper()
    {
        if (helper && helper->state() != QProcess::NotRunning) {
            helper->terminate();
            if (!helper->waitForFinished(10000))
                helper->kill();
            helper->waitForFinished(5000);
        }
    }
    void loadModel(HelperClient& client)
    {
        const auto reply = await(client.updateModelPaths(dir.filePath(QStringLiteral("cache")), *model));
        ASSERT_TRUE(reply.success) << reply.errorMessage.toStdString();
        EXPECT_EQ(reply.backend, QStringLiteral("cpu"));
    }

    static QTemporaryDir* modelDir;
    static QString* model;
    QTemporaryDir dir;
    QString socket;
    QString dataDir;
    std::unique_ptr<QProcess> helper;
};
QTemporaryDir* HelperEndToEnd::modelDir = nullptr;
QString* HelperEndToEnd::model = nullptr;

} // namespace

TEST_F(HelperEndToEnd, IndexSearchDeleteRestartAndVectors)
{
    HelperClient client(socket);
    int losses = 0;
    client.setConnectionLostCallback([&](const QString&) { ++losses; });

    // Ping answers before any model is loaded.
    const HelperPingInfo first = await(client.waitReady(std::chrono::seconds(15)));
    EXPECT_EQ(first.version, QStringLiteral("2.1.0"));
    EXPECT_FALSE(first.modelReady);
    EXPECT_GT(first.pid, 0);
    EXPECT_EQ(failureOf(client.retrieve(QStringLiteral("x"), { QStringLiteral("a") }, 5, 0.0)),
        QStringLiteral("KnowledgeUnavailableException: 임베딩 모델이 로드되지 않았습니다"));
    EXPECT_EQ(failureOf(client.indexDocument(QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("x"),
                  QStringLiteral("text/plain"))),
        QStringLiteral("KnowledgeUnavailableException: 임베딩 모델이 로드되지 않았습니다"));

    // A helper without its model counts as lost: each refusal above reported it.
    EXPECT_EQ(losses, 2);
    losses = 0;

    loadModel(client);
    EXPECT_TRUE(await(client.ping()));

    // The word texts are as many tokens as words; check the premise once.
    {
        skh::LlamaEmbedder tokenizer(
            (test::prebuiltDir() + QStringLiteral("/llama")).toStdString(), model->toStdString(), 1);
        ASSERT_EQ(tokenizer.tokenize(words(751, 3).toStdString()).size(), 751u);
    }
    // 400 tokens with 50 shared: 1..400 tokens one chunk, 401..750 two, 751..1100 three.
    const QString shortDoc = QStringLiteral("짧은 메모 한 줄");
    const QString twoChunks = words(750, 2);
    const QString threeChunks = words(500, 3) + QLatin1Char('\f') + words(251, 4);
    EXPECT_EQ(await(client.indexDocument(
                  QStringLiteral("doc-a"), QStringLiteral("A"), shortDoc, QStringLiteral("text/plain"))),
        1);
    EXPECT_EQ(await(client.indexDocument(
                  QStringLiteral("doc-b"), QStringLiteral("B"), twoChunks, QStringLiteral("text/plain"))),
        2);
    EXPECT_EQ(await(client.indexDocument(QStringLiteral("doc-c"), QStringLiteral("C"), threeChunks,
                  QStringLiteral("application/pdf"))),
        3);
    // Indexing again replaces, never adds.
    EXPECT_EQ(await(client.indexDocument(
                  QStringLiteral("doc-b"), QStringLiteral("B"), twoChunks, QStringLiteral("text/plain"))),
        2);

    const QList<ChunkHit> cChunks = await(client.listChunks(QStringLiteral("doc-c")));
    ASSERT_EQ(cChunks.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cChunks[i].chunkIndex, i);
        EXPECT_EQ(cChunks[i].score, 0.0);
    }
    // Chunk 2 starts at token 700, after the form feed at token 500.
    EXPECT_EQ(cChunks[0].page, 1);
    EXPECT_EQ(cChunks[1].page, 1);
    EXPECT_EQ(cChunks[2].page, 2);

    // A query equal to one chunk's text finds that chunk first.
    const QString probe = cChunks[1].text;
    const QStringList all { QStringLiteral("doc-a"), QStringLiteral("doc-b"), QStringLiteral("doc-c") };
    const QList<ChunkHit> hits = await(client.retrieve(probe, all, 4, -1.0));
    ASSERT_FALSE(hits.isEmpty());
    EXPECT_EQ(hits[0].documentId, QStringLiteral("doc-c"));
    EXPECT_EQ(hits[0].chunkIndex, 1);
    EXPECT_NEAR(hits[0].score, 1.0, 1e-3);
    for (int i = 1; i < hits.size(); ++i)
        EXPECT_GE(hits[i - 1].score, hits[i].score);
    EXPECT_LE(hits.size(), 4);

    // Only allowed documents, even though doc-c holds the closest passage.
    const QList<ChunkHit> others
        = await(client.retrieve(probe, { QStringLiteral("doc-a"), QStringLiteral("doc-b") }, 10, -1.0));
    ASSERT_EQ(others.size(), 3);
    for (const auto& h : others)
        EXPECT_NE(h.documentId, QStringLiteral("doc-c"));
    // The least score is honoured.
    for (const auto& h : await(client.retrieve(probe, all, 10, 0.999)))
        EXPECT_GE(h.score, 0.999);

    // Delete removes every chunk.
    await(client.deleteDocument(QStringLiteral("doc-b")));
    EXPECT_TRUE(await(client.listChunks(QStringLiteral("doc-b"))).isEmpty());
    EXPECT_TRUE(await(client.retrieve(twoChunks.left(200), { QStringLiteral("doc-b") }, 5, -1.0)).isEmpty());

    // A restarted helper still has the index.
    stopHelper();
    client.close();
    startHelper();
    EXPECT_FALSE(await(client.waitReady(std::chrono::seconds(15))).modelReady);
    EXPECT_EQ(await(client.listChunks(QStringLiteral("doc-c"))), cChunks);
    loadModel(client);
    const QList<ChunkHit> again = await(client.retrieve(probe, all, 1, -1.0));
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].documentId, QStringLiteral("doc-c"));
    EXPECT_EQ(again[0].chunkIndex, 1);

    // 450 ids go as 200, 200 and 50; unknown documents have no entry.
    QStringList ids;
    for (int i = 0; i < 448; ++i)
        ids.append(QStringLiteral("unknown-%1").arg(i));
    ids.insert(10, QStringLiteral("doc-a"));
    ids.insert(420, QStringLiteral("doc-c"));
    const QList<DocumentVectorResult> vectors = await(client.documentVectors(ids));
    EXPECT_EQ(client.lastDocumentVectorBatches(), (QList<int> { 200, 200, 50 }));
    ASSERT_EQ(vectors.size(), 2);
    EXPECT_EQ(vectors[0].documentId, QStringLiteral("doc-a"));
    EXPECT_EQ(vectors[0].chunkCount, 1);
    EXPECT_EQ(vectors[1].documentId, QStringLiteral("doc-c"));
    EXPECT_EQ(vectors[1].chunkCount, 3);
    EXPECT_EQ(vectors[1].centroid.size(), 64);
    EXPECT_EQ(losses, 0);
}

TEST_F(HelperEndToEnd, LargeMessagesPassBothWays)
{
    HelperClient client(socket);
    await(client.waitReady(std::chrono::seconds(15)));
    // 6 MiB each way: beyond gRPC's 4 MiB default, well within our limit.
    const QString longPath = QStringLiteral("/") + QString(6 * 1024 * 1024, QLatin1Char('x'));
    const auto reply = await(client.updateModelPaths(QString(), longPath));
    EXPECT_FALSE(reply.success);
    EXPECT_TRUE(reply.errorMessage.endsWith(longPath.right(64)));
}

TEST_F(HelperEndToEnd, KilledHelperIsReportedOnceAsLost)
{
    HelperClient client(socket);
    int losses = 0;
    client.setConnectionLostCallback([&](const QString&) { ++losses; });
    await(client.waitReady(std::chrono::seconds(15)));
    loadModel(client);
    EXPECT_TRUE(await(client.checkHealth()));

    ::kill(pid_t(helper->processId()), SIGKILL);
    helper->waitForFinished(5000);
    // Two calls fail on the same dead channel; the loss is reported once.
    auto a = client.listChunks(QStringLiteral("x"));
    auto b = client.retrieve(QStringLiteral("x"), { QStringLiteral("x") }, 1, 0.0);
    const QString fa = failureOf(std::move(a));
    const QString fb = failureOf(std::move(b));
    EXPECT_TRUE(fa.startsWith(QStringLiteral("KnowledgeUnavailableException: 헬퍼 연결 끊김: ")))
        << fa.toStdString();
    EXPECT_TRUE(fb.startsWith(QStringLiteral("KnowledgeUnavailableException: 헬퍼 연결 끊김: ")))
        << fb.toStdString();
    EXPECT_EQ(losses, 1);
    EXPECT_FALSE(await(client.checkHealth()));
}

namespace {

// Korean prose of about `chars` characters: syllables the fixture's byte-level
// vocabulary splits over several tokens, with spaces and punctuation.
QString koreanText(int chars, quint32 seed)
{
    static const QStringList kWordsKo = { QStringLiteral("회의"), QStringLiteral("기록"), QStringLiteral("지식"),
        QStringLiteral("검색"), QStringLiteral("문서"), QStringLiteral("요약"), QStringLiteral("발표"),
        QStringLiteral("예산"), QStringLiteral("일정"), QStringLiteral("담당자"), QStringLiteral("결정"),
        QStringLiteral("확인했습니다"), QStringLiteral("다음"), QStringLiteral("주간"), QStringLiteral("보고서"),
        QStringLiteral("핵심"), QStringLiteral("쟁점"), QStringLiteral("뷁"), QStringLiteral("똠방각하") };
    QRandomGenerator rng(seed);
    QString out;
    while (out.size() < chars) {
        out += kWordsKo[int(rng.bounded(quint32(kWordsKo.size())))];
        out += rng.bounded(9u) == 0 ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    return out;
}

// Where `part` lies in `whole`, searching from `from`; -1 when it does not.
qsizetype placeOf(const QString& whole, const QString& part, qsizetype from)
{
    return whole.indexOf(part, std::max<qsizetype>(0, from));
}

} // namespace

TEST_F(HelperEndToEnd, KoreanChunksAreWholeCharactersAndTogetherCoverTheText)
{
    HelperClient client(socket);
    await(client.waitReady(std::chrono::seconds(15)));
    loadModel(client);

    const QString text = koreanText(6000, 11);
    // The premise: some characters take more than one token, so cutting at
    // any token boundary can split one.
    {
        skh::LlamaEmbedder tokenizer(
            (test::prebuiltDir() + QStringLiteral("/llama")).toStdString(), model->toStdString(), 1);
        int partial = 0;
        for (int32_t t : tokenizer.tokenize(text.toStdString()))
            partial += QString::fromUtf8(tokenizer.piece(t)).contains(QChar::ReplacementCharacter) ? 1 : 0;
        ASSERT_GT(partial, 100);
    }
    // The random model's large vocabulary makes each chunk slow; under a
    // loaded machine this takes well over the usual 30 s wait.
    const int count = test::runTask(
        client.indexDocument(QStringLiteral("ko"), QStringLiteral("회의록"), text, QStringLiteral("text/plain")),
        240000);
    ASSERT_GT(count, 3);

    // Listing: every chunk parses (the client's protobuf refuses broken UTF-8),
    // holds no replacement character, lies in the text in order, and the
    // chunks leave no gap.
    const QList<ChunkHit> chunks = await(client.listChunks(QStringLiteral("ko")));
    ASSERT_EQ(chunks.size(), count);
    qsizetype covered = 0;
    qsizetype lastStart = -1;
    for (const ChunkHit& c : chunks) {
        EXPECT_FALSE(c.text.contains(QChar::ReplacementCharacter)) << c.chunkIndex;
        const qsizetype at = placeOf(text, c.text, lastStart + 1);
        ASSERT_GE(at, 0) << "chunk " << c.chunkIndex << " is not a piece of the text";
        EXPECT_LE(at, covered) << "gap before chunk " << c.chunkIndex;
        covered = std::max(covered, at + c.text.size());
        lastStart = at;
    }
    EXPECT_EQ(covered, text.size());

    // Retrieval: queries from several places of the text; every passage
    // returned is one of the listed chunks, whole.
    int hits = 0;
    for (int from : { 0, 1500, 3000, 4500, 5900 }) {
        for (const ChunkHit& h : await(client.retrieve(text.mid(from, 80), { QStringLiteral("ko") }, 50, -1.0))) {
            ++hits;
            ASSERT_GE(h.chunkIndex, 0);
            ASSERT_LT(h.chunkIndex, chunks.size());
            EXPECT_EQ(h.text, chunks[h.chunkIndex].text);
        }
    }
    EXPECT_EQ(hits, 5 * count);
}

TEST_F(HelperEndToEnd, RetrievalAnswersWhileALargeDocumentIndexes)
{
    HelperClient client(socket);
    await(client.waitReady(std::chrono::seconds(15)));
    loadModel(client);
    ASSERT_EQ(await(client.indexDocument(QStringLiteral("small"), QStringLiteral("S"), words(300, 7),
                  QStringLiteral("text/plain"))),
        1);

    // 5 MiB of text, most of it ASCII words, some Korean.
    QString big;
    for (quint32 seed = 100; big.toUtf8().size() < 5 * 1024 * 1024; ++seed)
        big += words(20000, seed) + koreanText(4000, seed);
    QElapsedTimer indexClock;
    indexClock.start();
    auto indexing = client.indexDocument(QStringLiteral("big"), QStringLiteral("B"), big, QStringLiteral("text/plain"));
    // Let the helper get into the job before asking.
    test::waitUntil([] { return false; }, 1000);

    QList<qint64> answers;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        const QList<ChunkHit> hits = await(client.retrieve(words(30, 7), { QStringLiteral("small") }, 3, -1.0));
        answers.append(t.elapsed());
        EXPECT_EQ(hits.size(), 1);
    }
    // Still indexing after all the answers: they did not wait for it.
    EXPECT_FALSE(indexing.isReady()) << "the document indexed in " << indexClock.elapsed() << " ms";
    for (qint64 ms : answers)
        EXPECT_LT(ms, 2000);
    std::cout << "retrievals after " << indexClock.elapsed() << " ms of indexing 5 MiB took (ms):";
    for (qint64 ms : answers)
        std::cout << ' ' << ms;
    std::cout << std::endl;
    // The random model's large vocabulary makes the whole job take minutes;
    // stopping the helper ends it, and the app's call reports the loss.
    stopHelper();
    EXPECT_TRUE(failureOf(std::move(indexing)).startsWith(QStringLiteral("KnowledgeUnavailableException: ")));
}
