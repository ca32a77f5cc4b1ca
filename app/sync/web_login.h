#pragma once

// Web sign-in: the browser opens the web base's sign-in page, which sends it
// back to a one-time listener on 127.0.0.1 with a code; the code and the
// PKCE verifier are exchanged at the API base for a one-time token hash,
// which the backend client turns into the signed-in session.

#include "app/core/app_exception.h"

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace orv {

// A sign-in failure; its text form is the message alone.
class LoginException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("LoginException"); }
    QString toString() const override { return message(); }
};

// byteCount bytes of the system's secure random source, base64url without "=".
QString randomToken(int byteCount);
// base64url (no "=") of the SHA-256 of the verifier's UTF-8 bytes.
QString pkceChallenge(const QString& verifier);

using BrowserOpener = std::function<bool(const QString& url)>;

class LoopbackReceiver : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kLimit{180};

    LoopbackReceiver(BrowserOpener opener, std::chrono::milliseconds limit = kLimit, QObject* parent = nullptr);
    ~LoopbackReceiver() override;

    // Listens on 127.0.0.1, on a port the system picks; throws AppException
    // when it cannot.
    void start();
    bool isOpen() const { return server_ != nullptr; }
    quint16 port() const { return port_; }
    // http://127.0.0.1:<port>/cb
    QString callbackUrl() const;
    // Opens url and waits for the callback with the expected state: (code, state).
    QCoro::Task<std::pair<QString, QString>> awaitCallback(QString url, QString expectedState);
    void close();

Q_SIGNALS:
    void callbackArrived();

private:
    void handleRequest(const QHttpServerRequest& request, QHttpServerResponder& responder);

    BrowserOpener opener_;
    std::chrono::milliseconds limit_;
    std::unique_ptr<QHttpServer> server_;
    quint16 port_ = 0;
    bool serving_ = false;
    QString expectedState_;
    std::optional<std::pair<QString, QString>> result_;
};

class WebLoginService {
public:
    // Signs the user in with a token hash (the backend client's magic-link
    // verification); its failures pass on unchanged.
    using SignInCallback = std::function<QCoro::Task<void>(QString tokenHash)>;

    WebLoginService(QString apiBase, QString webBase, SignInCallback signIn, BrowserOpener opener,
                    std::chrono::milliseconds limit = LoopbackReceiver::kLimit);

    QCoro::Task<void> signIn();
    using Wait = std::function<QCoro::Task<std::pair<QString, QString>>(QString url)>;
    QCoro::Task<void> authorize(Wait wait, QString redirect);
    QString loginUrl(const QString& challenge, const QString& redirect, const QString& state) const;
    QCoro::Task<void> redeem(QString code, QString verifier);

private:
    QString apiBase_;
    QString webBase_;
    SignInCallback signIn_;
    BrowserOpener opener_;
    std::chrono::milliseconds limit_;
};

}  // namespace orv
