#pragma once

// Adapters that put the real services behind the ports the start-up code
// uses. Each keeps its service alive.

#include "app/startup/service_ports.h"
#include "app/database/meeting_deleter.h"
#include "app/database/recording_folder.h"
#include "app/knowledge/helper/embedding_model_source.h"

#include <memory>

namespace orv {

class AppDatabase;
class AppNotificationStore;
class EmbeddingModelProvisioner;
class HelperSupervisor;
class MeetingRepository;
class ModelServerClient;
class ServiceLocator;
class StartupController;

// The model server of this build: the given one (tests), else the build's.
std::shared_ptr<ModelServerClient> modelServerOf(const ServiceLocator& locator);
// Whether this build names a model server, where the engine pack comes from.
bool modelServerNamed(const ServiceLocator& locator);

class WrapUp;

// WrapUp.cancel for a meeting deleted for good: its queued summary is dropped
// and a running one stops, so the next note's job can start. The repository
// is built long before the wrap-up queue, whose step hands it in here; a
// locator without that queue has no summary work to drop.
class WrapUpCanceller : public SummaryWorkCanceller {
public:
    void setWrapUp(std::weak_ptr<WrapUp> wrapUp) { wrapUp_ = std::move(wrapUp); }
    bool hasWrapUp() const { return !wrapUp_.expired(); }
    QCoro::Task<void> cancel(QString meetingId) override;

private:
    std::weak_ptr<WrapUp> wrapUp_;
};

// The meeting's recordings folder, removed through RecordingFolder's checks.
class RecordingAudioRemover : public MeetingAudioRemover {
public:
    explicit RecordingAudioRemover(QString recordingsDir) : folder_(std::move(recordingsDir)) {}
    QCoro::Task<void> deleteMeetingAudio(QString meetingId) override;

private:
    RecordingFolder folder_;
};

// MeetingRepository, with permanent deletion through MeetingDeleter.
class MeetingStoreAdapter : public MeetingStorePort {
public:
    MeetingStoreAdapter(std::shared_ptr<MeetingRepository> meetings, std::shared_ptr<SummaryWorkCanceller> canceller,
                        std::shared_ptr<MeetingAudioRemover> audio);
    QCoro::Task<std::optional<MeetingHeadline>> getMeeting(QString id) override;
    QCoro::Task<QStringList> trashedIds(qint64 cutoffMs) override;
    QCoro::Task<void> deleteMeetingsForever(QStringList ids) override;
    QCoro::Task<void> ensureDefaultFolder() override;
    QCoro::Task<QStringList> pendingRefineIds() override;
    QCoro::Task<void> setRefineStatus(QString id, QString status) override;

private:
    std::shared_ptr<MeetingRepository> meetings_;
    std::shared_ptr<SummaryWorkCanceller> canceller_;
    std::shared_ptr<MeetingAudioRemover> audio_;
    MeetingDeleter deleter_;
};

// AppNotificationStore, made with the database on the first notice.
class NotificationStoreAdapter : public NotificationSinkPort {
public:
    // The database outlives the adapter (both belong to the locator).
    explicit NotificationStoreAdapter(AppDatabase& db);
    ~NotificationStoreAdapter() override;
    QCoro::Task<void> add(AppNotice notice) override;
    AppNotificationStore& store();

private:
    AppDatabase& db_;
    std::unique_ptr<AppNotificationStore> store_;
};

// StartupController's stage by name.
class StartupStageAdapter : public StartupStagePort {
public:
    explicit StartupStageAdapter(std::shared_ptr<StartupController> controller);
    QString stage() const override;
    QCoro::Task<void> start() override;
    Subscription onChanged(std::function<void()> listener) override;

private:
    std::shared_ptr<StartupController> controller_;
};

// HelperSupervisor's phase by name ("idle", "ready", ...); start runs the
// bring-up without waiting for it.
class HelperPortAdapter : public HelperPort {
public:
    explicit HelperPortAdapter(std::shared_ptr<HelperSupervisor> supervisor);
    QString phase() const override;
    void start() override;
    Subscription onChanged(std::function<void()> listener) override;

private:
    std::shared_ptr<HelperSupervisor> supervisor_;
};

// EmbeddingModelProvisioner as the supervisor's model source.
class EmbeddingSourceAdapter : public EmbeddingModelSource {
public:
    explicit EmbeddingSourceAdapter(std::shared_ptr<EmbeddingModelProvisioner> provisioner)
        : provisioner_(std::move(provisioner))
    {
    }
    QCoro::Task<QString> ensure(Progress progress) override;

private:
    std::shared_ptr<EmbeddingModelProvisioner> provisioner_;
};

}  // namespace orv
