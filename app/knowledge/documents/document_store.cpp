/*
 * Keeps the document rows, the per-URI import records and the markers for helper deletes that
 * still have to be repeated. A file enters through insertImported, gets its text from saveText and
 * its result from markReady, while resetToPending and markChanged send it back to the start under
 * the same id. Writes that touch both tables run in one transaction, so the two cannot drift
 * apart. List reads share one column set and one row converter, which leave out the text. The
 * object has no state besides the database reference, so the database must outlive it.
 */
#include "app/knowledge/documents/document_store.h"

#include "app/core/app_exception.h"
#include "app/core/time_text.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/knowledge/settings_rows.h"

namespace orv {

// The document id is appended to this prefix to form the settings key. Rows already stored carry
// the prefix, so changing it would leave them unfound.
const QString DocumentStore::kPendingDeletePrefix = QStringLiteral("pending_remote_delete:");

namespace {

// Names everything listItemOf reads, and leaves out content so that listing a library does not
// load each document's text. A column dropped here while listItemOf still requires it makes every
// list read throw.
const QString kListColumns = QStringLiteral(
    "id, name, source_uri, source_type, page_count, size_bytes, status, error, chunk_count, created_at, embedded_at");
const QString kMeetingPrefix = QStringLiteral("skmeeting:");

std::optional<qint64> optInt(const SqlValue& v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toInteger();
}

// A column absent from the query and a NULL in the row both throw, so callers need no check. The
// reference comes from the row's own lookup and must not be used after the row is gone.
const SqlValue& required(const SqlRow& row, const QString& name)
{
    const SqlValue* v = row.find(name);
    if (!v || v->isNull())
        throw DatabaseError(QStringLiteral("documents row without ") + name);
    return *v;
}

DocumentListItem listItemOf(const SqlRow& row)
{
    DocumentListItem item;
    item.id = required(row, QStringLiteral("id")).toText();
    item.name = required(row, QStringLiteral("name")).toText();
    item.sourceUri = required(row, QStringLiteral("source_uri")).toText();
    item.sourceType = required(row, QStringLiteral("source_type")).toText();
    item.pageCount = optInt(row.value(QStringLiteral("page_count")));
    item.sizeBytes = required(row, QStringLiteral("size_bytes")).toInteger();
    item.status = required(row, QStringLiteral("status")).toText();
    const SqlValue error = row.value(QStringLiteral("error"));
    if (!error.isNull())
        item.error = error.toText();
    item.chunkCount = optInt(row.value(QStringLiteral("chunk_count")));
    // Checked for presence only; the list item has no field for it.
    required(row, QStringLiteral("created_at"));
    item.embeddedAt = optInt(row.value(QStringLiteral("embedded_at")));
    return item;
}

std::vector<DocumentListItem> listItemsOf(const SqlRows& rows)
{
    std::vector<DocumentListItem> out;
    out.reserve(rows.size());
    for (const SqlRow& r : rows)
        out.push_back(listItemOf(r));
    return out;
}

}  // namespace

DocumentStore::DocumentStore(AppDatabase& db) : db_(db) {}

QCoro::Task<std::optional<KnowledgeDocument>> DocumentStore::byId(QString id)
{
    const DocumentsTable table = db_.documents();
    auto reading = db_.run([table, id](SqlSession& s) {
        return s.selectOne(table, {.where = QStringLiteral("id = ?"), .args = {id}});
    });
    std::optional<KnowledgeDocument> row = co_await reading;
    co_return row;
}

QCoro::Task<int> DocumentStore::setStatus(QString id, QString status, std::optional<QString> error)
{
    // The error is written on every call. Leaving it out therefore replaces the message of an
    // earlier failure, and a caller that wants to keep that message must pass it again.
    SqlArgs args{status, SqlValue(error), id};
    auto writing = db_.execute(QStringLiteral("UPDATE documents SET status = ?, error = ? WHERE id = ?"), args);
    const int n = co_await writing;
    co_return n;
}

QCoro::Task<int> DocumentStore::saveText(QString id, QString content, std::optional<qint64> pageCount)
{
    SqlArgs args{content, SqlValue(pageCount), id};
    // Leaves the status alone, so storing text does not by itself make a document ready. The page
    // count is overwritten too, even when none is given.
    auto writing = db_.execute(QStringLiteral("UPDATE documents SET content = ?, page_count = ? WHERE id = ?"), args);
    const int n = co_await writing;
    co_return n;
}

QCoro::Task<int> DocumentStore::markReady(QString id, qint64 chunkCount)
{
    SqlArgs args{chunkCount, qint64(nowMs()), id};
    // Status, cleared error, chunk count and time change in one statement, so no reader sees a
    // ready document with an old error or without its chunk count.
    auto writing = db_.execute(QStringLiteral("UPDATE documents SET status = 'ready', error = NULL, chunk_count = ?, "
                                              "embedded_at = ? WHERE id = ?"),
                               args);
    const int n = co_await writing;
    co_return n;
}

QCoro::Task<int> DocumentStore::resetToPending(QString id)
{
    SqlArgs args{id};
    // Undoes what saveText and markReady wrote. The size, the name and the import record stay as
    // they are; markChanged is the variant that also updates the size and the record.
    auto writing = db_.execute(QStringLiteral("UPDATE documents SET content = NULL, page_count = NULL, "
                                              "status = 'pending', error = NULL, chunk_count = NULL, "
                                              "embedded_at = NULL WHERE id = ?"),
                               args);
    const int n = co_await writing;
    co_return n;
}

QCoro::Task<int> DocumentStore::rename(QString id, QString name)
{
    SqlArgs args{name, id};
    auto writing = db_.execute(QStringLiteral("UPDATE documents SET name = ? WHERE id = ?"), args);
    const int n = co_await writing;
    co_return n;
}

QCoro::Task<int> DocumentStore::remove(QString id)
{
    SqlArgs args{id};
    // Touches only the documents row. The pending-delete marker has its own lifetime and is
    // removed by clearPendingDelete.
    auto writing = db_.execute(QStringLiteral("DELETE FROM documents WHERE id = ?"), args);
    const int n = co_await writing;
    co_return n;
}

QCoro::Task<QString> DocumentStore::insertImported(qint64 modifiedAt, QString name, qint64 sizeBytes,
                                                   QString sourceType, QString sourceUri)
{
    const QString id = newUuid();
    const qint64 now = nowMs();
    // Both rows are written or neither is, so a document cannot exist without the record that
    // processedByUri finds on a later import. The status is not in the column list and comes from
    // the table's definition.
    auto writing = db_.transaction([=](SqlSession& s) {
        s.execute(QStringLiteral("INSERT INTO documents (id, name, source_uri, source_type, size_bytes, created_at) "
                                 "VALUES (?, ?, ?, ?, ?, ?)"),
                  {id, name, sourceUri, sourceType, sizeBytes, now});
        s.execute(QStringLiteral("INSERT INTO processed_uris (uri, document_id, size_bytes, modified_at) "
                                 "VALUES (?, ?, ?, ?)"),
                  {sourceUri, id, sizeBytes, modifiedAt});
    });
    co_await writing;
    co_return id;
}

QCoro::Task<void> DocumentStore::markChanged(QString id, qint64 modifiedAt, qint64 sizeBytes, QString sourceUri)
{
    // The new size and time are stored together with the reset. If the record moved ahead alone,
    // it would describe the new file while the row still held the old text. The document is found
    // by id, the record by URI.
    auto writing = db_.transaction([=](SqlSession& s) {
        s.execute(QStringLiteral("UPDATE documents SET content = NULL, page_count = NULL, size_bytes = ?, "
                                 "status = 'pending', error = NULL, chunk_count = NULL, embedded_at = NULL "
                                 "WHERE id = ?"),
                  {sizeBytes, id});
        s.execute(QStringLiteral("UPDATE processed_uris SET size_bytes = ?, modified_at = ? WHERE uri = ?"),
                  {sizeBytes, modifiedAt, sourceUri});
    });
    co_await writing;
}

QCoro::Task<std::optional<ProcessedRecord>> DocumentStore::processedByUri(QString uri)
{
    SqlArgs args{uri};
    auto reading = db_.query(QStringLiteral("SELECT * FROM processed_uris WHERE uri = ?"), args);
    const SqlRows rows = co_await reading;
    if (rows.empty())
        co_return std::nullopt;
    const SqlRow& r = rows.front();
    co_return ProcessedRecord{r.value(QStringLiteral("uri")).toText(), r.value(QStringLiteral("document_id")).toText(),
                              r.value(QStringLiteral("size_bytes")).toInteger(),
                              r.value(QStringLiteral("modified_at")).toInteger()};
}

QCoro::Task<std::optional<QString>> DocumentStore::contentOf(QString id)
{
    SqlArgs args{id};
    // The cut is made in SQL, so a long text is not loaded just to show its beginning. A stored
    // empty text comes back as an empty string, not as none.
    auto reading = db_.query(QStringLiteral("SELECT id, substr(content, 1, 400) AS head FROM documents WHERE id = ?"),
                             args);
    const SqlRows rows = co_await reading;
    if (rows.empty())
        co_return std::nullopt;
    const SqlValue head = rows.front().value(QStringLiteral("head"));
    if (head.isNull())
        co_return std::nullopt;
    co_return head.toText();
}

QCoro::Task<std::vector<DocumentListItem>> DocumentStore::documentsWithStatus(QSet<QString> statuses)
{
    // An empty set matches nothing, and it would leave the IN list below without a placeholder.
    if (statuses.isEmpty())
        co_return std::vector<DocumentListItem>();
    QStringList marks;
    SqlArgs args;
    // One pass fills both lists, so placeholders and arguments match in number: two statuses give
    // "IN (?,?)". The set's order varies, but IN does not depend on it.
    for (const QString& s : statuses) {
        marks << QStringLiteral("?");
        args.emplace_back(s);
    }
    const QString sql = QStringLiteral("SELECT ") + kListColumns + QStringLiteral(" FROM documents WHERE status IN (")
                        + marks.join(u',') + u')';
    auto reading = db_.query(sql, args);
    const SqlRows rows = co_await reading;
    co_return listItemsOf(rows);
}

QCoro::Task<std::vector<DocumentListItem>> DocumentStore::readyDocuments()
{
    QSet<QString> ready{QStringLiteral("ready")};
    auto reading = documentsWithStatus(ready);
    std::vector<DocumentListItem> out = co_await reading;
    co_return out;
}

std::shared_ptr<SqlWatch<std::vector<DocumentListItem>>> DocumentStore::watchLibrary()
{
    const QString sql = QStringLiteral("SELECT ") + kListColumns
                        + QStringLiteral(" FROM documents WHERE NOT (source_type = 'meeting') "
                                         "ORDER BY created_at DESC, name ASC");
    // The query text is captured by value because the watch can run it after this function has
    // returned.
    return db_.watch<std::vector<DocumentListItem>>({QStringLiteral("documents")},
                                                    [sql](SqlSession& s) { return listItemsOf(s.query(sql)); });
}

QCoro::Task<void> DocumentStore::recordPendingDelete(QString id)
{
    // The id lives only in the key; the value is the time of recording in milliseconds.
    auto writing = putSettingRow(db_, kPendingDeletePrefix + id, QString::number(nowMs()));
    co_await writing;
}

QCoro::Task<QStringList> DocumentStore::pendingDeletes()
{
    auto reading = settingKeysAfter(db_, kPendingDeletePrefix);
    QStringList ids = co_await reading;
    co_return ids;
}

QCoro::Task<int> DocumentStore::clearPendingDelete(QString id)
{
    auto writing = deleteSettingRow(db_, kPendingDeletePrefix + id);
    const int n = co_await writing;
    co_return n;
}

QCoro::Task<QHash<QString, DocumentListItem>> DocumentStore::meetingDocuments()
{
    auto reading = db_.query(QStringLiteral("SELECT ") + kListColumns
                             + QStringLiteral(" FROM documents WHERE source_type = 'meeting'"));
    const SqlRows rows = co_await reading;
    QHash<QString, DocumentListItem> out;
    for (const SqlRow& r : rows) {
        DocumentListItem item = listItemOf(r);
        // A meeting row with another kind of URI has no meeting id to file it under and is
        // skipped.
        if (!item.sourceUri.startsWith(kMeetingPrefix))
            continue;
        // "skmeeting:42" is filed under "42". If two rows share a URI, the one read later replaces
        // the other. The move is only a cast until insert runs, so mid still sees the whole URI.
        out.insert(item.sourceUri.mid(kMeetingPrefix.size()), std::move(item));
    }
    co_return out;
}

std::shared_ptr<SqlWatch<int>> DocumentStore::watchMeetingMemoryCount()
{
    return db_.watch<int>({QStringLiteral("documents")}, [](SqlSession& s) {
        // Counts meeting rows in any status and with any URI, so the number can exceed the size of
        // meetingDocuments.
        const auto row = s.queryOne(QStringLiteral("SELECT count(*) AS n FROM documents WHERE source_type = 'meeting'"));
        return row ? int(row->value(QStringLiteral("n")).toInteger()) : 0;
    });
}

}  // namespace orv
