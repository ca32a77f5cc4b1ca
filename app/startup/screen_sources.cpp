/*
 * Feeds the home, notification and meeting views from live database queries and from the meeting
 * controller. The store-backed classes listen to watches, convert rows into the views' own
 * structs, emit them as signals, and keep the watches so that their destructors can cancel them.
 * Each of those listeners holds a QPointer to its target and drops a delivery once that target is
 * gone. Commands run the other way, mostly as detached tasks whose failures are logged. LiveNote
 * joins both sides: the controller's current meeting id decides which meeting's queries are
 * watched.
 */
#include "app/startup/screen_sources.h"

#include "app/core/app_exception.h"
#include "app/database/meeting_repository.h"
#include "app/meeting/meeting_controller.h"
#include "app/screens/home/models/live_transcript_model.h"
#include "app/sync/app_notification_store.h"

#include <QDebug>

namespace orv {

namespace {

// Both parameters are taken by value so they live in the coroutine frame; references would dangle
// once runDetached returns while the task is suspended. Failures end here because nobody awaits
// the result to receive them.
QCoro::Task<void> awaitLogged(QCoro::Task<void> task, QString label)
{
    try {
        co_await task;
    } catch (const AppException& e) {
        qWarning().noquote() << label << "failed:" << e.toString();
    } catch (const std::exception& e) {
        qWarning().noquote() << label << "failed:" << e.what();
    }
}

void cancelAll(std::vector<std::shared_ptr<SqlWatchBase>>& watches)
{
    // Cancelling comes before dropping the pointers: a watch is shared, so releasing this
    // reference alone need not end it. The cleared list makes a second call harmless.
    for (auto& w : watches)
        w->cancel();
    watches.clear();
}

}  // namespace

void runDetached(QCoro::Task<void> task, QString label)
{
    // The returned task is dropped on purpose. A QCoro task starts at once, and its frame lives
    // until the coroutine finishes, so the work goes on without an owner.
    awaitLogged(std::move(task), std::move(label));
}

// --- home --------------------------------------------------------------------

RepositoryHomeSource::RepositoryHomeSource(std::shared_ptr<MeetingRepository> meetings, QObject* parent)
    : HomeSource(parent), meetings_(std::move(meetings))
{
    auto notes = meetings_->watchNoteList(QStringLiteral("mine"));
    // Listeners capture this guard instead of a bare this; it turns null when the source is
    // destroyed, so a late delivery touches nothing.
    QPointer<RepositoryHomeSource> self(this);
    notes->listen([self](const std::vector<NoteListItem>& items) {
        if (!self)
            return;
        QVector<HomeNote> out;
        out.reserve(int(items.size()));
        for (const NoteListItem& item : items) {
            const MeetingRow& m = item.meeting;
            // A note without a stored preview gets an empty string, while the summary is passed on
            // as it is.
            out.push_back(HomeNote{noteFacts(m), m.folderId(), item.preview.value_or(QString()), item.summary});
        }
        Q_EMIT self->notesChanged(out);
    });
    auto folders = meetings_->watchFolders();
    folders->listen([self](const std::vector<NoteFolderRow>& rows) {
        if (!self)
            return;
        QVector<HomeFolder> out;
        for (const NoteFolderRow& f : rows)
            out.push_back(HomeFolder{f.id(), f.name()});
        Q_EMIT self->foldersChanged(out);
    });
    // Both watches are kept for the destructor, which needs them to cancel the listeners
    // registered above.
    watches_ = {notes, folders};
}

RepositoryHomeSource::~RepositoryHomeSource()
{
    cancelAll(watches_);
}

// --- notifications -------------------------------------------------------------

StoreNotificationSource::StoreNotificationSource(AppDatabase& db, QObject* parent)
    : NotificationSource(parent), store_(std::make_unique<AppNotificationStore>(db))
{
    QPointer<StoreNotificationSource> self(this);
    auto latest = store_->watchLatest();
    latest->listen([self](const std::vector<AppNotificationRow>& rows) {
        if (!self)
            return;
        QVector<NotificationItem> out;
        out.reserve(int(rows.size()));
        for (const AppNotificationRow& r : rows)
            out.push_back(NotificationItem{r.id(), r.kind(), r.title(), r.body(), r.meetingId(), r.failed(),
                                           r.createdAt(), r.readAt()});
        Q_EMIT self->latestChanged(out);
    });
    auto unread = store_->watchUnreadCount();
    // The count arrives as a 64-bit value and is narrowed to the int that the signal carries.
    unread->listen([self](const qint64& count) {
        if (self)
            Q_EMIT self->unreadCountChanged(int(count));
    });
    watches_ = {latest, unread};
}

StoreNotificationSource::~StoreNotificationSource()
{
    cancelAll(watches_);
}

void StoreNotificationSource::markRead(const QString& id)
{
    // Nothing is emitted here, nor by the two commands below. Views learn of the new state through
    // the watches' signals alone, so a failed write leaves them showing what was last delivered.
    runDetached(store_->markRead(id), QStringLiteral("[notifications] mark read"));
}

void StoreNotificationSource::markAllRead()
{
    runDetached(store_->markAllRead(), QStringLiteral("[notifications] mark all read"));
}

void StoreNotificationSource::clear()
{
    runDetached(store_->clear(), QStringLiteral("[notifications] clear"));
}

bool StoreNotificationSource::canRetry(const NotificationItem& item) const
{
    // Both conditions are needed: a failed item whose kind was never given to setRetry offers no
    // retry, and neither does an item of a registered kind that did not fail.
    return item.failed && retries_.count(item.kind) > 0;
}

void StoreNotificationSource::retry(const NotificationItem& item)
{
    // The conditions of canRetry are tested again, so a call for an item that cannot be retried
    // does nothing.
    if (const auto it = retries_.find(item.kind); item.failed && it != retries_.end())
        it->second();
}

// --- meeting -------------------------------------------------------------------

ControllerMeetingSource::ControllerMeetingSource(std::shared_ptr<MeetingController> controller, QObject* parent)
    : MeetingSource(parent), controller_(std::move(controller))
{
    connect(controller_.get(), &MeetingController::changed, this, &ControllerMeetingSource::onChanged);
    // Takes over the partials the controller already holds, since its changed signal reports later
    // changes only.
    onChanged();
}

void ControllerMeetingSource::onChanged()
{
    QVector<LivePartial> now;
    // Sources with no text or only white space are left out. With "hello" from one source and "  "
    // from another, the list has one entry.
    for (const auto& [source, p] : controller_->partialBySource())
        if (p.text && !p.text->trimmed().isEmpty())
            now.push_back(LivePartial{audioSourceName(source), p.startMs, *p.text});
    // This goes out before partials_ is replaced, so a slot on changed that calls partials() still
    // reads the former list. Code that needs the new lines belongs on partialsChanged.
    Q_EMIT changed();
    // The controller reports many kinds of change; comparing first spares the transcript an update
    // when the partial text is the same.
    if (now != partials_) {
        partials_ = std::move(now);
        Q_EMIT partialsChanged();
    }
}

MeetingPhase ControllerMeetingSource::phase() const { return controller_->phase(); }

int64_t ControllerMeetingSource::elapsedMs() const { return controller_->elapsed().count(); }

std::optional<ByteProgress> ControllerMeetingSource::modelDownload() const
{
    const auto& p = controller_->modelProgress();
    return p ? std::optional<ByteProgress>(ByteProgress{p->received, p->total}) : std::nullopt;
}

// The controller cancels a start while it prepares the speech models.
bool ControllerMeetingSource::canCancelStart() const { return controller_->phase() == MeetingPhase::preparing; }

std::optional<QString> ControllerMeetingSource::currentMeetingId() const { return controller_->meetingId(); }

QVector<SourceLevel> ControllerMeetingSource::capturing() const
{
    QVector<SourceLevel> out;
    const auto& levels = controller_->levels();
    for (AudioSource s : controller_->activeSources()) {
        // An active source without a measured level stays in the list with an empty level, so
        // "capturing, level unknown" differs from "not capturing".
        auto it = levels.find(s);
        out.push_back(SourceLevel{audioSourceName(s), it == levels.end() ? std::nullopt : std::optional(it->second)});
    }
    return out;
}

std::optional<CapturePermissionStates> ControllerMeetingSource::permissions() const
{
    const auto& p = controller_->permissions();
    // Unknown permissions are reported as nullopt rather than as denied.
    if (!p)
        return std::nullopt;
    return CapturePermissionStates{p->mic, p->system};
}

bool ControllerMeetingSource::sourceEnabled(const QString& source) const
{
    return controller_->enabledSources().count(audioSourceFromName(source)) > 0;
}

std::optional<QString> ControllerMeetingSource::permissionRequestInFlight() const
{
    const auto& pending = controller_->pendingPermission();
    return pending ? std::optional<QString>(audioSourceName(*pending)) : std::nullopt;
}

QVector<LivePartial> ControllerMeetingSource::partials() const { return partials_; }

QCoro::Task<void> ControllerMeetingSource::requestStart(std::optional<QString> plannedId,
                                                       std::optional<QString> folderId)
{
    // The local shared pointer keeps the controller alive across the await, even if this source is
    // destroyed meanwhile.
    auto controller = controller_;
    // The controller takes the folder first and the planned meeting second, the reverse of this
    // method. Both have the same type, so the compiler would not notice a swap.
    auto starting = controller->requestStart(folderId, plannedId);
    co_await starting;
}

void ControllerMeetingSource::pause() { runDetached(controller_->pause(), QStringLiteral("[meeting] pause")); }

void ControllerMeetingSource::resume() { runDetached(controller_->resume(), QStringLiteral("[meeting] resume")); }

void ControllerMeetingSource::stop() { runDetached(controller_->stop(), QStringLiteral("[meeting] stop")); }

QCoro::Task<void> ControllerMeetingSource::stopAndWait()
{
    // Unlike stop(), the caller waits for the end and receives any exception. The copy again holds
    // the controller through the suspension.
    auto controller = controller_;
    auto stopping = controller->stop();
    co_await stopping;
}

void ControllerMeetingSource::cancelPreparation()
{
    // Cancelling is an ordinary stop, so the phase check matters: without it, a late press could
    // end a meeting that is already recording.
    if (controller_->phase() == MeetingPhase::preparing)
        stop();
}

void ControllerMeetingSource::requestPermission(const QString& source)
{
    runDetached(controller_->requestPermission(audioSourceFromName(source)),
                QStringLiteral("[meeting] permission request"));
}

void ControllerMeetingSource::openPrivacySettings(const QString& source)
{
    runDetached(controller_->openPrivacySettings(audioSourceFromName(source)),
                QStringLiteral("[meeting] privacy settings"));
}

QStringList ControllerMeetingSource::sourceNotices() const
{
    QStringList out;
    // Only the texts are returned, without their source; equal texts from two sources appear
    // twice.
    for (const auto& [source, text] : controller_->notices())
        out << text;
    return out;
}

std::optional<QString> ControllerMeetingSource::errorText() const { return controller_->errorText(); }

std::optional<QString> ControllerMeetingSource::setupNotice() const { return controller_->setupNotice(); }
std::optional<QString> ControllerMeetingSource::speechNotice() const { return controller_->speechNotice(); }
std::optional<QString> ControllerMeetingSource::linesNotice() const { return controller_->linesNotice(); }

bool ControllerMeetingSource::attachFailed() const { return controller_->attachFailed(); }

void ControllerMeetingSource::retryAttach()
{
    // One attach at a time: further presses are ignored until attachAgain clears the flag.
    if (attaching_)
        return;
    // Set and announced before the attach begins, so attachRunning() is already true for views
    // that react to the signal.
    attaching_ = true;
    Q_EMIT changed();
    attachAgain(this, controller_);
}

// Static, with its own guard and controller pointer, because the source may be destroyed while the
// attach is suspended. Nothing here may touch this.
QCoro::Task<void> ControllerMeetingSource::attachAgain(QPointer<ControllerMeetingSource> self,
                                                       std::shared_ptr<MeetingController> controller)
{
    // attach never throws: a failure shows as the controller's setup notice.
    auto attaching = controller->attach();
    co_await attaching;
    if (self) {
        self->attaching_ = false;
        Q_EMIT self->changed();
    }
}

// --- live note -----------------------------------------------------------------

LiveNote::LiveNote(std::shared_ptr<MeetingRepository> meetings, MeetingSource* source, QObject* parent,
                   BriefingServices* briefing, MeetingMemorySource* memory)
    : LiveNoteModel(source, parent), meetings_(std::move(meetings)), source_(source), briefing_(briefing),
      memory_(memory)
{
    // Without a source nothing is followed automatically, and follow() has to be called directly.
    if (source) {
        // The signal fires for much more than a new meeting; follow() returns early for the id it
        // already shows. An absent id is skipped, which keeps the last note on screen.
        connect(source, &MeetingSource::changed, this, [this] {
            if (const auto id = source_->currentMeetingId())
                follow(*id);
        });
        // Picks up a meeting that was already under way before this note was created.
        if (const auto id = source->currentMeetingId())
            follow(*id);
    }
}

LiveNote::~LiveNote()
{
    stopWatching();
}

void LiveNote::stopWatching()
{
    cancelAll(watches_);
}

void LiveNote::follow(const QString& meetingId)
{
    // Following the same meeting again must not restart it, as that would replace its lines and
    // cards and drop the marks until the next delivery.
    if (meetingId.isEmpty() || meetingId == this->meetingId() || !meetings_)
        return;
    // The former meeting's watches end before its note is replaced, and before watches_ is
    // overwritten below.
    stopWatching();
    // The two transcript listeners capture this meeting's own lines model, not the note, so rows
    // of a former meeting cannot land in the lines of the next one.
    QPointer<LiveTranscriptModel> lines = startMeeting(meetingId);
    auto segments = meetings_->watchSegments(meetingId);
    segments->listen([lines](const std::vector<TranscriptSegmentRow>& rows) {
        if (!lines)
            return;
        QVector<StoredLine> out;
        out.reserve(int(rows.size()));
        for (const TranscriptSegmentRow& r : rows)
            out.push_back(StoredLine{QString::number(r.id()), r.source(), r.speaker(), r.startMs(), r.content()});
        lines->setSegments(out);
    });
    auto names = meetings_->watchSpeakerNames(meetingId);
    names->listen([lines](const OrderedSpeakerNames& ordered) {
        if (!lines)
            return;
        SpeakerNames map;
        for (const auto& [key, name] : ordered)
            map.insert(key, name);
        lines->setSpeakerNames(map);
    });
    QPointer<LiveNote> self(this);
    // Keeps marks() from returning the former meeting's marks until the first delivery.
    marks_.clear();
    // The cards start with only the id and are filled by the head listener. They are set before it
    // is registered, so its first delivery finds them. A service that was not supplied gives a
    // null card.
    setCards(briefing_ ? new BriefingCardModel(*briefing_, BriefingRow{meetingId, {}, {}}) : nullptr,
             memory_ ? new ReferenceMeetingsCardModel(*memory_, ReferenceMeetingRow{meetingId, {}, {}, {}}) : nullptr);
    auto head = meetings_->watchMeeting(meetingId);
    // The note outlives a single meeting, so the null guard is not enough: the captured id must
    // also still be the followed one. A missing row is ignored and leaves the last title, language
    // and cards in place.
    head->listen([self, meetingId](const std::optional<MeetingRow>& row) {
        if (!self || self->meetingId() != meetingId || !row)
            return;
        self->setHead(row->title(), row->language());
        if (auto* card = self->briefingCard())
            card->setRow(BriefingRow{meetingId, row->briefing(), row->briefTerms()});
        if (auto* card = self->referencesCard())
            card->setRow(ReferenceMeetingRow{meetingId, row->participants(), row->briefTerms(), row->briefing()});
    });
    auto marks = meetings_->watchMarks(meetingId);
    marks->listen([self, meetingId](const std::vector<NoteMarkRow>& rows) {
        if (self && self->meetingId() == meetingId)
            self->marks_ = rows;
    });
    watches_ = {segments, names, head, marks};
}

}  // namespace orv
