/*
 * Drives the speech and embedding provisioners from start to finish: catalog lookup, space check,
 * download from a local scripted server and placement on disk. The catalog's urls point at that
 * server, so its list of requests tells which models were fetched, in which order and from which
 * offset. The free space is a plain variable behind a probe, and a hook in the same probe lets a
 * test act between the space check and the first request. Failures are compared by the message
 * that the user would read.
 */
#include "app/llm/provisioning/embedding_model_provisioner.h"
#include "app/llm/provisioning/speech_model_provisioner.h"
#include "app/core/size_text.h"

#include "provisioning_test_support.h"
#include "scripted_http_server.h"
#include "tests/support/run_task.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;
using namespace std::chrono_literals;

namespace {

// The probe captures this fixture, so it sees the values of freeBytes and onSpaceCheck at the time
// of each check; a test may change either after the provisioner has been built.
class ProvisionersTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QByteArray vadBytes = randomBytes(40'000, 1);
    QByteArray asrBytes = randomBytes(400'000, 2);
    QByteArray embBytes = randomBytes(100'000, 3);
    ScriptedHttpServer server;
    // 1 TiB, far more than the test files need, so space is no concern unless a test lowers it.
    qint64 freeBytes = qint64(1) << 40;
    std::function<void()> onSpaceCheck;
    ModelFiles files{dir.path() + "/support", [this](const QString&) {
                         if (onSpaceCheck)
                             onSpaceCheck();
                         return freeBytes;
                     }};
    // The short delay of 10 ms between attempts keeps a test with retries quick.
    FileDownloader downloader{FileDownloader::Options{.retryBaseDelay = 10ms, .retries = 3, .timeLimit = 2000ms}};

    // Size and digest are taken from the bytes the server will hand out, so an intact download
    // passes verification.
    CatalogModel entry(const char* id, const char* name, ModelKind kind, const QByteArray& bytes, const char* file)
    {
        return CatalogModel{QString::fromLatin1(id), QString::fromUtf8(name), QStringLiteral("2026-10"), 0,
                            server.url(QStringLiteral("/") + QString::fromLatin1(file)), bytes.size(), sha256Hex(bytes), kind};
    }
    ModelCatalog catalog()
    {
        return ModelCatalog({entry("whisper", "Whisper large-v3-turbo (q5_0)", ModelKind::asr, asrBytes, "asr.bin"),
                             entry("vad", "Silero VAD v6.2.0 (ggml)", ModelKind::vad, vadBytes, "vad.bin"),
                             entry("emb", "Emb", ModelKind::embedding, embBytes, "emb.gguf")});
    }
    void SetUp() override
    {
        // Other paths get a 404, so a wrongly built url fails instead of receiving some other
        // model's bytes.
        server.setHandler([this](const HttpRequest& r) {
            if (r.path == "/vad.bin")
                return serveFile(r, vadBytes);
            if (r.path == "/asr.bin")
                return serveFile(r, asrBytes);
            if (r.path == "/emb.gguf")
                return serveFile(r, embBytes);
            return HttpResponse::status_(404);
        });
    }
    // Paths in the order in which the requests arrived, repeats included.
    QStringList paths() const
    {
        QStringList out;
        for (const HttpRequest& r : server.requests())
            out.append(QString::fromLatin1(r.path));
        return out;
    }
};

TEST_F(ProvisionersTest, WhisperNeededDownloadsBothAndReportsOnlyTheSpeechModel)
{
    const ModelCatalog c = catalog();
    SpeechModelProvisioner p(c, files, downloader);
    QList<DownloadProgress> seen;
    const SpeechModelPaths got = runTask(p.prepare({}, [&](const DownloadProgress& d) { seen.append(d); }, true));
    EXPECT_EQ(got.vadModelPath, files.pathOf(*c.vadModel()));
    EXPECT_EQ(got.whisperModelPath, files.pathOf(*c.asrModel()));
    EXPECT_EQ(readFile(got.whisperModelPath), asrBytes);
    // The voice activity model comes first. Its download is silent here: the progress totals below
    // are 400,000 bytes, the speech model's size, and not once 40,000.
    EXPECT_EQ(paths(), (QStringList{"/vad.bin", "/asr.bin"}));
    ASSERT_FALSE(seen.isEmpty());
    for (const DownloadProgress& d : seen)
        EXPECT_EQ(d.total, asrBytes.size());

    // Everything installed: at once, no request, no progress.
    seen.clear();
    EXPECT_EQ(runTask(p.prepare({}, [&](const DownloadProgress& d) { seen.append(d); }, true)), got);
    // Still the two requests of the first run.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(ProvisionersTest, WithoutWhisperOnlyTheVoiceActivityModelIsFetched)
{
    const ModelCatalog c = catalog();
    SpeechModelProvisioner p(c, files, downloader);
    QList<DownloadProgress> seen;
    // With the speech model left out, the voice activity model is the one whose progress is
    // reported, and the speech path stays empty.
    const SpeechModelPaths got = runTask(p.prepare({}, [&](const DownloadProgress& d) { seen.append(d); }, false));
    EXPECT_EQ(got.whisperModelPath, QString());
    EXPECT_EQ(readFile(got.vadModelPath), vadBytes);
    EXPECT_EQ(paths(), (QStringList{"/vad.bin"}));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), (DownloadProgress{vadBytes.size(), vadBytes.size()}));
}

TEST_F(ProvisionersTest, TooLittleSpaceFailsBeforeAnyRequest)
{
    // The real catalog's figures for the message.
    const ModelCatalog real = ModelCatalog::builtIn();
    const CatalogModel whisper = *real.asrModel();
    // One byte less than the model plus 64 MiB (67,108,864 bytes) is refused, so room for the file
    // alone is not enough.
    freeBytes = whisper.sizeBytes + (64 << 20) - 1;
    SpeechModelProvisioner p(real, files, downloader);
    try {
        runTask(p.ensureModel(whisper, {}, {}));
        ADD_FAILURE() << "no failure";
    } catch (const ProvisioningException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("디스크 공간이 부족합니다 (Whisper large-v3-turbo (q5_0) 574MB)"));
    }
    EmbeddingModelProvisioner emb(real, files, downloader);
    freeBytes = 0;
    try {
        runTask(emb.ensure([](const DownloadProgress&) {}));
        ADD_FAILURE() << "no failure";
    } catch (const ProvisioningException& e) {
        // The embedding model goes by a general label in this message, where the speech model is
        // named as in the catalog.
        EXPECT_EQ(e.message(), QStringLiteral("디스크 공간이 부족합니다 (임베딩 모델 278MB)"));
    }
    // 0.885 million bytes show as 1 and 1.5 million as 2, so the small voice activity model does
    // not appear as 0MB.
    EXPECT_EQ(megabytesNumber(885098), QStringLiteral("1"));
    EXPECT_EQ(megabytesNumber(1'500'000), QStringLiteral("2"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ProvisionersTest, CancellingDuringTheSpaceCheckStopsBeforeAnyRequest)
{
    const ModelCatalog c = catalog();
    SpeechModelProvisioner p(c, files, downloader);
    auto token = std::make_shared<JobToken>();
    // The token is still live when prepare starts and is cancelled inside the probe. A token
    // looked at just once, at the start, would let the download begin.
    onSpaceCheck = [&] { token->cancel(); };
    EXPECT_THROW(runTask(p.prepare(token, {}, true)), SpeechModelPrepCancelled);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(SpeechModelPrepCancelled().toString(), QStringLiteral("음성 인식 모델 준비를 취소했습니다"));
}

TEST_F(ProvisionersTest, CancellingTheWhisperDownloadKeepsItsPartForTheNextStart)
{
    // A first request for the speech model receives 100,000 of its 400,000 bytes and then silence,
    // which holds the download open until it is cancelled. A request with a range gets the whole
    // rest, so the second attempt can finish.
    server.setHandler([this](const HttpRequest& r) {
        if (r.path == "/vad.bin")
            return serveFile(r, vadBytes);
        HttpResponse resp = serveFile(r, asrBytes);
        if (r.header("range").isEmpty()) {
            resp.sendLimit = 100'000;
            resp.after = HttpResponse::After::Stall;
        }
        return resp;
    });
    const ModelCatalog c = catalog();
    SpeechModelProvisioner p(c, files, downloader);
    auto token = std::make_shared<JobToken>();
    // Cancels from within the progress callback, once the bytes that the server sends before
    // stalling have arrived.
    auto cancelAtData = [&](const DownloadProgress& d) {
        if (d.received >= 100'000)
            token->cancel();
    };
    EXPECT_THROW(runTask(p.prepare(token, cancelAtData, true)), SpeechModelPrepCancelled);
    const QString whisperPath = files.pathOf(*c.asrModel());
    // The part file holds exactly the bytes received, which makes its length the offset to resume
    // from.
    EXPECT_EQ(readFile(whisperPath + ".part"), asrBytes.left(100'000));

    // A new token, as the first one stays cancelled. The voice activity model is in place by now,
    // so the last request belongs to the speech model.
    const SpeechModelPaths got = runTask(p.prepare(std::make_shared<JobToken>(), {}, true));
    EXPECT_EQ(readFile(got.whisperModelPath), asrBytes);
    // The download goes on at byte 100,000 instead of starting over.
    EXPECT_EQ(server.requests().last().header("range"), "bytes=100000-");
    server.closeAll();
}

TEST_F(ProvisionersTest, TheEmbeddingModelIsDownloadedWithProgress)
{
    const ModelCatalog c = catalog();
    EmbeddingModelProvisioner p(c, files, downloader);
    QList<DownloadProgress> seen;
    // The embedding provisioner takes a progress callback but no token.
    const QString path = runTask(p.ensure([&](const DownloadProgress& d) { seen.append(d); }));
    EXPECT_EQ(path, files.pathOf(*c.embeddingModel()));
    EXPECT_EQ(readFile(path), embBytes);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last().received, embBytes.size());
}

TEST_F(ProvisionersTest, ACatalogWithoutTheModelsFailsWithItsMessage)
{
    // An empty catalog is valid in itself; the lack of a model becomes a failure when one is asked
    // for, with a message of its own for each provisioner.
    const ModelCatalog empty(QList<CatalogModel>{});
    SpeechModelProvisioner p(empty, files, downloader);
    try {
        runTask(p.prepare({}, {}, true));
        ADD_FAILURE();
    } catch (const ProvisioningException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("카탈로그에 음성 인식 모델이 없습니다"));
    }
    EmbeddingModelProvisioner emb(empty, files, downloader);
    try {
        runTask(emb.ensure([](const DownloadProgress&) {}));
        ADD_FAILURE();
    } catch (const ProvisioningException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("카탈로그에 임베딩 모델이 없습니다"));
    }
}

}  // namespace
