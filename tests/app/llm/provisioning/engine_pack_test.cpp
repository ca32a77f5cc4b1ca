/*
 * Checks the two ways an engine pack reaches the speech folder: downloaded under a grant, or
 * copied from a picked file. A grant is parsed from JSON or requested by POST, the downloader
 * turns its engine entry and token into HTTP requests, and a scripted server answers, stalls or
 * fails on cue. The installer tests use a fake verifier, so that copying is tested apart from what
 * a pack contains. A cancelled or refused attempt must leave the old pack in place.
 */
#include "app/llm/provisioning/engine_pack_downloader.h"
#include "app/llm/provisioning/engine_pack_installer.h"
#include "app/llm/provisioning/model_server_client.h"

#include "provisioning_test_support.h"
#include "scripted_http_server.h"
#include "tests/support/run_task.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;
using namespace std::chrono_literals;

namespace {

// Has the form the parser accepts: 64 lower-case hex digits. The same digits in upper case are
// refused, as one entry below shows.
const QString kSha(64, QLatin1Char('a'));

TEST(DownloadGrantTest, EntriesThatDoNotPassAreDropped)
{
    // Only the first entry and the "extra" one pass, in their original order. The others each
    // break one rule: plain http, a size given as a string, an upper-case hash, and a value that
    // is no object. A kind other than "engine" is no reason to drop an entry.
    const QJsonObject json{
        {"token", "tok"},
        {"entries", QJsonArray{
            QJsonObject{{"kind", "engine"}, {"url", "https://models.example/engine.tpk"}, {"sizeBytes", 10}, {"sha256", kSha}},
            QJsonObject{{"kind", "engine"}, {"url", "http://models.example/engine.tpk"}, {"sizeBytes", 10}, {"sha256", kSha}},
            QJsonObject{{"kind", "engine"}, {"url", "https://models.example/e"}, {"sizeBytes", "10"}, {"sha256", kSha}},
            QJsonObject{{"kind", "engine"}, {"url", "https://models.example/e"}, {"sizeBytes", 10}, {"sha256", kSha.toUpper()}},
            QJsonObject{{"kind", "extra"}, {"url", "https://models.example/x"}, {"sizeBytes", 3}, {"sha256", kSha}},
            "not an object",
        }}};
    const DownloadGrant grant = DownloadGrant::fromJson(json);
    ASSERT_EQ(grant.entries.size(), 2);
    EXPECT_EQ(grant.engineEntry()->url, QUrl("https://models.example/engine.tpk"));
    EXPECT_EQ(grant.entries[1].kind, "extra");
    EXPECT_EQ(grant.authHeaders(), (QHash<QString, QString>{{"authorization", "Bearer tok"}}));
}

class EnginePackTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Declared before the server because handlers capture it by reference: members are destroyed
    // in reverse order, so the bytes outlive the server.
    QByteArray pack = randomBytes(150'000, 5);
    ScriptedHttpServer server;
    // The short delay and time limit make a stalled response fail and be retried within a fraction
    // of a second.
    FileDownloader downloader{FileDownloader::Options{.retryBaseDelay = 10ms, .retries = 3, .timeLimit = 200ms}};
    QString speechDir() const { return dir.path() + "/models/speech"; }
    DownloadGrant grant(QString token = QStringLiteral("grant-1")) const
    {
        // Built directly and not through fromJson, so the https rule is not applied to the test
        // server's URL. Size and hash are taken from the bytes the server will send.
        return DownloadGrant{token, {ManifestEntry{"engine", server.url("/engine.tpk"), pack.size(), sha256Hex(pack)}}};
    }
    EnginePackDownloader::GrantSource source(DownloadGrant g)
    {
        // Each call returns a fresh copy, so one source can serve several downloads. The coroutine
        // reads g through the closure, which must therefore live until the task has finished.
        return [g]() -> QCoro::Task<DownloadGrant> { co_return DownloadGrant(g); };
    }
};

TEST_F(EnginePackTest, AGrantWithoutAnEngineFailsBeforeAnyFileIsTouched)
{
    // The grant has a token but no entries. Nothing in this test creates the speech folder, so its
    // absence at the end shows that the downloader did not create it either.
    EnginePackDownloader d(source(DownloadGrant{"t", {}}), downloader, speechDir());
    try {
        runTask(d.download());
        ADD_FAILURE();
    } catch (const ModelServerException& e) {
        EXPECT_EQ(e.toString(), QStringLiteral("모델 서버에 음성 엔진이 없습니다."));
    }
    EXPECT_FALSE(QFileInfo::exists(speechDir()));
}

TEST_F(EnginePackTest, TheDownloadCarriesTheBearerOnEveryAttemptAndReplacesThePack)
{
    int calls = 0;
    server.setHandler([&](const HttpRequest& r) {
        HttpResponse resp = serveFile(r, pack);
        // Only the first response is cut: 60,000 of the 150,000 bytes arrive, then nothing more.
        // The retry must ask for the rest from byte 60,000 and not start over.
        if (++calls == 1) {
            resp.sendLimit = 60'000;
            resp.after = HttpResponse::After::Stall;
        }
        return resp;
    });
    QDir().mkpath(speechDir());
    writeFile(speechDir() + "/engine.tpk", "old pack");
    EnginePackDownloader d(source(grant()), downloader, speechDir());
    runTask(d.download());
    EXPECT_EQ(readFile(d.packFile()), pack);
    EXPECT_FALSE(QFileInfo::exists(d.partialFile()));
    // Bytes still on their way are kept under this longer name, as the cancel test shows. Neither
    // name may remain after a success.
    EXPECT_FALSE(QFileInfo::exists(d.partialFile() + ".part"));
    ASSERT_EQ(server.requests().size(), 2);
    for (const HttpRequest& r : server.requests())
        EXPECT_EQ(r.header("authorization"), "Bearer grant-1");
    EXPECT_EQ(server.requests()[1].header("range"), "bytes=60000-");
    EXPECT_TRUE(d.packExists());
}

TEST_F(EnginePackTest, ACancelledDownloadKeepsItsPartialFileAndTheOldPack)
{
    server.setHandler([&](const HttpRequest& r) {
        HttpResponse resp = serveFile(r, pack);
        // A request without a Range header stalls after 30,000 bytes, while a resumed one is
        // served to the end. One handler thus covers both the interrupted run and the later one.
        if (r.header("range").isEmpty()) {
            resp.sendLimit = 30'000;
            resp.after = HttpResponse::After::Stall;
        }
        return resp;
    });
    QDir().mkpath(speechDir());
    writeFile(speechDir() + "/engine.tpk", "old pack");
    EnginePackDownloader d(source(grant()), downloader, speechDir());
    auto token = std::make_shared<JobToken>();
    EXPECT_THROW(runTask(d.download([&](const DownloadProgress&) { token->cancel(); }, token)), JobCancelled);
    EXPECT_EQ(readFile(d.partialFile() + ".part"), pack.left(30'000));
    EXPECT_EQ(readFile(d.packFile()), "old pack");
    // The same object runs again, now without a token. It continues from the 30,000 bytes left on
    // disk, and only this run replaces the old pack.
    runTask(d.download());
    EXPECT_EQ(server.requests().last().header("range"), "bytes=30000-");
    EXPECT_EQ(readFile(d.packFile()), pack);
    server.closeAll();
}

TEST_F(EnginePackTest, TheModelServerClientRequestsAGrant)
{
    EXPECT_FALSE(ModelServerClient(QUrl()).isConfigured());
    try {
        runTask(ModelServerClient(QUrl()).requestGrant());
        ADD_FAILURE();
    } catch (const ModelServerException& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("음성 엔진을 내려받을 수 없습니다")));
    }
    EXPECT_THROW(runTask(ModelServerClient(QUrl("http://models.example")).requestGrant()), ModelServerException);

    const QJsonObject answer{{"token", "abc"},
                             {"entries", QJsonArray{QJsonObject{{"kind", "engine"}, {"url", "https://models.example/p.tpk"},
                                                                {"sizeBytes", 5}, {"sha256", kSha}}}}};
    server.setHandler([&](const HttpRequest& r) {
        // Answers one method and one path, so the client has to append the rest of the path to the
        // "/api" base and use POST. Anything else gets a 404.
        if (r.method != "POST" || r.path != "/api/v1/engine-pack/grant")
            return HttpResponse::status_(404);
        HttpResponse resp;
        resp.body = QJsonDocument(answer).toJson();
        return resp;
    });
    const DownloadGrant g = runTask(ModelServerClient(server.url("/api")).requestGrant());
    EXPECT_EQ(g.token, "abc");
    ASSERT_TRUE(g.engineEntry().has_value());
    EXPECT_EQ(g.engineEntry()->sizeBytes, 5);

    server.setHandler([](const HttpRequest&) { return HttpResponse::status_(500); });
    EXPECT_THROW(runTask(ModelServerClient(server.url("/api")).requestGrant()), ModelServerException);
}

// Gives a preset answer and records which file it was asked about. The list is mutable because
// hasRecognizer is const.
class FakeVerifier : public PackVerifier {
public:
    bool answer = true;
    mutable QStringList checked;
    bool hasRecognizer(const QString& packFile) const override
    {
        checked.append(packFile);
        return answer;
    }
};

TEST_F(EnginePackTest, InstallingAPickedFileReportsEachChunkAndReplacesThePack)
{
    // The size is no multiple of the chunk: the copied count goes 1,048,576, then 2,097,152, then
    // 2,500,000, so the short last chunk needs a report of its own.
    const QByteArray picked = randomBytes(2'500'000, 9);
    writeFile(dir.path() + "/picked.tpk", picked);
    QDir().mkpath(speechDir());
    writeFile(speechDir() + "/engine.tpk", "old pack");
    FakeVerifier verifier;
    EnginePackInstaller installer(speechDir(), verifier);
    QList<QPair<qint64, qint64>> seen;
    runTask(installer.installFromFile(dir.path() + "/picked.tpk", [&](qint64 c, qint64 t) { seen.append({c, t}); }));
    EXPECT_EQ(readFile(installer.packFile()), picked);
    ASSERT_EQ(seen.size(), 3);  // 1 MiB chunks
    EXPECT_EQ(seen.last(), (QPair<qint64, qint64>{picked.size(), picked.size()}));
    // The verifier is asked once, about the finished copy and not the picked file, so the bytes it
    // judges are the ones that become the pack.
    EXPECT_EQ(verifier.checked, QStringList{installer.packFile() + ".part"});
    EXPECT_FALSE(QFileInfo::exists(installer.packFile() + ".part"));
}

TEST_F(EnginePackTest, AFileThatIsNoPackKeepsTheWorkingPack)
{
    writeFile(dir.path() + "/notes.txt", "just some text");
    QDir().mkpath(speechDir());
    writeFile(speechDir() + "/engine.tpk", "working pack");
    FakeVerifier verifier;
    // The text file can be copied without trouble, so the refusal comes from the verifier. By then
    // a ".part" file exists and has to be removed.
    verifier.answer = false;
    EnginePackInstaller installer(speechDir(), verifier);
    EXPECT_THROW(runTask(installer.installFromFile(dir.path() + "/notes.txt")), PackInstallException);
    EXPECT_EQ(readFile(installer.packFile()), "working pack");
    EXPECT_FALSE(QFileInfo::exists(installer.packFile() + ".part"));
    EXPECT_THROW(runTask(installer.installFromFile(dir.path() + "/missing.tpk")), PackInstallException);
    EXPECT_EQ(readFile(installer.packFile()), "working pack");
}

TEST(LayoutPackVerifierTest, ARecogniserNeedsAnEncoderDecoderJoinerAndTokens)
{
    struct Case {
        QStringList entries;
        bool expected;
    };
    // a/4 and a/5 can replace each other. The false cases leave out both of these, then a/2, then
    // a/6, and last everything.
    const QList<Case> cases = {
        {{"a/4", "a/1", "a/2", "a/6"}, true},
        {{"a/5", "a/1", "a/2", "a/6"}, true},
        {{"a/1", "a/2", "a/6"}, false},
        {{"a/4", "a/1", "a/6"}, false},
        {{"a/4", "a/1", "a/2"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.join(",").toStdString());
        // Also compares the file name, so the true cases fail if the verifier does not pass on the
        // pack it was given.
        LayoutPackVerifier v([&](const QString& file, const QString& entry) { return file == "p.tpk" && c.entries.contains(entry); });
        EXPECT_EQ(v.hasRecognizer("p.tpk"), c.expected);
    }
    // Without a lookup function the answer is false, not a call to an empty function.
    EXPECT_FALSE(LayoutPackVerifier({}).hasRecognizer("p.tpk"));
}

}  // namespace
