/*
 * Wraps each backend procedure of the sync in a coroutine that builds the named parameters, sends
 * them through call and checks the shape of the answer. call is the one place where error codes
 * become failure markers, so the wrappers let those pass and add an error of their own when a
 * result has the wrong type. Recordings bypass call and go straight to the backend's storage
 * functions, as whole files held in memory.
 */
#include "app/sync/sync_rpc_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orv {

namespace {

// No version is sent as an explicit null, so the parameter is present in the request either way.
// JSON numbers are doubles here, which hold whole numbers exactly up to 2^53.
QJsonValue optionalNumber(const std::optional<qint64>& v)
{
    return v ? QJsonValue(double(*v)) : QJsonValue(QJsonValue::Null);
}

// Null, a missing value or another type gives no number instead of an error, for procedures whose
// answer may lack a version.
std::optional<qint64> numberOrNone(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    return qint64(v.toDouble());
}

// For a request that succeeded, hence the 200, but whose answer has the wrong type. The wrappers
// throw it after call has returned, so it is not turned into a marker.
BackendRequestError badResult(const QString& procedure)
{
    return BackendRequestError(QString(), procedure + QStringLiteral(": unexpected result"), 200);
}

}  // namespace

SyncPolicy parseSyncPolicy(const QJsonObject& o)
{
    SyncPolicy p;
    const QJsonValue force = o.value(QStringLiteral("force_sync"));
    const QJsonValue allow = o.value(QStringLiteral("allow_pc_download"));
    // The type is checked first, so a wrong type falls back to the default: force_sync of 1 does
    // not force, and allow_pc_download of null still allows.
    p.forceSync = force.isBool() && force.toBool();
    p.allowPcDownload = !(allow.isBool() && !allow.toBool());
    return p;
}

SyncRpcClient::SyncRpcClient(std::shared_ptr<BackendClient> backend) : backend_(std::move(backend)) {}

QCoro::Task<QJsonValue> SyncRpcClient::call(QString name, QJsonObject params)
{
    // The error is copied out of the handler and examined afterwards; what matches no marker is
    // thrown again from this copy.
    std::optional<BackendRequestError> failure;
    QJsonValue result;
    try {
        auto run = backend_->rpc(name, params);
        result = co_await run;
    } catch (const BackendRequestError& e) {
        failure = e;
    }
    if (!failure)
        co_return result;
    if (failure->code() == QLatin1String("KS409"))
        throw SyncConflict();
    if (failure->code() == QLatin1String("KS404"))
        throw SyncNotFound();
    // The code alone is not enough: a KS403 with another message stays an ordinary request error.
    if (failure->code() == QLatin1String("KS403") && failure->message().contains(QLatin1String("pc_download_disabled")))
        throw PcDownloadDisabled();
    throw *failure;
}

QCoro::Task<SyncPolicy> SyncRpcClient::policy(QString workspaceId)
{
    QJsonObject params{{QStringLiteral("p_ws"), workspaceId}};
    bool missing = false;
    QJsonValue result;
    try {
        auto run = call(QStringLiteral("sync_policy"), params);
        result = co_await run;
    } catch (const BackendRequestError& e) {
        // PGRST202 is PostgREST's code and 42883 PostgreSQL's for a function that does not exist.
        // Other request errors are rethrown, so a failed request is not mistaken for a permissive
        // default policy.
        if (e.code() != QLatin1String("PGRST202") && e.code() != QLatin1String("42883"))
            throw;
        missing = true;
    }
    if (missing)
        co_return SyncPolicy{};
    // A result that is not an object turns into an empty one here and so also yields the default
    // policy.
    co_return parseSyncPolicy(result.toObject());
}

QCoro::Task<QJsonObject> SyncRpcClient::pull(QString workspaceId, qint64 since)
{
    QJsonObject params{{QStringLiteral("p_ws"), workspaceId},
                       {QStringLiteral("p_since"), double(since)},
                       {QStringLiteral("p_limit"), kPullLimit}};
    auto run = call(QStringLiteral("sync_pull"), params);
    const QJsonValue result = co_await run;
    // A malformed answer is raised as an error, so the caller cannot take it for a pull without
    // changes.
    if (!result.isObject())
        throw badResult(QStringLiteral("sync_pull"));
    co_return result.toObject();
}

QCoro::Task<std::optional<QJsonObject>> SyncRpcClient::getNote(QString noteId)
{
    QJsonObject params{{QStringLiteral("p_note"), noteId}};
    auto run = call(QStringLiteral("sync_note_get"), params);
    const QJsonValue result = co_await run;
    // Null means there is no such note to return and is not an error; any other non-object is.
    if (result.isNull() || result.isUndefined())
        co_return std::nullopt;
    if (!result.isObject())
        throw badResult(QStringLiteral("sync_note_get"));
    co_return result.toObject();
}

QCoro::Task<qint64> SyncRpcClient::pushNote(QString workspaceId, QJsonObject note, std::optional<qint64> base)
{
    QJsonObject params{{QStringLiteral("p_ws"), workspaceId},
                       {QStringLiteral("p_note"), note},
                       {QStringLiteral("p_base"), optionalNumber(base)}};
    auto run = call(QStringLiteral("sync_push_note"), params);
    const QJsonValue result = co_await run;
    // The number is the note's new version, which becomes the base of its next push, so an answer
    // without one has to fail.
    if (!result.isDouble())
        throw badResult(QStringLiteral("sync_push_note"));
    co_return qint64(result.toDouble());
}

QCoro::Task<void> SyncRpcClient::deleteNote(QString noteId, std::optional<qint64> base)
{
    QJsonObject params{{QStringLiteral("p_note"), noteId}, {QStringLiteral("p_base"), optionalNumber(base)}};
    auto run = call(QStringLiteral("sync_delete_note"), params);
    // The result is ignored; a refusal arrives as an exception from call.
    co_await run;
}

QCoro::Task<std::optional<qint64>> SyncRpcClient::pushFolder(QString workspaceId, QString folderId, QString name,
                                                             bool deleted)
{
    QJsonObject params{{QStringLiteral("p_ws"), workspaceId},
                       {QStringLiteral("p_id"), folderId},
                       {QStringLiteral("p_name"), name},
                       {QStringLiteral("p_deleted"), deleted}};
    auto run = call(QStringLiteral("sync_push_folder"), params);
    const QJsonValue result = co_await run;
    co_return numberOrNone(result);
}

QCoro::Task<QJsonArray> SyncRpcClient::folders(QString workspaceId)
{
    QJsonObject params{{QStringLiteral("p_ws"), workspaceId}};
    auto run = call(QStringLiteral("sync_folders"), params);
    const QJsonValue result = co_await run;
    if (!result.isArray())
        throw badResult(QStringLiteral("sync_folders"));
    co_return result.toArray();
}

QCoro::Task<QString> SyncRpcClient::audioBegin(QString noteId, QString ext)
{
    QJsonObject params{{QStringLiteral("p_note"), noteId}, {QStringLiteral("p_ext"), ext}};
    auto run = call(QStringLiteral("sync_audio_begin"), params);
    const QJsonValue result = co_await run;
    if (!result.isString())
        throw badResult(QStringLiteral("sync_audio_begin"));
    co_return result.toString();
}

QCoro::Task<std::optional<qint64>> SyncRpcClient::audioDone(QString noteId, std::optional<qint64> base)
{
    QJsonObject params{{QStringLiteral("p_note"), noteId}, {QStringLiteral("p_base"), optionalNumber(base)}};
    auto run = call(QStringLiteral("sync_audio_done"), params);
    const QJsonValue result = co_await run;
    co_return numberOrNone(result);
}

QCoro::Task<void> SyncRpcClient::uploadObject(QString path, QString file, QString contentType)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("녹음 파일을 읽지 못했어요: ") + file);
    // The whole recording is read into memory before sending, so memory use grows with the file.
    const QByteArray data = in.readAll();
    std::optional<StorageError> failure;
    try {
        auto send = backend_->upload(kBucket, path, data, contentType, QStringLiteral("3600"));
        co_await send;
    } catch (const StorageError& e) {
        failure = e;
    }
    if (!failure)
        co_return;
    if (failure->statusCode() == QLatin1String("409") || failure->errorCode() == QLatin1String("Duplicate"))
        co_return;  // uploaded before
    throw *failure;
}

QCoro::Task<void> SyncRpcClient::downloadObject(QString path, QString targetFile)
{
    auto fetch = backend_->download(kBucket, path);
    const QByteArray data = co_await fetch;
    QDir().mkpath(QFileInfo(targetFile).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target at commit. If a write fails,
    // the exception drops the temporary file and an earlier recording at that path stays intact. A
    // folder that could not be created shows up as a failed open.
    QSaveFile out(targetFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
        throw AppException(QStringLiteral("녹음 파일을 쓰지 못했어요: ") + targetFile);
    out.flush();
    if (!out.commit())
        throw AppException(QStringLiteral("녹음 파일을 쓰지 못했어요: ") + targetFile);
}

}  // namespace orv
