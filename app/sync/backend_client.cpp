/*
 * Talks to the backend over HTTP and owns the signed-in session. The session enters through
 * restore() or verifyTokenHash(), and adopt() handles later replacement and removal, keeping the
 * secret store, the memory copy and the signal in step. Procedure, table and object calls go
 * through sendAuthorized(), which adds the user's token and renews it once after a 401. Beneath
 * it, send() performs a single request and reports a missing connection in its answer instead of
 * throwing. The callers then turn statuses and bodies into results or typed errors.
 */
#include "app/sync/backend_client.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace orv {

// Requests carry bearer tokens, which plain http would expose on the network, so http is accepted
// just for this computer. Host names other than localhost are not resolved: a name does not parse
// as an IP address, gives a null QHostAddress and is refused even if it points to loopback.
bool isAllowedBackendUrl(const QString& text)
{
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

// The expiry goes through double because JSON numbers are doubles here; whole seconds stay exact
// up to 2^53.
QByteArray BackendSessionData::toJson() const
{
    return QJsonDocument(QJsonObject{{QStringLiteral("access_token"), accessToken},
                                     {QStringLiteral("refresh_token"), refreshToken},
                                     {QStringLiteral("expires_at"), double(expiresAt)},
                                     {QStringLiteral("user_id"), userId},
                                     {QStringLiteral("email"), email}})
        .toJson(QJsonDocument::Compact);
}

// Unreadable JSON gives an empty object and therefore no session. Both tokens and the user id are
// required, while a missing email or expiry is tolerated as empty or 0.
std::optional<BackendSessionData> BackendSessionData::fromJson(const QByteArray& json)
{
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    BackendSessionData s;
    s.accessToken = o.value(QStringLiteral("access_token")).toString();
    s.refreshToken = o.value(QStringLiteral("refresh_token")).toString();
    s.expiresAt = qint64(o.value(QStringLiteral("expires_at")).toDouble());
    s.userId = o.value(QStringLiteral("user_id")).toString();
    s.email = o.value(QStringLiteral("email")).toString();
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() || s.userId.isEmpty())
        return std::nullopt;
    return s;
}

std::optional<BackendSessionData> BackendSessionData::fromAuthAnswer(const QJsonObject& answer)
{
    BackendSessionData s;
    s.accessToken = answer.value(QStringLiteral("access_token")).toString();
    s.refreshToken = answer.value(QStringLiteral("refresh_token")).toString();
    s.expiresAt = qint64(answer.value(QStringLiteral("expires_at")).toDouble());
    // Without an absolute expiry the relative one is added to the local clock: at second 1000 with
    // expires_in 3600, the session expires at 4600.
    if (s.expiresAt == 0 && answer.value(QStringLiteral("expires_in")).isDouble())
        s.expiresAt = QDateTime::currentSecsSinceEpoch() + qint64(answer.value(QStringLiteral("expires_in")).toDouble());
    const QJsonObject user = answer.value(QStringLiteral("user")).toObject();
    s.userId = user.value(QStringLiteral("id")).toString();
    s.email = user.value(QStringLiteral("email")).toString();
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() || s.userId.isEmpty())
        return std::nullopt;
    return s;
}

// ---------------------------------------------------------------- keychain

KeychainSessionStore::KeychainSessionStore(QString backendUrl)
    : key_(QStringLiteral("backend-session:") + QUrl(backendUrl).adjusted(QUrl::StripTrailingSlash).toString())
{
}

// A missing entry is the normal signed-out case and gives none; other keychain errors throw. An
// entry that can be read but lacks a token or the user id also counts as no session.
QCoro::Task<std::optional<BackendSessionData>> KeychainSessionStore::load()
{
    auto* job = new QKeychain::ReadPasswordJob(kService);
    // The job deletes itself after finishing, which is why no owner holds it here or in the two
    // methods below.
    job->setAutoDelete(true);
    job->setKey(key_);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw BackendAuthError(QStringLiteral("보안 저장소를 읽지 못했어요: ") + job->errorString());
    co_return BackendSessionData::fromJson(job->binaryData());
}

QCoro::Task<void> KeychainSessionStore::save(BackendSessionData session)
{
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setAutoDelete(true);
    job->setKey(key_);
    job->setBinaryData(session.toJson());
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError)
        throw BackendAuthError(QStringLiteral("보안 저장소에 저장하지 못했어요: ") + job->errorString());
}

QCoro::Task<void> KeychainSessionStore::clear()
{
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setAutoDelete(true);
    job->setKey(key_);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    // Clearing an entry that does not exist counts as success, so the call can be repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw BackendAuthError(QStringLiteral("보안 저장소를 지우지 못했어요: ") + job->errorString());
}

// ---------------------------------------------------------------- client

namespace {

// Slashes are encoded too, so a name stays a single path segment: "a/b" becomes "a%2Fb".
QString percentSegment(const QString& s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

// The error body of the procedure and table endpoints.
BackendRequestError requestError(int status, const QByteArray& body)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    // Going through a variant accepts a code sent as a number as well as one sent as text;
    // toString() on the JSON value would turn a number into an empty string.
    QString code = o.value(QStringLiteral("code")).toVariant().toString();
    QString message = o.value(QStringLiteral("message")).toString();
    if (message.isEmpty())
        message = QStringLiteral("HTTP %1").arg(status);
    return BackendRequestError(code, message, status);
}

}  // namespace

BackendClient::BackendClient(QString backendUrl, QString publicKey, std::shared_ptr<SessionStore> store,
                             QObject* parent)
    : QObject(parent),
      base_(QUrl(backendUrl).adjusted(QUrl::StripTrailingSlash)),
      publicKey_(std::move(publicKey)),
      store_(std::move(store)),
      nam_(std::make_unique<QNetworkAccessManager>())
{
    // Checked at construction, so no client exists for a refused address and the request methods
    // need not test it again.
    if (!isAllowedBackendUrl(backendUrl))
        throw BackendConfigError(QStringLiteral("백엔드 주소는 https여야 해요: ") + backendUrl);
}

BackendClient::~BackendClient() = default;

std::optional<QString> BackendClient::userId() const
{
    if (!session_)
        return std::nullopt;
    return session_->userId;
}

QString BackendClient::email() const
{
    return session_ ? session_->email : QString();
}

QUrl BackendClient::endpoint(const QString& path) const
{
    QUrl url = base_;
    // Appends to the base path, so a backend below "/api" gets "/api/auth/v1/token". Tolerant mode
    // keeps percent escapes already in the path; the default mode would encode their percent signs
    // again.
    url.setPath(base_.path() + path, QUrl::TolerantMode);
    return url;
}

QCoro::Task<void> BackendClient::restore()
{
    std::optional<BackendSessionData> saved;
    QString failure;
    try {
        auto load = store_->load();
        saved = co_await load;
    } catch (const AppException& e) {
        failure = e.message();
    }
    if (!failure.isEmpty()) {
        Q_EMIT signInStateFailed(failure);
        co_return;
    }
    // A sign-in may have finished while the store was being read. That newer session wins over the
    // saved one.
    if (!saved || session_)
        co_return;
    session_ = std::move(saved);
    Q_EMIT signedInChanged(true);
}

// Replaces the session, or removes it when given none. A new session is saved first, so a failed
// save throws with the old session still in place. Removal works the other way round: memory is
// emptied first, so a failing keychain cannot keep the user signed in.
QCoro::Task<void> BackendClient::adopt(std::optional<BackendSessionData> session)
{
    // A session that cannot be kept in the secret store is not taken up.
    if (session) {
        auto save = store_->save(*session);
        co_await save;
    }
    const bool was = session_.has_value();
    const std::optional<QString> before = userId();
    session_ = std::move(session);
    std::exception_ptr failure;
    if (!session_) {
        // The exception is held back so that listeners hear of the sign-out before the caller gets
        // the error.
        try {
            auto clear = store_->clear();
            co_await clear;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The user id is compared as well as the presence of a session. Going from user "a" to "b" is
    // announced although both are signed in, while a token renewal for the same user stays silent.
    if (was != session_.has_value() || before != userId())
        Q_EMIT signedInChanged(session_.has_value());
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<BackendClient::Answer> BackendClient::send(QByteArray method, QUrl url, QByteArray body,
                                                       QByteArray contentType,
                                                       QList<QPair<QByteArray, QByteArray>> extra, bool withUser,
                                                       std::chrono::milliseconds limit)
{
    QNetworkRequest request(url);
    // A redirect comes back as its 3xx status and is not followed, so the authorization header is
    // not carried on to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt counts this as time without any bytes moving, not as total time, so a large transfer that
    // keeps progressing may take longer than the limit.
    request.setTransferTimeout(int(limit.count()));
    request.setRawHeader("apikey", publicKey_.toUtf8());
    // Calls made without a user, such as a token refresh or a sign-in, are authorised with the
    // public key instead.
    const QString bearer = (withUser && session_) ? session_->accessToken : publicKey_;
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    if (!contentType.isEmpty())
        request.setRawHeader("Content-Type", contentType);
    for (const auto& [name, value] : extra)
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(nam_->sendCustomRequest(request, method, body));
    co_await qCoro(reply.get()).waitForFinished();
    Answer a;
    // The attribute is missing when no HTTP answer arrived, which reads as 0. An error status such
    // as 404 still counts as sent and is left to the caller.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.sent = a.status != 0;
    if (!a.sent)
        a.networkError = reply->errorString();
    a.body = reply->readAll();
    co_return a;
}

// Returns true when a new session has been taken up and false when the user must sign in again. A
// lost connection throws instead and leaves the session alone, so being offline does not sign
// anyone out. It uses send() directly, because sendAuthorized() would come back here on a 401.
QCoro::Task<bool> BackendClient::refresh()
{
    if (!session_)
        co_return false;
    QUrl url = endpoint(QStringLiteral("/auth/v1/token"));
    url.setQuery(QStringLiteral("grant_type=refresh_token"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), session_->refreshToken}}).toJson(QJsonDocument::Compact);
    auto sending = send("POST", url, body, "application/json", {}, false, std::chrono::seconds(30));
    const Answer a = co_await sending;
    if (!a.sent)
        throw BackendNetworkError(QStringLiteral("서버에 연결하지 못했어요."));
    if (a.status != 200) {
        // The session is gone for good: this computer is signed out.
        auto drop = adopt(std::nullopt);
        co_await drop;
        co_return false;
    }
    auto next = BackendSessionData::fromAuthAnswer(QJsonDocument::fromJson(a.body).object());
    // A success answer without both tokens and the user id is not adopted, and the present session
    // stays as it was.
    if (!next)
        co_return false;
    auto keep = adopt(std::move(next));
    co_await keep;
    co_return true;
}

// Sends with the user's token and, after a 401, at most once more with a renewed one. Suppose two
// requests went out with token T1 and both meet a 401: the first starts the refresh, the second
// waits for it, sees T2 in the session and resends. A third whose 401 arrives later finds T2 at
// once and skips the refresh.
QCoro::Task<BackendClient::Answer> BackendClient::sendAuthorized(QByteArray method, QUrl url, QByteArray body,
                                                                 QByteArray contentType,
                                                                 QList<QPair<QByteArray, QByteArray>> extra,
                                                                 std::chrono::milliseconds limit)
{
    if (!session_)
        throw BackendAuthError(QStringLiteral("로그인되어 있지 않아요."));
    // Kept so that a 401 can be matched with the token that was really sent, not with the one held
    // by the time the answer arrives.
    const QString used = session_->accessToken;
    auto first = send(method, url, body, contentType, extra, true, limit);
    Answer a = co_await first;
    if (a.sent && a.status == 401) {
        // Another request may have renewed the session meanwhile; only the
        // first one to meet the old token refreshes it (a refresh token
        // works once).
        bool renewed = session_ && session_->accessToken != used;
        if (!renewed && refreshing_) {
            // Waits on a copy, because the request doing the refresh empties refreshing_ before
            // resolving the promise.
            Promise<void> running = *refreshing_;
            co_await running;
            // The promise says just that the refresh ended, not how. Comparing the tokens again
            // tells whether it worked; if not, this request reports an expired sign-in.
            renewed = session_ && session_->accessToken != used;
        } else if (!renewed) {
            refreshing_.emplace();
            Promise<void> done = *refreshing_;
            // The failure is stored so that the waiting requests are released in every case.
            // Rethrowing before the promise is resolved would leave them suspended.
            std::exception_ptr failure;
            try {
                auto renew = refresh();
                renewed = co_await renew;
            } catch (...) {
                failure = std::current_exception();
            }
            // Emptied before the promise is resolved, so that a request resumed by it does not
            // find a finished refresh still marked as running.
            refreshing_.reset();
            done.resolve();
            if (failure)
                std::rethrow_exception(failure);
        }
        if (!renewed)
            throw BackendAuthError(QStringLiteral("로그인이 만료됐어요. 다시 로그인해 주세요."));
        auto again = send(method, url, body, contentType, extra, true, limit);
        // A second 401 is not retried; it goes back as an ordinary answer, and the caller turns
        // the status into its own error.
        a = co_await again;
    }
    if (!a.sent)
        throw BackendNetworkError(QStringLiteral("서버에 연결하지 못했어요: ") + a.networkError);
    co_return a;
}

// Exchanges the hash from a sign-in link for a session. The user is signed in just when the answer
// is complete and the secret store has accepted it; each earlier failure throws and leaves the
// present session unchanged.
QCoro::Task<void> BackendClient::verifyTokenHash(QString tokenHash)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("magiclink")},
                                                      {QStringLiteral("token_hash"), tokenHash}})
                                .toJson(QJsonDocument::Compact);
    auto sending = send("POST", endpoint(QStringLiteral("/auth/v1/verify")), body, "application/json", {}, false,
                        std::chrono::seconds(30));
    const Answer a = co_await sending;
    if (!a.sent)
        throw BackendNetworkError(QStringLiteral("서버에 연결하지 못했어요."));
    const QJsonObject answer = QJsonDocument::fromJson(a.body).object();
    if (a.status != 200) {
        const QString msg = answer.value(QStringLiteral("msg")).toString();
        throw BackendAuthError(msg.isEmpty() ? QStringLiteral("HTTP %1").arg(a.status) : msg);
    }
    auto session = BackendSessionData::fromAuthAnswer(answer);
    if (!session)
        throw BackendAuthError(QStringLiteral("로그인 응답이 올바르지 않아요."));
    auto keep = adopt(std::move(session));
    co_await keep;
}

// Uses send() and not sendAuthorized(), so an expired token does not cause a refresh just to sign
// out. A missing connection is reported in the answer and does not throw, so the local sign-out
// below is still reached.
QCoro::Task<void> BackendClient::signOut()
{
    if (!session_)
        co_return;
    QUrl url = endpoint(QStringLiteral("/auth/v1/logout"));
    url.setQuery(QStringLiteral("scope=local"));
    // Ending the server's session is best effort; this computer signs out
    // whatever the answer.
    auto sending = send("POST", url, {}, {}, {}, true, std::chrono::seconds(10));
    co_await sending;
    auto drop = adopt(std::nullopt);
    co_await drop;
}

QCoro::Task<QJsonValue> BackendClient::rpc(QString name, QJsonObject params, std::chrono::milliseconds limit)
{
    const QUrl url = endpoint(QStringLiteral("/rest/v1/rpc/") + percentSegment(name));
    auto sending = sendAuthorized("POST", url, QJsonDocument(params).toJson(QJsonDocument::Compact),
                                  "application/json", {}, limit);
    const Answer a = co_await sending;
    if (a.status < 200 || a.status >= 300)
        throw requestError(a.status, a.body);
    // A procedure without a result may answer with an empty body, for example with status 204.
    // This is read as null and not as broken JSON.
    if (a.body.trimmed().isEmpty())
        co_return QJsonValue(QJsonValue::Null);
    QJsonParseError error{};
    // Wrapped so that a scalar result decodes too.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + a.body + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        throw BackendRequestError(QString(), QStringLiteral("procedure answer is not JSON"), a.status);
    // Takes the value back out of the wrapping list: a body of 5 is parsed as [5] and returned as
    // 5.
    co_return doc.array().at(0);
}

QCoro::Task<QJsonArray> BackendClient::select(QString table, QString columns, QList<QPair<QString, QString>> equal,
                                              int limit)
{
    QUrl url = endpoint(QStringLiteral("/rest/v1/") + percentSegment(table));
    QUrlQuery query;
    // Commas and asterisks stay bare because they are the syntax of the column list; other
    // reserved characters are escaped.
    query.addQueryItem(QStringLiteral("select"), QString::fromLatin1(QUrl::toPercentEncoding(columns, ",*")));
    // Values are encoded before they enter the query, since QUrlQuery would leave a plus sign as
    // it is and servers commonly read that as a space. A user_id of "a+b" is sent as
    // user_id=eq.a%2Bb.
    for (const auto& [column, value] : equal)
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(column)),
                           QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("eq.") + value)));
    // Zero or a negative limit sends no limit at all.
    if (limit > 0)
        query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    url.setQuery(query);
    auto sending = sendAuthorized("GET", url, {}, {}, {}, std::chrono::seconds(30));
    const Answer a = co_await sending;
    if (a.status != 200)
        throw requestError(a.status, a.body);
    const QJsonDocument doc = QJsonDocument::fromJson(a.body);
    if (!doc.isArray())
        throw BackendRequestError(QString(), QStringLiteral("table answer is not a list"), a.status);
    co_return doc.array();
}

// Builds the object's address segment by segment. Empty, "." and ".." segments give none, because
// they could make the address name a different object than the path says: "a//b" and "a/../b" are
// refused, while "a b/c" becomes "a%20b/c". The bucket is held to the same rule.
std::optional<QUrl> BackendClient::objectUrl(const QString& bucket, const QString& path) const
{
    QStringList encoded;
    for (const QString& segment : QStringList{bucket} + path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::nullopt;
        encoded << percentSegment(segment);
    }
    QUrl url = base_;
    url.setPath(base_.path() + QStringLiteral("/storage/v1/object/") + encoded.join(QLatin1Char('/')),
                QUrl::StrictMode);
    return url;
}

namespace {

// Prefers the code in the body over the HTTP status, as the two can differ. The message falls back
// from "message" to "error" and last to the status, such as "HTTP 409".
StorageError storageError(int status, const QByteArray& body)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    QString code = o.value(QStringLiteral("statusCode")).toVariant().toString();
    if (code.isEmpty())
        code = QString::number(status);
    const QString error = o.value(QStringLiteral("error")).toString();
    QString message = o.value(QStringLiteral("message")).toString();
    if (message.isEmpty())
        message = error.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : error;
    return StorageError(code, message, error);
}

}  // namespace

QCoro::Task<void> BackendClient::upload(QString bucket, QString path, QByteArray data, QString contentType,
                                        QString cacheControl)
{
    // A path that cannot be encoded fails before anything is sent, with a code of "400" made here
    // in the same form as the server's errors.
    const auto url = objectUrl(bucket, path);
    if (!url)
        throw StorageError(QStringLiteral("400"), QStringLiteral("저장 경로가 올바르지 않아요: ") + path);
    // Asks the storage service not to overwrite: an object already at this path makes the upload
    // fail instead of being replaced.
    QList<QPair<QByteArray, QByteArray>> extra{{"x-upsert", "false"}, {"cache-control", cacheControl.toUtf8()}};
    auto sending = sendAuthorized("POST", *url, data, contentType.toUtf8(), extra, std::chrono::minutes(10));
    const Answer a = co_await sending;
    if (a.status < 200 || a.status >= 300)
        throw storageError(a.status, a.body);
}

// The whole object is held in memory and returned at once. Just status 200 counts as success, so a
// partial or redirected answer is an error.
QCoro::Task<QByteArray> BackendClient::download(QString bucket, QString path)
{
    const auto url = objectUrl(bucket, path);
    if (!url)
        throw StorageError(QStringLiteral("400"), QStringLiteral("저장 경로가 올바르지 않아요: ") + path);
    auto sending = sendAuthorized("GET", *url, {}, {}, {}, std::chrono::minutes(10));
    const Answer a = co_await sending;
    if (a.status != 200)
        throw storageError(a.status, a.body);
    co_return a.body;
}

}  // namespace orv
