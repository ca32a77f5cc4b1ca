/*
 * Builds the entries of a note's menu and carries out the one that was chosen. The menu is made
 * from a fresh read of the note's row plus the memory and sync facts, and goes to the view as a
 * list of maps; the chosen action key comes back through run. An action that needs an answer emits
 * a request signal and ends, and the answer arrives later as a separate call such as moveTo or
 * downloadAnswered. The work runs in coroutines, and runAction tests a QPointer after a suspension
 * before it touches members again. The folder section at the end mirrors the library's folder
 * stream into a row model.
 */
#include "app/screens/notes/models/note_menu_state.h"

#include "app/core/error_text.h"
#include "app/screens/notes/models/run_logged.h"
#include "app/database/meeting_titles.h"
#include "app/screens/home/models/briefing_dialog_model.h"
#include "app/screens/shared/models/note_rows.h"
#include "app/screens/notes/models/share_dialog_state.h"

#include <QDebug>
#include <QTimer>
#include <QVariantMap>

namespace orv {

namespace {

// These map keys are the contract with whoever receives menuReady, so renaming one here means
// renaming it there too.
QVariantList itemsValue(const QVector<NoteMenuItem>& items)
{
    QVariantList out;
    for (const auto& i : items)
        out << QVariantMap{{QStringLiteral("key"), i.key},
                           {QStringLiteral("action"), i.action},
                           {QStringLiteral("label"), i.label},
                           {QStringLiteral("separatorBefore"), i.separatorBefore}};
    return out;
}

}  // namespace

std::optional<NoteSyncFacts> noteSyncFacts(const NoteSync* sync, const MeetingRow& fresh)
{
    if (!sync || !sync->isSignedIn() || fresh.status() != QLatin1String("ended"))
        return std::nullopt;
    // The sync's state is copied at this moment, so a menu built from it does not change when the
    // workspace or the sync setting changes later.
    return NoteSyncFacts{fresh, sync->syncEnabled(), sync->forcedByPolicy(), sync->isStranded(fresh),
                         sync->currentWorkspaceId()};
}

QVector<NoteMenuItem> noteMenuItems(const MeetingRow& note, bool excluded, const std::optional<NoteSyncFacts>& sync)
{
    QVector<NoteMenuItem> out{{QStringLiteral("note-briefing"), QStringLiteral("briefing"), QStringLiteral("회의 자료"), false}};
    // A note that has not ended gets the briefing entry alone from here, which makes four entries
    // once fullNoteMenu has added rename, move and trash.
    if (note.status() != QLatin1String("ended"))
        return out;
    out.push_back({QStringLiteral("note-correct"), QStringLiteral("correct"), QStringLiteral("AI 용어 교정"), false});
    // The label names the change that choosing it makes, while the action key is the same both
    // ways: runAction asks for the state again and flips it.
    out.push_back({QStringLiteral("note-memory"), QStringLiteral("memory"),
                   excluded ? QStringLiteral("회의 기억에 다시 넣기") : QStringLiteral("회의 기억에서 빼기"), false});
    if (sync) {
        const MeetingRow& r = sync->fresh;
        // Example: a note that is not local_only, has no server version and no syncWs gets the
        // upload entry while automatic sync is off, and loses it as soon as that is on.
        const bool localOnly = r.syncMode() == QLatin1String("local_only");
        // Never uploaded, no automatic sync to do it, and not bound to another workspace.
        if (!localOnly && !r.serverVersion() && !sync->syncEnabled
            && (!r.syncWs() || r.syncWs() == sync->currentWorkspaceId))
            out.push_back({QStringLiteral("note-cloud-upload"), QStringLiteral("cloud-upload"),
                           QStringLiteral("클라우드에 올리기"), true});
        // Adopting needs a target, so a stranded note is offered it only while there is a current
        // workspace.
        if (sync->stranded && sync->currentWorkspaceId)
            out.push_back({QStringLiteral("note-adopt"), QStringLiteral("adopt"), QStringLiteral("지금 작업공간으로 올리기"),
                           false});
        // Under a policy a synced note cannot be taken out of the cloud, but a note that is
        // already local only keeps the entry so that it can be put back.
        if (!sync->forcedByPolicy || localOnly)
            out.push_back({QStringLiteral("note-local-only"), QStringLiteral("local-only"),
                           localOnly ? QStringLiteral("클라우드 동기화에 다시 넣기") : QStringLiteral("이 PC에만 보관"), false});
    }
    out.push_back({QStringLiteral("note-share"), QStringLiteral("share"), QStringLiteral("공유 (노트 파일)"), true});
    out.push_back({QStringLiteral("note-dl-transcript"), QStringLiteral("dl-transcript"), QStringLiteral("음성 기록 내려받기"), false});
    out.push_back({QStringLiteral("note-dl-summary"), QStringLiteral("dl-summary"), QStringLiteral("요약·메모 내려받기"), false});
    out.push_back({QStringLiteral("note-dl-audio"), QStringLiteral("dl-audio"), QStringLiteral("음성 파일 내려받기"), false});
    return out;
}

QVector<NoteMenuItem> fullNoteMenu(const MeetingRow& note, bool excluded, const std::optional<NoteSyncFacts>& sync)
{
    QVector<NoteMenuItem> out{{QStringLiteral("note-rename"), QStringLiteral("rename"), QStringLiteral("이름 바꾸기"), false},
                              {QStringLiteral("note-move"), QStringLiteral("move"), QStringLiteral("폴더 이동"), false}};
    // For an ended note without sync facts the middle part has seven entries, so the whole menu
    // has ten. The views get them in this order.
    out += noteMenuItems(note, excluded, sync);
    out.push_back({QStringLiteral("note-trash"), QStringLiteral("trash"), QStringLiteral("휴지통으로 이동"), true});
    return out;
}

// m_undo is built from the member m_library because the parameter has already been moved from.
// This relies on m_library being declared before m_undo in the class.
NoteMenuState::NoteMenuState(std::shared_ptr<MeetingRepository> meetings, std::shared_ptr<NoteLibrary> library,
                             NavigationState* navigation, NoteActionServices services, QObject* parent)
    : QObject(parent), m_meetings(std::move(meetings)), m_library(std::move(library)), m_navigation(navigation),
      m_services(std::move(services)), m_undo(new TrashUndo(m_library, 5000, this))
{
}

// An empty list means that the note no longer exists. The id is taken by value so that it lives in
// the coroutine's frame across the suspensions.
QCoro::Task<QVector<NoteMenuItem>> NoteMenuState::itemsFor(QString meetingId)
{
    // The local copy keeps the repository alive while the read is suspended.
    auto meetings = m_meetings;
    auto reading = meetings->getMeeting(meetingId);
    const auto row = co_await reading;
    if (!row)
        co_return QVector<NoteMenuItem>{};
    bool excluded = false;
    // Only ended notes have the memory entry, so the question is skipped for others. Without the
    // isExcluded function a note counts as not excluded.
    if (row->status() == QLatin1String("ended") && m_services.isExcluded) {
        auto asking = m_services.isExcluded(meetingId);
        excluded = co_await asking;
    }
    co_return fullNoteMenu(*row, excluded, noteSyncFacts(m_services.sync.get(), *row));
}

void NoteMenuState::open(const QString& meetingId)
{
    // The lambda captures nothing and takes its values as parameters: parameters are kept in the
    // coroutine's frame, while captures would die with the temporary lambda after the first
    // suspension.
    awaitLogged([](QPointer<NoteMenuState> self, QString id) -> QCoro::Task<void> {
        auto building = self->itemsFor(id);
        // For a note that is gone the list is empty, and no menuReady follows.
        const auto items = co_await building;
        if (self && !items.isEmpty())
            Q_EMIT self->menuReady(id, itemsValue(items));
    }(this, meetingId), "menu");
}

// Lets a view start an action without waiting for it; C++ callers that need to know when it ends
// can await runAction instead.
void NoteMenuState::run(const QString& meetingId, const QString& action)
{
    awaitLogged(runAction(meetingId, action), "action");
}

// Picks the branch by the action key of the menu entry; a key that matches no branch does nothing.
// The row is read again because the note may have changed while the menu was open.
QCoro::Task<void> NoteMenuState::runAction(QString meetingId, QString action)
{
    QPointer<NoteMenuState> self(this);
    auto meetings = m_meetings;
    auto reading = meetings->getMeeting(meetingId);
    const auto row = co_await reading;
    // Covers both a deleted note and a menu state destroyed during the read. After this test
    // members may be used up to the next co_await, after which self has to be tested again.
    if (!row || !self)
        co_return;
    if (action == QLatin1String("rename")) {
        // The dialog starts with the title as displayed, made from the stored title and the local
        // start time.
        Q_EMIT renameRequested(meetingId, displayMeetingTitle(row->title(), localTime(row->startedAt())));
    } else if (action == QLatin1String("move")) {
        // The folders come as a stream, but one value is enough here: take the first and cancel.
        // The cancel comes before the self test so that the watch ends even if this object is
        // gone.
        auto folders = m_library->watchFolders();
        const auto list = co_await folders->next();
        folders->cancel();
        if (!self)
            co_return;
        QVector<FolderChoice> choices;
        for (const auto& f : list)
            choices.push_back({f.id(), f.name()});
        // An empty string stands for a note without a folder; moveTo turns it back into nullopt.
        Q_EMIT moveRequested(meetingId, folderChoicesValue(choices), row->folderId().value_or(QString()));
    } else if (action == QLatin1String("trash")) {
        auto library = m_library;
        auto trashing = library->trash(meetingId);
        co_await trashing;
        if (!self)
            co_return;
        // Reached only after the trashing succeeded, since an exception leaves the coroutine at
        // the co_await. The open note is closed only if it is the one just trashed.
        if (m_navigation && m_navigation->selectedNote() == meetingId)
            m_navigation->closeNote();
        m_undo->offer({meetingId}, QStringLiteral("휴지통으로 옮겼습니다"));
    } else if (action == QLatin1String("correct")) {
        Q_EMIT notice(QStringLiteral("AI가 용어를 교정하는 중입니다…"));
        if (!m_services.runCorrection) {
            Q_EMIT notice(QStringLiteral("AI 용어 교정은 이 빌드에 없습니다"));
            co_return;
        }
        auto correcting = m_services.runCorrection(meetingId);
        // The number of changed lines picks the text: 3 gives "음성 기록 3줄을 고쳤습니다", 0 says that
        // nothing was found.
        const int lines = co_await correcting;
        if (self)
            Q_EMIT notice(lines != 0 ? QStringLiteral("음성 기록 ") + QString::number(lines) + QStringLiteral("줄을 고쳤습니다")
                                     : QStringLiteral("고칠 용어를 찾지 못했습니다"));
    } else if (action == QLatin1String("memory")) {
        // The toggle reads the state and writes its opposite, so it needs both functions.
        if (!m_services.isExcluded || !m_services.setExcluded)
            co_return;
        auto asking = m_services.isExcluded(meetingId);
        // This is the state before the change, so true means that the note is going back into the
        // memory. The notice below is chosen by this old value.
        const bool excluded = co_await asking;
        auto setting = m_services.setExcluded(meetingId, !excluded);
        co_await setting;
        if (self)
            Q_EMIT notice(excluded ? QStringLiteral("이 노트를 다시 회의 기억(지식)에 넣었습니다")
                                   : QStringLiteral("이 노트를 회의 기억(지식)에서 뺐습니다"));
    } else if (action == QLatin1String("share")) {
        // From the menu there is no playback position to start at, unlike in shareAt.
        openShare(*row, std::nullopt);
    } else if (action.startsWith(QLatin1String("dl-"))) {
        if (!m_services.share) {
            Q_EMIT notice(QStringLiteral("내려받기는 아직 준비 중입니다"));
            co_return;
        }
        // The prefix is three characters long, so "dl-summary" gives "summary". The same word goes
        // out with the request and comes back in downloadAnswered.
        const QString kind = action.mid(3);
        // Audio has no options to ask for and downloads at once; the transcript and the summary go
        // through a dialog first.
        if (kind == QLatin1String("audio")) {
            auto downloading = m_services.share->download(*row, NoteDownloadKind::audio, {});
            co_await downloading;
            co_return;
        }
        // The options object belongs to this one until downloadAnswered schedules its deletion.
        // Any kind other than "summary" gets the transcript's options.
        auto* options = kind == QLatin1String("summary") ? DownloadOptionsState::forSummary(this)
                                                         : DownloadOptionsState::forTranscript(this);
        Q_EMIT downloadOptionsRequested(meetingId, kind, options);
    } else if (action == QLatin1String("cloud-upload")) {
        // The copy keeps the sync alive through the upload even if this object is destroyed
        // meanwhile.
        auto sync = m_services.sync;
        if (!sync)
            co_return;
        auto uploading = sync->uploadNote(meetingId);
        co_await uploading;
        if (self)
            Q_EMIT notice(QStringLiteral("클라우드에 올리고 있어요. 웹에서도 볼 수 있어요"));
    } else if (action == QLatin1String("adopt")) {
        if (!m_services.sync)
            co_return;
        // Nothing is uploaded yet, adoptAnswered does that. Without a workspace name the sentence
        // still reads well, as "지금 작업공간에 올려요.".
        const QString name = m_services.sync->currentWorkspaceName().value_or(QStringLiteral("지금"));
        Q_EMIT adoptRequested(meetingId, QStringLiteral("이 노트는 더 이상 쓸 수 없는 작업공간에서 만들었어요. ") + name
                                             + QStringLiteral(" 작업공간에 올려요."));
    } else if (action == QLatin1String("local-only")) {
        auto sync = m_services.sync;
        if (!sync)
            co_return;
        // Three cases: a local-only note is put back at once, a note that was never uploaded is
        // kept local at once, and a note with a cloud copy first raises the question that
        // localOnlyAnswered answers.
        if (row->syncMode() == QLatin1String("local_only")) {
            auto putting = sync->setLocalOnly(meetingId, false, false);
            co_await putting;
            // With automatic sync on the note follows by itself; with it off the user has to
            // upload it from the menu, and the notice says so.
            if (self)
                Q_EMIT notice(sync->syncEnabled() ? QStringLiteral("이 노트를 다시 클라우드와 동기화해요")
                                                  : QStringLiteral("노트 메뉴의 \"클라우드에 올리기\"로 올릴 수 있어요"));
        } else if (!row->serverVersion()) {
            // Never uploaded: there is no cloud copy to ask about.
            auto keeping = keepLocalOnly(meetingId, false);
            co_await keeping;
        } else {
            Q_EMIT localOnlyRequested(meetingId);
        }
    } else if (action == QLatin1String("briefing")) {
        if (!m_services.briefing)
            co_return;
        BriefingRow b{row->id(), row->briefing(), row->briefTerms()};
        // Parented to this object, so a dialog model that never finishes is still freed together
        // with the menu state.
        auto* dialog = new BriefingDialogModel(*m_services.briefing, b, this);
        // The dialog cancels its model when it closes; the model goes after that.
        connect(dialog, &BriefingDialogModel::finished, dialog, &QObject::deleteLater);
        Q_EMIT briefingRequested(dialog);
    }
}

void NoteMenuState::shareAt(const QString& meetingId, qint64 positionMs)
{
    awaitLogged([](QPointer<NoteMenuState> self, QString id, qint64 at) -> QCoro::Task<void> {
        auto meetings = self->m_meetings;
        auto reading = meetings->getMeeting(id);
        // The share dialog is built from a row, so it opens only after this read, and not at all
        // if the note has been deleted.
        const auto row = co_await reading;
        if (row && self)
            self->openShare(*row, at);
    }(this, meetingId, positionMs), "share");
}

void NoteMenuState::openShare(const MeetingRow& row, std::optional<int64_t> startMs)
{
    if (!m_services.share) {
        Q_EMIT notice(QStringLiteral("노트 파일 공유는 아직 준비 중입니다"));
        return;
    }
    // The last dialog's state stays until the next one: its view may
    // still read it while it closes (the dialog is modal, one at a time).
    if (m_share)
        m_share->deleteLater();
    // m_share is a QPointer and becomes null once its object is deleted, so the test above never
    // sees a dangling pointer.
    m_share = new ShareDialogState(row, startMs, m_services.share, m_services.contacts, this);
    Q_EMIT shareRequested(m_share);
}

void NoteMenuState::renameTo(const QString& meetingId, const QString& title)
{
    // A title of white space alone leaves the old one in place; otherwise the trimmed text is
    // stored.
    if (title.trimmed().isEmpty())
        return;
    // The coroutine holds the library itself and never touches this object, so it does not depend
    // on the menu state staying alive.
    awaitLogged([](std::shared_ptr<NoteLibrary> library, QString id, QString t) -> QCoro::Task<void> {
        auto renaming = library->rename(id, t);
        co_await renaming;
    }(m_library, meetingId, title.trimmed()), "rename");
}

void NoteMenuState::moveTo(const QString& meetingId, const QString& folderId)
{
    awaitLogged([](std::shared_ptr<NoteLibrary> library, QString id, QString folder) -> QCoro::Task<void> {
        // Empty means out of any folder, which the library takes as nullopt.
        auto moving = library->setFolder(id, folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
        co_await moving;
    }(m_library, meetingId, folderId), "move");
}

void NoteMenuState::downloadAnswered(const QString& meetingId, const QString& kind, QObject* options, bool confirmed)
{
    // The options come back from the view as a plain QObject; null or an object of another type
    // ends the call here.
    auto* state = qobject_cast<DownloadOptionsState*>(options);
    if (!state)
        return;
    // The choice is copied out before the deletion is scheduled, and the deletion is scheduled
    // before the cancel test, so a cancelled dialog frees its options too.
    const DownloadChoice choice = state->result();
    // Waits for the event loop, so the view that made this call can finish with the object first.
    // As the timer's context, state also cancels the timer if it dies earlier.
    QTimer::singleShot(0, state, &QObject::deleteLater);
    if (!confirmed || !m_services.share)
        return;
    awaitLogged([](QPointer<NoteMenuState> self, QString id, QString k, DownloadChoice c) -> QCoro::Task<void> {
        // Repository and share services are taken from self before the first suspension, so self
        // is not needed afterwards.
        auto meetings = self->m_meetings;
        NoteShareServices* share = self->m_services.share;
        auto reading = meetings->getMeeting(id);
        const auto row = co_await reading;
        // The note may have been deleted while the options dialog was open.
        if (!row)
            co_return;
        auto downloading = share->download(*row, k == QLatin1String("summary") ? NoteDownloadKind::summary
                                                                               : NoteDownloadKind::transcript, c);
        co_await downloading;
    }(this, meetingId, kind, choice), "download");
}

void NoteMenuState::adoptAnswered(const QString& meetingId)
{
    if (!m_services.sync)
        return;
    awaitLogged([](std::shared_ptr<NoteSync> sync, QString id) -> QCoro::Task<void> {
        auto adopting = sync->adoptNote(id);
        co_await adopting;
    }(m_services.sync, meetingId), "adopt");
}

void NoteMenuState::localOnlyAnswered(const QString& meetingId, bool removeFromCloud)
{
    awaitLogged(keepLocalOnly(meetingId, removeFromCloud), "local only");
}

// Both ways to a local-only note end here: runAction passes false when there is no cloud copy, and
// localOnlyAnswered passes the user's choice about that copy.
QCoro::Task<void> NoteMenuState::keepLocalOnly(QString meetingId, bool removeFromCloud)
{
    QPointer<NoteMenuState> self(this);
    auto sync = m_services.sync;
    if (!sync)
        co_return;
    auto keeping = sync->setLocalOnly(meetingId, true, removeFromCloud);
    co_await keeping;
    if (self)
        Q_EMIT notice(QStringLiteral("이 노트는 이 PC에만 보관해요"));
}

// --- folders -------------------------------------------------------------------

FolderSectionState::FolderSectionState(std::shared_ptr<NoteLibrary> library, NavigationState* navigation,
                                       InFolder record, QObject* parent)
    : QObject(parent), m_library(std::move(library)), m_navigation(navigation), m_record(std::move(record))
{
    using R = FolderChoice;
    m_rows = new RowsModel<R>({{"key", [](const R& r) { return QVariant(r.id); }},
                               {"name", [](const R& r) { return QVariant(r.name); }}},
                              this);
}

FolderSectionState::~FolderSectionState()
{
    // Ends the subscription, so the stream stops delivering to a section that is going away.
    if (m_watch)
        m_watch->cancel();
}

void FolderSectionState::attach()
{
    // A set m_watch marks the section as attached, so calling this again does not subscribe twice.
    if (m_watch || !m_library)
        return;
    m_watch = m_library->watchFolders();
    QPointer<FolderSectionState> self(this);
    // Each delivery replaces the whole list, so added, renamed and deleted folders all arrive by
    // this one path.
    m_watch->listen([self](const std::vector<NoteFolderRow>& rows) {
        if (!self)
            return;
        QVector<FolderChoice> out;
        for (const auto& f : rows)
            out.push_back({f.id(), f.name()});
        self->m_rows->setRows(std::move(out));
    });
}

void FolderSectionState::rename(const QString& folderId, const QString& name)
{
    if (name.trimmed().isEmpty() || !m_library)
        return;
    awaitLogged([](std::shared_ptr<NoteLibrary> library, QString id, QString n) -> QCoro::Task<void> {
        auto renaming = library->renameFolder(id, n);
        co_await renaming;
    }(m_library, folderId, name.trimmed()), "rename folder");
}

void FolderSectionState::deleteFolder(const QString& folderId)
{
    awaitLogged(deleteFolderNow(folderId), "delete folder");
}

QCoro::Task<void> FolderSectionState::deleteFolderNow(QString folderId)
{
    if (!m_library)
        co_return;
    QPointer<FolderSectionState> self(this);
    auto library = m_library;
    auto deleting = library->deleteFolder(folderId);
    co_await deleting;
    // The navigation is told only after the deletion went through; if it throws, the current view
    // stays as it was.
    if (self && m_navigation)
        m_navigation->onFolderDeleted(folderId);
}

void FolderSectionState::recordIn(const QString& folderId)
{
    // The callback is optional, and without one the call does nothing.
    if (m_record)
        m_record(folderId);
}

QString FolderSectionState::trashMessage(const QString& name) const
{
    // The opening quote is added before the name and the literal starts with the closing one, so A
    // becomes "A" followed by the sentence.
    return u'"' + name + QStringLiteral("\" 폴더를 지우고 안의 노트는 휴지통으로 옮깁니다.");
}

QString FolderSectionState::deleteMessage(const QString& name) const
{
    return u'"' + name + QStringLiteral("\" 폴더를 지웁니다. 안의 노트는 휴지통으로 옮깁니다.");
}

}  // namespace orv
