/*
 * Builds and upgrades the SQLite schema of the application's database. The constructor hands
 * SqlDatabase three static hooks: createAll lays down tables, indexes and triggers, upgrade runs
 * the numbered steps above a file's stored version, and beforeOpen turns on foreign keys. Both
 * building paths take their SQL from the same table declarations and index list. The triggers then
 * record changes to meetings, their child tables and folders in sync_outbox, unless sync_guard
 * holds a row.
 */
#include "app/database/app_database.h"

#include <QDateTime>

namespace orv {

namespace {

const TableDecl& declOf(const QString& table)
{
    for (const TableDecl* d : allTableDecls())
        if (d->sqlName == table)
            return *d;
    throw DatabaseError(QStringLiteral("unknown table ") + table);
}

// Uses the present declaration, whichever step calls it. That is why later steps test for columns
// first: meetings made by step 3 already has the refine_status that step 6 would add, and a plain
// ALTER would fail as a duplicate.
void createTable(SqlSession& s, const QString& table)
{
    s.execute(TableSchema(declOf(table), nullptr, {}).createStatement());
}

void createIndex(SqlSession& s, const QString& index)
{
    for (const IndexDef& i : AppDatabase::indexes())
        if (i.name == index) {
            s.execute(i.statement);
            return;
        }
    throw DatabaseError(QStringLiteral("unknown index ") + index);
}

void addColumn(SqlSession& s, const QString& table, const QString& column)
{
    const TableDecl& d = declOf(table);
    const int i = d.indexOf(column);
    if (i < 0)
        throw DatabaseError(QStringLiteral("unknown column %1.%2").arg(table, column));
    // Name and definition are matched by position, so the two must stay parallel in the
    // declaration. SQLite adds a NOT NULL column only with a non-null default and refuses PRIMARY
    // KEY or UNIQUE here, which limits how later columns can be declared.
    s.execute(QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN %2;").arg(table, d.definitions[size_t(i)]));
}

void addColumnIfMissing(SqlSession& s, const QString& table, const QString& column)
{
    if (!AppDatabase::columnExists(s, table, column))
        addColumn(s, table, column);
}

void createTableIfAbsent(SqlSession& s, const QString& table)
{
    if (!AppDatabase::tableExists(s, table))
        createTable(s, table);
}

// Queue time in Unix milliseconds: days since Julian day 2440587.5, the Unix epoch, times
// 86400000. Taking at least the largest queued time plus one keeps a new entry behind those
// already queued when the clock stalls or steps back: with 1000 queued and the clock at 900, the
// entry gets 1001.
const QString kQueueAt = QStringLiteral(
    "MAX(CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER), (SELECT COALESCE(MAX(at), 0) + 1 FROM sync_outbox))");
// A single row in sync_guard silences the triggers, so a writer can change the tables without
// queueing its own changes.
const QString kGuard = QStringLiteral("NOT EXISTS (SELECT 1 FROM sync_guard)");

// ref is SQL text such as NEW.meeting_id that the trigger evaluates, not an id. The upsert keeps
// one row per kind and ref_id: ten edits to a meeting leave one entry with the latest time.
QString queueNote(const QString& ref)
{
    return QStringLiteral("INSERT INTO sync_outbox (kind, ref_id, at) VALUES ('note', %1, %2) "
                          "ON CONFLICT (kind, ref_id) DO UPDATE SET at = excluded.at;")
        .arg(ref, kQueueAt);
}

// One upgrade step: its operations and the version it reaches commit together,
// so a failure leaves the file at the previous step and the next opening
// starts again from there.
void step(SqlSession& s, int version, const std::function<void()>& ops)
{
    s.transaction([&](SqlSession& tx) {
        ops();
        tx.setUserVersion(version);
    });
}

}  // namespace

AppDatabase::AppDatabase(const QString& file)
    : SqlDatabase(file, SqlOpenHooks{kSchemaVersion, &AppDatabase::createAll, &AppDatabase::upgrade,
                                     &AppDatabase::beforeOpen})
{
}

// Closes while the table members still exist; the base destructor runs only after they are
// destroyed.
AppDatabase::~AppDatabase() { close(); }

const std::vector<IndexDef>& AppDatabase::indexes()
{
    static const std::vector<IndexDef> all = [] {
        const std::vector<std::pair<const char*, const char*>> defs{
            {"idx_transcript_segments_meeting", "transcript_segments (meeting_id, start_ms)"},
            {"idx_insights_meeting", "insights (meeting_id, created_at)"},
            {"idx_action_items_meeting", "action_items (meeting_id, position)"},
            {"idx_notes_updated", "notes (updated_at)"},
            {"idx_notes_meeting", "notes (meeting_id)"},
            {"idx_document_embeddings_label", "document_embeddings (label_id)"},
            {"idx_document_edges_target", "document_edges (target_id)"},
            {"idx_graph_mentions_document", "graph_mentions (document_id)"},
            {"idx_graph_edges_target", "graph_edges (target_id)"},
            {"idx_note_marks_meeting", "note_marks (meeting_id, at_ms)"},
        };
        std::vector<IndexDef> out;
        for (const auto& [name, on] : defs) {
            const QString n = QString::fromUtf8(name);
            const QString o = QString::fromUtf8(on);
            // The text before the first space is the table: "notes (updated_at)" gives notes, and
            // the whole text follows ON.
            out.push_back({n, o.section(QLatin1Char(' '), 0, 0), QStringLiteral("CREATE INDEX %1 ON %2").arg(n, o)});
        }
        return out;
    }();
    return all;
}

std::vector<SchemaEntity> AppDatabase::allSchemaEntities() const
{
    std::vector<SchemaEntity> out;
    // These point at members of this object, so the returned entities must not outlive it.
    // createAll reads allTableDecls instead, so a new table has to be added in both places.
    const TableSchema* tables[] = {
        &chats_, &chatMessages_, &chatMemos_, &settings_, &documents_, &processedUris_, &noteFolders_, &meetings_,
        &transcriptSegments_, &insights_, &meetingSummaries_, &actionItems_, &notes_, &documentLabels_,
        &documentEmbeddings_, &documentEdges_, &labelWikis_, &graphNodes_, &graphMentions_, &graphEdges_,
        &meetingSpeakers_, &noteMarks_, &summaryTemplates_, &extraSummaries_, &appNotifications_,
        &shareContacts_, &glossaryTerms_, &syncOutbox_, &syncGuard_, &syncState_,
    };
    for (const TableSchema* t : tables)
        out.push_back({SchemaEntity::Kind::Table, t->sqlTableName(), t->createStatement(), t});
    for (const IndexDef& i : indexes())
        out.push_back({SchemaEntity::Kind::Index, i.name, i.statement, nullptr});
    return out;
}

QStringList AppDatabase::syncTriggerStatements()
{
    QStringList out;
    const char* children[] = {"transcript_segments", "meeting_speakers", "meeting_summaries",
                              "action_items",        "note_marks",       "extra_summaries"};
    // Each of the six child tables gets three triggers that queue the owning meeting, not the
    // changed row.
    for (const char* c : children) {
        const QString t = QString::fromUtf8(c);
        out << QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_%1_ins AFTER INSERT ON %1 WHEN %2 BEGIN %3 END")
                   .arg(t, kGuard, queueNote(QStringLiteral("NEW.meeting_id")));
        out << QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_%1_upd AFTER UPDATE ON %1 WHEN %2 BEGIN %3 END")
                   .arg(t, kGuard, queueNote(QStringLiteral("NEW.meeting_id")));
        // The EXISTS test matters when child rows go after their meeting. Without it, their
        // deletion would put back the note entry that sync_meetings_del has just cleared.
        out << QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_%1_del AFTER DELETE ON %1 WHEN %2 AND EXISTS "
                              "(SELECT 1 FROM meetings WHERE id = OLD.meeting_id) BEGIN %3 END")
                   .arg(t, kGuard, queueNote(QStringLiteral("OLD.meeting_id")));
    }
    out << QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_meetings_ins AFTER INSERT ON meetings WHEN %1 BEGIN %2 END")
               .arg(kGuard, queueNote(QStringLiteral("NEW.id")));
    // The trigger fires when an UPDATE names one of these columns, even if the value stays the
    // same. server_version and sync_ws are left out, so storing them on a meeting queues nothing.
    const QStringList watched{QStringLiteral("title"),      QStringLiteral("started_at"), QStringLiteral("ended_at"),
                              QStringLiteral("status"),     QStringLiteral("folder_id"),  QStringLiteral("trashed_at"),
                              QStringLiteral("origin"),     QStringLiteral("memo"),       QStringLiteral("participants")};
    out << QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_meetings_upd AFTER UPDATE OF %1 ON meetings WHEN %2 BEGIN %3 END")
               .arg(watched.join(QStringLiteral(", ")), kGuard, queueNote(QStringLiteral("NEW.id")));
    // The pending note entry goes first, since its meeting no longer exists. A note_delete follows
    // only if the meeting has a server_version and is not local_only. It copies base and ws from
    // OLD because the row can't be read later.
    out << QStringLiteral(
               "CREATE TRIGGER IF NOT EXISTS sync_meetings_del AFTER DELETE ON meetings WHEN %1 BEGIN "
               "DELETE FROM sync_outbox WHERE kind = 'note' AND ref_id = OLD.id; "
               "INSERT INTO sync_outbox (kind, ref_id, at, base, ws) SELECT 'note_delete', OLD.id, %2, "
               "OLD.server_version, OLD.sync_ws WHERE OLD.server_version IS NOT NULL AND OLD.sync_mode <> 'local_only' "
               "ON CONFLICT (kind, ref_id) DO UPDATE SET at = excluded.at, base = excluded.base, ws = excluded.ws; END")
               .arg(kGuard, kQueueAt);
    out << QStringLiteral(
               "CREATE TRIGGER IF NOT EXISTS sync_folders_ins AFTER INSERT ON note_folders WHEN %1 BEGIN "
               "INSERT INTO sync_outbox (kind, ref_id, at) VALUES ('folder', NEW.id, %2) "
               "ON CONFLICT (kind, ref_id) DO UPDATE SET at = excluded.at; END")
               .arg(kGuard, kQueueAt);
    out << QStringLiteral(
               "CREATE TRIGGER IF NOT EXISTS sync_folders_upd AFTER UPDATE OF name ON note_folders WHEN %1 BEGIN "
               "INSERT INTO sync_outbox (kind, ref_id, at) VALUES ('folder', NEW.id, %2) "
               "ON CONFLICT (kind, ref_id) DO UPDATE SET at = excluded.at; END")
               .arg(kGuard, kQueueAt);
    // A folder without a server_version just loses its pending entry. Otherwise a folder_delete is
    // queued with ws saved from the vanishing row.
    out << QStringLiteral(
               "CREATE TRIGGER IF NOT EXISTS sync_folders_del AFTER DELETE ON note_folders WHEN %1 BEGIN "
               "DELETE FROM sync_outbox WHERE kind = 'folder' AND ref_id = OLD.id; "
               "INSERT INTO sync_outbox (kind, ref_id, at, ws) SELECT 'folder_delete', OLD.id, %2, OLD.sync_ws "
               "WHERE OLD.server_version IS NOT NULL "
               "ON CONFLICT (kind, ref_id) DO UPDATE SET at = excluded.at, ws = excluded.ws; END")
               .arg(kGuard, kQueueAt);
    return out;
}

void AppDatabase::createAll(SqlSession& s)
{
    // Indexes need their tables, and triggers act on them, so this order has to stay.
    for (const TableDecl* d : allTableDecls())
        s.execute(TableSchema(*d, nullptr, {}).createStatement());
    for (const IndexDef& i : indexes())
        s.execute(i.statement);
    createSyncTriggers(s);
}

// IF NOT EXISTS makes a repeat run harmless, but it also leaves an existing trigger of the same
// name with its old body. A changed trigger reaches such files only if a step drops the old one
// first.
void AppDatabase::createSyncTriggers(SqlSession& s)
{
    for (const QString& t : syncTriggerStatements())
        s.execute(t);
}

// SQLite keeps this setting per connection, not in the file, and ignores it inside a transaction.
void AppDatabase::beforeOpen(SqlSession& s) { s.execute(QStringLiteral("PRAGMA foreign_keys = ON")); }

bool AppDatabase::tableExists(SqlSession& s, const QString& table)
{
    return s.queryOne(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
        .has_value();
}

bool AppDatabase::columnExists(SqlSession& s, const QString& table, const QString& column)
{
    // PRAGMA takes no parameters; the name is one of our own table names,
    // quoted with any quote doubled.
    QString quotedName = table;
    quotedName.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    // An unknown table yields no rows, so it reads as a missing column and not as an error.
    for (const SqlRow& r : s.query(QStringLiteral("PRAGMA table_info(\"%1\")").arg(quotedName)))
        if (r.value(QStringLiteral("name")).toText() == column)
            return true;
    return false;
}

// Each test stands alone, so a file at version 9 runs steps 10, 11 and 12 in turn, each committed
// before the next. A schema change needs a new step at the end and a higher kSchemaVersion,
// because files past a step don't run it again.
void AppDatabase::upgrade(SqlSession& s, int from, int)
{
    const auto S = [](const char* t) { return QString::fromUtf8(t); };
    if (from < 2)
        step(s, 2, [&] {
            addColumn(s, S("chat_messages"), S("sources_json"));
            createTable(s, S("documents"));
            createTable(s, S("processed_uris"));
        });
    if (from < 3)
        step(s, 3, [&] {
            createTable(s, S("meetings"));
            createTable(s, S("transcript_segments"));
            createTable(s, S("insights"));
            createIndex(s, S("idx_transcript_segments_meeting"));
            createIndex(s, S("idx_insights_meeting"));
        });
    if (from < 4)
        step(s, 4, [&] {
            createTable(s, S("meeting_summaries"));
            createTable(s, S("action_items"));
            createTable(s, S("notes"));
            createIndex(s, S("idx_action_items_meeting"));
            createIndex(s, S("idx_notes_updated"));
            createIndex(s, S("idx_notes_meeting"));
            // Stores the time of this step in milliseconds as decimal text, replacing an existing
            // value. createAll writes no such entry for new files.
            s.execute(S("INSERT INTO \"settings\" (\"key\", \"value\") VALUES (?, ?) "
                        "ON CONFLICT (\"key\") DO UPDATE SET \"value\" = \"excluded\".\"value\""),
                      {S("notes_since"), QString::number(QDateTime::currentMSecsSinceEpoch())});
        });
    if (from < 5)
        step(s, 5, [&] {
            for (const char* t : {"document_labels", "document_embeddings", "document_edges", "label_wikis",
                                  "graph_nodes", "graph_mentions", "graph_edges"})
                createTable(s, S(t));
            for (const char* i : {"idx_document_embeddings_label", "idx_document_edges_target",
                                  "idx_graph_mentions_document", "idx_graph_edges_target"})
                createIndex(s, S(i));
        });
    if (from < 6)
        step(s, 6, [&] {
            addColumnIfMissing(s, S("meetings"), S("refine_status"));
            addColumnIfMissing(s, S("transcript_segments"), S("speaker"));
            createTableIfAbsent(s, S("meeting_speakers"));
        });
    if (from < 7)
        step(s, 7, [&] {
            createTableIfAbsent(s, S("note_folders"));
            for (const char* c : {"folder_id", "trashed_at", "origin"})
                addColumnIfMissing(s, S("meetings"), S(c));
        });
    if (from < 8)
        step(s, 8, [&] {
            addColumnIfMissing(s, S("meetings"), S("memo"));
            addColumnIfMissing(s, S("meetings"), S("participants"));
            addColumnIfMissing(s, S("meeting_summaries"), S("keywords"));
            // The index is created only along with the table, since its statement has no IF NOT
            // EXISTS and would fail if the index were there.
            if (!tableExists(s, S("note_marks"))) {
                createTable(s, S("note_marks"));
                createIndex(s, S("idx_note_marks_meeting"));
            }
            createTableIfAbsent(s, S("summary_templates"));
            createTableIfAbsent(s, S("extra_summaries"));
        });
    if (from < 9)
        step(s, 9, [&] {
            addColumnIfMissing(s, S("meetings"), S("shared_at"));
            createTableIfAbsent(s, S("app_notifications"));
        });
    if (from < 10)
        step(s, 10, [&] {
            addColumnIfMissing(s, S("meetings"), S("shared_with"));
            createTableIfAbsent(s, S("share_contacts"));
        });
    if (from < 11)
        step(s, 11, [&] {
            for (const char* c : {"briefing", "brief_terms", "corrected_lines"})
                addColumnIfMissing(s, S("meetings"), S(c));
            createTableIfAbsent(s, S("glossary_terms"));
        });
    if (from < 12)
        step(s, 12, [&] {
            for (const char* c : {"sync_mode", "server_version", "sync_ws", "remote_audio"})
                addColumnIfMissing(s, S("meetings"), S(c));
            addColumnIfMissing(s, S("note_folders"), S("server_version"));
            addColumnIfMissing(s, S("note_folders"), S("sync_ws"));
            for (const char* t : {"sync_outbox", "sync_guard", "sync_state"})
                createTableIfAbsent(s, S(t));
            // Comes last, because a firing trigger needs sync_outbox, sync_guard and the columns
            // added above. Rows already in the file aren't queued here; they enter the outbox when
            // a later change fires a trigger.
            createSyncTriggers(s);
        });
}

qint64 AppDatabase::largestChatTime(SqlSession& s)
{
    // With several arguments MAX is SQLite's scalar form, which returns null if one argument is
    // null, so each part is coalesced. Chats up to 500, messages up to 700 and no memos give 700,
    // where the empty memo table would otherwise make the result null.
    auto row = s.queryOne(QStringLiteral(
        "SELECT MAX(COALESCE((SELECT MAX(created_at) FROM chats), 0), COALESCE((SELECT MAX(updated_at) FROM chats), 0), "
        "COALESCE((SELECT MAX(created_at) FROM chat_messages), 0), COALESCE((SELECT MAX(updated_at) FROM chat_memos), 0))"));
    return row ? row->at(0).toInteger() : 0;
}

}  // namespace orv
