// The faster live model fetched beside the work: only once the catalog model
// was measured too slow here, never while a meeting records, its failure told
// in Korean once per run and again on the user's retry.

#include "app/llm/provisioning/live_model_fetcher.h"
#include "app/llm/provisioning/speech_model_provisioner.h"

#include "provisioning_test_support.h"
#include "scripted_http_server.h"
#include "tests/support/run_task.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;
using namespace std::chrono_literals;

namespace {

// Wires the real provisioner and downloader to a scripted server and replaces only the two hooks:
// the wait for a meeting and the notice to the user. Members are initialised in declaration order,
// and later ones use earlier ones, so the order must be kept.
class LiveModelFetcherTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QByteArray liveBytes = randomBytes(300'000, 4);
    ScriptedHttpServer server;
    // The callback answers 1 TiB (1 << 40 bytes) for any path, so the result does not depend on
    // the machine's disk.
    ModelFiles files{dir.path() + "/support", [](const QString&) { return qint64(1) << 40; }};
    // Short waits and two retries let a failing fetch give up quickly, after three requests for
    // each run.
    FileDownloader downloader{FileDownloader::Options{.retryBaseDelay = 10ms, .retries = 2, .timeLimit = 2000ms}};
    // Read on every request, so a test can bring the server back to life between two runs.
    bool serve = false;
    // Needs server and liveBytes to exist already, because the entries take their addresses, size
    // and digest from them.
    ModelCatalog catalog{{
        CatalogModel{"whisper", "Whisper large-v3-turbo (q5_0)", "2026-10", 0, server.url("/asr.bin"), 10, QString(64, '0'),
                     ModelKind::asr},
        CatalogModel{"whisper-small-q5_1", "Whisper small (q5_1)", "2026-10", 0, server.url("/live.bin"),
                     liveBytes.size(), sha256Hex(liveBytes), ModelKind::asr},
    }};
    SpeechModelProvisioner provisioner{catalog, files, downloader};
    QString speedPath = dir.filePath("speech/live-speed.json");
    std::vector<std::pair<QString, QString>> told;
    std::optional<Promise<void>> meeting;  // set while "a meeting records"
    // Declared last so that it is destroyed first, while the provisioner and the members its hooks
    // use are still alive.
    std::unique_ptr<LiveModelFetcher> fetcher;

    void SetUp() override
    {
        server.setHandler([this](const HttpRequest& r) {
            if (serve && r.path == "/live.bin")
                return serveFile(r, liveBytes);
            return HttpResponse::status_(503);
        });
        LiveModelFetcher::Hooks hooks;
        hooks.waitWhileMeetingActive = [this]() -> QCoro::Task<void> {
            // Without a meeting the hook finishes at once. Otherwise it waits on its own copy of
            // the promise, which stays valid while the coroutine is suspended.
            if (meeting) {
                Promise<void> ended = *meeting;
                co_await ended;
            }
        };
        hooks.notifyFailure = [this](const QString& title, const QString& body) { told.emplace_back(title, body); };
        fetcher = std::make_unique<LiveModelFetcher>(provisioner, speedPath, std::move(hooks));
    }
    int liveRequests() const
    {
        // Counts every attempt, retries included, so one failed run adds more than one.
        int n = 0;
        for (const HttpRequest& r : server.requests())
            n += r.path == "/live.bin" ? 1 : 0;
        return n;
    }
    QString catalogPath() const { return files.pathOf(*catalog.asrModel()); }
};

TEST_F(LiveModelFetcherTest, NothingIsFetchedUntilTheCatalogModelFallsBehind)
{
    fetcher->request();
    runTask(fetcher->settled());
    // A measurement of 0.3 leaves the catalog model in use, while the 0.9 in the tests below
    // selects the faster one.
    fetcher->recordMeasurement(catalogPath(), 0.3);
    runTask(fetcher->settled());
    EXPECT_FALSE(fetcher->chosen());
    EXPECT_EQ(fetcher->state(), LiveModelFetcher::State::idle);
    EXPECT_EQ(liveRequests(), 0);
    EXPECT_TRUE(fetcher->chosenPath().isEmpty());
}

TEST_F(LiveModelFetcherTest, AFailedFetchIsToldInKoreanOncePerRunAndAgainOnTheUsersRetry)
{
    fetcher->recordMeasurement(catalogPath(), 0.9);  // asks for the live model
    // The choice is made within recordMeasurement() itself, before any download has begun or
    // succeeded.
    EXPECT_TRUE(fetcher->chosen());
    runTask(fetcher->settled(), 20'000);
    EXPECT_EQ(fetcher->state(), LiveModelFetcher::State::failed);
    EXPECT_GT(liveRequests(), 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first.toStdString(), "실시간 음성 인식 모델을 받지 못했습니다");
    EXPECT_EQ(told[0].second, fetcher->failureText());
    // The text has to offer a way forward and must not show the server's address.
    EXPECT_TRUE(fetcher->failureText().contains(QStringLiteral("다시 시도")));
    EXPECT_FALSE(fetcher->failureText().contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(fetcher->chosenPath().isEmpty());  // the catalog model recognises meanwhile

    // After the next meeting it tries again, without telling again.
    const int before = liveRequests();
    fetcher->request();
    runTask(fetcher->settled(), 20'000);
    EXPECT_GT(liveRequests(), before);
    EXPECT_EQ(told.size(), 1u);

    // The user's retry: told again when it fails, and the model comes once the server serves it.
    fetcher->retry();
    runTask(fetcher->settled(), 20'000);
    EXPECT_EQ(told.size(), 2u);
    // From here the same retry succeeds, which must clear the failure text without another notice.
    serve = true;
    fetcher->retry();
    runTask(fetcher->settled(), 20'000);
    EXPECT_EQ(fetcher->state(), LiveModelFetcher::State::idle);
    EXPECT_TRUE(fetcher->failureText().isEmpty());
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(readFile(fetcher->chosenPath()), liveBytes);
}

TEST_F(LiveModelFetcherTest, AFetchWaitsForTheMeetingToEndAndReportsItsProgress)
{
    serve = true;
    // An unresolved promise must be in place before the measurement, because that call starts the
    // fetch and reaches the meeting hook.
    meeting.emplace();
    fetcher->recordMeasurement(catalogPath(), 0.9);
    EXPECT_EQ(fetcher->state(), LiveModelFetcher::State::waiting);
    // The condition is never true, so this simply keeps the event loop running for 100 ms and
    // gives an unwanted request time to show up.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(liveRequests(), 0);  // nothing on the network while it records

    std::vector<double> progress;
    QObject::connect(fetcher.get(), &LiveModelFetcher::changed, [&] {
        // progress() is empty outside a download, and changed() also fires for state changes, so
        // the value is checked before it is read.
        if (fetcher->progress())
            progress.push_back(*fetcher->progress());
    });
    meeting->resolve();
    runTask(fetcher->settled(), 20'000);
    EXPECT_EQ(liveRequests(), 1);
    ASSERT_FALSE(progress.empty());
    // Progress is a fraction of the file, so 1.0 means that all 300,000 bytes are there.
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_FALSE(fetcher->progress());
    EXPECT_FALSE(fetcher->chosenPath().isEmpty());
    // On disk: nothing more to fetch.
    fetcher->request();
    runTask(fetcher->settled());
    EXPECT_EQ(liveRequests(), 1);
}

TEST_F(LiveModelFetcherTest, StoppingKeepsThePartialFileWithoutAFailure)
{
    // Replaces the handler from SetUp(), so the serve flag plays no part here. Each answer brings
    // 1,000 bytes and then hangs, which keeps the fetch running until it is stopped.
    server.setHandler([this](const HttpRequest& r) {
        HttpResponse res = serveFile(r, liveBytes);
        res.sendLimit = 1000;
        res.after = HttpResponse::After::Stall;
        return res;
    });
    fetcher->recordMeasurement(catalogPath(), 0.9);
    // Stopping earlier could leave no partial file to check. The first 1,000 of 300,000 bytes
    // already give a progress of about 0.003.
    ASSERT_TRUE(waitUntil([&] { return fetcher->progress().value_or(0) > 0; }, 10'000));
    fetcher->stop();
    runTask(fetcher->settled(), 10'000);
    // A stop by the program returns to idle, not to failed, so the user is told nothing.
    EXPECT_EQ(fetcher->state(), LiveModelFetcher::State::idle);
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(QFileInfo::exists(files.pathOf(*catalog.liveAsrModel()) + ".part"));
}

}  // namespace
