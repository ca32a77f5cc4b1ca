// Web sign-in against the test backend, with a browser double that follows
// the sign-in page's redirect to the loopback "/cb".

#include "app/sync/web_login.h"
#include "tests/support/backend/backend_env.h"
#include "tests/app/sync/browser_double.h"
#include "tests/app/llm/provisioning/scripted_http_server.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QUuid>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

using namespace std::chrono_literals;

// A new UUID goes into the address on each call, so a test's user does not collide with one
// created by another test or an earlier run. Id128 gives 32 hex digits without braces or dashes.
QString freshEmail()
{
    return QStringLiteral("web-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
}

// One sign-in with its own client, session store and browser double. The service is declared last
// and so destroyed first: its callback captures this and uses browser, which therefore has to
// outlive it. For the same reason a Login must stay at one address once built.
struct Login {
    std::shared_ptr<BackendClient> client = std::make_shared<BackendClient>(
        backend().baseUrl(), TestBackend::publicKey(), std::make_shared<MemorySessionStore>());
    BrowserDouble browser;
    std::unique_ptr<WebLoginService> service;

    explicit Login(std::chrono::milliseconds limit = 20s)
    {
        // The test backend plays both roles here, API base first and web base second. The client
        // is captured as a shared pointer copy, so it lives at least as long as the callback that
        // verifies the token hash.
        service = std::make_unique<WebLoginService>(
            backend().baseUrl(), backend().baseUrl(),
            [c = client](QString hash) { return c->verifyTokenHash(hash); },
            [this](const QString& url) { return browser.open(url); }, limit);
    }
};

// Runs a task to its end and turns the outcome into text to compare. A LoginException gives its
// message as it is; another AppException gets the prefix "other: ", so a test can tell which layer
// failed. Exceptions of other types pass through to the caller.
template <typename T> QString loginFailure(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const LoginException& e) {
        return e.toString();
    } catch (const AppException& e) {
        return QStringLiteral("other: ") + e.toString();
    }
    return QStringLiteral("no failure");
}

class WebLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An override set by an earlier test would answer this test's redeem calls, so it is
        // cleared before the test as well as after it.
        backend().clearRedeemOverride();
        email = freshEmail();
        backend().createUser(email, QStringLiteral("웹 사용자"));
        // Makes the sign-in page hand out codes for this test's user; the first test checks that
        // the client ends up with this email.
        backend().setLoginEmail(email);
    }
    void TearDown() override { backend().clearRedeemOverride(); }
    QString email;
};

TEST_F(WebLoginTest, StrayRequestsGet404AndTheWaitGoesOn)
{
    Login login;
    // Four near misses sent before the real callback: wrong state, empty code, other path, other
    // method. Their order is the order of the first four entries in browser.seen.
    login.browser.before = [](const QUrl& cb) {
        QList<Visit> v;
        QUrl wrongState = cb;
        // Starting from the real callback's query leaves the state as the one difference, so the
        // refusal can only come from it.
        QUrlQuery q(cb);
        q.removeAllQueryItems(QStringLiteral("state"));
        q.addQueryItem(QStringLiteral("state"), QStringLiteral("not-the-state"));
        wrongState.setQuery(q);
        v << Visit{"GET", wrongState};
        QUrl noCode = cb;
        QUrlQuery q2(cb);
        q2.removeAllQueryItems(QStringLiteral("code"));
        // The code is present but empty, which has to count as no code at all.
        q2.addQueryItem(QStringLiteral("code"), QString());
        noCode.setQuery(q2);
        v << Visit{"GET", noCode};
        QUrl root = cb;
        root.setPath(QStringLiteral("/"));
        // The POST carries the right path, code and state, so the method alone must get it
        // refused.
        v << Visit{"GET", root} << Visit{"POST", cb};
        return v;
    };
    // Keeps the right state and changes the code, so this visit would pass as a callback if the
    // receiver were still waiting.
    login.browser.after = [](const QUrl& cb) {
        QUrl again = cb;
        QUrlQuery q(cb);
        q.removeAllQueryItems(QStringLiteral("code"));
        q.addQueryItem(QStringLiteral("code"), QStringLiteral("another-code"));
        again.setQuery(q);
        return QList<Visit>{Visit{"GET", again}};
    };
    runTask(login.service->signIn());
    ASSERT_TRUE(login.client->signedIn());
    EXPECT_EQ(login.client->email(), email);
    // The sign-in can end while the browser double is still on its visits, so browser.seen is read
    // only once done is set.
    ASSERT_TRUE(waitUntil([&] { return login.browser.done; }));
    // The second valid callback came after the listener closed, or got the page.
    ASSERT_GE(login.browser.seen.size(), 5);
    // The strays get an empty 404, without the page that a real callback receives.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(login.browser.seen[i].status, 404) << i;
        EXPECT_TRUE(login.browser.seen[i].body.isEmpty());
    }
    // Index 4 is the real callback, right after the four strays.
    const Seen& good = login.browser.seen[4];
    EXPECT_EQ(good.status, 200);
    // The callback's address holds the sign-in code. These two headers keep the answer out of
    // caches and the address out of Referer headers.
    EXPECT_EQ(good.cacheControl, "no-store");
    EXPECT_EQ(good.referrerPolicy, "no-referrer");
    EXPECT_TRUE(good.body.contains("<title>Orvane</title>"));
    EXPECT_TRUE(QString::fromUtf8(good.body).contains(QStringLiteral("Orvane 로그인이 끝났어요")));
    EXPECT_TRUE(QString::fromUtf8(good.body).contains(QStringLiteral("이 창을 닫고 앱으로 돌아가세요.")));
    EXPECT_EQ(backend().redeemCalls() > 0, true);

    // The page the browser was sent to: the web base's /login with exactly
    // the three parameters.
    const QUrl opened(login.browser.opened);
    EXPECT_EQ(opened.path(), QStringLiteral("/login"));
    const QUrlQuery q(opened);
    EXPECT_EQ(q.queryItems().size(), 3);
    // A SHA-256 digest has 32 bytes, which makes 43 base64url characters without padding. The
    // state's 32 characters come from 24 bytes.
    EXPECT_EQ(q.queryItemValue(QStringLiteral("challenge")).size(), 43);
    EXPECT_EQ(q.queryItemValue(QStringLiteral("state")).size(), 32);
    // The redirect is percent-encoded inside the query and has to be decoded before the
    // comparison. Its port differs from run to run, so the check stops in front of it.
    EXPECT_TRUE(q.queryItemValue(QStringLiteral("redirect"), QUrl::FullyDecoded)
                    .startsWith(QStringLiteral("http://127.0.0.1:")));
}

TEST_F(WebLoginTest, OnlyTheFirstValidCallbackCounts)
{
    // Straight on the receiver: the first valid callback wins.
    LoopbackReceiver receiver([](const QString&) { return true; }, 10s);
    // The receiver has to be listening before callbackUrl() is used below; waiting on one that was
    // never started fails, as a later test shows.
    receiver.start();
    bool finished = false;
    std::pair<QString, QString> got;
    // The coroutine gets pointers as parameters because parameters are copied into its frame,
    // whereas captures would stay in the lambda object. The locals they point to must outlive the
    // wait.
    auto wait = [](LoopbackReceiver* r, bool* done, std::pair<QString, QString>* out) -> QCoro::Task<void> {
        auto w = r->awaitCallback(QStringLiteral("http://example.invalid/"), QStringLiteral("S"));
        *out = co_await w;
        *done = true;
    };
    // Detached, the wait runs alongside the requests that this test sends from the same thread.
    detach(wait(&receiver, &finished, &got));
    QNetworkAccessManager nam;
    // Returns the HTTP status, or 0 if no HTTP answer came. The 404 expected below therefore shows
    // that the receiver itself answered, not that the connection was refused.
    auto get = [&](const QString& query) {
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(receiver.callbackUrl() + query))));
        waitUntil([&] { return reply->isFinished(); });
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    EXPECT_EQ(get(QStringLiteral("?code=first&state=S")), 200);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // The wait has ended: a later callback is not served and changes nothing.
    EXPECT_EQ(get(QStringLiteral("?code=second&state=S")), 404);
    EXPECT_EQ(got.first, QStringLiteral("first"));
    EXPECT_EQ(got.second, QStringLiteral("S"));
}

TEST_F(WebLoginTest, NoCallbackTimesOutAndReleasesThePort)
{
    quint16 port = 0;
    auto quiet = std::make_shared<BackendClient>(backend().baseUrl(), TestBackend::publicKey(),
                                                 std::make_shared<MemorySessionStore>());
    // Built by hand instead of through Login, because the opener has to pick the port out of the
    // address it is given.
    WebLoginService service(
        backend().baseUrl(), backend().baseUrl(), [quiet](QString hash) { return quiet->verifyTokenHash(hash); },
        [&port](const QString& url) {
            // Two addresses are nested: the login page's query holds the redirect, and the
            // redirect's own port is the listener's.
            port = quint16(QUrl(QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("redirect"), QUrl::FullyDecoded)).port());
            return true;  // the browser never comes back
        },
        300ms);
    EXPECT_EQ(loginFailure(service.signIn()), QStringLiteral("로그인 시간이 지났어요. 다시 시도해 주세요."));
    // Shows that the opener ran and found a port. With port 0 the failed connection below would
    // prove nothing.
    ASSERT_NE(port, 0);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // The service is still in scope here, so the port was released by the timeout and not by a
    // destructor.
    EXPECT_FALSE(probe.waitForConnected(1000));
    EXPECT_FALSE(quiet->signedIn());
}

TEST_F(WebLoginTest, RedeemAnswersBecomeMessages)
{
    struct Case {
        int status;
        QByteArray body;
        QString message;
    };
    // The first four answer 200 with an unusable token_hash: absent, not JSON at all, null, and a
    // number. 401 and 410 share one message, since the user's next step is the same.
    const std::vector<Case> cases{
        {200, "{}", QStringLiteral("서버 응답이 올바르지 않아요.")},
        {200, "not json", QStringLiteral("서버 응답이 올바르지 않아요.")},
        {200, R"({"token_hash":null})", QStringLiteral("서버 응답이 올바르지 않아요.")},
        {200, R"({"token_hash":5})", QStringLiteral("서버 응답이 올바르지 않아요.")},
        {401, "{}", QStringLiteral("로그인 연결이 만료됐어요. 다시 시도해 주세요.")},
        {410, "{}", QStringLiteral("로그인 연결이 만료됐어요. 다시 시도해 주세요.")},
        {429, "{}", QStringLiteral("시도가 너무 많아요. 잠시 뒤에 다시 해 주세요.")},
        {503, "{}", QStringLiteral("서버가 잠시 응답하지 않아요. 잠시 뒤에 다시 해 주세요.")},
    };
    for (const Case& c : cases) {
        backend().overrideRedeem(c.status, c.body);
        // A new Login per case keeps the signed-in check below independent of the cases before it.
        Login login;
        EXPECT_EQ(loginFailure(login.service->signIn()), c.message) << c.status << " " << c.body.constData();
        EXPECT_FALSE(login.client->signedIn());
    }
}

TEST_F(WebLoginTest, ABrowserStillVisitingWhenItsSignInIsGoneTouchesNothing)
{
    // On a loaded machine the redeem can answer before the browser has the
    // listener's page, and the sign-in and its browser go while a visit is
    // under way. Here the visits after the callback are held until then.
    bool holding = true;
    // With sendHeaders false the request is recorded but stays unanswered. The handler reads
    // holding by reference, so holding is declared first and outlives the server.
    ScriptedHttpServer held([&holding](const HttpRequest&) {
        HttpResponse r = HttpResponse::status_(404);
        r.sendHeaders = !holding;
        return r;
    });
    auto login = std::make_unique<Login>();
    // Two visits are queued so that a run which wrongly went on after the first would show up as a
    // request for /two.
    login->browser.after = [&held](const QUrl&) {
        return QList<Visit>{Visit{"GET", held.url(QStringLiteral("/one"))},
                            Visit{"GET", held.url(QStringLiteral("/two"))}};
    };
    runTask(login->service->signIn());
    ASSERT_TRUE(login->client->signedIn());
    // The browser must be destroyed in the middle of a visit, so the test first waits until the
    // held request has arrived.
    ASSERT_TRUE(waitUntil([&] { return !held.requests().isEmpty(); }));
    // The run counter is shared, so it can still be read after login.reset() has destroyed the
    // browser.
    const std::shared_ptr<const BrowserDouble::Runs> runs = login->browser.runs();
    EXPECT_EQ(runs->underWay, 1);
    login.reset();
    // The held visit is answered now (the dropped request is sent again),
    // with its browser gone: the run stops there.
    holding = false;
    held.closeAll();
    ASSERT_TRUE(waitUntil([&] { return runs->underWay == 0; }));
    // Both the dropped request and its repeat ask for /one.
    for (const HttpRequest& r : held.requests())
        EXPECT_EQ(r.path, "/one");
}

TEST_F(WebLoginTest, TheRealRedeemChecksTheVerifierAndUsesACodeOnce)
{
    Login login;
    const QString verifier = randomToken(48);
    // The sign-in page hands out a code bound to the challenge.
    QNetworkAccessManager nam;
    // Choosing the verifier here lets the test redeem the code by hand. The redirect address is
    // never visited: the manual policy stops at the 302-style answer, and code and state are read
    // from its Location header.
    QNetworkRequest request(QUrl(login.service->loginUrl(pkceChallenge(verifier), QStringLiteral("http://127.0.0.1:9/cb"),
                                                         QStringLiteral("st"))));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    const QUrlQuery back(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
    const QString code = back.queryItemValue(QStringLiteral("code"));
    ASSERT_FALSE(code.isEmpty());
    EXPECT_EQ(back.queryItemValue(QStringLiteral("state")), QStringLiteral("st"));

    // A different random verifier is refused. The code survives the failed attempt, because the
    // next call redeems it with the right verifier.
    EXPECT_EQ(loginFailure(login.service->redeem(code, randomToken(48))),
              QStringLiteral("로그인 연결이 만료됐어요. 다시 시도해 주세요."));
    EXPECT_FALSE(login.client->signedIn());
    runTask(login.service->redeem(code, verifier));
    EXPECT_TRUE(login.client->signedIn());
    // The same pair that has just worked now fails, so a success uses the code up.
    EXPECT_EQ(loginFailure(login.service->redeem(code, verifier)),
              QStringLiteral("로그인 연결이 만료됐어요. 다시 시도해 주세요."));
}

TEST_F(WebLoginTest, AStateThatDiffersIsRefused)
{
    Login login;
    // This wait needs no browser or listener and answers at once with a foreign state, so the
    // comparison inside authorize is what gets tested. The outer lambda is a plain function that
    // passes on the inner coroutine's task.
    WebLoginService::Wait wait = [](QString) -> QCoro::Task<std::pair<QString, QString>> {
        return []() -> QCoro::Task<std::pair<QString, QString>> {
            co_return std::make_pair(QStringLiteral("code"), QStringLiteral("other-state"));
        }();
    };
    EXPECT_EQ(loginFailure(login.service->authorize(wait, QStringLiteral("http://127.0.0.1:9/cb"))),
              QStringLiteral("로그인 응답이 이 요청과 맞지 않아요."));
}

TEST_F(WebLoginTest, BrowserClosedListenerAndRefusedTokenHash)
{
    // The opener reports failure, and the sign-in ends with the browser message instead of the
    // timeout message.
    WebLoginService noBrowser(backend().baseUrl(), backend().baseUrl(), [](QString) { return noopAsync(); },
                              [](const QString&) { return false; }, 5s);
    EXPECT_EQ(loginFailure(noBrowser.signIn()), QStringLiteral("브라우저를 열지 못했어요."));

    // start() is not called, so the receiver has no open listener to wait on.
    LoopbackReceiver closed([](const QString&) { return true; }, 1s);
    EXPECT_EQ(loginFailure(closed.awaitCallback(QStringLiteral("http://x/"), QStringLiteral("s"))),
              QStringLiteral("로그인 수신기가 닫혀 있어요."));

    // The backend refuses the token hash: its own error, not a sign-in message.
    backend().overrideRedeem(200, R"({"token_hash":"no-such-hash"})");
    Login login;
    // Seven characters are exactly the prefix "other: ". The rest is the backend's own text, which
    // this test does not pin down.
    EXPECT_EQ(loginFailure(login.service->signIn()).left(7), QStringLiteral("other: "));
    EXPECT_FALSE(login.client->signedIn());
}

// Token lengths follow from base64url: 48 bytes give 64 characters and 24 give 32. Both byte
// counts divide by three, so no padding arises.
TEST(PkceTest, TokenAndChallengeForms)
{
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
    for (int i = 0; i < 20; ++i) {
        const QString verifier = randomToken(48);
        const QString state = randomToken(24);
        EXPECT_EQ(verifier.size(), 64);
        EXPECT_EQ(state.size(), 32);
        EXPECT_TRUE(alphabet.match(verifier).hasMatch());
        EXPECT_TRUE(alphabet.match(state).hasMatch());
        EXPECT_EQ(pkceChallenge(verifier).size(), 43);
    }
    EXPECT_NE(randomToken(48), randomToken(48));
    // Worked out separately (SHA-256, base64url without "=").
    EXPECT_EQ(pkceChallenge(QStringLiteral("dBjftJeZ4CVP-mJ92K9qdt8l6ZDxvqFw5zvGPCUTJRE")),
              QStringLiteral("xGVcuW2KL8_zk5JG2q-FQxBHYstzcX4dwBwjA889y9Y"));
}

TEST(PkceTest, OnlySafeAddressesAreUsed)
{
    // Builds a service and drops it again; the address checks throw from the constructor.
    const auto make = [](const char* api, const char* web) {
        WebLoginService s(QString::fromLatin1(api), QString::fromLatin1(web), [](QString) { return noopAsync(); },
                          [](const QString&) { return true; });
    };
    // Plain http passes for the loopback address but not for other hosts, and a web base with
    // another scheme is refused too.
    EXPECT_NO_THROW(make("https://api.example", "http://127.0.0.1:4000"));
    EXPECT_THROW(make("http://api.example", "https://web.example"), BackendConfigError);
    EXPECT_THROW(make("https://api.example", "javascript:alert(1)"), BackendConfigError);
    EXPECT_THROW(BackendClient(QStringLiteral("http://backend.example"), QStringLiteral("k"),
                               std::make_shared<MemorySessionStore>()),
                 BackendConfigError);
}

// The base's own query is dropped and its trailing slash is not doubled. The plus sign must become
// %2B, since a bare plus in a query is often read as a space; the real space becomes %20.
TEST(PkceTest, LoginUrlReplacesTheWebBasesQuery)
{
    WebLoginService service(QStringLiteral("https://api.example"), QStringLiteral("https://web.example/app/?from=x"),
                            [](QString) { return noopAsync(); }, [](const QString&) { return true; });
    EXPECT_EQ(service.loginUrl(QStringLiteral("c+/="), QStringLiteral("http://127.0.0.1:5/cb"), QStringLiteral("s t")),
              QStringLiteral("https://web.example/app/login?challenge=c%2B%2F%3D&redirect=http%3A%2F%2F127.0.0.1%3A5%2Fcb"
                             "&state=s%20t"));
}

}  // namespace
}  // namespace orv::test
