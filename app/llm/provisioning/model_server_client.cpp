/*
 * Asks a configured model server for a download grant with one POST. requestGrant() refuses an
 * unset or unacceptable address before anything is sent, then sorts the outcome into no answer,
 * refusal, unreadable body or a parsed grant. Each of the first three has its own message for the
 * user.
 */
#include "app/llm/provisioning/model_server_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <memory>

#ifndef ORVANE_MODEL_SERVER_URL
#define ORVANE_MODEL_SERVER_URL ""
#endif

namespace orv {

namespace {

// The grant carries a bearer token: only https, or plain http to this machine.
bool isTrustedBase(const QUrl& url)
{
    if (url.scheme() == QLatin1String("https"))
        return !url.host().isEmpty();
    // QHostAddress parses numeric addresses and looks up no names: over http a numeric loopback
    // address passes, the name localhost does not.
    const QHostAddress host(url.host());
    return url.scheme() == QLatin1String("http") && !host.isNull() && host.isLoopback();
}

}  // namespace

QUrl ModelServerClient::configuredBaseUrl() { return QUrl(QStringLiteral(ORVANE_MODEL_SERVER_URL)); }

ModelServerClient::ModelServerClient(QUrl baseUrl, std::chrono::milliseconds timeLimit)
    : baseUrl_(std::move(baseUrl)), timeLimit_(timeLimit)
{
}

QCoro::Task<DownloadGrant> ModelServerClient::requestGrant() const
{
    if (!isConfigured())
        throw ModelServerException(QStringLiteral("모델 서버가 설정되지 않은 빌드라 음성 엔진을 내려받을 수 없습니다. 설정 › 음성 엔진에서 파일로 설치하세요."));
    if (!isTrustedBase(baseUrl_))
        throw ModelServerException(QStringLiteral("모델 서버 주소가 안전하지 않습니다: ") + baseUrl_.toString());
    QUrl url = baseUrl_;
    // The base path may end in a slash or not: "/api/" and "/api" both give
    // "/api/v1/engine-pack/grant".
    url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) + QStringLiteral("/v1/engine-pack/grant"));
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A redirect is not followed; its 3xx status ends in the refusal below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(timeLimit_.count()));
    // Declared after the manager, so the reply is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(nam.post(request, QByteArray("{}")));
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An HTTP error such as 404 sets error() too; status 0 means no HTTP answer came at all.
    if (reply->error() != QNetworkReply::NoError && status == 0)
        throw ModelServerException(QStringLiteral("모델 서버에 연결하지 못했습니다: ") + reply->errorString());
    if (status != 200)
        throw ModelServerException(QStringLiteral("모델 서버가 요청을 거절했습니다 (HTTP %1)").arg(status));
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    if (!doc.isObject())
        throw ModelServerException(QStringLiteral("모델 서버의 응답을 읽지 못했습니다"));
    co_return DownloadGrant::fromJson(doc.object());
}

}  // namespace orv
