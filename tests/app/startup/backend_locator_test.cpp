// The locator as the app builds it with a complete backend configuration
// pointing at the test backend: the backend entries are made by their real
// classes, and a signed-in account stamps new meetings with its workspace.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_channel_contract.h"
#include "app/meeting/meeting_recorder.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_screens.h"
#include "app/screens/account/models/account_screens.h"
#include "app/sync/account_service.h"
#include "app/sync/backend_client.h"
#include "app/sync/sync_audio.h"
#include "app/sync/sync_rpc_client.h"
#include "app/sync/sync_service.h"
#include "app/sync/web_login.h"
#include "host/services/aac_encoder.h"
#include "host/services/audio_file_converter.h"
#include "tests/support/backend/backend_env.h"
#include "tests/support/speech_data.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Gives each test a temporary home and a way to build a locator over it. The log callback captures
// the fixture, so a locator must not outlive the test that made it.
class BackendLocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        paths = AppPaths(dir.path() + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
    }
    // Opens the database file under the fixture's paths anew on each call, so locators made one
    // after another in a test would share stored data. No cloud configuration means a locator
    // without a backend, and services in given are handed over ready-made. The two null pointers
    // stand where the after-meeting tests pass their own clock and catalog.
    std::unique_ptr<ServiceLocator> make(std::optional<CloudConfig> cloud, ServiceRegistry given = {})
    {
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        return std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            paths, db, std::move(cloud), std::move(given), nullptr, [this](const QString& l) { log << l; }, nullptr});
    }
    QTemporaryDir dir;
    // Starts with an empty path because the real one is known only in SetUp, which replaces it
    // before a test body runs.
    AppPaths paths{QString()};
    QStringList log;
};

// Follows one account through its whole life on a single locator: signed out, signed in, syncing,
// signed out and disposed. The steps build on each other, so a block cannot be moved or dropped on
// its own.
TEST_F(BackendLocatorTest, TheBackendEntriesAreBuiltAndWired)
{
    const QString base = backend().baseUrl();
    // The test backend plays every part here, so the same base address fills all three places.
    auto locator = make(CloudConfig::fromTexts(base, TestBackend::publicKey(), base, base));
    auto& s = locator->services();
    for (const char* name : {"BackendSession", "AccountService", "WebLoginService", "CurrentWorkspaceId", "SyncRpcClient",
                             "SyncService"}) {
        EXPECT_TRUE(s.names().contains(QLatin1String(name))) << name;
        // Checks the construction trace as well as the list of names, so an entry must have been
        // built and not merely be known.
        EXPECT_TRUE(locator->constructionTrace().contains(QLatin1String(name))) << name;
    }
    EXPECT_TRUE(s.contains<BackendClient>());
    auto account = s.get<AccountService>();
    // Compares addresses: the account must use the registered session itself. With a second
    // session, a sign-in through the locator's client would not reach the account.
    EXPECT_EQ(&account->backend(), s.get<BackendSession>().get());
    EXPECT_FALSE(account->loaded());
    // The settings' account sections are made over the same account.
    std::unique_ptr<AccountScreens> screens(makeAccountScreens(*locator, nullptr));
    // The unique_ptr takes ownership of the returned object, and the checks below read through it,
    // hence the assertion.
    ASSERT_TRUE(screens);
    EXPECT_FALSE(screens->account()->loaded());
    // The cloud-sync section reads the locator's sync service.
    auto sync = s.get<SyncService>();
    ASSERT_TRUE(screens->cloudSync());
    EXPECT_EQ(screens->cloudSync()->statusText(), QStringLiteral("아직 동기화하지 않았어요"));

    // Signing in through the locator's client loads the account and the
    // stamp of new meetings follows it.
    const QString email = QStringLiteral("loc-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    // The user, the workspace and the owner membership exist before the sign-in, so they are there
    // to be found when the account loads. The later checks expect this workspace to become the
    // current one.
    const QString user = backend().createUser(email, QStringLiteral("로케이터"));
    const QString ws = backend().createWorkspace(QStringLiteral("개인"), QStringLiteral("personal"));
    backend().addMember(ws, user, QStringLiteral("owner"));
    auto meetings = s.get<MeetingRepository>();
    // Created while signed out, so it gets no workspace. Its counterpart below, created after the
    // sign-in, must carry ws.
    const QString before = runTask(meetings->createMeeting({AudioSource::mic}, 1000, QStringLiteral("전")));
    EXPECT_FALSE(runTask(meetings->getMeeting(before))->syncWs());

    runTask(s.get<BackendClient>()->verifyTokenHash(backend().tokenHashFor(email)));
    // The sign-in task may end before the account has loaded, so the test polls instead of
    // checking at once.
    ASSERT_TRUE(waitUntil([&] { return account->loaded(); }));
    EXPECT_EQ(account->displayName(), QStringLiteral("로케이터"));
    EXPECT_TRUE(screens->account()->loaded());
    EXPECT_EQ(screens->account()->email(), email);
    EXPECT_EQ(s.get<CurrentWorkspaceId>()->call(), ws);
    const QString after = runTask(meetings->createMeeting({AudioSource::mic}, 2000, QStringLiteral("후")));
    EXPECT_EQ(runTask(meetings->getMeeting(after))->syncWs(), ws);
    EXPECT_EQ(runTask(s.get<SyncRpcClient>()->policy(ws)), SyncPolicy{});
    // The new current workspace starts a run against the backend; it completes.
    ASSERT_TRUE(waitUntil([&] { return sync->lastAt().has_value() && !sync->running(); }));
    EXPECT_FALSE(sync->errorText());
    EXPECT_NE(screens->cloudSync()->statusText(), QStringLiteral("아직 동기화하지 않았어요"));
    // Switching auto sync on from the section queues the notes never uploaded.
    runTask(sync->setAutoSync(true));
    EXPECT_TRUE(screens->cloudSync()->autoSync());
    ASSERT_TRUE(waitUntil([&] { return !sync->running(); }));
    // The locator's sync sends an ended note to the workspace.
    runTask(locator->database().run([after](SqlSession& q) {
        q.execute(QStringLiteral("UPDATE meetings SET status = 'ended', ended_at = 3000 WHERE id = ?"), {after});
    }));
    runTask(sync->sync());
    // Asks the backend's own database rather than the sync service, so a run that merely reports
    // success would not pass.
    EXPECT_EQ(backend().pg().scalar(QStringLiteral("SELECT count(*) FROM public.notes WHERE id = '%1'").arg(after)),
              QStringLiteral("1"));

    runTask(account->signOut());
    EXPECT_FALSE(account->loaded());
    // The sync ends first, then the account it follows.
    EXPECT_TRUE(locator->hasDisposePreparation(QStringLiteral("sync")));
    EXPECT_TRUE(locator->hasDisposePreparation(QStringLiteral("account")));
    runTask(locator->disposeOnce());
    // The test's own shared pointer keeps the account alive past the locator's disposal, so its
    // state can still be read.
    EXPECT_TRUE(account->disposed());
}

// The host's file methods with its real encoder and converter.
QCoro::Task<Value> encodeOrConvert(MethodCall call)
{
    const QString in = call.arguments[QStringLiteral("input")].toString();
    const QString out = call.arguments[QStringLiteral("output")].toString();
    if (call.method == QLatin1String("encodeAudio"))
        co_return Value(host::AacEncoder::encode(in, out));
    if (call.method == QLatin1String("convertAudio"))
        co_return Value(host::AudioFileConverter::convert(in, out));
    // In a coroutine the exception is stored in the task and comes out where the task is awaited,
    // not where the handler is called.
    throw MissingPluginException(call.method);
}

// Takes one recording on a round trip: local track, encoded upload, local file removed, fetched
// back to the same path.
TEST_F(BackendLocatorTest, RecordingsGoUpWithTheRunAndComeBackForTheNotePlayer)
{
    // Declared before the locator so that it is destroyed after it, since the channel handed to
    // the locator keeps a pointer to it.
    Messenger messenger;
    messenger.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host,
                         [](MethodCall call) { return encodeOrConvert(std::move(call)); });
    ServiceRegistry given;
    given.put(std::make_shared<MeetingChannel>(&messenger));
    const QString base = backend().baseUrl();
    auto locator = make(CloudConfig::fromTexts(base, TestBackend::publicKey(), base, base), std::move(given));
    auto& s = locator->services();
    ASSERT_TRUE(s.contains<SyncAudio>());
    ASSERT_TRUE(cloudAudioFetcher(*locator));

    const QString email = QStringLiteral("rec-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString user = backend().createUser(email, QStringLiteral("녹음"));
    const QString ws = backend().createWorkspace(QStringLiteral("개인"), QStringLiteral("personal"));
    backend().addMember(ws, user, QStringLiteral("owner"));
    runTask(s.get<BackendClient>()->verifyTokenHash(backend().tokenHashFor(email)));
    // The note is pushed into this workspace, so the test goes on only once it has become the
    // current one.
    ASSERT_TRUE(waitUntil([&] { return s.get<CurrentWorkspaceId>()->call() == ws; }));

    // A note already in the cloud whose recording is only on this computer.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject note = QJsonDocument::fromJson(QStringLiteral(R"({"id":"%1","title":"t","started_at":1,
        "ended_at":2,"origin":"live","participants":"","segments":[],"speakers":[],"marks":[],"extras":[]})")
                                                         .arg(id)
                                                         .toUtf8())
                                 .object();
    // The version returned by the push goes into the local row below, so both sides agree on the
    // note and the recording is what is left to send.
    const qint64 version = runTask(s.get<SyncRpcClient>()->pushNote(ws, note, std::nullopt));
    AppDatabase& db = locator->database();
    runTask(db.execute(QStringLiteral("INSERT INTO meetings (id, title, started_at, ended_at, status, sources, sync_ws, "
                                      "server_version, sync_mode) VALUES (?, 't', 1, 2, 'ended', 'mic', ?, ?, 'manual')"),
                       {id, ws, version}));
    auto recorder = s.get<MeetingRecorder>();
    // The path comes from the recorder, so the copied file lies exactly where the recorder looks
    // for the mic track.
    const QString track = recorder->trackFile(id, AudioSource::mic);
    // QFile::copy does not create missing folders, so without this the copy fails.
    QDir().mkpath(QFileInfo(track).absolutePath());
    ASSERT_TRUE(QFile::copy(speechData("jfk.wav"), track));
    // Queries the row anew on each call, so it shows what the sync has written since. A null
    // column becomes an empty optional; the row itself must exist.
    const auto remoteAudio = [&]() -> std::optional<QString> {
        const SqlRows rows = runTask(db.query(QStringLiteral("SELECT remote_audio FROM meetings WHERE id = ?"), {id}));
        return rows.at(0).at(0).isNull() ? std::nullopt : std::optional<QString>(rows.at(0).at(0).toText());
    };
    auto sync = s.get<SyncService>();
    runTask(sync->sync(), 60'000);
    ASSERT_TRUE(remoteAudio().has_value());
    // The copied source is a WAV file, so this ending shows that the stored name belongs to the
    // encoded form.
    EXPECT_TRUE(remoteAudio()->endsWith(QLatin1String(".m4a")));

    // Without its track the note player fetches it back as the mic track.
    QFile::remove(track);
    // Shows that nothing playable is left locally; otherwise the success further down could come
    // from a leftover file instead of the download.
    EXPECT_FALSE(runTask(recorder->playableFile(id)).has_value());
    EXPECT_TRUE(runTask(cloudAudioFetcher(*locator)(id), 60'000));
    EXPECT_EQ(runTask(recorder->playableFile(id)), track);

    // The next locator of this home starts signed out.
    runTask(s.get<AccountService>()->signOut());
    runTask(locator->disposeOnce());
    messenger.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host, {});
}

// Checks which backend addresses pass: https does, plain http does for the loopback address but
// not for another host, and a different scheme does not. The other two addresses stay fixed at
// https, so only the first one decides.
TEST_F(BackendLocatorTest, OnlySafeAddressesMakeABackend)
{
    const auto cfg = [](const char* url) {
        return CloudConfig::fromTexts(QString::fromLatin1(url), QStringLiteral("k"), QStringLiteral("https://api.example"),
                                      QStringLiteral("https://web.example"));
    };
    QStringList lines;
    const LogFn keep = [&lines](const QString& l) { lines << l; };
    EXPECT_TRUE(checkedCloudConfig(cfg("https://backend.example"), keep).has_value());
    EXPECT_TRUE(checkedCloudConfig(cfg("http://127.0.0.1:5000"), keep).has_value());
    EXPECT_FALSE(checkedCloudConfig(cfg("http://backend.example"), keep).has_value());
    EXPECT_FALSE(checkedCloudConfig(cfg("ftp://backend.example"), keep).has_value());
    EXPECT_FALSE(checkedCloudConfig(std::nullopt, keep).has_value());
    // Five calls leave two lines, matching the two refused addresses; a missing configuration is
    // no error to report. The count is taken before loadCloudConfig gets the same logger.
    EXPECT_EQ(lines.size(), 2);
    // This build names no backend.
    EXPECT_FALSE(loadCloudConfig(keep).has_value());
}

// Running without a backend is a normal state: the screens come back null and the fetcher empty,
// and callers have to test for both.
TEST_F(BackendLocatorTest, WithoutABackendThereAreNoAccountSections)
{
    auto locator = make(std::nullopt);
    EXPECT_FALSE(locator->services().contains<BackendClient>());
    EXPECT_EQ(makeAccountScreens(*locator, nullptr), nullptr);
    EXPECT_FALSE(locator->services().contains<SyncAudio>());
    EXPECT_FALSE(cloudAudioFetcher(*locator));
    runTask(locator->disposeOnce());
}

}  // namespace
}  // namespace orv::test
