/*
 * Runs real downloads against a scripted HTTP server and checks what is left on disk, which
 * requests arrived and how the job reports its end. A test installs a handler, may plant a partial
 * file, then drives a job through run(), or calls start(), cancel() and finished() itself when it
 * must act midway. The partial file carries state between attempts and jobs: its length sets the
 * next Range offset, and it becomes the target once its digest matches, stays for a later resume,
 * or is deleted when its bytes cannot be used. Many handlers capture loop locals by reference, so
 * each loop pass installs its own before it starts a job.
 */
#include "app/llm/provisioning/file_downloader.h"

#include "provisioning_test_support.h"
#include "scripted_http_server.h"
#include "tests/support/run_task.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture for each test, so the directory, the server and its request log
// start empty. Within one test they persist, which is why looped cases delete the old target and
// count requests from a saved start.
class FileDownloaderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The offsets and limits in the tests are chosen against this length of 200,000 bytes.
    QByteArray file = randomBytes(200'000);
    ScriptedHttpServer server;
    // The m/v directories do not exist at first, so a fresh download also shows that the
    // downloader creates them.
    QString target() const { return dir.path() + QStringLiteral("/m/v/model.bin"); }
    QString partial() const { return target() + QStringLiteral(".part"); }

    // Waits scaled down: 1 s becomes 40 ms.
    FileDownloader downloader(std::chrono::milliseconds base = 40ms, std::chrono::milliseconds limit = 2000ms, int retries = 3)
    {
        // base is the wait before the first retry, and later waits double it. limit is how long an
        // attempt may go without receiving data, not the time allowed for the whole download.
        return FileDownloader(FileDownloader::Options{.retryBaseDelay = base, .retries = retries, .timeLimit = limit});
    }
    DownloadRequest request(QHash<QString, QString> headers = {}) const
    {
        // Size and digest are taken from the true file, whatever the handler serves. A test
        // provokes an overrun or a mismatch by changing the answer alone.
        return DownloadRequest{server.url(QStringLiteral("/files/model.bin")), target(), file.size(), sha256Hex(file), headers};
    }
    // Every request gets the first `bytes` of the file, then the server stalls.
    void stallAfter(qint64 bytes)
    {
        // The limit applies to each answer, not to the whole file. A resumed request gets up to
        // that many bytes counted from its own range start, so repeated attempts still move
        // forward.
        server.setHandler([this, bytes](const HttpRequest& r) {
            HttpResponse resp = serveFile(r, file);
            resp.sendLimit = bytes;
            resp.after = HttpResponse::After::Stall;
            return resp;
        });
    }
    void writePartial(const QByteArray& data)
    {
        // Needed because a test may plant the partial file before any download has made the
        // directory.
        QDir().mkpath(QFileInfo(partial()).absolutePath());
        writeFile(partial(), data);
    }
    // Runs the job to its end; the failure text, empty on success.
    QString run(DownloadJob& job)
    {
        job.start();
        try {
            // finished() throws when the job fails but returns normally after a cancel, so an
            // empty result from run() alone does not prove that the file arrived.
            runTask(job.finished(), 20'000);
        } catch (const AppException& e) {
            // The text starts with the exception's type name, which is why the expected strings
            // begin with "DownloadException: ".
            return e.toString();
        }
        return {};
    }
};

TEST_F(FileDownloaderTest, FreshDownloadPutsTheVerifiedFileInPlace)
{
    server.setHandler([this](const HttpRequest& r) { return serveFile(r, file); });
    FileDownloader d = downloader();
    auto job = d.download(request());
    // Attached before the job starts, so that the first progress report is not missed.
    JobWatch watch(*job);
    EXPECT_EQ(run(*job), QString());
    EXPECT_EQ(readFile(target()), file);
    EXPECT_FALSE(QFileInfo::exists(partial()));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests()[0].header("range").isEmpty());
    // Sizes and resume offsets count the bytes of the file itself. A compressed body would make
    // both meaningless.
    EXPECT_EQ(server.requests()[0].header("accept-encoding"), "identity");
    // At least one report while the body arrives, plus the two at the end.
    ASSERT_GE(watch.progress.size(), 3);
    // The verification and the rename each report completion.
    EXPECT_EQ(watch.progress.last(), (DownloadProgress{file.size(), file.size()}));
    EXPECT_EQ(watch.progress[watch.progress.size() - 2], watch.progress.last());
    for (int i = 1; i < watch.progress.size(); ++i)
        EXPECT_LE(watch.progress[i - 1].received, watch.progress[i].received);
    EXPECT_EQ(watch.completed, 1);
    EXPECT_TRUE(watch.failures.isEmpty());
}

TEST_F(FileDownloaderTest, ResumesFromThePartialFileWithARangeRequest)
{
    writePartial(file.left(70'000));
    server.setHandler([this](const HttpRequest& r) { return serveFile(r, file); });
    FileDownloader d = downloader();
    auto job = d.download(request());
    JobWatch watch(*job);
    EXPECT_EQ(run(*job), QString());
    EXPECT_EQ(readFile(target()), file);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("range"), "bytes=70000-");
    ASSERT_FALSE(watch.progress.isEmpty());
    // Progress counts the bytes already on disk, so a resumed download does not fall back to zero:
    // the first report is above 70,000, not just above 0.
    EXPECT_GT(watch.progress.first().received, 70'000);
}

TEST_F(FileDownloaderTest, ACompletePartialFileIsVerifiedWithoutARequest)
{
    writePartial(file);
    FileDownloader d = downloader();
    auto job = d.download(request());
    JobWatch watch(*job);
    EXPECT_EQ(run(*job), QString());
    EXPECT_EQ(readFile(target()), file);
    EXPECT_TRUE(server.requests().isEmpty());
    // The exact list shows that no transfer report is made: only the verification and the rename
    // speak, both with the full size.
    EXPECT_EQ(watch.progress, (QList<DownloadProgress>{{file.size(), file.size()}, {file.size(), file.size()}}));
}

TEST_F(FileDownloaderTest, AnOversizedPartialFileIsDroppedAndTheDownloadStartsOver)
{
    // 200,005 bytes against an expected 200,000. No valid range could continue from there, so the
    // second attempt must ask for the whole file.
    writePartial(file + "extra");
    server.setHandler([this](const HttpRequest& r) { return serveFile(r, file); });
    FileDownloader d = downloader();
    auto job = d.download(request());
    EXPECT_EQ(run(*job), QString());
    EXPECT_EQ(readFile(target()), file);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests()[0].header("range").isEmpty());
}

// A server that ignores the range, or answers a range that does not start at
// the bytes held, makes the download restart from zero at once, without a
// wait (the base delay here is far longer than the test may take).
TEST_F(FileDownloaderTest, AMismatchedAnswerToARangeRequestRestartsAtOnce)
{
    struct Case {
        const char* name;
        std::function<HttpResponse(const QByteArray&)> answer;
    };
    const QList<Case> cases = {
        {"200 for a range", [](const QByteArray& f) { HttpResponse r; r.body = f; return r; }},
        {"206 from byte 0", [](const QByteArray& f) {
             HttpResponse r;
             r.status = 206;
             r.body = f;
             r.headers.append({"Content-Range", "bytes 0-" + QByteArray::number(f.size() - 1) + "/" + QByteArray::number(f.size())});
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left a finished target, and a job that finds its file in place makes
        // no request.
        QFile::remove(target());
        // Foreign bytes make the check strict: if any of the 50,000 were kept, the digest would
        // fail, so success proves that they were dropped.
        writePartial(randomBytes(50'000, 99));  // not the file's bytes
        // Only the ranged request gets the wrong answer. The restart carries no range and is
        // served properly.
        server.setHandler([&](const HttpRequest& r) { return r.header("range").isEmpty() ? serveFile(r, file) : c.answer(file); });
        const qsizetype before = server.requests().size();
        FileDownloader d = downloader(30s);
        auto job = d.download(request());
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(run(*job), QString());
        // One backoff would already take 30 s, so finishing in under 10 s shows that the restart
        // skipped the wait.
        EXPECT_LT(t.elapsed(), 10'000);
        EXPECT_EQ(readFile(target()), file);
        ASSERT_EQ(server.requests().size() - before, 2);
        EXPECT_EQ(server.requests()[before].header("range"), "bytes=50000-");
        EXPECT_TRUE(server.requests()[before + 1].header("range").isEmpty());
    }
}

TEST_F(FileDownloaderTest, Http416DeletesThePartialFileAndRetriesAfterAWait)
{
    writePartial(file.left(1000));
    int calls = 0;
    server.setHandler([&](const HttpRequest& r) {
        // The first request asks for bytes from 1000 on and is told that the range cannot be met.
        // The partial file is then useless, and the second request must go out without a range.
        if (++calls == 1)
            return HttpResponse::status_(416);
        return serveFile(r, file);
    });
    FileDownloader d = downloader(150ms);
    auto job = d.download(request());
    EXPECT_EQ(run(*job), QString());
    EXPECT_EQ(readFile(target()), file);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header("range"), "bytes=1000-");
    EXPECT_TRUE(server.requests()[1].header("range").isEmpty());
    // The wait is 150 ms, and the check leaves 10 ms of slack for timer precision. Unlike a
    // mismatched range answer, a 416 does go through the backoff.
    EXPECT_GE(server.requests()[1].atMs - server.requests()[0].atMs, 140);
}

TEST_F(FileDownloaderTest, FinalStatusesFailAtOnceAndKeepThePartialFile)
{
    for (int status : {404, 403, 401}) {
        SCOPED_TRACE(status);
        // Written again for each status so that every pass starts from the same 1,234 bytes.
        writePartial(file.left(1234));
        const qsizetype before = server.requests().size();
        server.setHandler([status](const HttpRequest&) { return HttpResponse::status_(status); });
        FileDownloader d = downloader();
        auto job = d.download(request());
        JobWatch watch(*job);
        // The message has no "after 3 retries" wrapper because these statuses end the job on the
        // first answer.
        EXPECT_EQ(run(*job), QStringLiteral("DownloadException: HTTP %1").arg(status));
        // Three retries are allowed here, yet a single request is made.
        EXPECT_EQ(server.requests().size() - before, 1);
        EXPECT_EQ(readFile(partial()), file.left(1234));
        EXPECT_EQ(watch.failures, QStringList{QStringLiteral("DownloadException: HTTP %1").arg(status)});
    }
}

TEST_F(FileDownloaderTest, AttemptsWithoutDataBackOffThenFail)
{
    server.setHandler([](const HttpRequest&) { return HttpResponse::status_(503); });
    FileDownloader d = downloader(50ms);
    auto job = d.download(request());
    EXPECT_EQ(run(*job), QStringLiteral("DownloadException: download failed after 3 retries: HTTP 503"));
    const auto& reqs = server.requests();
    // One first attempt and three retries.
    ASSERT_EQ(reqs.size(), 4);
    // Waits of 1, 2 and 4 times the base.
    EXPECT_GE(reqs[1].atMs - reqs[0].atMs, 45);
    EXPECT_GE(reqs[2].atMs - reqs[1].atMs, 95);
    EXPECT_GE(reqs[3].atMs - reqs[2].atMs, 195);
    // Compares the waits with each other, so growth is shown even on a slow machine where both
    // lower bounds would pass anyway.
    EXPECT_LT(reqs[2].atMs - reqs[1].atMs, reqs[3].atMs - reqs[2].atMs);
}

// Every answer brings 30,000 bytes and then drops or stalls: seven attempts,
// more than the retries allow, and none counts as a failure because each
// brought data.
TEST_F(FileDownloaderTest, AttemptsThatBringDataResumeAndResetTheFailureCount)
{
    for (HttpResponse::After after : {HttpResponse::After::Stall, HttpResponse::After::Close}) {
        SCOPED_TRACE(after == HttpResponse::After::Stall ? "stall" : "drop");
        QFile::remove(target());
        const qsizetype before = server.requests().size();
        server.setHandler([this, after](const HttpRequest& r) {
            HttpResponse resp = serveFile(r, file);
            resp.sendLimit = 30'000;
            resp.after = after;
            return resp;
        });
        // Every stall costs one full time limit before the next attempt, so the limit is kept at
        // 150 ms to keep seven attempts short.
        FileDownloader d = downloader(10ms, 150ms);
        auto job = d.download(request());
        EXPECT_EQ(run(*job), QString());
        EXPECT_EQ(readFile(target()), file);
        const qsizetype made = server.requests().size() - before;
        if (after == HttpResponse::After::Stall) {
            // Six answers bring 180,000 bytes and the seventh brings the last 20,000. A stalled
            // connection delivers all it was sent, so the count is exact.
            ASSERT_EQ(made, 7);
            // The range start follows the bytes held: none on the first request, then 30000, 60000
            // and so on up to 180000 on the seventh.
            for (int i = 0; i < 7; ++i)
                EXPECT_EQ(server.requests()[before + i].header("range"), i == 0 ? QByteArray() : "bytes=" + QByteArray::number(30'000 * i) + "-");
        } else {
            // A dropped connection can lose the bytes that came with the close,
            // so an attempt may bring nothing; the ranges still only grow.
            EXPECT_GE(made, 7);
            // At most three empty attempts can precede one that brings data, since a fourth in a
            // row would fail the job. That gives four requests for each of the seven steps.
            EXPECT_LE(made, 7 * 4);
        }
        // Ends connections that are still held open by stalled answers before the next case
        // begins.
        server.closeAll();
    }
}

TEST_F(FileDownloaderTest, ABodyThatEndsShortIsResumedAtOnce)
{
    int calls = 0;
    server.setHandler([&](const HttpRequest& r) {
        if (++calls == 1) {
            HttpResponse resp;
            resp.body = file.left(80'000);  // a complete answer, just shorter
            return resp;
        }
        return serveFile(r, file);
    });
    // A backoff of 30 s would outlast the 20 s that run() waits, so the test passes only if the
    // second request follows without a delay.
    FileDownloader d = downloader(30s);
    auto job = d.download(request());
    EXPECT_EQ(run(*job), QString());
    EXPECT_EQ(readFile(target()), file);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].header("range"), "bytes=80000-");
}

TEST_F(FileDownloaderTest, AStallFailsTheAttempt)
{
    struct Case {
        const char* name;
        HttpResponse response;
    };
    HttpResponse silent;
    // The two cases stall at different stages: here not even the headers arrive, while the other
    // answer sends its headers and then no body byte. Both must run into the same time limit.
    silent.sendHeaders = false;
    HttpResponse stalledBody;
    stalledBody.body = file;
    stalledBody.sendLimit = 0;
    stalledBody.after = HttpResponse::After::Stall;
    for (const Case& c : {Case{"no response", silent}, Case{"no body", stalledBody}}) {
        SCOPED_TRACE(c.name);
        server.setHandler([&](const HttpRequest&) { return c.response; });
        // With no retries the first stall ends the job, and its cause shows in the message.
        FileDownloader d = downloader(10ms, 150ms, 0);
        auto job = d.download(request());
        EXPECT_EQ(run(*job), QStringLiteral("DownloadException: download failed after 0 retries: stalled: TimeoutException: no data for 150ms"));
        server.closeAll();
    }
}

TEST_F(FileDownloaderTest, AStallAfterSomeDataIsResumed)
{
    int calls = 0;
    server.setHandler([&](const HttpRequest& r) {
        HttpResponse resp = serveFile(r, file);
        // Only the first answer is cut. The second sends the remaining 140,000 bytes in full.
        if (++calls == 1) {
            resp.sendLimit = 60'000;
            resp.after = HttpResponse::After::Stall;
        }
        return resp;
    });
    FileDownloader d = downloader(10ms, 200ms);
    auto job = d.download(request());
    EXPECT_EQ(run(*job), QString());
    EXPECT_EQ(readFile(target()), file);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].header("range"), "bytes=60000-");
}

TEST_F(FileDownloaderTest, ADigestMismatchDeletesThePartialFile)
{
    QByteArray other = file;
    // Flipping bits in one byte keeps the length at 200,000, so the size check passes and only the
    // digest can notice.
    other[5] = char(other[5] ^ 0x55);
    server.setHandler([&](const HttpRequest& r) { return serveFile(r, other); });
    FileDownloader d = downloader();
    auto job = d.download(request());
    EXPECT_EQ(run(*job), QStringLiteral("DownloadException: sha256 mismatch (expected %1, got %2)").arg(sha256Hex(file), sha256Hex(other)));
    // Resuming from bytes with a wrong digest could never succeed, so they must not survive for
    // the next run.
    EXPECT_FALSE(QFileInfo::exists(partial()));
    EXPECT_FALSE(QFileInfo::exists(target()));
}

TEST_F(FileDownloaderTest, ABodyLargerThanExpectedIsAnOverrun)
{
    server.setHandler([&](const HttpRequest&) {
        HttpResponse r;
        // Four bytes too many. The excess is caught by size, before any digest is compared, and
        // the partial file goes as well.
        r.body = file + "more";
        return r;
    });
    FileDownloader d = downloader();
    auto job = d.download(request());
    EXPECT_EQ(run(*job), QStringLiteral("DownloadException: size overrun"));
    EXPECT_FALSE(QFileInfo::exists(partial()));
}

TEST_F(FileDownloaderTest, CancellingKeepsThePartialFileAndReportsNoError)
{
    stallAfter(50'000);
    FileDownloader d = downloader();
    auto job = d.download(request());
    JobWatch watch(*job);
    job->start();
    // Waits for exactly 50,000 bytes so that the content of the partial file is known when the
    // cancel arrives.
    ASSERT_TRUE(waitUntil([&] { return !watch.progress.isEmpty() && watch.progress.last().received == 50'000; }));
    runTask(job->cancel());
    runTask(job->cancel());  // twice is harmless
    runTask(job->finished());
    // A cancel is told apart by this flag alone: finished() does not throw, and neither completion
    // nor failure is reported.
    EXPECT_TRUE(job->wasCancelled());
    EXPECT_TRUE(watch.failures.isEmpty());
    EXPECT_EQ(watch.completed, 0);
    EXPECT_EQ(readFile(partial()), file.left(50'000));
    EXPECT_FALSE(QFileInfo::exists(target()));

    // The next download resumes it.
    server.setHandler([this](const HttpRequest& r) { return serveFile(r, file); });
    // A new job from the same downloader, which shows that the cancelled one no longer holds the
    // target.
    auto again = d.download(request());
    EXPECT_EQ(run(*again), QString());
    EXPECT_EQ(server.requests().last().header("range"), "bytes=50000-");
    EXPECT_EQ(readFile(target()), file);
}

TEST_F(FileDownloaderTest, CancellingEndsAWaitOrAPendingResponseAtOnce)
{
    struct Case {
        const char* name;
        HttpResponse response;
    };
    HttpResponse silent;
    silent.sendHeaders = false;
    for (const Case& c : {Case{"retry wait", HttpResponse::status_(503)}, Case{"awaiting the response", silent}}) {
        SCOPED_TRACE(c.name);
        const qsizetype before = server.requests().size();
        server.setHandler([&](const HttpRequest&) { return c.response; });
        // Both the retry wait and the time limit are 60 s, so neither can end the job within the 5
        // s allowed below. Only the cancel can.
        FileDownloader d = downloader(60s, 60s);
        auto job = d.download(request());
        JobWatch watch(*job);
        job->start();
        // Cancelling before the request has arrived would test a job that had hardly begun.
        ASSERT_TRUE(waitUntil([&] { return server.requests().size() > before; }));
        QElapsedTimer t;
        t.start();
        runTask(job->cancel());
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_TRUE(watch.failures.isEmpty());
        server.closeAll();
    }
}

TEST_F(FileDownloaderTest, CancellingWhileTheDigestRunsKeepsThePartialFile)
{
    // A partial file complete from an earlier run is verified on a worker;
    // cancelling at the first completion report stops the worker.
    writePartial(file);
    FileDownloader d = downloader();
    auto job = d.download(request());
    JobWatch watch(*job);
    // Cancels from inside the progress signal, so the request lands between the verification's
    // report and the rename. The task returned by cancel() is not awaited here; the test waits on
    // finished() instead.
    QObject::connect(job.get(), &DownloadJob::progress, job.get(), [&] { job->cancel(); });
    job->start();
    runTask(job->finished());
    EXPECT_TRUE(job->wasCancelled());
    EXPECT_TRUE(watch.failures.isEmpty());
    EXPECT_EQ(watch.completed, 0);
    // The rename would have made a second report, so a single one shows that the job stopped
    // before it.
    EXPECT_EQ(watch.progress.size(), 1);
    EXPECT_EQ(readFile(partial()), file);
    EXPECT_FALSE(QFileInfo::exists(target()));
}

TEST_F(FileDownloaderTest, ADamagedPartialFileFromAnEarlierRunFailsItsDigestAndIsDeleted)
{
    QByteArray damaged = file;
    // The size stays complete, so the job goes straight to verification without asking the server
    // for anything.
    damaged[1000] = char(damaged[1000] ^ 0x10);
    writePartial(damaged);
    FileDownloader d = downloader();
    auto job = d.download(request());
    EXPECT_TRUE(run(*job).startsWith(QStringLiteral("DownloadException: sha256 mismatch (expected ") + sha256Hex(file)));
    EXPECT_FALSE(QFileInfo::exists(partial()));
    // The damaged file ends the job; it is not fetched again within the same run. A later download
    // starts from nothing.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(FileDownloaderTest, TheBearerGoesToItsOriginAndNotAcrossARedirect)
{
    // A second server listens on a port of its own, and a different port is enough to make a
    // different origin.
    ScriptedHttpServer elsewhere([this](const HttpRequest& r) { return serveFile(r, file); });
    struct Case {
        const char* name;
        bool crossOrigin;
    };
    for (const Case& c : {Case{"same origin", false}, Case{"other origin", true}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(target());
        const qsizetype before = server.requests().size();
        const qsizetype beforeElsewhere = elsewhere.requests().size();
        server.setHandler([&](const HttpRequest& r) {
            if (r.path == "/files/model.bin") {
                HttpResponse resp = HttpResponse::status_(302);
                // A bare path is resolved against the address of the request and stays on the same
                // origin, while the full URL leads to the other server.
                const QByteArray to = c.crossOrigin ? elsewhere.url(QStringLiteral("/blob")).toEncoded() : QByteArray("/blob");
                resp.headers.append({"Location", to});
                return resp;
            }
            return serveFile(r, file);
        });
        FileDownloader d = downloader();
        auto job = d.download(request({{QStringLiteral("authorization"), QStringLiteral("Bearer secret-token")}}));
        EXPECT_EQ(run(*job), QString());
        EXPECT_EQ(readFile(target()), file);
        // The first request must carry the bearer in both cases. Only the request after the
        // redirect differs.
        EXPECT_EQ(server.requests()[before].header("authorization"), "Bearer secret-token");
        if (c.crossOrigin) {
            ASSERT_EQ(elsewhere.requests().size() - beforeElsewhere, 1);
            EXPECT_FALSE(elsewhere.requests().last().headers.contains("authorization"));
        } else {
            ASSERT_EQ(server.requests().size() - before, 2);
            EXPECT_EQ(server.requests().last().header("authorization"), "Bearer secret-token");
        }
    }
}

TEST_F(FileDownloaderTest, RedirectsAreFollowedUpToTheLimit)
{
    struct Case {
        int hops;
        qsizetype requests;
        QString failure;  // empty: the file arrives
    };
    // The limit is 2: the request after the second redirect must serve.
    for (const Case& c : {Case{2, 3, QString()}, Case{3, 3, QStringLiteral("DownloadException: too many redirects")}}) {
        SCOPED_TRACE(c.hops);
        QFile::remove(target());
        // A leftover partial file would change what the next case requests, so it is removed along
        // with the target.
        QFile::remove(partial());
        const qsizetype before = server.requests().size();
        // /files/model.bin → /hop/1 → … → /hop/<hops>, which serves the file.
        server.setHandler([&](const HttpRequest& r) {
            // The digits after "/hop/" give the position in the chain, and the first address
            // counts as 0.
            const int at = r.path.startsWith("/hop/") ? r.path.mid(5).toInt() : 0;
            // With 2 hops the requests are the file, hop 1 and hop 2, which serves it. With 3
            // hops, hop 2 answers with a third redirect, which is refused before it is followed,
            // so again three requests are made.
            if (at == c.hops)
                return serveFile(r, file);
            HttpResponse resp = HttpResponse::status_(302);
            resp.headers.append({"Location", "/hop/" + QByteArray::number(at + 1)});
            return resp;
        });
        FileDownloader d(FileDownloader::Options{.retryBaseDelay = 40ms, .timeLimit = 2000ms, .maxRedirects = 2});
        auto job = d.download(request());
        EXPECT_EQ(run(*job), c.failure);
        EXPECT_EQ(server.requests().size() - before, c.requests);
        EXPECT_EQ(QFile::exists(target()), c.failure.isEmpty());
    }
}

TEST_F(FileDownloaderTest, EveryAttemptCarriesTheCallersHeaders)
{
    // The first answer brings 120,000 bytes and stalls. The second needs only 80,000, which is
    // below the limit, so two requests finish the file.
    stallAfter(120'000);
    FileDownloader d = downloader(10ms, 150ms);
    auto job = d.download(request({{QStringLiteral("authorization"), QStringLiteral("Bearer t1")}}));
    EXPECT_EQ(run(*job), QString());
    ASSERT_EQ(server.requests().size(), 2);
    for (const HttpRequest& r : server.requests())
        EXPECT_EQ(r.header("authorization"), "Bearer t1");
    EXPECT_EQ(server.requests()[1].header("range"), "bytes=120000-");
}

TEST_F(FileDownloaderTest, TwoDownloadsOfOneTargetNeverRunAtOnce)
{
    int open = 0;
    int maxOpen = 0;
    server.setHandler([&](const HttpRequest& r) {
        maxOpen = std::max(maxOpen, ++open);
        HttpResponse resp = serveFile(r, file);
        return resp;
    });
    QObject::connect(&server, &QObject::destroyed, [] {});
    FileDownloader d = downloader();
    auto first = d.download(request());
    auto second = d.download(request());
    JobWatch w1(*first);
    JobWatch w2(*second);
    first->start();
    // Both jobs are started before either is awaited, so that they compete for the same target and
    // partial file.
    second->start();
    runTask(first->finished(), 20'000);
    runTask(second->finished(), 20'000);
    EXPECT_EQ(readFile(target()), file);
    // The second waited and found the file the first put in place.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(w1.completed, 1);
    EXPECT_EQ(w2.completed, 1);
    // The waiting job still ends with a full progress report, so its listener sees completion
    // although it transferred nothing.
    EXPECT_EQ(w2.progress.last(), (DownloadProgress{file.size(), file.size()}));
}

TEST_F(FileDownloaderTest, FetchThrowsJobCancelledWhenItsTokenIsCancelled)
{
    stallAfter(10'000);
    FileDownloader d = downloader();
    auto token = std::make_shared<JobToken>();
    QList<DownloadProgress> seen;
    // fetch() takes its token from the caller and has no job object around it. The callback uses
    // seen and token by reference, so both must live until the task has ended, which runTask()
    // waits for.
    auto task = d.fetch(request(), [&](const DownloadProgress& p) {
        seen.append(p);
        token->cancel();
    }, token);
    // Without a job to hold a cancelled flag, the cancel reaches the caller as an exception.
    EXPECT_THROW(runTask(std::move(task)), JobCancelled);
    // No report follows once the token is cancelled, even though the cancel came from inside the
    // callback.
    EXPECT_EQ(seen.size(), 1);
    EXPECT_EQ(readFile(partial()), file.left(10'000));
}

}  // namespace
