// The note library's view models over the locator's repository, the share
// contacts and the meeting store's deletion for good.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/note_library.h"
#include "app/database/sql_session.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/meeting_start_action.h"
#include "app/screens/home/models/upload_flow.h"
#include "app/screens/notes/models/library_screens.h"
#include "app/screens/notes/models/search_history_store.h"
#include "app/startup/screen_sources.h"
#include "app/startup/service_locator.h"
#include "app/startup/service_ports.h"
#include "app/startup/wiring_screens.h"

#include <QPointer>

namespace orv {

namespace {

const QString kExcludePrefix = QStringLiteral("memory_exclude:");

QCoro::Task<void> deleteForever(std::shared_ptr<MeetingStorePort> store, QStringList ids)
{
    if (!store)
        throw AppException(QStringLiteral("no meeting store"));
    auto deleting = store->deleteMeetingsForever(ids);
    co_await deleting;
}

QCoro::Task<void> emptyTrash(std::shared_ptr<MeetingStorePort> store, std::shared_ptr<MeetingRepository> meetings)
{
    auto listing = meetings->trashedIds();
    const QStringList ids = co_await listing;
    if (ids.isEmpty())
        co_return;
    auto deleting = deleteForever(store, ids);
    co_await deleting;
}

// Whether a meeting is left out of the meeting memory: its settings row.
QCoro::Task<bool> isExcluded(AppDatabase* db, QString meetingId)
{
    const SettingsEntriesTable table = db->settings();
    const QString key = kExcludePrefix + meetingId;
    auto reading = db->run([table, key](SqlSession& s) {
        return s.selectOne(table, {.where = QStringLiteral("\"key\" = ?"), .args = {key}}).has_value();
    });
    const bool found = co_await std::move(reading);
    co_return found;
}

QCoro::Task<void> setExcluded(AppDatabase* db, QString meetingId, bool excluded)
{
    const SettingsEntriesTable table = db->settings();
    const QString key = kExcludePrefix + meetingId;
    auto writing = db->run([table, key, excluded](SqlSession& s) {
        if (excluded)
            s.upsert(table, SettingsEntriesCompanion::insert(key, QStringLiteral("1")));
        else
            s.execute(QStringLiteral("DELETE FROM settings WHERE \"key\" = ?"), {key});
    });
    co_await std::move(writing);
}

QCoro::Task<void> startInFolder(QPointer<MeetingStartAction> start, QString folderId)
{
    if (!start)
        co_return;
    auto starting = start->startMeeting(std::nullopt, folderId);
    co_await starting;
}

}  // namespace

LibraryScreens* makeLibraryScreens(ServiceLocator& locator, const LibraryScreenParts& parts, QObject* parent)
{
    auto meetings = locator.services().find<MeetingRepository>();
    if (!meetings || !parts.window)
        return nullptr;
    auto store = locator.ports().meetings;
    auto library = std::make_shared<NoteLibrary>(
        *meetings, [store](QStringList ids) { return deleteForever(store, std::move(ids)); },
        [store, meetings]() { return emptyTrash(store, meetings); });
    LibraryScreens::Deps deps;
    deps.meetings = meetings;
    deps.library = library;
    deps.history = std::make_shared<SearchHistoryStore>(locator.database());
    deps.window = parts.window;
    deps.meeting = parts.meeting;
    AppDatabase* db = &locator.database();
    deps.actions.isExcluded = [db](QString id) { return isExcluded(db, std::move(id)); };
    deps.actions.setExcluded = [db](QString id, bool on) { return setExcluded(db, std::move(id), on); };
    ServiceLocator* l = &locator;
    deps.actions.runCorrection = [l](QString id) { return l->runCorrection(std::move(id)); };
    deps.actions.contacts = &locator.shareContacts();
    deps.actions.briefing = parts.briefing;
    // The note file and downloads come with the note export; until then
    // the menu says they are not ready.
    deps.actions.share = parts.share;
    QPointer<MeetingStartAction> start = parts.startAction;
    deps.recordInFolder = [start](QString folderId) {
        runDetached(startInFolder(start, std::move(folderId)), QStringLiteral("[folder] record"));
    };
    if (QPointer<UploadFlow> upload = parts.upload)
        deps.upload = [upload] {
            if (upload)
                upload->upload();
        };
    return new LibraryScreens(std::move(deps), parent);
}

}  // namespace orv
