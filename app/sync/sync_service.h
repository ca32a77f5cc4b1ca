#pragma once

// Keeps this computer's notes in step with the backend under the current
// workspace: when a run starts, one run at a time, the order of its steps,
// quiet stops, back-off after failures and the state the settings show.

#include "app/sync/sync_outbox.h"
#include "app/sync/sync_rpc_client.h"

#include <QObject>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace orv {

class SyncService;
class AppNotificationStore;

// The exchanges of one pass; each may raise PcDownloadDisabled.
class SyncSteps {
public:
    virtual ~SyncSteps() = default;
    // Called once by the service that runs these steps.
    virtual void bind(SyncService&) {}
    virtual QCoro::Task<SyncPolicy> policy(QString workspaceId) = 0;
    virtual QCoro::Task<void> syncFolders(QString workspaceId, bool autoOn, bool legacyHold) = 0;
    virtual QCoro::Task<void> push(QString workspaceId, bool autoOn, bool download, bool legacyHold) = 0;
    virtual QCoro::Task<void> pull(QString workspaceId) = 0;
    virtual QCoro::Task<void> uploadAudio(QString workspaceId, bool autoOn, bool download) = 0;
};

// The exchanges over the backend's procedures: folder merge, push and pull
// of notes and folders, and cloud notes written into the app database.
class RpcSyncSteps : public SyncSteps {
public:
    explicit RpcSyncSteps(std::shared_ptr<SyncRpcClient> rpc);
    ~RpcSyncSteps() override;
    void bind(SyncService& service) override;
    QCoro::Task<SyncPolicy> policy(QString workspaceId) override;
    QCoro::Task<void> syncFolders(QString workspaceId, bool autoOn, bool legacyHold) override;
    QCoro::Task<void> push(QString workspaceId, bool autoOn, bool download, bool legacyHold) override;
    QCoro::Task<void> pull(QString workspaceId) override;
    QCoro::Task<void> uploadAudio(QString, bool, bool) override;

    // Fetches one note and merges it; forced counts the local note as edited
    // (a push conflict). A note that fails to apply is remembered for the
    // next pull.
    QCoro::Task<void> fetchAndApplyNote(QString workspaceId, QString noteId, bool forced);

    // The recordings' step, made after the service it reports to.
    std::function<QCoro::Task<void>(QString, bool, bool)> uploadAudioStep;

private:
    QCoro::Task<void> pushNote(QString workspaceId, SyncOutboxRow row, bool autoOn, bool download, bool legacyHold);
    QCoro::Task<void> deleteNoteRemote(QString workspaceId, SyncOutboxRow row);
    QCoro::Task<void> pushFolders(QString workspaceId, SyncOutboxRow row, bool legacyHold);
    QCoro::Task<bool> workspaceReachable(QString workspaceId);
    QCoro::Task<void> removeHandledRow(QString workspaceId, SyncOutboxRow row, bool notFound);
    QCoro::Task<void> applyPulledNote(QString workspaceId, QJsonObject entry);
    QCoro::Task<void> applyPulledFolder(QString workspaceId, QJsonObject entry);
    QCoro::Task<void> retryFailedNotes(QString workspaceId);
    QCoro::Task<void> rememberFailed(QString workspaceId, QString noteId, bool failed);
    AppDatabase& db() const;

    std::shared_ptr<SyncRpcClient> rpc_;
    SyncService* service_ = nullptr;
    std::unique_ptr<AppNotificationStore> notifications_;
};

struct SyncServiceDeps {
    std::shared_ptr<SyncSteps> steps;
    std::function<bool(const QString&)> isBusinessWorkspace;
    std::function<bool(const QString&)> isAccessible;
    std::function<void(const QString&)> log;
    std::function<bool()> mfaRequired;
    std::function<QCoro::Task<void>()> refreshAccount;
    std::function<std::optional<QString>()> currentWorkspaceId;
    // ms since the epoch; the back-off and the times stored follow it.
    std::function<qint64()> now;
};

class SyncService : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 60'000;
    static constexpr int kDebounceMs = 5'000;
    static constexpr int kMaxCycles = 3;
    static constexpr int kMaxPasses = 5;
    static inline const QString kLastAtKey = QStringLiteral("last_at");
    static inline const QString kNoAccess = QStringLiteral("작업공간에 접근할 수 없어요");

    SyncService(AppDatabase& db, SyncServiceDeps deps, QObject* parent = nullptr);
    ~SyncService() override;

    QCoro::Task<void> attach();
    QCoro::Task<void> tick();
    // Starts a run or joins the one in progress; never fails.
    QCoro::Task<void> sync();
    QCoro::Task<void> refreshPendingCount();
    void dispose();

    // For the steps: the workspace's policy (none: the run stops quietly),
    // one more pass of the running run, conflicts held while downloads are
    // not allowed, and the sync log.
    QCoro::Task<std::optional<SyncPolicy>> loadPolicy(QString workspaceId);
    void requestRerun() { rerunRequested_ = true; }
    void setHeld(const QString& noteId, bool held);
    void log(const QString& line) const { deps_.log(line); }

    // 30 s doubled per consecutive failure before this one, 30..600 s.
    static qint64 backoffMs(int failuresBefore);
    // 1, 5, 30, 120, 360 minutes for the 1st, 2nd … failure.
    static qint64 itemRetryDelayMs(int count);
    void scheduleItemRetry(const QString& noteId);

    std::optional<QString> currentWorkspaceId() const { return deps_.currentWorkspaceId(); }
    bool hasWorkspace() const { return currentWorkspaceId().has_value(); }
    bool forcedByPolicy() const;
    bool isPcDownloadBlocked() const;
    bool syncEnabled() const;
    bool legacyUploadPending() const;

    bool running() const { return running_; }
    std::optional<qint64> lastAt() const { return lastAt_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    int failureCount() const { return failureCount_; }
    std::optional<qint64> nextAttemptAt() const { return nextAttemptAt_; }
    int pendingCount() const { return pendingCount_; }
    int legacyCount() const { return legacyCount_; }
    int localOnlyCount() const { return localOnlyCount_; }
    bool mfaBlocked() const { return mfaBlocked_; }
    int heldCount() const { return int(heldNotes_.size()); }
    const std::map<QString, std::pair<qint64, int>>& audioRetries() const { return audioRetries_; }
    SyncOutbox& outbox() { return outbox_; }

    // Switches kept per workspace in the sync state.
    QCoro::Task<bool> isAutoSync(const QString& workspaceId) { return isAutoSyncOf(workspaceId); }
    QCoro::Task<void> setAutoSync(bool on);
    QCoro::Task<bool> isLegacyOk(const QString& workspaceId) { return isLegacyOkOf(workspaceId); }
    QCoro::Task<void> markLegacyOk(const QString& workspaceId) { return markLegacyOkOf(workspaceId); }
    QCoro::Task<void> adoptLegacyNotes();
    QCoro::Task<void> countNotes();
    QCoro::Task<int> countLegacyNotes();

    // Note menu: keep on this computer only (optionally leaving the cloud) or
    // put back; upload one note now; move a stranded note here.
    QCoro::Task<void> setLocalOnly(const QString& meetingId, bool localOnly, bool removeFromCloud = false)
    {
        return setLocalOnlyOf(meetingId, localOnly, removeFromCloud);
    }
    QCoro::Task<void> uploadNote(const QString& meetingId) { return uploadNoteOf(meetingId); }
    QCoro::Task<void> adoptNote(const QString& meetingId) { return adoptNoteOf(meetingId); }
    // Bound to a workspace this account cannot use and never uploaded.
    bool isStranded(const MeetingRow& meeting) const;

Q_SIGNALS:
    void changed();
    void runEnded();

private:
    // The coroutines behind the public calls take their own copy of every
    // text, made from a QString so no conversion happens in the frame.
    QCoro::Task<bool> isAutoSyncOf(QString workspaceId);
    QCoro::Task<bool> isLegacyOkOf(QString workspaceId);
    QCoro::Task<void> markLegacyOkOf(QString workspaceId);
    QCoro::Task<void> setLocalOnlyOf(QString meetingId, bool localOnly, bool removeFromCloud);
    QCoro::Task<void> uploadNoteOf(QString meetingId);
    QCoro::Task<void> adoptNoteOf(QString meetingId);
    void notify() { Q_EMIT changed(); }
    void startRun();
    QCoro::Task<void> run(QString workspaceId);
    QCoro::Task<void> cycles(QString workspaceId);
    void onFailure(const QString& typeName, bool notFound);
    void storeCount(int count, bool armDebounce);

    AppDatabase& db_;
    SyncServiceDeps deps_;
    SyncOutbox outbox_;

    bool running_ = false;
    bool rerunRequested_ = false;
    bool accountRefreshed_ = false;
    std::optional<qint64> lastAt_;
    std::optional<QString> errorText_;
    int failureCount_ = 0;
    std::optional<qint64> nextAttemptAt_;
    int pendingCount_ = 0;
    int legacyCount_ = 0;
    int localOnlyCount_ = 0;
    bool mfaBlocked_ = false;
    SyncPolicy policy_;
    std::optional<QString> policyWorkspace_;
    bool autoOnCache_ = false;
    std::optional<QString> autoOnWorkspace_;
    std::map<QString, bool> legacyOkCache_;
    std::set<QString> heldNotes_;
    std::map<QString, std::pair<qint64, int>> audioRetries_;

    QTimer* periodic_ = nullptr;
    QTimer* debounce_ = nullptr;
    std::shared_ptr<SqlWatch<std::vector<std::pair<QString, std::optional<QString>>>>> pendingWatch_;
};

}  // namespace orv
