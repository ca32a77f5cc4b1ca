#pragma once

// Recordings travel apart from the notes' text: after a note has a server
// version its recording goes to the bucket, as AAC when the host can encode
// it; a note that came from the cloud fetches its recording when the player
// needs it and keeps it as its microphone track.

#include "app/core/app_exception.h"
#include "app/database/app_database.h"
#include "app/sync/sync_rpc_client.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace orv {

class SyncService;

// A cloud recording's path that must not name a local file.
ORV_DECLARE_EXCEPTION(CloudAudioPathException, AppException)

// The file to send; temporary files are the sync's own and are deleted after.
struct UploadFile {
    QString path;
    bool temporary = false;
    bool operator==(const UploadFile&) const = default;
};

struct UploadEncoder {
    std::function<QCoro::Task<std::optional<QString>>(QString)> playableFile;
    // Input and output paths; the duration in ms.
    std::function<QCoro::Task<int64_t>(QString, QString)> encodeAudio;
    // A folder only this user can read, for the encoded copy.
    QString tempDir;
};

// The meeting's playable recording encoded to AAC in a temporary ".m4a", or
// the recording itself when the encoding fails; none without a recording.
QCoro::Task<std::optional<UploadFile>> encodeMeetingAudioForUpload(QString meetingId, UploadEncoder encoder);

// The extension of a cloud recording's path, lower-cased; refuses a path
// with empty, "." or ".." segments and an extension outside [a-z0-9]{1,8}.
QString cloudAudioExtension(const QString& storagePath);

class SyncAudio {
public:
    static constexpr int kMaxAttemptsPerStep = 3;

    struct Deps {
        std::function<QCoro::Task<std::optional<UploadFile>>(QString)> encodeForUpload;
        std::function<void(const QString&)> log;
        std::function<qint64()> now;  // ms since the epoch, the retry schedule's clock
        // Downloads land only in a meeting's folder directly under it.
        QString recordingsRoot;
    };
    using Converter = std::function<QCoro::Task<int64_t>(QString, QString)>;

    SyncAudio(AppDatabase& db, SyncService& sync, std::shared_ptr<SyncRpcClient> rpc, Deps deps);

    // One upload step of a run: at most three notes are attempted.
    QCoro::Task<void> uploadAudio(QString workspaceId, bool autoOn, bool download);
    // True when the cloud recording now is the target file, false when there
    // is none to fetch; raises PcDownloadDisabled or WebAudioOnly.
    QCoro::Task<bool> downloadCloudAudio(QString meetingId, QString target, Converter converter);

    // Notes given up until the app quits.
    const std::set<QString>& audioSkipped() const { return skipped_; }

private:
    QCoro::Task<void> uploadOne(MeetingRow candidate, bool download);
    QCoro::Task<void> attempt(MeetingRow candidate, bool download, std::optional<UploadFile>* made);
    QCoro::Task<void> adoptCloudPath(QString meetingId);
    // Creates the target's folder after checking it is a meeting folder.
    QString meetingFolderOf(const QString& target) const;

    AppDatabase& db_;
    SyncService& sync_;
    std::shared_ptr<SyncRpcClient> rpc_;
    Deps deps_;
    std::set<QString> skipped_;
};

}  // namespace orv
