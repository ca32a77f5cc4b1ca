#pragma once

#include "app/knowledge/helper/chunk_hit.h"
#include "app/knowledge/helper/helper_socket.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace grpc {
class Channel;
class ClientContext;
} // namespace grpc

namespace skylance::helper::v1 {
class PingResponse;
class UpdateModelPathsResponse;
} // namespace skylance::helper::v1

namespace orv {

// What the supervisor reads of the helper's Ping.
struct HelperPingInfo {
    QString version;
    int pid = 0;
    bool modelReady = false;
    bool operator==(const HelperPingInfo&) const = default;
};

// What the supervisor reads of UpdateModelPaths.
struct ModelPathsReply {
    bool success = false;
    QString errorMessage;
    QString backend;
    bool operator==(const ModelPathsReply&) const = default;
};

// The app's gRPC client of the knowledge helper. Opens its channel lazily on
// a socket it has checked (owner and peer uid), maps every failure to
// KnowledgeException or KnowledgeUnavailableException, and reports a lost
// connection once per channel through the callback. Calls run on a private
// thread pool and resume on the caller's (main) thread.
class HelperClient {
public:
    using Duration = std::chrono::milliseconds;
    using IndexDeadlineRule = std::function<Duration(qsizetype contentLength)>;
    using ConnectionLostCallback = std::function<void(const QString& error)>;

    explicit HelperClient(QString socketPath, Duration pollInterval = Duration(250),
        IndexDeadlineRule indexDeadline = defaultIndexDeadline,
        SocketIdentity identity = SocketIdentity::system());
    virtual ~HelperClient();
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    // 300 s plus 0.18 ms per UTF-16 code unit, rounded up to a millisecond.
    static Duration defaultIndexDeadline(qsizetype contentLength);
    // The index timeout message for a deadline.
    static QString indexTimeoutMessage(Duration deadline);

    void setConnectionLostCallback(ConnectionLostCallback cb) { lost_ = std::move(cb); }
    const QString& socketPath() const { return socketPath_; }

    virtual QCoro::Task<bool> ping();
    virtual QCoro::Task<HelperPingInfo> waitReady(Duration limit);
    virtual QCoro::Task<bool> checkHealth();
    virtual QCoro::Task<ModelPathsReply> updateModelPaths(QString cacheDir, QString modelPath);
    virtual void close();

    virtual QCoro::Task<int> indexDocument(
        QString documentId, QString title, QString content, QString mimeType);
    virtual QCoro::Task<void> deleteDocument(QString documentId);
    virtual QCoro::Task<QList<ChunkHit>> retrieve(
        QString query, QStringList allowedDocumentIds, int maxResults, double minScore);
    virtual QCoro::Task<QList<ChunkHit>> listChunks(QString documentId);
    virtual QCoro::Task<QList<DocumentVectorResult>> documentVectors(QStringList documentIds);

    // Id counts of the requests the last documentVectors sent, in order.
    const QList<int>& lastDocumentVectorBatches() const { return documentVectorBatches_; }

    struct Stubs; // channel plus stub, internal

protected:
    // Calls the connection-lost callback (for subclasses standing in for the client).
    void notifyConnectionLost(const QString& error)
    {
        if (lost_)
            lost_(error);
    }
    // Reports a loss for `channel` only while it is still the current one.
    void onConnectionLost(const QString& error, const std::shared_ptr<Stubs>& channel);
    QCoro::Task<bool> probeAfterError(QString error, std::shared_ptr<Stubs> channel);

private:
    std::shared_ptr<Stubs> channel();
    template <typename Req, typename Resp, typename Method>
    QCoro::Task<Resp> call(Method method, Req request, Duration deadline, QString timeoutMessage = {});
    template <typename Resp> struct RawResult;
    template <typename Req, typename Resp, typename Method>
    QCoro::Task<RawResult<Resp>> rawCall(
        std::shared_ptr<Stubs> stubs, Method method, Req request, Duration deadline);

    QString socketPath_;
    Duration pollInterval_;
    IndexDeadlineRule indexDeadline_;
    SocketIdentity identity_;
    ConnectionLostCallback lost_;
    std::shared_ptr<Stubs> stubs_;
    QList<int> documentVectorBatches_;

    // Calls in flight, cancelled when the client goes away so the pool's
    // threads do not outlive it by a whole deadline.
    struct InFlight {
        std::mutex mutex;
        std::set<grpc::ClientContext*> contexts;
        bool closing = false;
    };
    std::shared_ptr<InFlight> inFlight_;
    QThreadPool pool_;
};

} // namespace orv
