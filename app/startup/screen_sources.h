#pragma once

// The home, notification and meeting screens over the real stores and the
// meeting controller.

#include "app/database/tables.h"
#include "app/screens/home/models/briefing_services.h"
#include "app/screens/home/models/home_source.h"
#include "app/screens/home/models/meeting_memory_source.h"
#include "app/screens/home/models/live_note_model.h"
#include "app/screens/home/models/meeting_notices_model.h"
#include "app/screens/home/models/meeting_source.h"
#include "app/screens/home/models/notification_source.h"

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>

namespace orv {

class AppDatabase;
class AppNotificationStore;
class MeetingController;
class MeetingRepository;
class SqlWatchBase;

// Runs a task to its end without a waiter; a failure is logged with the label.
void runDetached(QCoro::Task<void> task, QString label);

// The home screen's notes ("mine", newest first) and folders.
class RepositoryHomeSource : public HomeSource {
public:
    RepositoryHomeSource(std::shared_ptr<MeetingRepository> meetings, QObject* parent = nullptr);
    ~RepositoryHomeSource() override;

private:
    std::shared_ptr<MeetingRepository> meetings_;
    std::vector<std::shared_ptr<SqlWatchBase>> watches_;
};

// The notification table: the latest 200 and the unread count.
class StoreNotificationSource : public NotificationSource {
public:
    StoreNotificationSource(AppDatabase& db, QObject* parent = nullptr);
    ~StoreNotificationSource() override;
    void markRead(const QString& id) override;
    void markAllRead() override;
    void clear() override;
    bool canRetry(const NotificationItem& item) const override;
    void retry(const NotificationItem& item) override;
    // What "다시 시도" runs on a failed notification of that kind.
    void setRetry(const QString& kind, std::function<void()> run) { retries_[kind] = std::move(run); }

private:
    std::unique_ptr<AppNotificationStore> store_;
    std::map<QString, std::function<void()>> retries_;
    std::vector<std::shared_ptr<SqlWatchBase>> watches_;
};

// MeetingController as the meeting views read it.
class ControllerMeetingSource : public MeetingSource, public MeetingNoticeSource {
public:
    ControllerMeetingSource(std::shared_ptr<MeetingController> controller, QObject* parent = nullptr);

    MeetingPhase phase() const override;
    int64_t elapsedMs() const override;
    std::optional<ByteProgress> modelDownload() const override;
    bool canCancelStart() const override;
    std::optional<QString> currentMeetingId() const override;
    QVector<SourceLevel> capturing() const override;
    std::optional<CapturePermissionStates> permissions() const override;
    bool sourceEnabled(const QString& source) const override;
    std::optional<QString> permissionRequestInFlight() const override;
    QVector<LivePartial> partials() const override;

    QCoro::Task<void> requestStart(std::optional<QString> plannedId, std::optional<QString> folderId) override;
    void pause() override;
    void resume() override;
    void stop() override;
    QCoro::Task<void> stopAndWait() override;
    void cancelPreparation() override;
    void requestPermission(const QString& source) override;
    void openPrivacySettings(const QString& source) override;

    QStringList sourceNotices() const override;
    std::optional<QString> errorText() const override;
    std::optional<QString> setupNotice() const override;
    std::optional<QString> speechNotice() const override;
    std::optional<QString> linesNotice() const override;
    bool attachFailed() const override;
    bool attachRunning() const override { return attaching_; }
    void retryAttach() override;

private:
    void onChanged();
    static QCoro::Task<void> attachAgain(QPointer<ControllerMeetingSource> self,
                                         std::shared_ptr<MeetingController> controller);

    std::shared_ptr<MeetingController> controller_;
    QVector<LivePartial> partials_;
    bool attaching_ = false;
};

// The live note of the latest meeting the controller recorded: its stored
// lines, partials, title and language. It keeps the last meeting after a
// stop, so the note stays readable until another meeting starts.
class LiveNote : public LiveNoteModel {
    Q_OBJECT
public:
    // With the briefing services and the meeting memory, each followed
    // meeting gets its briefing and reference cards.
    LiveNote(std::shared_ptr<MeetingRepository> meetings, MeetingSource* source, QObject* parent = nullptr,
             BriefingServices* briefing = nullptr, MeetingMemorySource* memory = nullptr);
    ~LiveNote() override;

    LiveTranscriptModel* transcript() const { return lines(); }
    // The marks of the followed meeting as last delivered.
    const std::vector<NoteMarkRow>& marks() const { return marks_; }

    // Follows the meeting with this id (none clears nothing).
    void follow(const QString& meetingId);

private:
    void stopWatching();

    std::shared_ptr<MeetingRepository> meetings_;
    QPointer<MeetingSource> source_;
    BriefingServices* briefing_ = nullptr;
    QPointer<MeetingMemorySource> memory_;
    std::vector<NoteMarkRow> marks_;
    std::vector<std::shared_ptr<SqlWatchBase>> watches_;
};

}  // namespace orv
