#include "app/sync/web_login.h"
#include "app/sync/backend_client.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>

namespace orv {

QString randomToken(int byteCount)
{
    // The buffer starts uninitialized, so the loop must fill every byte before encoding;
    // bounded(256) yields 0 to 255. For example, 48 bytes become 64 characters and 24 bytes become
    // 32.
    QByteArray bytes(byteCount, Qt::Uninitialized);
    QRandomGenerator* secure = QRandomGenerator::system();
    for (char& b : bytes)
        b = char(secure->bounded(256));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString pkceChallenge(const QString& verifier)
{
    // The hash is always 32 bytes, so the challenge is always 43 characters, whatever the
    // verifier's length.
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// ---------------------------------------------------------------- receiver

namespace {

const QByteArray kDonePage = QByteArrayLiteral(
    "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><title>Orvane</title></head>"
    "<body><h1>Orvane 로그인이 끝났어요</h1><p>이 창을 닫고 앱으로 돌아가세요.</p></body></html>");

}  // namespace

LoopbackReceiver::LoopbackReceiver(BrowserOpener opener, std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent), opener_(std::move(opener)), limit_(limit)
{
}

// Closing here is harmless after an earlier close(), because resetting an empty server does
// nothing.
LoopbackReceiver::~LoopbackReceiver()
{
    close();
}

void LoopbackReceiver::start()
{
    // The server stays local until it listens, so a failed start leaves server_ as it was and
    // isOpen() does not report a listener that never opened.
    auto server = std::make_unique<QHttpServer>();
    server->setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        handleRequest(request, responder);
    });
    const quint16 port = server->listen(QHostAddress(QHostAddress::LocalHost), 0);
    if (port == 0)
        throw AppException(QStringLiteral("로그인 수신기를 열지 못했어요."));
    server_ = std::move(server);
    port_ = port;
}

QString LoopbackReceiver::callbackUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/cb").arg(port_);
}

void LoopbackReceiver::handleRequest(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    // Arguments are compared in decoded form, matching the raw state that authorize generated.
    const QUrlQuery query = request.query();
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // A callback counts only while awaitCallback is serving. hasQueryItem tells a missing state
    // from an empty one: both read as an empty string, which would otherwise match an empty
    // expectedState_.
    const bool valid = serving_ && request.method() == QHttpServerRequest::Method::Get &&
                       request.url().path() == QLatin1String("/cb") && query.hasQueryItem(QStringLiteral("state")) &&
                       state == expectedState_ && !code.isEmpty();
    if (!valid) {
        // Every rejected request gets the same empty 404 and leaves result_ alone, so stray
        // requests such as a favicon lookup do not end the wait.
        responder.write(QByteArray(), {{QByteArrayLiteral("Content-Length"), QByteArrayLiteral("0")}},
                        QHttpServerResponder::StatusCode::NotFound);
        return;
    }
    responder.write(kDonePage,
                    {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/html; charset=utf-8")},
                     {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")},
                     {QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer")}},
                    QHttpServerResponder::StatusCode::Ok);
    // The first valid callback wins. A repeat, such as a page reload, still sees the finished page
    // but neither replaces the code nor signals again.
    if (!result_) {
        result_ = std::make_pair(code, state);
        Q_EMIT callbackArrived();
    }
}

QCoro::Task<std::pair<QString, QString>> LoopbackReceiver::awaitCallback(QString url, QString expectedState)
{
    if (!server_)
        throw LoginException(QStringLiteral("로그인 수신기가 닫혀 있어요."));
    // The receiver may be destroyed while the coroutine is suspended, so this guard is checked
    // before members are touched again.
    QPointer<LoopbackReceiver> self(this);
    expectedState_ = expectedState;
    result_.reset();
    // Serving must be on before the opener runs, because the callback can arrive before the opener
    // returns.
    serving_ = true;
    if (!opener_ || !opener_(url)) {
        serving_ = false;
        throw LoginException(QStringLiteral("브라우저를 열지 못했어요."));
    }
    // If the result is already here, the signal has passed and waiting for it would only run into
    // the limit. The wait's own outcome is ignored; result_ decides between success and timeout.
    if (!result_)
        co_await qCoro(this, &LoopbackReceiver::callbackArrived, limit_);
    if (!self)
        throw LoginException(QStringLiteral("로그인 수신기가 닫혀 있어요."));
    serving_ = false;
    if (!result_)
        throw LoginException(QStringLiteral("로그인 시간이 지났어요. 다시 시도해 주세요."));
    co_return *result_;
}

void LoopbackReceiver::close()
{
    // This does not wake a pending awaitCallback, which then runs to its limit. port_ also keeps
    // its old value, so callbackUrl() is meaningful only while the receiver is open.
    serving_ = false;
    server_.reset();
}

// ---------------------------------------------------------------- service

WebLoginService::WebLoginService(QString apiBase, QString webBase, SignInCallback signIn, BrowserOpener opener,
                                 std::chrono::milliseconds limit)
    : apiBase_(std::move(apiBase)),
      webBase_(std::move(webBase)),
      signIn_(std::move(signIn)),
      opener_(std::move(opener)),
      limit_(limit)
{
    // The members are checked, not the parameters, which have already been moved from. Either
    // address failing stops construction.
    for (const QString& url : {apiBase_, webBase_})
        if (!isAllowedBackendUrl(url))
            throw BackendConfigError(QStringLiteral("로그인 주소는 https여야 해요: ") + url);
}

QString WebLoginService::loginUrl(const QString& challenge, const QString& redirect, const QString& state) const
{
    QUrl url(webBase_);
    // One trailing slash is dropped so that a base path of "/app/" gives "/app/login", not
    // "/app//login".
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/login"));
    auto encode = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    // All three values go into one arg call on purpose. An encoded redirect contains "%3A", and
    // chained calls would take its "%3" for the third placeholder.
    url.setQuery(QStringLiteral("challenge=%1&redirect=%2&state=%3")
                     .arg(encode(challenge), encode(redirect), encode(state)),
                 QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

QCoro::Task<void> WebLoginService::signIn()
{
    auto receiver = std::make_shared<LoopbackReceiver>(opener_, limit_);
    receiver->start();
    std::exception_ptr failure;
    try {
        // The expected state is read back from the login address, so the Wait signature needs only
        // the url. The lambda's shared pointer keeps the receiver alive with it.
        Wait wait = [receiver](QString url) { return receiver->awaitCallback(url, QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)); };
        auto run = authorize(std::move(wait), receiver->callbackUrl());
        co_await run;
    } catch (...) {
        // The exception is kept so the listener closes first; the caller then gets the original
        // exception.
        failure = std::current_exception();
    }
    receiver->close();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> WebLoginService::authorize(Wait wait, QString redirect)
{
    // Only the verifier's hash passes through the browser; the verifier itself is first sent in
    // redeem. The state is a separate random value that ties the callback to this attempt.
    const QString verifier = randomToken(48);
    const QString state = randomToken(24);
    const QString url = loginUrl(pkceChallenge(verifier), redirect, state);
    auto waiting = wait(url);
    const auto [code, returned] = co_await waiting;
    // The receiver already filters on state, but wait can be any function, so the answer is
    // checked here too.
    if (returned != state)
        throw LoginException(QStringLiteral("로그인 응답이 이 요청과 맞지 않아요."));
    auto exchange = redeem(code, verifier);
    co_await exchange;
}

QCoro::Task<void> WebLoginService::redeem(QString code, QString verifier)
{
    QUrl url(apiBase_);
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/v1/auth/handoff/redeem"));
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setRawHeader("content-type", "application/json");
    // Redirects are not followed, so the code and verifier are not resent elsewhere; a 3xx answer
    // falls into the non-200 case below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(30000);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("verifier"), verifier}})
            .toJson(QJsonDocument::Compact);
    // The reply is declared after the manager and so destroyed first. In the opposite order the
    // manager would delete its child reply and the pointer would delete it again.
    std::unique_ptr<QNetworkReply> reply(nam.post(request, body));
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status of 0 means no HTTP answer came at all, as when the connection fails or times out
    // before the headers.
    if (status == 0)
        throw LoginException(QStringLiteral("서버에 연결하지 못했어요."));
    if (status == 429)
        throw LoginException(QStringLiteral("시도가 너무 많아요. 잠시 뒤에 다시 해 주세요."));
    if (status == 503)
        throw LoginException(QStringLiteral("서버가 잠시 응답하지 않아요. 잠시 뒤에 다시 해 주세요."));
    if (status != 200)
        throw LoginException(QStringLiteral("로그인 연결이 만료됐어요. 다시 시도해 주세요."));
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    // Invalid JSON gives a null document whose object is empty, so this lookup is harmless before
    // the checks below reject it.
    const QJsonValue hash = doc.object().value(QStringLiteral("token_hash"));
    if (!doc.isObject() || !hash.isString())
        throw LoginException(QStringLiteral("서버 응답이 올바르지 않아요."));
    auto signing = signIn_(hash.toString());
    co_await signing;
}

}  // namespace orv
