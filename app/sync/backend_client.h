#pragma once

// The client of the backend service (a self-hostable stack of the PostgREST
// kind): procedures, table reads, the user service's sign-in state and object
// storage, over Qt Network with the public key and the user's bearer. The
// session lives in the desktop's secret store, never in settings or the
// database, and no token ever reaches a log.

#include "app/core/app_exception.h"
#include "app/core/worker_promise.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace orv {

// The backend's answer to a procedure or table request: its code and message.
class BackendRequestError : public AppException {
public:
    BackendRequestError(QString code, QString message, int status)
        : AppException(std::move(message)), code_(std::move(code)), status_(status)
    {
    }
    QString typeName() const override { return QStringLiteral("BackendRequestError"); }
    const QString& code() const { return code_; }
    int status() const { return status_; }

private:
    QString code_;
    int status_;
};

// A storage answer other than success, with its status ("409" for an object
// that already exists).
class StorageError : public AppException {
public:
    StorageError(QString statusCode, QString message, QString errorCode = {})
        : AppException(std::move(message)), status_(std::move(statusCode)), error_(std::move(errorCode))
    {
    }
    QString typeName() const override { return QStringLiteral("StorageError"); }
    const QString& statusCode() const { return status_; }
    // The storage's own error name ("Duplicate" for an existing object).
    const QString& errorCode() const { return error_; }

private:
    QString status_;
    QString error_;
};

// No answer at all (no connection, name resolution, reset, time-out).
ORV_DECLARE_EXCEPTION(BackendNetworkError, AppException)
// No signed-in user, or the session was refused and could not be refreshed.
ORV_DECLARE_EXCEPTION(BackendAuthError, AppException)
// A backend address that is neither https nor a loopback address.
ORV_DECLARE_EXCEPTION(BackendConfigError, AppException)

// https, or plain http on a loopback address (tests and local stacks).
bool isAllowedBackendUrl(const QString& url);

// A signed-in user's session as the user service hands it out.
struct BackendSessionData {
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0;  // seconds since the epoch
    QString userId;
    QString email;

    QByteArray toJson() const;
    static std::optional<BackendSessionData> fromJson(const QByteArray& json);
    // The user service's answer (access_token, refresh_token, expires_at, user).
    static std::optional<BackendSessionData> fromAuthAnswer(const QJsonObject& answer);
};

// Where the session is kept between runs.
class SessionStore {
public:
    virtual ~SessionStore() = default;
    virtual QCoro::Task<std::optional<BackendSessionData>> load() = 0;
    virtual QCoro::Task<void> save(BackendSessionData session) = 0;
    virtual QCoro::Task<void> clear() = 0;
};

// The desktop's secret store through QtKeychain (Secret Service).
class KeychainSessionStore : public SessionStore {
public:
    // One entry per backend: the key names the backend's address.
    explicit KeychainSessionStore(QString backendUrl);
    QCoro::Task<std::optional<BackendSessionData>> load() override;
    QCoro::Task<void> save(BackendSessionData session) override;
    QCoro::Task<void> clear() override;

    static inline const QString kService = QStringLiteral("net.kestrin.orvane");
    QString key() const { return key_; }

private:
    QString key_;
};

class BackendClient : public QObject {
    Q_OBJECT
public:
    // Throws BackendConfigError when the URL is not allowed.
    BackendClient(QString backendUrl, QString publicKey, std::shared_ptr<SessionStore> store,
                  QObject* parent = nullptr);
    ~BackendClient() override;

    // Takes up the saved session, if any; announces the signed-in user.
    QCoro::Task<void> restore();

    bool signedIn() const { return session_.has_value(); }
    std::optional<QString> userId() const;
    QString email() const;

    // Token verification of type magic link: the token hash becomes the
    // signed-in session, saved in the store. Throws BackendAuthError when
    // refused.
    QCoro::Task<void> verifyTokenHash(QString tokenHash);
    // Local scope: this computer's session ends; the store is cleared.
    QCoro::Task<void> signOut();

    // POST /rest/v1/rpc/<name> with named parameters; the decoded result.
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject params,
                                std::chrono::milliseconds limit = std::chrono::seconds(30));
    // GET /rest/v1/<table> with "column=eq.value" filters.
    QCoro::Task<QJsonArray> select(QString table, QString columns, QList<QPair<QString, QString>> equal,
                                   int limit = 0);

    // Object storage. Path segments are percent-encoded one by one; empty,
    // "." and ".." segments are refused (StorageError "400").
    QCoro::Task<void> upload(QString bucket, QString path, QByteArray data, QString contentType,
                             QString cacheControl);
    QCoro::Task<QByteArray> download(QString bucket, QString path);
    // The object URL for a path, or none when a segment is refused.
    std::optional<QUrl> objectUrl(const QString& bucket, const QString& path) const;

Q_SIGNALS:
    // Every change of the sign-in state: whether a user is now signed in.
    void signedInChanged(bool signedIn);
    // The sign-in state could not be read or kept.
    void signInStateFailed(QString message);

private:
    struct Answer {
        int status = 0;
        QByteArray body;
        bool sent = false;
        QString networkError;
    };
    QCoro::Task<Answer> send(QByteArray method, QUrl url, QByteArray body, QByteArray contentType,
                             QList<QPair<QByteArray, QByteArray>> extra, bool withUser,
                             std::chrono::milliseconds limit);
    // send(), refreshing the session once when the bearer is refused.
    QCoro::Task<Answer> sendAuthorized(QByteArray method, QUrl url, QByteArray body, QByteArray contentType,
                                       QList<QPair<QByteArray, QByteArray>> extra, std::chrono::milliseconds limit);
    QCoro::Task<bool> refresh();
    QCoro::Task<void> adopt(std::optional<BackendSessionData> session);
    QUrl endpoint(const QString& path) const;

    QUrl base_;
    QString publicKey_;
    std::shared_ptr<SessionStore> store_;
    std::unique_ptr<QNetworkAccessManager> nam_;
    std::optional<BackendSessionData> session_;
    // A refresh in flight; others that met the old token wait for it.
    std::optional<Promise<void>> refreshing_;
};

}  // namespace orv
