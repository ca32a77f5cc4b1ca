#pragma once

// A thin HTTP front over the private PostgreSQL server, for tests only. It
// speaks the subset of the self-hostable backend protocol the app uses:
// procedures (POST /rest/v1/rpc/<name>), table reads (GET /rest/v1/<table>),
// the user service's token verification, refresh and sign-out (/auth/v1/...),
// object storage (/storage/v1/object/<bucket>/<path>) kept in a temporary
// folder, and the web sign-in hand-off (/login on the web base and
// /api/v1/auth/handoff/redeem on the API base). Every rule lives in the SQL;
// the front only maps requests to it.

#include "tests/support/backend/pg_cluster.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace orv::test {

class TestBackend {
public:
    explicit TestBackend(const PgCluster& pg);
    ~TestBackend();

    // http://127.0.0.1:<port>, for all four of the build's addresses.
    QString baseUrl() const;
    static QString publicKey() { return QStringLiteral("test-public-key"); }

    // Set-up as the database owner. Ids are returned as text.
    QString createUser(const QString& email, const QString& displayName = {});
    QString createWorkspace(const QString& name, const QString& kind, const QString& status = QStringLiteral("active"),
                            const QString& policyJson = QStringLiteral("{}"));
    void addMember(const QString& workspaceId, const QString& userId, const QString& role = QStringLiteral("member"));
    // A one-time token hash for the user (what the redeem gives).
    QString tokenHashFor(const QString& email);

    // The account the web sign-in page signs in.
    void setLoginEmail(const QString& email) { loginEmail_ = email; }
    // Makes the redeem endpoint answer this instead of asking the SQL.
    void overrideRedeem(int status, QByteArray body) { redeemOverride_ = {status, std::move(body)}; }
    void clearRedeemOverride() { redeemOverride_.reset(); }
    int redeemCalls() const { return redeemCalls_; }

    // Every procedure called, with its named parameters, in order.
    struct RpcCall {
        QString name;
        QJsonObject params;
    };
    const std::vector<RpcCall>& rpcCalls() const { return rpcCalls_; }
    void clearRpcCalls() { rpcCalls_.clear(); }

    QString storageDir() const { return storage_.path(); }
    const PgCluster& pg() const { return pg_; }

private:
    void handle(const QHttpServerRequest& request, QHttpServerResponder& responder);

    const PgCluster& pg_;
    struct pg_conn* conn_ = nullptr;
    std::unique_ptr<QHttpServer> server_;
    quint16 port_ = 0;
    QTemporaryDir storage_;
    QString loginEmail_;
    std::optional<std::pair<int, QByteArray>> redeemOverride_;
    int redeemCalls_ = 0;
    std::vector<RpcCall> rpcCalls_;
};

}  // namespace orv::test
