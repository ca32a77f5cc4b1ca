// A new file gets exactly the schema: tables and indexes in entity order, each
// table statement as written out by hand here from the column tables, the
// triggers, foreign keys on and user_version 12.
#include "db_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

using namespace orv;
using namespace orv::test;

namespace {

// The foreign key clause shared by tables whose rows are deleted with their meeting. It stands
// between raw string pieces, which the compiler joins into one literal, and it is undefined after
// the array so that the one-letter macro cannot touch later code.
#define C "REFERENCES meetings (id) ON DELETE CASCADE"
// Compared character by character and by index with the schema entities, so a new or changed
// column must be written here too, at the same position. Referenced tables come before the tables
// that point to them. Booleans carry a CHECK for 0 and 1. An AUTOINCREMENT key is declared inline
// in its column, since SQLite does not accept the word in a separate PRIMARY KEY clause.
const char* const kExpectedTables[] = {
    R"(CREATE TABLE IF NOT EXISTS "chats" ("id" TEXT NOT NULL, "title" TEXT NOT NULL, "model_id" TEXT NOT NULL, "created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "chat_messages" ("id" TEXT NOT NULL, "chat_id" TEXT NOT NULL REFERENCES chats (id) ON DELETE CASCADE, "role" TEXT NOT NULL, "content" TEXT NOT NULL, "status" TEXT NOT NULL DEFAULT 'ok', "created_at" INTEGER NOT NULL, "ttft_ms" INTEGER NULL, "chunks" INTEGER NULL, "sources_json" TEXT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "chat_memos" ("chat_id" TEXT NOT NULL REFERENCES chats (id) ON DELETE CASCADE, "memo" TEXT NOT NULL, "covered_until_message_id" TEXT NOT NULL, "updated_at" INTEGER NOT NULL, PRIMARY KEY ("chat_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "settings" ("key" TEXT NOT NULL, "value" TEXT NOT NULL, PRIMARY KEY ("key"));)",
    R"(CREATE TABLE IF NOT EXISTS "documents" ("id" TEXT NOT NULL, "name" TEXT NOT NULL, "source_uri" TEXT NOT NULL, "source_type" TEXT NOT NULL, "content" TEXT NULL, "page_count" INTEGER NULL, "size_bytes" INTEGER NOT NULL, "status" TEXT NOT NULL DEFAULT 'pending', "error" TEXT NULL, "chunk_count" INTEGER NULL, "created_at" INTEGER NOT NULL, "embedded_at" INTEGER NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "processed_uris" ("uri" TEXT NOT NULL, "document_id" TEXT NOT NULL REFERENCES documents (id) ON DELETE CASCADE, "size_bytes" INTEGER NOT NULL, "modified_at" INTEGER NOT NULL, PRIMARY KEY ("uri"));)",
    R"(CREATE TABLE IF NOT EXISTS "note_folders" ("id" TEXT NOT NULL, "name" TEXT NOT NULL, "created_at" INTEGER NOT NULL, "server_version" INTEGER NULL, "sync_ws" TEXT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "meetings" ("id" TEXT NOT NULL, "title" TEXT NOT NULL, "started_at" INTEGER NOT NULL, "ended_at" INTEGER NULL, "status" TEXT NOT NULL DEFAULT 'recording', "sources" TEXT NOT NULL, "language" TEXT NOT NULL DEFAULT 'ko', "error" TEXT NULL, "refine_status" TEXT NULL, "folder_id" TEXT NULL REFERENCES note_folders (id) ON DELETE SET NULL, "trashed_at" INTEGER NULL, "origin" TEXT NOT NULL DEFAULT 'live', "memo" TEXT NULL, "participants" TEXT NOT NULL DEFAULT '', "shared_at" INTEGER NULL, "shared_with" TEXT NULL, "briefing" TEXT NULL, "brief_terms" TEXT NULL, "corrected_lines" INTEGER NULL, "sync_mode" TEXT NOT NULL DEFAULT 'auto', "server_version" INTEGER NULL, "sync_ws" TEXT NULL, "remote_audio" TEXT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "transcript_segments" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "meeting_id" TEXT NOT NULL )" C R"(, "source" TEXT NOT NULL, "start_ms" INTEGER NOT NULL, "end_ms" INTEGER NOT NULL, "content" TEXT NOT NULL, "created_at" INTEGER NOT NULL, "speaker" TEXT NULL);)",
    R"(CREATE TABLE IF NOT EXISTS "insights" ("id" TEXT NOT NULL, "meeting_id" TEXT NOT NULL )" C R"(, "segment_id" INTEGER NULL, "trigger" TEXT NOT NULL DEFAULT 'detected', "query" TEXT NOT NULL, "answer" TEXT NOT NULL DEFAULT '', "sources_json" TEXT NULL, "status" TEXT NOT NULL DEFAULT 'answering', "error" TEXT NULL, "created_at" INTEGER NOT NULL, "ttft_ms" INTEGER NULL, "latency_ms" INTEGER NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "meeting_summaries" ("meeting_id" TEXT NOT NULL )" C R"(, "status" TEXT NOT NULL DEFAULT 'queued', "brief" TEXT NULL, "brief_segment_id" INTEGER NULL, "notes" TEXT NULL, "error" TEXT NULL, "used_map_reduce" INTEGER NOT NULL DEFAULT 0 CHECK ("used_map_reduce" IN (0, 1)), "chunk_count" INTEGER NULL, "segment_count" INTEGER NULL, "updated_at" INTEGER NOT NULL, "completed_at" INTEGER NULL, "keywords" TEXT NULL, PRIMARY KEY ("meeting_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "action_items" ("id" TEXT NOT NULL, "meeting_id" TEXT NOT NULL )" C R"(, "task" TEXT NOT NULL, "owner" TEXT NOT NULL DEFAULT '', "due" TEXT NOT NULL DEFAULT '', "type" TEXT NOT NULL DEFAULT 'other', "confirmed" INTEGER NOT NULL DEFAULT 0 CHECK ("confirmed" IN (0, 1)), "time_ms" INTEGER NULL, "done" INTEGER NOT NULL DEFAULT 0 CHECK ("done" IN (0, 1)), "position" INTEGER NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "notes" ("id" TEXT NOT NULL, "meeting_id" TEXT NULL REFERENCES meetings (id) ON DELETE SET NULL, "title" TEXT NOT NULL DEFAULT '', "content" TEXT NOT NULL DEFAULT '', "enhanced" TEXT NULL, "style" TEXT NOT NULL DEFAULT 'standard', "enhanced_source" TEXT NULL, "enhanced_edited" INTEGER NOT NULL DEFAULT 0 CHECK ("enhanced_edited" IN (0, 1)), "created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, "enhanced_at" INTEGER NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "document_labels" ("id" TEXT NOT NULL, "name" TEXT NOT NULL DEFAULT '', "source" TEXT NOT NULL DEFAULT 'auto', "status" TEXT NOT NULL DEFAULT 'pending', "summary" TEXT NULL, "color_index" INTEGER NOT NULL DEFAULT 0, "member_count" INTEGER NOT NULL DEFAULT 0, "centroid" BLOB NULL, "created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "document_embeddings" ("document_id" TEXT NOT NULL REFERENCES documents (id) ON DELETE CASCADE, "embedding" BLOB NOT NULL, "chunk_count" INTEGER NOT NULL, "source_embedded_at" INTEGER NOT NULL, "x" REAL NOT NULL DEFAULT 0.0, "y" REAL NOT NULL DEFAULT 0.0, "z" REAL NOT NULL DEFAULT 0.0, "label_id" TEXT NULL REFERENCES document_labels (id) ON DELETE SET NULL, "entity_status" TEXT NOT NULL DEFAULT 'pending', "updated_at" INTEGER NOT NULL, PRIMARY KEY ("document_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "document_edges" ("source_id" TEXT NOT NULL REFERENCES documents (id) ON DELETE CASCADE, "target_id" TEXT NOT NULL REFERENCES documents (id) ON DELETE CASCADE, "similarity" REAL NOT NULL, "score" REAL NOT NULL, PRIMARY KEY ("source_id", "target_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "label_wikis" ("label_id" TEXT NOT NULL REFERENCES document_labels (id) ON DELETE CASCADE, "status" TEXT NOT NULL DEFAULT 'running', "content" TEXT NULL, "sources_json" TEXT NULL, "conflicts_json" TEXT NULL, "member_key" TEXT NOT NULL DEFAULT '', "error" TEXT NULL, "updated_at" INTEGER NOT NULL, PRIMARY KEY ("label_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "graph_nodes" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "key" TEXT NOT NULL UNIQUE, "name" TEXT NOT NULL, "type" TEXT NOT NULL DEFAULT 'other');)",
    R"(CREATE TABLE IF NOT EXISTS "graph_mentions" ("node_id" INTEGER NOT NULL REFERENCES graph_nodes (id) ON DELETE CASCADE, "document_id" TEXT NOT NULL REFERENCES documents (id) ON DELETE CASCADE, "count" INTEGER NOT NULL DEFAULT 1, PRIMARY KEY ("node_id", "document_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "graph_edges" ("source_id" INTEGER NOT NULL REFERENCES graph_nodes (id) ON DELETE CASCADE, "target_id" INTEGER NOT NULL REFERENCES graph_nodes (id) ON DELETE CASCADE, "document_id" TEXT NOT NULL REFERENCES documents (id) ON DELETE CASCADE, "weight" INTEGER NOT NULL DEFAULT 1, PRIMARY KEY ("source_id", "target_id", "document_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "meeting_speakers" ("meeting_id" TEXT NOT NULL )" C R"(, "speaker_key" TEXT NOT NULL, "display_name" TEXT NOT NULL, PRIMARY KEY ("meeting_id", "speaker_key"));)",
    R"(CREATE TABLE IF NOT EXISTS "note_marks" ("id" TEXT NOT NULL, "meeting_id" TEXT NOT NULL )" C R"(, "kind" TEXT NOT NULL, "at_ms" INTEGER NOT NULL, "end_ms" INTEGER NULL, "content" TEXT NOT NULL DEFAULT '', "created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "summary_templates" ("id" TEXT NOT NULL, "title" TEXT NOT NULL, "body" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "extra_summaries" ("id" TEXT NOT NULL, "meeting_id" TEXT NOT NULL )" C R"(, "title" TEXT NOT NULL, "body" TEXT NOT NULL, "content" TEXT NOT NULL DEFAULT '', "status" TEXT NOT NULL DEFAULT 'queued', "error" TEXT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "app_notifications" ("id" TEXT NOT NULL, "kind" TEXT NOT NULL, "title" TEXT NOT NULL, "body" TEXT NOT NULL DEFAULT '', "meeting_id" TEXT NULL )" C R"(, "failed" INTEGER NOT NULL DEFAULT 0 CHECK ("failed" IN (0, 1)), "created_at" INTEGER NOT NULL, "read_at" INTEGER NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "share_contacts" ("id" TEXT NOT NULL, "name" TEXT NOT NULL, "title" TEXT NOT NULL DEFAULT '', "email" TEXT NOT NULL DEFAULT '', "created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "glossary_terms" ("id" TEXT NOT NULL, "term" TEXT NOT NULL UNIQUE, "misreads" TEXT NOT NULL DEFAULT '', "memo" TEXT NOT NULL DEFAULT '', "enabled" INTEGER NOT NULL DEFAULT 1 CHECK ("enabled" IN (0, 1)), "created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "sync_outbox" ("kind" TEXT NOT NULL, "ref_id" TEXT NOT NULL, "at" INTEGER NOT NULL, "base" INTEGER NULL, "ws" TEXT NULL, PRIMARY KEY ("kind", "ref_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "sync_guard" ("id" INTEGER NOT NULL, PRIMARY KEY ("id"));)",
    R"(CREATE TABLE IF NOT EXISTS "sync_state" ("key" TEXT NOT NULL, "value" TEXT NOT NULL, PRIMARY KEY ("key"));)",
};
#undef C

// Pairs of name and statement, in creation order. Unlike the tables, the indexes are created
// without IF NOT EXISTS, so an index name already in use makes creation fail.
// FailedCreationLeavesVersionZeroAndIsRetried depends on that.
const char* const kExpectedIndexes[][2] = {
    {"idx_transcript_segments_meeting", "CREATE INDEX idx_transcript_segments_meeting ON transcript_segments (meeting_id, start_ms)"},
    {"idx_insights_meeting", "CREATE INDEX idx_insights_meeting ON insights (meeting_id, created_at)"},
    {"idx_action_items_meeting", "CREATE INDEX idx_action_items_meeting ON action_items (meeting_id, position)"},
    {"idx_notes_updated", "CREATE INDEX idx_notes_updated ON notes (updated_at)"},
    {"idx_notes_meeting", "CREATE INDEX idx_notes_meeting ON notes (meeting_id)"},
    {"idx_document_embeddings_label", "CREATE INDEX idx_document_embeddings_label ON document_embeddings (label_id)"},
    {"idx_document_edges_target", "CREATE INDEX idx_document_edges_target ON document_edges (target_id)"},
    {"idx_graph_mentions_document", "CREATE INDEX idx_graph_mentions_document ON graph_mentions (document_id)"},
    {"idx_graph_edges_target", "CREATE INDEX idx_graph_edges_target ON graph_edges (target_id)"},
    {"idx_note_marks_meeting", "CREATE INDEX idx_note_marks_meeting ON note_marks (meeting_id, at_ms)"},
};

// The value the triggers write to sync_outbox.at. The first part is the current time in
// milliseconds since 1970, worked out from the Julian day. The second is one more than the largest
// value queued so far. Taking the larger keeps new entries after the queued ones even if the clock
// stands still or goes back: with 500 queued and a clock at 400, the result is 501. For an empty
// outbox COALESCE gives 0 + 1, so the clock wins.
const char* const kQueue =
    "MAX(CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER), (SELECT COALESCE(MAX(at), 0) + 1 FROM sync_outbox))";

// sqlite_master keeps a table statement without IF NOT EXISTS and the final ';'.
QString storedForm(QString statement)
{
    // Both kinds of statement are handled, because the created triggers are compared in this form
    // as well. A text without the phrase passes through unchanged.
    statement.replace(QStringLiteral("CREATE TABLE IF NOT EXISTS "), QStringLiteral("CREATE TABLE "));
    statement.replace(QStringLiteral("CREATE TRIGGER IF NOT EXISTS "), QStringLiteral("CREATE TRIGGER "));
    // Checked first because the trigger texts end in END without a semicolon, and chopping
    // regardless would cut off their last letter.
    if (statement.endsWith(QLatin1Char(';')))
        statement.chop(1);
    return statement;
}

}  // namespace

TEST(Schema, TableStatementsMatchTheColumnTables)
{
    TempDb t;
    const auto entities = t->allSchemaEntities();
    // Thirty tables and then ten indexes. The triggers are not in this list; they come from
    // syncTriggerStatements(). The assertion stops the test before the loops could index past the
    // end of a shorter list.
    ASSERT_EQ(entities.size(), 40u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(entities[size_t(i)].kind, SchemaEntity::Kind::Table);
        EXPECT_EQ(entities[size_t(i)].statement.toStdString(), std::string(kExpectedTables[i])) << "table " << i;
    }
    // Indexes follow the tables, so index i is entity 30 + i: idx_transcript_segments_meeting is
    // entity 30 and idx_note_marks_meeting is entity 39.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(entities[size_t(30 + i)].kind, SchemaEntity::Kind::Index);
        EXPECT_EQ(entities[size_t(30 + i)].name, QLatin1String(kExpectedIndexes[i][0]));
        EXPECT_EQ(entities[size_t(30 + i)].statement, QLatin1String(kExpectedIndexes[i][1]));
    }
}

TEST(Schema, NewFileHoldsEveryEntityInOrderWithForeignKeysOn)
{
    TempDb t;
    // This has to come before any statement, because the first one opens the database and creates
    // the file.
    EXPECT_FALSE(QFileInfo::exists(t.file)) << "making the database touches nothing";
    EXPECT_EQ(t.scalar(QStringLiteral("PRAGMA user_version")), 12);
    // In SQLite this setting belongs to the connection and is not stored in the file, so it has to
    // be switched on at each opening. Without it the REFERENCES clauses would be accepted but not
    // enforced.
    EXPECT_EQ(t.scalar(QStringLiteral("PRAGMA foreign_keys")), 1);

    // Leaves out what SQLite adds by itself: sqlite_sequence for the AUTOINCREMENT keys and the
    // automatic indexes behind primary keys and UNIQUE columns. Ordering by rowid gives the order
    // of creation in a new file.
    auto rows = t.query(QStringLiteral(
        "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"));
    std::vector<std::pair<QString, QString>> tablesAndIndexes;
    QStringList triggers;
    // Triggers are kept apart so that tables and indexes can be compared by position with the two
    // expected arrays.
    for (const auto& r : rows) {
        const QString type = r.value(QStringLiteral("type")).toText();
        if (type == QLatin1String("trigger"))
            triggers << r.value(QStringLiteral("sql")).toText();
        else
            tablesAndIndexes.emplace_back(r.value(QStringLiteral("name")).toText(), r.value(QStringLiteral("sql")).toText());
    }
    ASSERT_EQ(tablesAndIndexes.size(), 40u);
    // SQLite stores the statement text much as it was given, so the comparison goes through
    // storedForm. The index statements have no IF NOT EXISTS and no final semicolon and can be
    // compared directly.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(tablesAndIndexes[size_t(i)].second, storedForm(QString::fromUtf8(kExpectedTables[i])));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(tablesAndIndexes[size_t(30 + i)].first, QLatin1String(kExpectedIndexes[i][0]));
        EXPECT_EQ(tablesAndIndexes[size_t(30 + i)].second, QLatin1String(kExpectedIndexes[i][1]));
    }
    // Six tables with three triggers each make 18. The ones for meetings start at index 18, and
    // the list ends with the folder delete at 23.
    ASSERT_EQ(triggers.size(), 24);
    // Compares the file with the list the application builds, which shows that the triggers were
    // created, and in that order. The wording itself is checked in
    // TriggerStatementsAreTheFixedTexts.
    const QStringList built = AppDatabase::syncTriggerStatements();
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(triggers[i], storedForm(built[i]));
}

TEST(Schema, TriggerStatementsAreTheFixedTexts)
{
    const QStringList s = AppDatabase::syncTriggerStatements();
    ASSERT_EQ(s.size(), 24);
    const QString q = QString::fromUtf8(kQueue);
    // A new transcript line queues its meeting and not the line. The key of the outbox is kind and
    // ref_id, so fifty lines added to one meeting leave a single 'note' entry whose time moves
    // forward. While sync_guard holds a row the WHEN clause is false and nothing is queued.
    EXPECT_EQ(s[0], QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_transcript_segments_ins AFTER INSERT ON transcript_segments "
                                   "WHEN NOT EXISTS (SELECT 1 FROM sync_guard) BEGIN INSERT INTO sync_outbox (kind, ref_id, at) "
                                   "VALUES ('note', NEW.meeting_id, %1) ON CONFLICT (kind, ref_id) DO UPDATE SET at = excluded.at; END")
                        .arg(q));
    // The extra EXISTS test is for cascades. When a meeting is deleted, its row is already gone by
    // the time its children are removed, so these child deletes do not queue a 'note' for a
    // meeting that no longer exists. Deleting an extra summary alone still queues its meeting.
    EXPECT_EQ(s[17], QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_extra_summaries_del AFTER DELETE ON extra_summaries "
                                    "WHEN NOT EXISTS (SELECT 1 FROM sync_guard) AND EXISTS (SELECT 1 FROM meetings WHERE id = OLD.meeting_id) "
                                    "BEGIN INSERT INTO sync_outbox (kind, ref_id, at) VALUES ('note', OLD.meeting_id, %1) "
                                    "ON CONFLICT (kind, ref_id) DO UPDATE SET at = excluded.at; END")
                         .arg(q));
    // Here the row is the meeting itself, so its own id is queued and not a meeting_id.
    EXPECT_EQ(s[18], QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_meetings_ins AFTER INSERT ON meetings WHEN NOT EXISTS (SELECT 1 FROM sync_guard) "
                                    "BEGIN INSERT INTO sync_outbox (kind, ref_id, at) VALUES ('note', NEW.id, %1) ON CONFLICT (kind, ref_id) "
                                    "DO UPDATE SET at = excluded.at; END")
                         .arg(q));
    // The trigger fires for the listed columns only. An update that sets just server_version,
    // sync_ws or sync_mode does not queue the note. SQLite looks at which columns the UPDATE names
    // and not at whether the values differ, so writing the same title again does queue it.
    EXPECT_EQ(s[19], QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_meetings_upd AFTER UPDATE OF title, started_at, ended_at, status, "
                                    "folder_id, trashed_at, origin, memo, participants ON meetings WHEN NOT EXISTS (SELECT 1 FROM sync_guard) "
                                    "BEGIN INSERT INTO sync_outbox (kind, ref_id, at) VALUES ('note', NEW.id, %1) ON CONFLICT (kind, ref_id) "
                                    "DO UPDATE SET at = excluded.at; END")
                         .arg(q));
    // The pending 'note' entry is removed first, since its meeting is gone. The deletion is then
    // queued only for a meeting that has a server version and is not local_only. INSERT with
    // SELECT and WHERE makes this conditional, as it can insert no row. With server_version 3 and
    // mode auto, the entry keeps 3 as its base together with the sync_ws of the row. With a null
    // version nothing stays queued. These values are copied now because the meeting can no longer
    // be read later.
    EXPECT_EQ(s[20], QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_meetings_del AFTER DELETE ON meetings WHEN NOT EXISTS (SELECT 1 FROM sync_guard) "
                                    "BEGIN DELETE FROM sync_outbox WHERE kind = 'note' AND ref_id = OLD.id; INSERT INTO sync_outbox (kind, ref_id, at, base, ws) "
                                    "SELECT 'note_delete', OLD.id, %1, OLD.server_version, OLD.sync_ws WHERE OLD.server_version IS NOT NULL AND "
                                    "OLD.sync_mode <> 'local_only' ON CONFLICT (kind, ref_id) DO UPDATE SET at = excluded.at, base = excluded.base, "
                                    "ws = excluded.ws; END")
                         .arg(q));
    // The same pattern for folders, but without a base value and without a mode test, as
    // note_folders has no sync_mode column.
    EXPECT_EQ(s[23], QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_folders_del AFTER DELETE ON note_folders WHEN NOT EXISTS (SELECT 1 FROM sync_guard) "
                                    "BEGIN DELETE FROM sync_outbox WHERE kind = 'folder' AND ref_id = OLD.id; INSERT INTO sync_outbox (kind, ref_id, at, ws) "
                                    "SELECT 'folder_delete', OLD.id, %1, OLD.sync_ws WHERE OLD.server_version IS NOT NULL ON CONFLICT (kind, ref_id) "
                                    "DO UPDATE SET at = excluded.at, ws = excluded.ws; END")
                         .arg(q));
    // In the order in which the triggers are built; the loop turns a position here into an index
    // in the list.
    const char* names[] = {"transcript_segments", "meeting_speakers", "meeting_summaries", "action_items", "note_marks", "extra_summaries"};
    // Triggers come in groups of three per table, in the order insert, update, delete. With i = 3
    // and k = 1 the index is 10, the update trigger of action_items. Only the start of each text
    // is compared, up to WHEN, since the conditions differ between the operations.
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(s[i * 3 + k].startsWith(QStringLiteral("CREATE TRIGGER IF NOT EXISTS sync_%1_%2 AFTER %3 ON %1 WHEN ")
                                                    .arg(QLatin1String(names[i]),
                                                         QLatin1String(k == 0 ? "ins" : k == 1 ? "upd" : "del"),
                                                         QLatin1String(k == 0 ? "INSERT" : k == 1 ? "UPDATE" : "DELETE"))))
                << s[i * 3 + k].toStdString();
}

TEST(Schema, SecondOpeningChangesNothing)
{
    TempDb t;
    // This first query also creates the schema. After the reopening the file already has version
    // 12, and creation must not run again: the indexes have no IF NOT EXISTS, so a second run
    // would fail on them. Internal SQLite entries are included this time, as nothing at all may
    // change.
    auto before = t.query(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"));
    t.reopen();
    auto after = t.query(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"));
    // Equal sizes are required before the loop, which reads both lists with one index.
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i].value(QStringLiteral("sql")), after[i].value(QStringLiteral("sql")));
    EXPECT_EQ(t.scalar(QStringLiteral("PRAGMA foreign_keys")), 1) << "the opening hook runs on every opening";
}

TEST(Schema, CascadesNeedTheOpeningPragma)
{
    TempDb t;
    // The meeting goes in before its line, because the foreign key is checked when the line is
    // inserted.
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m1"))));
    wait(t->insert(t->transcriptSegments(),
                   TranscriptSegmentsCompanion::insert(QStringLiteral("m1"), QStringLiteral("mic"), 0, 10, QStringLiteral("a"), 1)));
    wait(t->deleteWhere(t->meetings(), QStringLiteral("\"id\" = ?"), {QStringLiteral("m1")}));
    // The statement only named meetings. The line disappears through ON DELETE CASCADE, which
    // SQLite carries out only while foreign_keys is on for the connection.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM transcript_segments")), 0);
    // A segment whose meeting does not exist is refused.
    EXPECT_THROW(wait(t->insert(t->transcriptSegments(),
                                TranscriptSegmentsCompanion::insert(QStringLiteral("nope"), QStringLiteral("mic"), 0, 10,
                                                                    QStringLiteral("a"), 1))),
                 DatabaseError);
}

TEST(Schema, NewerFileOpensAsItIsAndIsNeverStamped)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("app.db"));
    {
        // The file is written through the plain SQLite interface, so that no code of AppDatabase
        // has touched it before. Version 13 is one above the 12 this schema uses.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
        sqlite3_exec(raw, "CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = 13;", nullptr,
                     nullptr, nullptr);
        sqlite3_close(raw);
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Taken after the raw connection is closed and before AppDatabase opens the file, so a later
    // difference can only come from that opening.
    const QByteArray bytes = f.readAll();
    f.close();
    {
        // The database object lives in its own block, so it is destroyed before the file is read
        // again below.
        AppDatabase db(file);
        // A newer file can still be queried, and the version read next must stay 13. Stamping it
        // with 12 would make a newer program take it for an older schema.
        EXPECT_EQ(wait(db.query(QStringLiteral("SELECT x FROM future"))).front().at(0).toInteger(), 1);
        EXPECT_EQ(wait(db.query(QStringLiteral("PRAGMA user_version"))).front().at(0).toInteger(), 13);
        // Nothing of this app's schema was created or upgraded into it.
        const auto tables = wait(db.query(QStringLiteral("SELECT name FROM sqlite_master")));
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables.front().at(0).toText(), QStringLiteral("future"));
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes) << "the newer file is byte for byte unchanged";
    // Switching a database to write-ahead logging changes its header and uses a -wal file beside
    // it. Neither may happen to a newer file, even though it was opened and read.
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal")));
}

TEST(Schema, FailedCreationLeavesVersionZeroAndIsRetried)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("app.db"));
    {
        // An index of that name already exists, so creation fails part-way.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
        // The schema creates its tables first and then its indexes in order, and idx_notes_updated
        // is the fourth index. Thirty tables and three indexes therefore already exist inside the
        // transaction when the name clash stops it.
        sqlite3_exec(raw, "CREATE TABLE other (a); CREATE INDEX idx_notes_updated ON other (a);", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    {
        // Constructing the object does not open the file, so the error appears with the first
        // statement. Even a plain SELECT 1 reports it, because opening and creating the schema
        // come before it.
        AppDatabase db(file);
        EXPECT_THROW(wait(db.query(QStringLiteral("SELECT 1"))), DatabaseError);
    }
    {
        // Looks at the file through a raw connection, because another AppDatabase would try the
        // creation again and change what is being checked.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // Reads the version and the number of chats tables in one row. chats is the first table
        // created, so a count of zero means that even the earliest step was undone.
        sqlite3_prepare_v2(raw, "SELECT (SELECT user_version FROM pragma_user_version), "
                                "(SELECT COUNT(*) FROM sqlite_master WHERE name = 'chats')", -1, &st, nullptr);
        // The columns read below are only valid once the statement has produced a row.
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 0);
        EXPECT_EQ(sqlite3_column_int(st, 1), 0) << "the creation was rolled back whole";
        // The statement must be finalized before closing, since sqlite3_close refuses with
        // SQLITE_BUSY while one is open and the connection would stay.
        sqlite3_finalize(st);
        // Removes the name clash only. The table called other remains, and the next opening has to
        // succeed beside it.
        sqlite3_exec(raw, "DROP INDEX idx_notes_updated;", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    // The version is still 0, so this opening treats the file as new and runs the whole creation
    // again. Had the failed attempt stamped 12, the tables would now be missing for good.
    AppDatabase db(file);
    auto rows = wait(db.query(QStringLiteral("PRAGMA user_version")));
    EXPECT_EQ(rows.front().at(0).toInteger(), 12);
}

TEST(Schema, ClosedDatabaseRefusesStatements)
{
    TempDb t;
    // Runs a statement first so that the database is really open when it is closed; it opens only
    // with its first statement.
    t.exec(QStringLiteral("SELECT 1"));
    t->close();
    // The call and the wait are both inside the macro, so the error may come from either. The
    // exception is a type of its own, which lets callers tell a closed database from a failed
    // statement.
    EXPECT_THROW(wait(t->query(QStringLiteral("SELECT 1"))), DatabaseClosedError);
}

TEST(Schema, ForeignKeyActionsAndChecks)
{
    TempDb t;
    t.exec(QStringLiteral("INSERT INTO meetings (id, title, started_at, sources) VALUES ('m', 't', 1, '')"));
    // The order matters, because foreign keys are checked after each statement: the documents and
    // the label come before the rows that point to them. The node gets id 1, being the first row
    // in its table, and the mention refers to that number. The embedding belongs to d2 and not to
    // d1, so that it outlives the deletion of d1 and can show what happens to its label.
    // Notification n2 has no meeting, so the cascade cannot reach it.
    for (const char* sql : {
             "INSERT INTO transcript_segments (meeting_id, source, start_ms, end_ms, content, created_at) VALUES ('m','mic',0,1,'a',1)",
             "INSERT INTO insights (id, meeting_id, query, created_at) VALUES ('i','m','q',1)",
             "INSERT INTO meeting_summaries (meeting_id, updated_at) VALUES ('m', 1)",
             "INSERT INTO action_items (id, meeting_id, task, position, created_at) VALUES ('a','m','t',0,1)",
             "INSERT INTO meeting_speakers VALUES ('m', 'S1', 'n')",
             "INSERT INTO note_marks (id, meeting_id, kind, at_ms, created_at, updated_at) VALUES ('k','m','memo',0,1,1)",
             "INSERT INTO extra_summaries (id, meeting_id, title, body, created_at) VALUES ('e','m','t','b',1)",
             "INSERT INTO app_notifications (id, kind, title, meeting_id, created_at) VALUES ('n','refine','t','m',1)",
             "INSERT INTO app_notifications (id, kind, title, created_at) VALUES ('n2','sync','t',1)",
             "INSERT INTO notes (id, meeting_id, created_at, updated_at) VALUES ('x','m',1,1)",
             "INSERT INTO documents (id, name, source_uri, source_type, size_bytes, created_at) VALUES ('d1','a','u1','md',1,1)",
             "INSERT INTO documents (id, name, source_uri, source_type, size_bytes, created_at) VALUES ('d2','b','u2','md',1,1)",
             "INSERT INTO processed_uris VALUES ('u1','d1',1,1)",
             "INSERT INTO document_labels (id, created_at, updated_at) VALUES ('l', 1, 1)",
             "INSERT INTO label_wikis (label_id, updated_at) VALUES ('l', 1)",
             "INSERT INTO document_embeddings (document_id, embedding, chunk_count, source_embedded_at, label_id, updated_at) VALUES ('d2', x'00', 1, 1, 'l', 1)",
             "INSERT INTO document_edges VALUES ('d1','d2',0.5,0.5)",
             "INSERT INTO graph_nodes (key, name) VALUES ('kk','K')",
             "INSERT INTO graph_mentions (node_id, document_id) VALUES (1,'d1')"})
        t.exec(QString::fromUtf8(sql));
    // One statement without a condition removes the meeting, and the rest of this part follows
    // from the foreign key actions. Seven tables are emptied, the notification tied to the meeting
    // goes, and the note stays because its key uses SET NULL.
    t.exec(QStringLiteral("DELETE FROM meetings"));
    for (const char* table : {"transcript_segments", "insights", "meeting_summaries", "action_items", "meeting_speakers",
                              "note_marks", "extra_summaries"})
        EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))), 0) << table;
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM app_notifications")), 1) << "a notification without a note stays";
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM notes WHERE meeting_id IS NULL")), 1) << "a free note only loses its link";

    // Deleting one label shows both actions: its wiki is deleted with it, while the embedding
    // stays and has its label_id set to null.
    t.exec(QStringLiteral("DELETE FROM document_labels"));
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM label_wikis")), 0);
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM document_embeddings WHERE label_id IS NULL")), 1);
    // d2 is kept on purpose. The edge from d1 to d2 goes all the same, since both of its ends
    // cascade and losing one is enough.
    t.exec(QStringLiteral("DELETE FROM documents WHERE id = 'd1'"));
    for (const char* table : {"processed_uris", "document_edges", "graph_mentions"})
        EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))), 0) << table;

    // Booleans hold 0 or 1 only; a glossary term is unique.
    EXPECT_THROW(t.exec(QStringLiteral("INSERT INTO glossary_terms (id, term, enabled, created_at) VALUES ('g','t',2,1)")),
                 DatabaseError);
    // The insert refused above left no row, so the term 't' is still free here.
    t.exec(QStringLiteral("INSERT INTO glossary_terms (id, term, created_at) VALUES ('g1','t',1)"));
    // The id is new and the term is not, so the refusal comes from the UNIQUE term and not from
    // the primary key.
    EXPECT_THROW(t.exec(QStringLiteral("INSERT INTO glossary_terms (id, term, created_at) VALUES ('g2','t',1)")), DatabaseError);
    // Both refused inserts left nothing behind, so the single row is g1. It did not give enabled,
    // so the value read is the default of the column.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT enabled FROM glossary_terms")), 1);
}
