/*
 * Persists what is produced for a meeting and hands it back either as awaited results or as
 * streams over the tables. Summary writes from setStatus, saveNotes, saveBrief and saveKeywords
 * fill a companion with just the columns they own and meet in upsert, which runs upsertIn inside a
 * transaction. Action items are replaced as a whole set per meeting, while extra summaries,
 * templates and notes are written one row at a time by id. The shared state is the database
 * reference alone, so a caller that needs one write before another must await the first.
 */
#include "app/database/summary_repository.h"

#include "app/core/enum_info.h"
#include "app/core/time_text.h"
#include "app/core/text_match.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orv {

namespace {

// Values reach the SQL as bound arguments, so each use of these two filters has to pass exactly
// one argument.
const QString kById = QStringLiteral("\"id\" = ?");
const QString kByMeeting = QStringLiteral("\"meeting_id\" = ?");

// Builds one placeholder per status, so two statuses give "status" IN (?, ?) with two arguments.
// Marks and arguments grow in the same loop, which keeps their counts equal.
SqlSelect byStatuses(const QSet<QString>& statuses)
{
    QStringList marks;
    SqlArgs args;
    for (const QString& s : statuses) {
        marks << QStringLiteral("?");
        args.emplace_back(s);
    }
    // An empty set becomes the constant false condition 0, which matches no row; without it the
    // text would be an empty IN () list.
    if (marks.isEmpty())
        return SqlSelect{.where = QStringLiteral("0")};
    return SqlSelect{.where = QStringLiteral("\"status\" IN (") + marks.join(QStringLiteral(", ")) + ')', .args = args};
}

}  // namespace

SummaryRepository::SummaryRepository(AppDatabase& db) : db_(db) {}

QCoro::Task<std::optional<MeetingSummaryRow>> SummaryRepository::getSummary(QString meetingId)
{
    auto task = db_.selectOne(db_.meetingSummaries(), {.where = kByMeeting, .args = {meetingId}});
    auto row = co_await std::move(task);
    co_return row;
}

// This is not a coroutine, so the lambda holds its own copies of the table and the id and does not
// depend on the caller's reference.
Stream<std::optional<MeetingSummaryRow>> SummaryRepository::watchSummary(const QString& meetingId)
{
    const MeetingSummariesTable table = db_.meetingSummaries();
    return db_.watch<std::optional<MeetingSummaryRow>>({table.sqlTableName()}, [table, meetingId](SqlSession& s) {
        return s.selectOne(table, {.where = kByMeeting, .args = {meetingId}});
    });
}

// Tries the update first and inserts only when no row was touched. The status argument is used by
// the insert alone: a "done" row updated with status "running" stays "done" unless changes carries
// a status itself. Both statements need the caller's transaction, or another writer could add the
// row between them.
void SummaryRepository::upsertIn(SqlSession& s, const AppDatabase& db, const QString& meetingId, const QString& status,
                                 const MeetingSummariesCompanion& changes)
{
    const qint64 now = nowMs();
    // Stamping updatedAt on a copy also means the update has at least one column to write, even
    // when changes is empty.
    MeetingSummariesCompanion update = changes;
    update.updatedAt = now;
    if (s.update(db.meetingSummaries(), update, kByMeeting, {meetingId}) > 0)
        return;
    MeetingSummariesCompanion insert = changes;
    insert.meetingId = meetingId;
    // Here the argument wins over any status already present in changes.
    insert.status = status;
    insert.updatedAt = now;
    s.insert(db.meetingSummaries(), insert);
}

// The lambda captures the values by copy and the database by pointer, so the database must outlive
// the pending task.
QCoro::Task<void> SummaryRepository::upsert(QString meetingId, QString status, MeetingSummariesCompanion changes)
{
    const AppDatabase* db = &db_;
    auto task = db_.transaction(
        [db, meetingId, status, changes](SqlSession& s) { upsertIn(s, *db, meetingId, status, changes); });
    co_await std::move(task);
}

QCoro::Task<void> SummaryRepository::setStatus(QString meetingId, QString status, std::optional<QString> error,
                                               bool clearError)
{
    MeetingSummariesCompanion c;
    // The status goes into the companion as well as into the upsert argument, because upsertIn
    // ignores the argument when the row already exists.
    c.status = status;
    // There are three outcomes: a given error is stored, clearError alone writes NULL, and neither
    // leaves the stored error as it was. A given error takes precedence over clearError.
    if (error)
        c.error = *error;
    else if (clearError)
        c.error = ColumnValue<QString>::null();
    // End states stamp the completion time and restarting states erase it, so a rerun does not
    // keep the time of the previous run. Any other status leaves the column alone.
    if (status == QStringLiteral("done") || status == QStringLiteral("partial") || status == QStringLiteral("failed"))
        c.completedAt = qint64(nowMs());
    else if (status == QStringLiteral("queued") || status == QStringLiteral("running"))
        c.completedAt = ColumnValue<qint64>::null();
    auto task = upsert(meetingId, status, c);
    co_await std::move(task);
}

QCoro::Task<void> SummaryRepository::saveNotes(QString meetingId, QString notes, bool usedMapReduce, qint64 chunkCount,
                                               qint64 segmentCount)
{
    MeetingSummariesCompanion c;
    c.notes = notes;
    c.usedMapReduce = usedMapReduce;
    c.chunkCount = chunkCount;
    c.segmentCount = segmentCount;
    // "running" applies only if this call creates the row; an existing row keeps its status. The
    // same holds for saveBrief and saveKeywords.
    auto task = upsert(meetingId, QStringLiteral("running"), c);
    co_await std::move(task);
}

QCoro::Task<void> SummaryRepository::saveBrief(QString meetingId, QString brief)
{
    MeetingSummariesCompanion c;
    c.brief = brief;
    auto task = upsert(meetingId, QStringLiteral("running"), c);
    co_await std::move(task);
}

QCoro::Task<void> SummaryRepository::saveKeywords(QString meetingId, QStringList keywords)
{
    MeetingSummariesCompanion c;
    // The list is stored as compact JSON text: a and b become ["a","b"], and an empty list becomes
    // [] rather than NULL.
    c.keywords = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keywords)).toJson(QJsonDocument::Compact));
    auto task = upsert(meetingId, QStringLiteral("running"), c);
    co_await std::move(task);
}

QCoro::Task<std::vector<MeetingSummaryRow>> SummaryRepository::getSummariesByStatus(QSet<QString> statuses)
{
    // No order is requested, so callers must not rely on the sequence of the rows.
    auto task = db_.select(db_.meetingSummaries(), byStatuses(statuses));
    auto rows = co_await std::move(task);
    co_return rows;
}

Stream<std::vector<ActionItemRow>> SummaryRepository::watchActionItems(const QString& meetingId)
{
    return db_.watchSelect(db_.actionItems(),
                           {.where = kByMeeting, .args = {meetingId}, .orderBy = QStringLiteral("\"position\" ASC")});
}

QCoro::Task<std::vector<ActionItemRow>> SummaryRepository::actionItemsFor(QString meetingId)
{
    auto task = db_.select(db_.actionItems(),
                           {.where = kByMeeting, .args = {meetingId}, .orderBy = QStringLiteral("\"position\" ASC")});
    auto rows = co_await std::move(task);
    co_return rows;
}

QCoro::Task<void> SummaryRepository::setActionItemDone(QString itemId, bool done)
{
    ActionItemsCompanion c;
    c.done = done;
    auto task = db_.update(db_.actionItems(), c, kById, {itemId});
    co_await std::move(task);
}

// Swaps the whole set in one transaction, so a failure cannot leave the meeting with half a list.
// An empty items vector simply removes the existing rows. Every row gets a new id, so ids read
// before this call no longer match anything in setActionItemDone.
QCoro::Task<void> SummaryRepository::replaceActionItems(QString meetingId, std::vector<ActionItemDraft> items)
{
    const AppDatabase* db = &db_;
    auto task = db_.transaction([db, meetingId, items](SqlSession& s) {
        // The finished tasks have to be collected before the delete, since the old rows are the
        // only record of what was ticked off.
        QStringList doneTasks;
        for (const ActionItemRow& r : s.select(db->actionItems(), {.where = kByMeeting, .args = {meetingId},
                                                                   .orderBy = QStringLiteral("\"position\" ASC")}))
            if (r.done())
                doneTasks << r.task();
        s.deleteWhere(db->actionItems(), kByMeeting, {meetingId});
        const qint64 now = nowMs();
        qint64 position = 0;
        for (const ActionItemDraft& item : items) {
            bool done = false;
            // A new item counts as done when its text is at least 0.8 similar to a finished one,
            // so light rewording keeps the tick. Matches are not used up: one finished task can
            // mark several new items.
            for (const QString& t : doneTasks)
                if (bigramSimilarity(t, item.task) >= 0.8) {
                    done = true;
                    break;
                }
            // Positions follow the order of the vector, so three items get 0, 1 and 2, which is
            // the order the readers sort by.
            auto row = ActionItemsCompanion::insert(newUuid(), meetingId, item.task, position++, now);
            row.owner = item.owner;
            row.due = item.due;
            row.type = valueName(item.type);
            row.confirmed = item.confirmed;
            row.timeMs = item.timeMs;
            row.done = done;
            s.insert(db->actionItems(), row);
        }
    });
    co_await std::move(task);
}

QCoro::Task<QString> SummaryRepository::createExtraSummary(QString meetingId, QString body, QString title)
{
    const QString id = newUuid();
    // The companion takes title before body, the reverse of this method's parameters. Both are
    // strings, so a swap would still compile.
    auto task = db_.insert(db_.extraSummaries(), ExtraSummariesCompanion::insert(id, meetingId, title, body, qint64(nowMs())));
    co_await std::move(task);
    co_return id;
}

QCoro::Task<std::optional<ExtraSummaryRow>> SummaryRepository::getExtraSummary(QString id)
{
    auto task = db_.selectOne(db_.extraSummaries(), {.where = kById, .args = {id}});
    auto row = co_await std::move(task);
    co_return row;
}

Stream<std::vector<ExtraSummaryRow>> SummaryRepository::watchExtraSummaries(const QString& meetingId)
{
    return db_.watchSelect(db_.extraSummaries(),
                           {.where = kByMeeting, .args = {meetingId}, .orderBy = QStringLiteral("\"created_at\" ASC")});
}

QCoro::Task<void> SummaryRepository::updateExtraSummary(QString id, QString status, std::optional<QString> error,
                                                        std::optional<QString> content)
{
    ExtraSummariesCompanion c;
    c.status = status;
    // The error slot is assigned whether or not a value was passed, whereas content is touched
    // only when given, so a plain status change keeps the stored text.
    c.error = error;
    if (content)
        c.content = *content;
    auto task = db_.update(db_.extraSummaries(), c, kById, {id});
    co_await std::move(task);
}

QCoro::Task<void> SummaryRepository::deleteExtraSummary(QString id)
{
    auto task = db_.deleteWhere(db_.extraSummaries(), kById, {id});
    co_await std::move(task);
}

QCoro::Task<std::vector<ExtraSummaryRow>> SummaryRepository::getExtraSummariesByStatus(QSet<QString> statuses)
{
    auto task = db_.select(db_.extraSummaries(), byStatuses(statuses));
    auto rows = co_await std::move(task);
    co_return rows;
}

Stream<std::vector<SummaryTemplateRow>> SummaryRepository::watchTemplates()
{
    return db_.watchSelect(db_.summaryTemplates(), {.orderBy = QStringLiteral("\"created_at\" ASC")});
}

QCoro::Task<std::optional<SummaryTemplateRow>> SummaryRepository::getTemplate(QString id)
{
    auto task = db_.selectOne(db_.summaryTemplates(), {.where = kById, .args = {id}});
    auto row = co_await std::move(task);
    co_return row;
}

// Without an id a new row is created; with one, the row of that id is overwritten or created. The
// key used is returned in both cases.
QCoro::Task<QString> SummaryRepository::saveTemplate(QString title, QString body, std::optional<QString> id)
{
    const QString key = id ? *id : newUuid();
    auto row = SummaryTemplatesCompanion::insert(key, title.trimmed(), body.trimmed(), qint64(nowMs()));
    // created_at is among the updated columns, so saving an existing template again gives it a new
    // time and with it a later place in watchTemplates.
    auto task = db_.upsert(db_.summaryTemplates(), row,
                           SqlUpsert{.target = {QStringLiteral("id")},
                                     .update = {QStringLiteral("title"), QStringLiteral("body"), QStringLiteral("created_at")}});
    co_await std::move(task);
    co_return key;
}

QCoro::Task<void> SummaryRepository::deleteTemplate(QString id)
{
    auto task = db_.deleteWhere(db_.summaryTemplates(), kById, {id});
    co_await std::move(task);
}

QCoro::Task<void> SummaryRepository::saveNote(QString noteId, QString content, QString title)
{
    NotesCompanion c;
    c.title = title;
    c.content = content;
    c.updatedAt = qint64(nowMs());
    // This is an update only: an unknown noteId changes nothing and creates no note.
    auto task = db_.update(db_.notes(), c, kById, {noteId});
    co_await std::move(task);
}

// The first call stores the current time and later calls return that stored value, so the marker
// stays fixed once written.
QCoro::Task<qint64> SummaryRepository::notesSince()
{
    const AppDatabase* db = &db_;
    auto task = db_.run([db](SqlSession& s) -> qint64 {
        auto row = s.selectOne(db->settings(), {.where = QStringLiteral("\"key\" = ?"), .args = {QStringLiteral("notes_since")}});
        if (row) {
            bool ok = false;
            // Text that does not parse as a whole number is treated like a missing entry and
            // overwritten with the current time.
            const qint64 v = row->value().toLongLong(&ok);
            if (ok)
                return v;
        }
        const qint64 now = nowMs();
        // The upsert replaces the value on a key conflict, which covers the case where an
        // unparsable entry already exists.
        s.upsert(db->settings(), SettingsEntriesCompanion::insert(QStringLiteral("notes_since"), QString::number(now)),
                 SqlUpsert{.target = {QStringLiteral("key")}, .update = {QStringLiteral("value")}});
        return now;
    });
    co_return co_await std::move(task);
}

}  // namespace orv
