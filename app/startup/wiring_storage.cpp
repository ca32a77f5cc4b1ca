/*
 * Supplies the storage side of start-up: coroutine adapters that put the database repositories
 * behind narrower ports, and the catalog steps that build and register them. A call through an
 * adapter goes to its repository, and the rows that come back are reduced to the port's own small
 * types. The steps place concrete objects in the locator's services and the adapters in its ports,
 * so both routes reach the same instances. The Notes step takes SummaryRepository from the
 * services, so that repository has to be obtainable there first.
 */
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_adapters.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/notes_service.h"
#include "app/database/summary_repository.h"
#include "app/notes/wrap_up.h"
#include "app/sync/app_notification_store.h"

namespace orv {

// The wrap-up is held weakly, so a cancel after it has gone, or before one is attached, is a
// no-op. The locked pointer stays in the coroutine frame and keeps the wrap-up alive until the
// cancel has finished.
QCoro::Task<void> WrapUpCanceller::cancel(QString meetingId)
{
    auto wrapUp = wrapUp_.lock();
    if (!wrapUp)
        co_return;
    auto cancelling = wrapUp->cancel(std::move(meetingId));
    co_await cancelling;
}

QCoro::Task<void> RecordingAudioRemover::deleteMeetingAudio(QString meetingId)
{
    folder_.remove(meetingId);
    co_return;
}

// The deleter is bound to the members because the parameters have been moved from by then. This
// relies on deleter_ being declared after the three pointers, since members are initialised in
// declaration order.
MeetingStoreAdapter::MeetingStoreAdapter(std::shared_ptr<MeetingRepository> meetings,
                                         std::shared_ptr<SummaryWorkCanceller> canceller,
                                         std::shared_ptr<MeetingAudioRemover> audio)
    : meetings_(std::move(meetings)),
      canceller_(std::move(canceller)),
      audio_(std::move(audio)),
      deleter_(*meetings_, *canceller_, *audio_)
{
}

QCoro::Task<std::optional<MeetingHeadline>> MeetingStoreAdapter::getMeeting(QString id)
{
    // The local copy owns the repository across the suspension, even if the adapter is destroyed
    // before the query answers.
    auto meetings = meetings_;
    auto get = meetings->getMeeting(id);
    const auto row = co_await get;
    if (!row)
        co_return std::nullopt;
    co_return MeetingHeadline{row->title(), row->startedAt()};
}

QCoro::Task<QStringList> MeetingStoreAdapter::trashedIds(qint64 cutoffMs)
{
    auto meetings = meetings_;
    auto find = meetings->trashedIds(cutoffMs);
    QStringList ids = co_await find;
    co_return ids;
}

QCoro::Task<void> MeetingStoreAdapter::deleteMeetingsForever(QStringList ids)
{
    auto meetings = meetings_;  // keeps the deleter's repository alive while it runs
    auto remove = deleter_.deleteMeetingsForever(ids);
    co_await remove;
}

QCoro::Task<void> MeetingStoreAdapter::ensureDefaultFolder()
{
    auto meetings = meetings_;
    auto ensure = meetings->ensureDefaultFolder();
    co_await ensure;
}

QCoro::Task<QStringList> MeetingStoreAdapter::pendingRefineIds()
{
    auto meetings = meetings_;
    auto pending = meetings->pendingRefineIds();
    QStringList ids = co_await pending;
    co_return ids;
}

QCoro::Task<void> MeetingStoreAdapter::setRefineStatus(QString id, QString status)
{
    auto meetings = meetings_;
    // The port takes a plain string, so a status can be set through here but not reset to null.
    auto set = meetings->setRefineStatus(id, std::optional<QString>(status));
    co_await set;
}

NotificationStoreAdapter::NotificationStoreAdapter(AppDatabase& db) : db_(db) {}

// Defined here because deleting the store through its unique_ptr needs the complete type.
NotificationStoreAdapter::~NotificationStoreAdapter() = default;

AppNotificationStore& NotificationStoreAdapter::store()
{
    // Made on the first notice and reused afterwards; the returned reference is valid as long as
    // the adapter.
    if (!store_)
        store_ = std::make_unique<AppNotificationStore>(db_);
    return *store_;
}

QCoro::Task<void> NotificationStoreAdapter::add(AppNotice notice)
{
    // The notice marks "no meeting" with an empty string, while the store expects an absent value.
    // An empty id therefore becomes nullopt, and "m1" is passed on as "m1".
    std::optional<QString> meetingId;
    if (!notice.meetingId.isEmpty())
        meetingId = notice.meetingId;
    auto adding = store().add(notice.kind, notice.title, notice.body, meetingId, notice.failed);
    co_await adding;
}

namespace {

// The user's templates of SummaryRepository.
class RepositoryTemplates : public SummaryTemplatesPort {
public:
    explicit RepositoryTemplates(std::shared_ptr<SummaryRepository> summaries) : summaries_(std::move(summaries)) {}
    QCoro::Task<std::optional<SummaryTemplate>> getTemplate(QString id) override
    {
        auto summaries = summaries_;
        auto getting = summaries->getTemplate(id);
        const auto row = co_await getting;
        if (!row)
            co_return std::nullopt;
        co_return SummaryTemplate{row->id(), row->title(), row->body()};
    }

private:
    std::shared_ptr<SummaryRepository> summaries_;
};

}  // namespace

void addStorageSteps(ServiceCatalog& catalog)
{
    catalog.add(QStringLiteral("MeetingRepository"), [](ServiceLocator& l) {
        auto meetings = std::make_shared<MeetingRepository>(l.database());
        l.services().put(meetings);
        // Registered under its concrete type as well as given to the adapter, so a wrap-up
        // attached to it later is the one that deletions cancel.
        auto canceller = std::make_shared<WrapUpCanceller>();
        l.services().put(canceller);
        l.ports().meetings = std::make_shared<MeetingStoreAdapter>(
            meetings, canceller, std::make_shared<RecordingAudioRemover>(l.paths().recordingsDir()));
        auto notices = std::make_shared<NotificationStoreAdapter>(l.database());
        l.services().put(notices);
        l.ports().notifications = notices;
    });
    catalog.add(QStringLiteral("SummaryRepository"), [](ServiceLocator& l) {
        auto summaries = std::make_shared<SummaryRepository>(l.database());
        l.services().put(summaries);
        l.ports().templates = std::make_shared<RepositoryTemplates>(summaries);
    });
    catalog.add(QStringLiteral("Notes"), [](ServiceLocator& l) {
        auto summaries = l.services().get<SummaryRepository>();
        auto notes = std::make_shared<Notes>(*summaries, l.console());
        l.services().put(notes);
        // The lambda's copy of the pointer keeps Notes alive until its shutdown has been run by
        // the dispose plan.
        l.disposePlan().add(QStringLiteral("notes"), QStringLiteral("Notes.shutdown"), [notes] { return notes->shutdown(); });
    });
}

}  // namespace orv
