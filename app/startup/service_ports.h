#pragma once

// What the start-up code needs of services built in other folders. Each
// service's own module registers a construction step that makes the service
// and fills the matching port with an adapter over it; the locator's glue,
// housekeeping, start and shutdown see only these.

#include "app/core/job_token.h"
#include "app/meeting/meeting_event.h"
#include "app/database/summary_template.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

// A listener registration; the listener is removed when cancelled or dropped.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, {})) {}
    Subscription& operator=(Subscription&& o) noexcept
    {
        if (this != &o) {
            cancel();
            cancel_ = std::exchange(o.cancel_, {});
        }
        return *this;
    }
    ~Subscription() { cancel(); }
    void cancel()
    {
        if (auto c = std::exchange(cancel_, {}))
            c();
    }
    bool active() const { return bool(cancel_); }

private:
    std::function<void()> cancel_;
};

// The two facts of a meeting row that notifications need.
struct MeetingHeadline {
    QString title;
    qint64 startedAtMs = 0;
    bool operator==(const MeetingHeadline&) const = default;
};

// MeetingRepository, as far as start-up and the glue use it.
class MeetingStorePort {
public:
    virtual ~MeetingStorePort() = default;
    virtual QCoro::Task<std::optional<MeetingHeadline>> getMeeting(QString id) = 0;
    // Meetings in the trash since before the cut-off.
    virtual QCoro::Task<QStringList> trashedIds(qint64 cutoffMs) = 0;
    // Rows, segments, marks and recordings of the meetings, for good.
    virtual QCoro::Task<void> deleteMeetingsForever(QStringList ids) = 0;
    // The default folder "기본폴더"; makes it only when it is missing.
    virtual QCoro::Task<void> ensureDefaultFolder() = 0;
    virtual QCoro::Task<QStringList> pendingRefineIds() = 0;
    virtual QCoro::Task<void> setRefineStatus(QString id, QString status) = 0;
};

// User templates of SummaryRepository.
class SummaryTemplatesPort {
public:
    virtual ~SummaryTemplatesPort() = default;
    virtual QCoro::Task<std::optional<SummaryTemplate>> getTemplate(QString id) = 0;
};

struct AppNotice {
    QString kind;       // "refine", "upload", "summary", "template"
    QString meetingId;
    QString title;
    QString body;
    bool failed = false;
    bool operator==(const AppNotice&) const = default;
};

// AppNotificationStore.
class NotificationSinkPort {
public:
    virtual ~NotificationSinkPort() = default;
    virtual QCoro::Task<void> add(AppNotice notice) = 0;
};

// TranscriptRefiner.
class RefinerPort {
public:
    virtual ~RefinerPort() = default;
    virtual bool engineAvailable() const = 0;
    // The pack holds the refinement engines and the meeting has a track.
    virtual QCoro::Task<bool> canRefine(QString meetingId) = 0;
    virtual QCoro::Task<bool> hasRecordedTrack(QString meetingId) = 0;
    // Completes when the job ended; whether the refinement succeeded.
    virtual QCoro::Task<bool> enqueue(QString meetingId) = 0;
    // 0..1 from the queueing of the meeting's job until it ends; none while no job holds it.
    virtual std::optional<double> progressOf(QString meetingId) const = 0;
    // The meeting's last job failed because its recording held no speech.
    virtual bool foundNoSpeech(QString meetingId) const = 0;
    virtual bool hasWork() const = 0;
    virtual Subscription onChanged(std::function<void()> listener) = 0;
};

// Imported files transcribed by whisper when no engine pack refines them.
class FileTranscriberPort {
public:
    virtual ~FileTranscriberPort() = default;
    // Completes when the job ended; whether a transcript was stored.
    virtual QCoro::Task<bool> transcribe(QString meetingId) = 0;
    // An imported meeting whose converted file is still there.
    virtual QCoro::Task<bool> canResume(QString meetingId) = 0;
    virtual bool hasWork() const = 0;
    // The speech on a recorded meeting's tracks that has no line is
    // recognised and stored; gives how many utterances still have none.
    virtual QCoro::Task<int> recogniseGaps(QString meetingId) { (void)meetingId; co_return 0; }
    // The lines as the recognisers and the correction wrote them (see precisePass).
    virtual QCoro::Task<void> noteMachineLines(QString meetingId) { (void)meetingId; co_return; }
    // Before (finished false) and after a correction: what it changed is the machine's too.
    virtual QCoro::Task<void> noteCorrection(QString meetingId, bool finished)
    {
        (void)meetingId;
        (void)finished;
        co_return;
    }
    virtual void forgetMachineLines(const QString& meetingId) { (void)meetingId; }
    // The catalog model recognises the recorded tracks again, in the live
    // lines' place, keeping those the user wrote; whether it replaced them.
    virtual QCoro::Task<bool> precisePass(QString meetingId) { (void)meetingId; co_return false; }
    // A recorded meeting with a track to recognise again.
    virtual bool canPass(const QString& meetingId) const { (void)meetingId; return false; }
    virtual std::optional<double> progressOf(const QString& meetingId) const { (void)meetingId; return std::nullopt; }
    virtual Subscription onChanged(std::function<void()> listener) = 0;
};

// TranscriptCorrector.
class CorrectorPort {
public:
    virtual ~CorrectorPort() = default;
    virtual QCoro::Task<int> correct(QString meetingId, std::shared_ptr<JobToken> token, bool aiCorrection) = 0;
};

// WrapUp.
class WrapUpPort {
public:
    virtual ~WrapUpPort() = default;
    virtual QCoro::Task<void> enqueue(QString meetingId) = 0;
    virtual bool hasWork() const = 0;
    virtual Subscription onChanged(std::function<void()> listener) = 0;
};

// TemplateSummary.
class TemplateSummaryPort {
public:
    virtual ~TemplateSummaryPort() = default;
    virtual QCoro::Task<void> create(QString meetingId, SummaryTemplate summaryTemplate) = 0;
};

// MeetingController: its phase and its events.
class MeetingControllerPort {
public:
    virtual ~MeetingControllerPort() = default;
    // preparing, loadingModel, starting, recording or stopping.
    virtual bool isActive() const = 0;
    virtual std::optional<QString> currentMeetingId() const = 0;
    virtual Subscription onEvent(std::function<void(const MeetingEvent&)> listener) = 0;
    // The live recogniser still works on an ended meeting's last audio (a stop's limit ran out).
    virtual bool recognisingEnded(const QString& meetingId) const { (void)meetingId; return false; }
    // Whether the faster live model, not the catalog's, recognised the meeting live.
    virtual bool recognisedByLiveModel(const QString& meetingId) const { (void)meetingId; return false; }
};

// LiveBrief.
class LiveBriefPort {
public:
    virtual ~LiveBriefPort() = default;
    virtual void onTranscriptChanged(QString meetingId) = 0;
    virtual void stop(QString meetingId) = 0;
    // Marks it disposed and cancels its running update.
    virtual void dispose() = 0;
};

// MeetingChannel's "backgroundWork" call.
class BackgroundWorkPort {
public:
    virtual ~BackgroundWorkPort() = default;
    virtual QCoro::Task<void> setBackgroundWork(bool active) = 0;
};

// StartupController: the model's start-up stage by name ("preflight",
// "modelCheck", "needsOnboarding", "engineLoad", "warmup", "ready", "error").
class StartupStagePort {
public:
    virtual ~StartupStagePort() = default;
    virtual QString stage() const = 0;
    virtual QCoro::Task<void> start() = 0;
    virtual Subscription onChanged(std::function<void()> listener) = 0;
};

// HelperSupervisor: its phase by name ("idle", "starting", "ready", ...).
class HelperPort {
public:
    virtual ~HelperPort() = default;
    virtual QString phase() const = 0;
    virtual void start() = 0;
    virtual Subscription onChanged(std::function<void()> listener) = 0;
};

// DocumentManager.
class DocumentsPort {
public:
    virtual ~DocumentsPort() = default;
    virtual QCoro::Task<void> resumePending() = 0;
    // Queue empty and nothing being processed.
    virtual bool isIdle() const = 0;
    virtual Subscription onChanged(std::function<void()> listener) = 0;
};

// GlossaryStore's line import, for the old hot-word list.
class GlossaryImportPort {
public:
    virtual ~GlossaryImportPort() = default;
    virtual QCoro::Task<void> importLines(QString lines) = 0;
};

// GraphService's rebuild request.
class GraphRebuildPort {
public:
    virtual ~GraphRebuildPort() = default;
    virtual void scheduleRebuild() = 0;
};

// Every port; an empty one means that service is not part of this build yet.
struct ServicePorts {
    std::shared_ptr<MeetingStorePort> meetings;
    std::shared_ptr<SummaryTemplatesPort> templates;
    std::shared_ptr<NotificationSinkPort> notifications;
    std::shared_ptr<RefinerPort> refiner;
    std::shared_ptr<FileTranscriberPort> fileTranscriber;
    std::shared_ptr<CorrectorPort> corrector;
    std::shared_ptr<WrapUpPort> wrapUp;
    std::shared_ptr<TemplateSummaryPort> templateSummary;
    std::shared_ptr<MeetingControllerPort> meetingController;
    std::shared_ptr<LiveBriefPort> liveBrief;
    std::shared_ptr<BackgroundWorkPort> backgroundWork;
    std::shared_ptr<StartupStagePort> startup;
    std::shared_ptr<HelperPort> helper;
    std::shared_ptr<DocumentsPort> documents;
    std::shared_ptr<GlossaryImportPort> glossary;
    std::shared_ptr<GraphRebuildPort> graph;
};

}  // namespace orv
