#pragma once

// The sync's way to the backend: procedures by name with named parameters,
// the backend's sync error codes turned into the sync's failure markers, and
// recordings to and from the storage bucket "recordings".

#include "app/core/app_exception.h"
#include "app/sync/backend_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace orv {

// Failure markers: no data, a fixed text form.
class SyncMarker : public AppException {
public:
    using AppException::AppException;
    QString toString() const override { return message(); }
};
#define ORV_SYNC_MARKER(Name, Text)                                              \
    class Name : public SyncMarker {                                             \
    public:                                                                      \
        Name() : SyncMarker(QStringLiteral(Text)) {}                             \
        QString typeName() const override { return QStringLiteral(#Name); }      \
    };
ORV_SYNC_MARKER(SyncConflict, "SyncConflict")
ORV_SYNC_MARKER(SyncNotFound, "SyncNotFound")
ORV_SYNC_MARKER(PcDownloadDisabled, "조직 정책으로 이 PC에 내려받지 않아요")
ORV_SYNC_MARKER(WebAudioOnly, "웹에서 녹음한 노트는 웹에서 들을 수 있어요")
ORV_SYNC_MARKER(SyncWorkspaceGone, "SyncWorkspaceGone")
#undef ORV_SYNC_MARKER

struct SyncPolicy {
    bool forceSync = false;
    bool allowPcDownload = true;
    bool operator==(const SyncPolicy&) const = default;
};

// force_sync exactly true forces; allow_pc_download exactly false forbids.
SyncPolicy parseSyncPolicy(const QJsonObject& object);

class SyncRpcClient {
public:
    static inline const QString kBucket = QStringLiteral("recordings");

    explicit SyncRpcClient(std::shared_ptr<BackendClient> backend);

    // The decoded result; KS409/KS404/KS403 "pc_download_disabled" raise
    // the markers, other request errors pass unchanged.
    QCoro::Task<QJsonValue> call(QString name, QJsonObject params);

    // Without the procedure on the backend: the default policy.
    QCoro::Task<SyncPolicy> policy(QString workspaceId);
    QCoro::Task<QJsonObject> pull(QString workspaceId, qint64 since);
    QCoro::Task<std::optional<QJsonObject>> getNote(QString noteId);
    QCoro::Task<qint64> pushNote(QString workspaceId, QJsonObject note, std::optional<qint64> base);
    QCoro::Task<void> deleteNote(QString noteId, std::optional<qint64> base);
    QCoro::Task<std::optional<qint64>> pushFolder(QString workspaceId, QString folderId, QString name, bool deleted);
    QCoro::Task<QJsonArray> folders(QString workspaceId);
    QCoro::Task<QString> audioBegin(QString noteId, QString ext);
    QCoro::Task<std::optional<qint64>> audioDone(QString noteId, std::optional<qint64> base);

    // An object that already exists (status 409, or the storage's
    // "Duplicate") counts as uploaded.
    QCoro::Task<void> uploadObject(QString path, QString file, QString contentType);
    // Creates the target's folders; the bytes are flushed to disk.
    QCoro::Task<void> downloadObject(QString path, QString targetFile);

    static constexpr int kPullLimit = 200;

private:
    std::shared_ptr<BackendClient> backend_;
};

}  // namespace orv
