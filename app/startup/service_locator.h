#pragma once

#include "app/core/app_paths.h"
#include "app/core/pending_meetings.h"
#include "app/core/service_registry.h"
#include "app/startup/clock.h"
#include "app/startup/dispose_plan.h"
#include "app/startup/service_ports.h"
#include "app/core/timeout.h"
#include "app/core/worker_promise.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orv {

class AppDatabase;
class SettingsStore;
class ShareContactsStore;
struct NoteExportServices;
class ServiceLocator;

// The backend of a build: four build-time texts. None of the backend's
// objects exist when any is empty.
struct CloudConfig {
    QString backendUrl;
    QString publicKey;
    QString apiBase;
    QString webBase;
    bool operator==(const CloudConfig&) const = default;
    // None when any text is empty.
    static std::optional<CloudConfig> fromTexts(QString backendUrl, QString publicKey, QString apiBase, QString webBase);
};

// One entry of the construction order: a service row, a backend-only
// service, or a wiring hook between rows.
struct ConstructionEntry {
    enum class Kind { Service, BackendService, Hook };
    QString name;
    Kind kind = Kind::Service;
    bool operator==(const ConstructionEntry&) const = default;
};

// Every service in the order it is made, the hooks where they are wired.
const std::vector<ConstructionEntry>& constructionOrder();
QStringList constructionOrderNames(bool withBackend);

// The construction steps that modules contribute, by entry name. A module
// registers the step that makes its service (and fills its port); the locator
// calls the steps in constructionOrder whatever order they were added in.
class ServiceCatalog {
public:
    using Build = std::function<void(ServiceLocator&)>;
    // Throws std::invalid_argument for a name outside constructionOrder and
    // for a second step under one name.
    void add(const QString& entry, Build build);
    const Build* find(const QString& entry) const;

    // The catalog the app is built from; modules add to it from static
    // registrars (see OrvServiceStep).
    static ServiceCatalog& global();

private:
    std::map<QString, Build> steps_;
};

// Static registration of a construction step into ServiceCatalog::global().
struct ServiceStepRegistrar {
    ServiceStepRegistrar(const char* entry, ServiceCatalog::Build build)
    {
        ServiceCatalog::global().add(QString::fromUtf8(entry), std::move(build));
    }
};

// True once the locator is gone or shutting down: coroutines of the locator
// test it after each wait and stop, so nothing runs against disposed services.
inline bool stopped(const std::weak_ptr<int>& alive, const ServiceLocator* self);

// Owns every long-lived service, builds them once in constructionOrder,
// wires their hooks, runs the after-meeting glue and the housekeeping, and
// shuts them down in named steps. Main thread only; it lives until the
// process ends (nothing destroys it at exit).
class ServiceLocator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString themeMode READ themeMode WRITE setThemeMode NOTIFY themeModeChanged)
public:
    struct Deps {
        AppPaths paths;
        std::shared_ptr<AppDatabase> database;
        std::optional<CloudConfig> cloud;
        // Services made before the locator (a channel client, a worker
        // host): the step that would make one takes the given one instead.
        ServiceRegistry given;
        Clock* clock = nullptr;  // the system clock when null
        LogFn console;           // the debug console when empty
        const ServiceCatalog* catalog = nullptr;  // the global one when null
    };

    static inline const QString kLight = QStringLiteral("light");
    static inline const QString kDark = QStringLiteral("dark");
    static inline const QString kSystem = QStringLiteral("system");

    explicit ServiceLocator(Deps deps, QObject* parent = nullptr);
    ~ServiceLocator() override;

    const AppPaths& paths() const { return paths_; }
    AppDatabase& database() const { return *database_; }
    SettingsStore& settings() const { return *settings_; }
    // The share contacts, made on first use and kept for the run.
    ShareContactsStore& shareContacts();
    // Note files, their import, the share actions and the downloads, made on
    // first use over the built repositories and kept for the run.
    NoteExportServices& noteExport();
    bool hasBackend() const { return cloud_.has_value(); }
    // Ended meetings whose automatic notes are on their way but not yet
    // with the wrap-up (the work after the stop runs first).
    std::shared_ptr<PendingMeetings> notesPending() const { return notesPending_; }
    const std::optional<CloudConfig>& cloud() const { return cloud_; }
    Clock& clock() const { return *clock_; }
    const LogFn& console() const { return console_; }
    // A fresh logger on "meeting.log" in the logs directory.
    LogFn meetingLogger() const;

    // The services by type (get() fails naming a service that was never
    // built) and the ports the glue uses.
    ServiceRegistry& services() { return services_; }
    const ServiceRegistry& given() const { return given_; }
    ServicePorts& ports() { return ports_; }
    DisposePlan& disposePlan() { return disposePlan_; }
    // The services' actions with the locator's own ("events", "db.close"):
    // what dispose runs.
    DisposePlan shutdownPlan();
    // Synchronous work before the first dispose step, by name, run in the
    // order of disposePreparationOrder whatever order they were added in:
    // the sync service ends before the account it follows. Throws
    // std::invalid_argument for another name.
    void addDisposePreparation(const QString& name, std::function<void()> prepare);
    static const QStringList& disposePreparationOrder();
    bool hasDisposePreparation(const QString& name) const { return preparations_.count(name) > 0; }
    // The entries that ran, in order.
    const QStringList& constructionTrace() const { return trace_; }

    QString themeMode() const { return themeMode_; }
    void setThemeMode(const QString& mode);

    // The services' attach operations, started by the start-up sequence
    // without waiting in the order "MeetingController", "WrapUp",
    // "TemplateSummary", "SyncService", "LabelWikiService", "GraphService".
    // Throws std::invalid_argument for another name.
    void addAttach(const QString& service, std::function<QCoro::Task<void>()> attach);
    static const QStringList& attachOrder();
    // Starts every attach; a failure of the meeting attach is logged as
    // "[main] meeting attach failed: ", the others handle their own.
    void startAttaches();
    const QStringList& attachTrace() const { return attachTrace_; }

    // Start and shutdown.
    void start();
    bool isStarted() const { return started_; }
    bool isDisposing() const { return disposeRun_.has_value(); }
    // Every dispose step; never fails.
    QCoro::Task<void> dispose();
    // The first call starts dispose; every call awaits that same run.
    QCoro::Task<void> disposeOnce();
    // Steps as they started, for diagnostics and tests.
    const QStringList& disposeTrace() const { return disposeTrace_; }

    // After-meeting glue and background work.
    QCoro::Task<void> afterMeetingEnded(QString meetingId);
    QCoro::Task<void> runRefine(QString meetingId);
    QCoro::Task<int> runCorrection(QString meetingId);
    QCoro::Task<int> correctTranscript(QString meetingId);
    QCoro::Task<void> autoSummarize(QString meetingId);
    QCoro::Task<std::optional<SummaryTemplate>> findSummaryTemplate(QString templateId);
    QCoro::Task<void> notifyJob(QString kind, QString meetingId, QString failureText, bool succeeded,
                                QString successText);
    void updateBackgroundWork();
    bool backgroundWorkActive() const { return backgroundWorkActive_; }
    int correctionsRunning() const { return correctionsRunning_; }
    // A meeting is being recorded, or an ended one's gaps are still recognised.
    bool isMeetingActive() const;
    QCoro::Task<void> waitWhileMeetingActive();
    // A meeting is being recorded (the recogniser's own work waits only for that).
    bool isRecording() const;
    QCoro::Task<void> waitWhileRecording();
    // Speech of the meeting's tracks that has no line is recognised before
    // its notes; gives how many utterances still have none.
    QCoro::Task<int> recogniseGaps(QString meetingId);
    // Meetings interrupted by a kill: their gaps, before the notes made at start-up.
    QCoro::Task<void> recoverGaps();
    // The catalog model's pass over a meeting recognised live by another
    // model (or with speech left unrecognised), then the correction again.
    QCoro::Task<void> precisePassAfter(QString meetingId, bool liveModel, int unheard);
    QCoro::Task<bool> runPrecisePass(QString meetingId);
    // A refinement's notice, then the correction of its new lines.
    QCoro::Task<void> refinementDone(QString meetingId, bool succeeded, QString successText);
    QCoro::Task<void> noteCorrection(QString meetingId, bool finished);
    // Callbacks that services receive at construction.
    // A reason, when given, follows the failure's title (why the job could not run).
    QCoro::Task<void> summaryNotifier(QString meetingId, QString outcome, std::optional<QString> reason = std::nullopt);
    QCoro::Task<void> templateNotifier(QString meetingId, QString templateTitle, bool succeeded);
    bool refineAvailable() const;
    // An imported file can be transcribed: by the pack's refiner, else by whisper.
    bool importTranscribable() const;
    QCoro::Task<bool> importRefiner(QString meetingId);
    QCoro::Task<void> importFinisher(QString meetingId);

    // Start-up housekeeping.
    QCoro::Task<void> purgeTrash();
    QCoro::Task<void> migrateHotwords();
    QCoro::Task<void> ensureDefaultFolder();
    QCoro::Task<void> applyThemeMode();
    // Old share copies and the leftovers of an interrupted note import.
    void removeExportLeftovers();
    QCoro::Task<void> resumeRefines();
    // Without a pack that refines: imported files whose transcription was cut
    // short by the last quit are transcribed by whisper again.
    QCoro::Task<void> resumeUploads();
    QCoro::Task<void> resumePending();

    static constexpr qint64 kTrashKeepMs = 365LL * 24 * 60 * 60 * 1000;
    static constexpr std::chrono::milliseconds kMeetingPoll{500};

Q_SIGNALS:
    void themeModeChanged();

private:
    void runEntry(const ConstructionEntry& entry);
    void builtInHook(const QString& name);
    void startHousekeeping();
    void onModelStageChanged();
    void onHelperChanged();
    void log(const QString& line) const;
    QCoro::Task<void> runDispose();
    static QCoro::Task<void> noWait();
    QCoro::Task<void> resumeOneRefine(QString meetingId);
    QCoro::Task<void> resumeOneUpload(QString meetingId);
    // The correction, then the automatic notes; stops when the locator does.
    QCoro::Task<void> correctAndSummarize(QString meetingId);
    static QCoro::Task<void> sendBackgroundWork(std::shared_ptr<BackgroundWorkPort> port, bool active, LogFn log);
    // Weak view of this object's life: coroutines test it after each wait.
    std::weak_ptr<int> life() const { return life_; }

    AppPaths paths_;
    std::shared_ptr<AppDatabase> database_;
    std::unique_ptr<ShareContactsStore> shareContacts_;
    std::unique_ptr<NoteExportServices> noteExport_;
    std::shared_ptr<PendingMeetings> notesPending_ = std::make_shared<PendingMeetings>();
    std::optional<CloudConfig> cloud_;
    ServiceRegistry given_;
    Clock* clock_;
    LogFn console_;
    const ServiceCatalog* catalog_;
    std::unique_ptr<SettingsStore> settings_;
    ServiceRegistry services_;
    ServicePorts ports_;
    DisposePlan disposePlan_;
    std::map<QString, std::vector<std::function<void()>>> preparations_;
    std::map<QString, std::function<QCoro::Task<void>()>> attaches_;
    QStringList attachTrace_;
    QStringList trace_;
    QStringList disposeTrace_;
    QString themeMode_ = kLight;

    bool started_ = false;
    bool helperWasReady_ = false;
    bool backgroundWorkActive_ = false;
    int correctionsRunning_ = 0;
    int gapsRunning_ = 0;
    // Meetings whose precise pass is to come: their machine-written lines are noted.
    std::set<QString> passPlanned_;
    std::optional<Promise<void>> disposeRun_;
    Subscription meetingEvents_;
    Subscription modelReadyListener_;
    Subscription helperListener_;
    Subscription graphRebuildListener_;
    std::vector<Subscription> backgroundListeners_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

inline bool stopped(const std::weak_ptr<int>& alive, const ServiceLocator* self)
{
    return alive.expired() || self->isDisposing();
}

}  // namespace orv
