// The session in the desktop's secret store (a private gnome-keyring on a
// private session bus) and nowhere else.

#include "app/sync/web_login.h"
#include "tests/support/backend/backend_env.h"
#include "tests/app/sync/browser_double.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QUuid>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

using namespace std::chrono_literals;

// Files under HOME holding the text, as bytes.
QStringList filesContaining(const QString& text)
{
    // Hidden entries are included because settings usually lie in dot directories under HOME.
    // Files that cannot be opened are passed over.
    QStringList hits;
    QDirIterator it(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8()))
            hits << path;
    }
    return hits;
}

// Loads through a newly made store object, so the value must come from the secret store and not
// from the memory of the object that saved it.
TEST(SessionStoreTest, KeychainKeepsAndForgetsTheSession)
{
    KeychainSessionStore store(QStringLiteral("https://one.example"));
    BackendSessionData s{QStringLiteral("acc"), QStringLiteral("ref"), 99, QStringLiteral("u1"), QStringLiteral("a@b")};
    runTask(store.save(s));
    const auto back = runTask(KeychainSessionStore(QStringLiteral("https://one.example")).load());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->refreshToken, QStringLiteral("ref"));
    EXPECT_EQ(back->userId, QStringLiteral("u1"));
    // Another backend has an entry of its own.
    EXPECT_FALSE(runTask(KeychainSessionStore(QStringLiteral("https://two.example")).load()).has_value());
    runTask(store.clear());
    EXPECT_FALSE(runTask(store.load()).has_value());
}

TEST(SessionStoreTest, ASignInLivesInTheSecretStoreOnly)
{
    // A random address makes the user new to the backend, whatever ran before.
    const QString email = QStringLiteral("kr-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    backend().createUser(email);
    backend().setLoginEmail(email);
    backend().clearRedeemOverride();
    // Something in the preferences, so their file exists and is searched.
    QSettings().setValue(QStringLiteral("probe"), 1);
    // QSettings writes to disk with a delay; sync() forces the file out before the search.
    QSettings().sync();

    auto store = std::make_shared<KeychainSessionStore>(backend().baseUrl());
    auto client = std::make_shared<BackendClient>(backend().baseUrl(), TestBackend::publicKey(), store);
    BrowserDouble browser;
    // The login gets two callbacks, one that trades the token hash for a session in the client and
    // one that opens the address in the browser double. The second holds the browser by reference,
    // so the browser is declared first and outlives the login.
    WebLoginService login(
        backend().baseUrl(), backend().baseUrl(), [client](QString hash) { return client->verifyTokenHash(hash); },
        [&browser](const QString& url) { return browser.open(url); }, 20s);
    runTask(login.signIn());
    ASSERT_TRUE(client->signedIn());

    // Read through a separate store object, which shows what was really stored.
    const auto saved = runTask(KeychainSessionStore(backend().baseUrl()).load());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->userId, *client->userId());
    EXPECT_EQ(saved->email, email);
    // The search looks for the real token values, so a hit means that a token was written to a
    // file. The message lists the files.
    EXPECT_TRUE(filesContaining(saved->refreshToken).isEmpty()) << filesContaining(saved->refreshToken).join(", ").toStdString();
    EXPECT_TRUE(filesContaining(saved->accessToken).isEmpty());
    // The server keeps digests only.
    EXPECT_EQ(backend().pg().scalar(QStringLiteral("select count(*) from auth.sessions where access_digest = '%1' or "
                                                   "refresh_digest = '%2'")
                                        .arg(saved->accessToken, saved->refreshToken)),
              QStringLiteral("0"));

    // The next start takes the session up again.
    auto next = std::make_shared<BackendClient>(backend().baseUrl(), TestBackend::publicKey(),
                                                std::make_shared<KeychainSessionStore>(backend().baseUrl()));
    // The spy has to be connected before restore(), or the signal would be missed.
    QSignalSpy changes(next.get(), &BackendClient::signedInChanged);
    runTask(next->restore());
    // Fatal because the next line reads the first signal. Exactly one is expected for the restored
    // session.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_TRUE(changes[0][0].toBool());
    EXPECT_EQ(next->userId(), client->userId());

    // A refused bearer is refreshed once; the new session replaces the old one.
    backend().pg().exec(QStringLiteral("update auth.sessions set access_expires_at = now() - interval '1 second'"));
    // The access token has just been expired in the database, so the call succeeds only if the
    // client refreshes the session and sends the request again.
    EXPECT_NO_THROW(runTask(next->rpc(QStringLiteral("my_workspaces"), {})));
    const auto renewed = runTask(KeychainSessionStore(backend().baseUrl()).load());
    ASSERT_TRUE(renewed.has_value());
    // A different refresh token in the store shows that the refresh also saved the new session.
    // Otherwise the next start would load the replaced one.
    EXPECT_NE(renewed->refreshToken, saved->refreshToken);

    // Signing out empties the store.
    runTask(next->signOut());
    // Signing out must clear both the client's own state and the stored entry.
    EXPECT_FALSE(next->signedIn());
    EXPECT_FALSE(runTask(KeychainSessionStore(backend().baseUrl()).load()).has_value());
}

// Saving is part of signing in: if the store throws, the error reaches the caller and the client
// stays signed out.
TEST(SessionStoreTest, ASessionTheStoreCannotKeepIsNotTakenUp)
{
    // A store that is always empty and fails on every save.
    class Refusing : public SessionStore {
    public:
        QCoro::Task<std::optional<BackendSessionData>> load() override { co_return std::nullopt; }
        QCoro::Task<void> save(BackendSessionData) override
        {
            // The co_return after the throw is never reached, but it makes this function a
            // coroutine. Without it the exception would leave the call itself instead of being
            // delivered when the task is awaited.
            throw BackendAuthError(QStringLiteral("보안 저장소에 저장하지 못했어요: locked"));
            co_return;
        }
        QCoro::Task<void> clear() override { co_return; }
    };
    const QString email = QStringLiteral("ref-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    backend().createUser(email);
    BackendClient client(backend().baseUrl(), TestBackend::publicKey(), std::make_shared<Refusing>());
    QSignalSpy changes(&client, &BackendClient::signedInChanged);
    // The hash comes from the backend for an existing user, so the failing save is what ends the
    // sign-in.
    EXPECT_THROW(runTask(client.verifyTokenHash(backend().tokenHashFor(email))), BackendAuthError);
    EXPECT_FALSE(client.signedIn());
    // No signal at all, so listeners do not see a sign-in that is then taken back.
    EXPECT_EQ(changes.size(), 0);
}

TEST(SessionStoreTest, RequestsMeetingAnExpiredTokenTogetherRefreshOnce)
{
    const QString email = QStringLiteral("two-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    // The user id limits the update and the final count to this test's own sessions.
    const QString user = backend().createUser(email);
    auto client = signedInClient(email);
    backend().pg().exec(QStringLiteral("update auth.sessions set access_expires_at = now() - interval '1 second' "
                                       "where user_id = '%1'")
                            .arg(user));
    int done = 0;
    int failed = 0;
    // The lambda captures nothing and takes pointers as arguments, which are copied into the
    // coroutine's frame. The counters belong to the test, which waits for all three calls before
    // it reads them.
    auto call = [](BackendClient* c, int* ok, int* bad) -> QCoro::Task<void> {
        // Nobody awaits the detached task, so a failure is counted here and shows up in the check
        // of done.
        try {
            auto run = c->rpc(QStringLiteral("my_workspaces"), {});
            co_await run;
            ++*ok;
        } catch (const std::exception&) {
            ++*bad;
        }
    };
    // The calls are started without waiting for one another, so that they meet the expired token
    // together.
    for (int i = 0; i < 3; ++i)
        detach(call(client.get(), &done, &failed));
    ASSERT_TRUE(waitUntil([&] { return done + failed == 3; }));
    EXPECT_EQ(done, 3);
    EXPECT_TRUE(client->signedIn());
    // One rotation: the original session and exactly one renewed one.
    EXPECT_EQ(backend().pg().scalar(QStringLiteral("select count(*) from auth.sessions where user_id = '%1'").arg(user)),
              QStringLiteral("2"));
}

}  // namespace
}  // namespace orv::test
