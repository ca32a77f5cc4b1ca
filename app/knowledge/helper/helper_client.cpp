/*
 * Sends requests to the helper over gRPC on a socket that connectCheckedSocket has already
 * connected, and turns failures into knowledge exceptions. Most requests go through call, which
 * takes the shared channel, lets rawCall run the blocking stub on a worker thread, and maps the
 * status. After a doubtful failure probeAfterError pings; if that fails too, the channel is
 * dropped and lost_ is told, and the next request connects anew. stubs_ has no lock and is touched
 * only outside the workers, while the set of running contexts is shared with them under a mutex.
 */
#include "app/knowledge/helper/helper_client.h"

#include "app/core/error_text.h"
#include "app/knowledge/knowledge_exceptions.h"
#include "skylance/helper/v1/limits.h"
#include "skylance/helper/v1/rag_service.grpc.pb.h"

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace orv {

namespace pb = ::skylance::helper::v1;
using namespace std::chrono_literals;

// Held through a shared pointer, so a worker still using the channel keeps it alive after close()
// has let go of it.
struct HelperClient::Stubs {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<pb::RagService::Stub> stub;
};

// Carries the gRPC status as plain data, so rawCall can report a failure without throwing and each
// caller decides what it means.
template <typename Resp> struct HelperClient::RawResult {
    int code = 0;
    QString message;
    Resp response;
    bool socketError = false;
};

namespace {

// UTF-8 for the helper, which refuses anything else: a lone surrogate becomes
// U+FFFD (Qt alone would write '?').
std::string helperText(const QString& text)
{
    // The first pass only looks for a lone surrogate, so well-formed text is converted without
    // building a second string.
    bool lone = false;
    for (qsizetype i = 0; i < text.size() && !lone; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            lone = true;
    }
    if (!lone)
        return text.toStdString();
    QString repaired;
    repaired.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            repaired.append(c);
            // Steps over the low half together with its high half; otherwise the next round would
            // take it for a lone surrogate and replace it.
            repaired.append(text[++i]);
        } else {
            repaired.append(c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c);
        }
    }
    return repaired.toStdString();
}

// Suspends the coroutine instead of blocking the thread, so the calling thread needs a running
// event loop for the timer to fire.
QCoro::Task<void> pause(std::chrono::milliseconds d)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(d);
    co_await timer;
}

ChunkHit toHit(const pb::RetrievedChunk& c, bool withScore)
{
    return { QString::fromStdString(c.document_id()), QString::fromStdString(c.text()),
        withScore ? double(c.score()) : 0.0, c.page(), c.chunk_index() };
}

} // namespace

HelperClient::HelperClient(
    QString socketPath, Duration pollInterval, IndexDeadlineRule indexDeadline, SocketIdentity identity)
    : socketPath_(std::move(socketPath))
    , pollInterval_(pollInterval)
    , indexDeadline_(std::move(indexDeadline))
    , identity_(std::move(identity))
    , inFlight_(std::make_shared<InFlight>())
{
    // Each call blocks one worker until it ends, so at most 16 run at once and further ones wait
    // in the pool's queue.
    pool_.setMaxThreadCount(16);
}

HelperClient::~HelperClient()
{
    {
        // Setting the flag and cancelling under one lock covers every call: those already
        // registered are cancelled here, and those still queued see the flag and return. The lock
        // must be released before waitForDone, because workers need it to unregister their
        // contexts.
        std::lock_guard lock(inFlight_->mutex);
        inFlight_->closing = true;
        for (auto* ctx : inFlight_->contexts)
            ctx->TryCancel();
    }
    pool_.waitForDone();
}

HelperClient::Duration HelperClient::defaultIndexDeadline(qsizetype contentLength)
{
    // Adds 180 seconds per million UTF-16 units to a base of five minutes, rounded up to a whole
    // millisecond. A text of 1,000,000 units gets 300000 + 180000 = 480000 ms, and a single unit
    // adds 1 ms.
    const qint64 extraMs = (qint64(contentLength) * 180000 + 999999) / 1000000;
    return Duration(300000 + extraMs);
}

QString HelperClient::indexTimeoutMessage(Duration deadline)
{
    const qint64 ms = deadline.count();
    // Minutes are rounded down, so 480000 ms shows as 8분 and 90000 ms as 1분; below a minute, 1500
    // ms shows as 1.5초.
    const QString shown = ms >= 60000 ? QString::number(ms / 60000) + QString::fromUtf8("분")
                                      : QString::number(double(ms) / 1000.0) + QString::fromUtf8("초");
    return QString::fromUtf8("문서가 너무 길어 색인 시간(") + shown
        + QString::fromUtf8(")이 초과되었습니다. 파일을 여러 개로 나눠 다시 추가해 보세요");
}

// Connects on first use and then returns the same channel until close(). Throws when the socket
// cannot be connected, leaving stubs_ empty so that the next call tries again.
std::shared_ptr<HelperClient::Stubs> HelperClient::channel()
{
    if (stubs_)
        return stubs_;
    const int fd = connectCheckedSocket(socketPath_, identity_);
    grpc::ChannelArguments args;
    // gRPC limits received messages to 4 MB unless told otherwise, so both directions are set
    // explicitly.
    args.SetMaxReceiveMessageSize(pb::kMaxMessageBytes);
    args.SetMaxSendMessageSize(pb::kMaxMessageBytes);
    auto stubs = std::make_shared<Stubs>();
    // A channel made from a descriptor cannot reconnect by itself; once the connection breaks, a
    // new one has to be made through close() and this method.
    stubs->channel = grpc::CreateCustomInsecureChannelFromFd("skylance_helper", fd, args);
    stubs->stub = pb::RagService::NewStub(stubs->channel);
    stubs_ = stubs;
    return stubs;
}

void HelperClient::close()
{
    // Forget first: a call started meanwhile opens a fresh channel. Calls in
    // flight keep the old one alive until they end.
    stubs_.reset();
}

// Runs the synchronous stub method on the pool and awaits its future, so the calling thread stays
// free. The lambda holds the channel and the context registry by shared pointer, independent of
// the client's own members.
template <typename Req, typename Resp, typename Method>
QCoro::Task<HelperClient::RawResult<Resp>> HelperClient::rawCall(
    std::shared_ptr<Stubs> stubs, Method method, Req request, Duration deadline)
{
    auto inFlight = inFlight_;
    auto future
        = QtConcurrent::run(&pool_, [stubs, method, request = std::move(request), deadline, inFlight]() {
              RawResult<Resp> out;
              grpc::ClientContext ctx;
              // The deadline starts when a worker picks the call up, so time spent in the pool's
              // queue does not count against it.
              ctx.set_deadline(std::chrono::system_clock::now() + deadline);
              {
                  // The check and the insert share one lock. Were they apart, the destructor could
                  // run in between, miss this context and then wait for the full deadline.
                  std::lock_guard lock(inFlight->mutex);
                  if (inFlight->closing) {
                      out.code = int(grpc::StatusCode::CANCELLED);
                      out.message = QString::fromUtf8("client closing");
                      return out;
                  }
                  inFlight->contexts.insert(&ctx);
              }
              const grpc::Status status = ((*stubs->stub).*method)(&ctx, request, &out.response);
              {
                  // The context lives on this worker's stack, so it must leave the set before the
                  // lambda returns, or the destructor would cancel a dangling pointer.
                  std::lock_guard lock(inFlight->mutex);
                  inFlight->contexts.erase(&ctx);
              }
              out.code = int(status.error_code());
              out.message = QString::fromStdString(status.error_message());
              return out;
          });
    RawResult<Resp> result = co_await future;
    co_return result;
}

// Returns the response on OK and throws otherwise: KnowledgeUnavailableException when the helper
// or its model cannot be used, plain KnowledgeException when only this request failed. A success
// flag inside the response is left to the caller.
template <typename Req, typename Resp, typename Method>
QCoro::Task<Resp> HelperClient::call(Method method, Req request, Duration deadline, QString timeoutMessage)
{
    std::shared_ptr<Stubs> stubs;
    try {
        stubs = channel();
    } catch (const SocketConnectError& e) {
        // Nothing was connected, so there is no channel whose loss to report.
        throw KnowledgeUnavailableException(QString::fromUtf8("헬퍼 연결 끊김: ") + e.message);
    }
    auto result = co_await rawCall<Req, Resp>(stubs, method, std::move(request), deadline);
    const int code = result.code;
    if (code == int(grpc::StatusCode::OK))
        co_return std::move(result.response);

    const QString failure = QString::fromUtf8("gRPC status %1: %2").arg(code).arg(result.message);
    // The exception is the same whatever the probe finds; the probe is awaited for its side effect
    // of dropping and reporting a dead channel.
    if (code == int(grpc::StatusCode::FAILED_PRECONDITION)) {
        co_await probeAfterError(failure, stubs);
        throw KnowledgeUnavailableException(QString::fromUtf8("임베딩 모델이 로드되지 않았습니다"));
    }
    // These codes can mean a dead helper or just one failed request, and the ping tells them
    // apart. An indexing call that runs out of time reports its timeout message if the ping
    // succeeds, but a lost connection if it does not.
    if (code == int(grpc::StatusCode::UNKNOWN) || code == int(grpc::StatusCode::DEADLINE_EXCEEDED)
        || code == int(grpc::StatusCode::UNAVAILABLE)) {
        const bool lost = co_await probeAfterError(failure, stubs);
        if (lost)
            throw KnowledgeUnavailableException(QString::fromUtf8("헬퍼 연결 끊김: ") + result.message);
        if (code == int(grpc::StatusCode::UNAVAILABLE))
            throw KnowledgeUnavailableException(
                QString::fromUtf8("임베딩 엔진을 사용할 수 없습니다: ") + result.message);
        if (code == int(grpc::StatusCode::DEADLINE_EXCEEDED) && !timeoutMessage.isEmpty())
            throw KnowledgeException(timeoutMessage);
    }
    // Also reached by a deadline without a timeout message and by UNKNOWN while the helper still
    // answers.
    throw KnowledgeException(QString::fromUtf8("헬퍼 오류 (%1): %2").arg(code).arg(result.message));
}

// True only if the helper answers within three seconds and has its model ready. A failed
// connection gives false rather than an exception, and a helper without a ready model counts the
// same as one that does not answer.
QCoro::Task<bool> HelperClient::ping()
{
    std::shared_ptr<Stubs> stubs;
    try {
        stubs = channel();
    } catch (...) {
        co_return false;
    }
    auto r = co_await rawCall<pb::PingRequest, pb::PingResponse>(
        stubs, &pb::RagService::Stub::Ping, pb::PingRequest {}, 3s);
    co_return r.code == 0 && r.response.model_ready();
}

void HelperClient::onConnectionLost(const QString& error, const std::shared_ptr<Stubs>& channel)
{
    // Several calls can fail on one channel. The first drops it; for the others the channel no
    // longer matches stubs_, so they neither close a newer connection nor report the loss again.
    if (!channel || channel != stubs_)
        return;
    // Closes before the callback, so a request started from lost_ connects afresh instead of
    // picking up the dead channel.
    close();
    if (lost_)
        lost_(error);
}

// The ping uses whichever channel is current, which may be newer than the one passed in. The
// result is true whenever the ping fails, even if onConnectionLost ignored an outdated channel.
// Both arguments are taken by value because they must survive the suspension.
QCoro::Task<bool> HelperClient::probeAfterError(QString error, std::shared_ptr<Stubs> channel)
{
    // GCC 12 mishandles a co_await inside a condition; keep each in its own statement.
    const bool alive = co_await ping();
    if (alive)
        co_return false;
    onConnectionLost(error, channel);
    co_return true;
}

QCoro::Task<HelperPingInfo> HelperClient::waitReady(Duration limit)
{
    QElapsedTimer watch;
    watch.start();
    QString lastError;
    while (true) {
        try {
            auto stubs = channel();
            auto r = co_await rawCall<pb::PingRequest, pb::PingResponse>(
                stubs, &pb::RagService::Stub::Ping, pb::PingRequest {}, 2s);
            // An answer is enough to end the wait, even if the model is not loaded yet; the caller
            // reads that from the returned info.
            if (r.code == 0)
                co_return HelperPingInfo { QString::fromStdString(r.response.version()), r.response.pid(),
                    r.response.model_ready() };
            lastError = QString::fromUtf8("gRPC status %1: %2").arg(r.code).arg(r.message);
        } catch (const SocketConnectError& e) {
            lastError = e.message;
        } catch (const std::exception& e) {
            lastError = errorTextOf(e);
        }
        // Drops the channel after each failed attempt, so the next round connects to the socket
        // again instead of retrying a broken connection.
        close();
        // Checked after the attempt, so even a limit of zero allows one try, and the total wait
        // can exceed the limit by the length of the last attempt.
        if (watch.elapsed() >= limit.count())
            throw KnowledgeUnavailableException(QString::fromUtf8("헬퍼 초기화 시간 초과 (%1초): %2")
                                                    .arg(limit.count() / 1000)
                                                    .arg(lastError));
        co_await pause(pollInterval_);
    }
}

QCoro::Task<bool> HelperClient::checkHealth()
{
    const QString error = KnowledgeUnavailableException(QString::fromUtf8("상태 확인 Ping 실패")).toString();
    std::shared_ptr<Stubs> stubs;
    try {
        stubs = channel();
    } catch (const std::exception&) {
    } catch (const SocketConnectError&) {
    }
    // With no channel to compare, onConnectionLost would return without reporting, so lost_ is
    // called directly here.
    if (!stubs) {
        // Not even a connection: the helper is gone.
        close();
        if (lost_)
            lost_(error);
        co_return false;
    }
    const bool lost = co_await probeAfterError(error, stubs);
    co_return !lost;
}

// A refusal by the helper comes back as success = false with its message and is not thrown, so the
// caller has to check the reply; only transport failures throw.
QCoro::Task<ModelPathsReply> HelperClient::updateModelPaths(QString cacheDir, QString modelPath)
{
    pb::UpdateModelPathsRequest req;
    req.set_embedding_model_path(helperText(modelPath));
    req.set_use_gpu(true);
    req.set_cache_dir(helperText(cacheDir));
    auto resp = co_await call<pb::UpdateModelPathsRequest, pb::UpdateModelPathsResponse>(
        &pb::RagService::Stub::UpdateModelPaths, std::move(req), 90s);
    co_return ModelPathsReply { resp.success(), QString::fromStdString(resp.error_message()),
        QString::fromStdString(resp.backend()) };
}

QCoro::Task<int> HelperClient::indexDocument(
    QString documentId, QString title, QString content, QString mimeType)
{
    // Must be computed before content is cleared below, since it depends on the length.
    const Duration deadline = indexDeadline_(content.size());
    pb::IndexRequest req;
    req.set_document_id(helperText(documentId));
    req.set_title(helperText(title));
    req.set_content(helperText(content));
    req.set_mime_type(helperText(mimeType));
    req.set_max_tokens_per_chunk(400);
    req.set_chunk_overlap(50);
    // The request already holds its own UTF-8 copy, so the original text is released rather than
    // kept through a call that may last minutes.
    content.clear();
    auto resp = co_await call<pb::IndexRequest, pb::IndexResponse>(
        &pb::RagService::Stub::IndexDocument, std::move(req), deadline, indexTimeoutMessage(deadline));
    if (resp.success())
        co_return resp.chunk_count();
    const QString reason = QString::fromStdString(resp.error_message());
    // The helper can also report a missing model inside a response whose gRPC status is OK. It is
    // recognised by this exact wording and raised as the same exception that call uses for
    // FAILED_PRECONDITION.
    if (reason.contains(QString::fromUtf8("not loaded"))) {
        co_await probeAfterError(KnowledgeException(reason).toString(), stubs_);
        throw KnowledgeUnavailableException(QString::fromUtf8("임베딩 모델이 로드되지 않았습니다"));
    }
    throw KnowledgeException(QString::fromUtf8("색인 실패: ") + reason);
}

QCoro::Task<void> HelperClient::deleteDocument(QString documentId)
{
    pb::DeleteRequest req;
    req.set_document_id(helperText(documentId));
    auto resp = co_await call<pb::DeleteRequest, pb::DeleteResponse>(
        &pb::RagService::Stub::DeleteDocument, std::move(req), 15s);
    // An OK status only says the request was handled; the outcome of the deletion is in the
    // response and becomes an exception here.
    if (!resp.success())
        throw KnowledgeException(
            QString::fromUtf8("삭제 실패: ") + QString::fromStdString(resp.error_message()));
}

QCoro::Task<QList<ChunkHit>> HelperClient::retrieve(
    QString query, QStringList allowedDocumentIds, int maxResults, double minScore)
{
    pb::RetrieveRequest req;
    req.set_query(helperText(query));
    req.set_max_results(maxResults);
    req.set_min_similarity_score(float(minScore));
    // An empty list sends no ids at all, so what an unrestricted query means is decided by the
    // helper.
    for (const auto& id : allowedDocumentIds)
        req.add_allowed_document_ids(helperText(id));
    auto resp = co_await call<pb::RetrieveRequest, pb::RetrieveResponse>(
        &pb::RagService::Stub::RetrieveContext, std::move(req), 15s);
    QList<ChunkHit> hits;
    hits.reserve(resp.chunks_size());
    for (const auto& c : resp.chunks())
        hits.append(toHit(c, true));
    co_return hits;
}

QCoro::Task<QList<ChunkHit>> HelperClient::listChunks(QString documentId)
{
    pb::ListChunksRequest req;
    req.set_document_id(helperText(documentId));
    auto resp = co_await call<pb::ListChunksRequest, pb::ListChunksResponse>(
        &pb::RagService::Stub::ListChunks, std::move(req), 30s);
    QList<ChunkHit> hits;
    hits.reserve(resp.chunks_size());
    for (const auto& c : resp.chunks())
        hits.append(toHit(c, false));
    co_return hits;
}

// Asks for the vectors in batches of up to 200 ids, one after another: 450 ids make requests of
// 200, 200 and 50. If one batch fails, its exception ends the whole call and the results gathered
// so far are lost.
QCoro::Task<QList<DocumentVectorResult>> HelperClient::documentVectors(QStringList documentIds)
{
    QList<DocumentVectorResult> out;
    documentVectorBatches_.clear();
    for (qsizetype from = 0; from < documentIds.size(); from += 200) {
        pb::DocumentVectorsRequest req;
        for (qsizetype i = from; i < std::min<qsizetype>(from + 200, documentIds.size()); ++i)
            req.add_document_ids(helperText(documentIds[i]));
        // Records the size before the request is moved away and before the call can throw, so a
        // failed batch is counted too.
        documentVectorBatches_.append(req.document_ids_size());
        auto resp = co_await call<pb::DocumentVectorsRequest, pb::DocumentVectorsResponse>(
            &pb::RagService::Stub::DocumentVectors, std::move(req), 30s);
        for (const auto& d : resp.documents()) {
            QVector<float> centroid(d.centroid().begin(), d.centroid().end());
            // Entries follow the order of the replies, so callers should match them by documentId
            // and not by position in the request.
            out.append({ QString::fromStdString(d.document_id()), std::move(centroid), d.chunk_count() });
        }
    }
    co_return out;
}

} // namespace orv
