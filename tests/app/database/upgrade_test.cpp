// Files of every older schema version, built here from the version in which
// each table, index and column first appeared, upgrade to the same schema as
// a new file.
#include "db_test_support.h"

#include <QRegularExpression>
#include <sqlite3.h>

using namespace orv;
using namespace orv::test;

namespace {

// Version from which each table exists.
const std::map<QString, int> kTableSince{
    {"chats", 1}, {"chat_messages", 1}, {"chat_memos", 1}, {"settings", 1}, {"documents", 2},
    {"processed_uris", 2}, {"note_folders", 7}, {"meetings", 3}, {"transcript_segments", 3}, {"insights", 3},
    {"meeting_summaries", 4}, {"action_items", 4}, {"notes", 4}, {"document_labels", 5},
    {"document_embeddings", 5}, {"document_edges", 5}, {"label_wikis", 5}, {"graph_nodes", 5},
    {"graph_mentions", 5}, {"graph_edges", 5}, {"meeting_speakers", 6}, {"note_marks", 8},
    {"summary_templates", 8}, {"extra_summaries", 8}, {"app_notifications", 9}, {"share_contacts", 10},
    {"glossary_terms", 11}, {"sync_outbox", 12}, {"sync_guard", 12}, {"sync_state", 12},
};
// Index text is compared word for word with that of a new file, so these statements must be
// spelled exactly as the application creates them.
const std::vector<std::pair<const char*, int>> kIndexSince{
    {"CREATE INDEX idx_transcript_segments_meeting ON transcript_segments (meeting_id, start_ms)", 3},
    {"CREATE INDEX idx_insights_meeting ON insights (meeting_id, created_at)", 3},
    {"CREATE INDEX idx_action_items_meeting ON action_items (meeting_id, position)", 4},
    {"CREATE INDEX idx_notes_updated ON notes (updated_at)", 4},
    {"CREATE INDEX idx_notes_meeting ON notes (meeting_id)", 4},
    {"CREATE INDEX idx_document_embeddings_label ON document_embeddings (label_id)", 5},
    {"CREATE INDEX idx_document_edges_target ON document_edges (target_id)", 5},
    {"CREATE INDEX idx_graph_mentions_document ON graph_mentions (document_id)", 5},
    {"CREATE INDEX idx_graph_edges_target ON graph_edges (target_id)", 5},
    {"CREATE INDEX idx_note_marks_meeting ON note_marks (meeting_id, at_ms)", 8},
};
// Columns that later versions added, with the version that added them.
const std::map<QString, int> kColumnSince{
    {"chat_messages.sources_json", 2}, {"meetings.refine_status", 6}, {"transcript_segments.speaker", 6},
    {"meetings.folder_id", 7},         {"meetings.trashed_at", 7},    {"meetings.origin", 7},
    {"meetings.memo", 8},              {"meetings.participants", 8},  {"meeting_summaries.keywords", 8},
    {"meetings.shared_at", 9},         {"meetings.shared_with", 10},  {"meetings.briefing", 11},
    {"meetings.brief_terms", 11},      {"meetings.corrected_lines", 11}, {"meetings.sync_mode", 12},
    {"meetings.server_version", 12},   {"meetings.sync_ws", 12},      {"meetings.remote_audio", 12},
    {"note_folders.server_version", 12}, {"note_folders.sync_ws", 12},
};

// Writes through SQLite directly, so that no upgrade runs while the old file is being built. The
// connection is closed before the application opens the file. A failed open ends only this
// function, not the calling test.
void rawExec(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql.toStdString();
    sqlite3_free(err);
    sqlite3_close(db);
}

// The statements of a file as version `version` wrote it.
QString fixtureScript(int version, const QStringList& extraTables = {})
{
    // Starts from today's table declarations and leaves out what is newer than the version. A new
    // table must be added to kTableSince, or at() throws. A new column missing from kColumnSince
    // would be taken for one as old as its table.
    QString script;
    for (const TableDecl* d : allTableDecls()) {
        // extraTables lets a table in before its time, but its indexes still follow the version
        // alone.
        if (kTableSince.at(d->sqlName) > version && !extraTables.contains(d->sqlName))
            continue;
        QStringList defs;
        for (size_t i = 0; i < d->columns.size(); ++i) {
            // For version 6, meetings.refine_status (6) stays and meetings.folder_id (7) is left
            // out.
            auto it = kColumnSince.find(d->sqlName + QLatin1Char('.') + d->names[i]);
            if (it != kColumnSince.end() && it->second > version)
                continue;
            defs << d->definitions[i];
        }
        QStringList keys;
        for (int k : d->keys)
            keys << QLatin1Char('"') + d->names[size_t(k)] + QLatin1Char('"');
        // SQLite accepts AUTOINCREMENT only on a column that is itself declared as the primary
        // key. A separate key clause would then be a second primary key and an error.
        const bool autoKey = d->autoIncrement(d->keys.front());
        script += QStringLiteral("CREATE TABLE \"%1\" (%2%3);\n")
                      .arg(d->sqlName, defs.join(QStringLiteral(", ")),
                           autoKey ? QString() : QStringLiteral(", PRIMARY KEY (%1)").arg(keys.join(QStringLiteral(", "))));
    }
    for (const auto& [sql, since] : kIndexSince)
        if (since <= version)
            script += QString::fromUtf8(sql) + QStringLiteral(";\n");
    // The upgrade starts from this number. A file that does not set it reports 0.
    script += QStringLiteral("PRAGMA user_version = %1;\n").arg(version);
    return script;
}

// Everything that makes up the schema, table by table, in a comparable text.
QStringList describe(AppDatabase& db)
{
    return wait(db.run([](SqlSession& s) {
        QStringList out;
        // Sorting by type and name makes the result independent of the order of creation. Names
        // starting with sqlite_ belong to SQLite's own objects and are left out.
        for (const auto& r : s.query(QStringLiteral(
                 "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name"))) {
            const QString type = r.at(0).toText();
            const QString name = r.at(1).toText();
            if (type == QLatin1String("table")) {
                out << QStringLiteral("table ") + name;
                // Tables are described by their columns and not by their SQL text, because adding
                // a column changes the text in a way that a fresh CREATE TABLE does not match.
                // Column order still counts, so an added column must have the same position in a
                // new file.
                for (const auto& c : s.query(QStringLiteral("PRAGMA table_xinfo(\"%1\")").arg(name)))
                    out << QStringLiteral("  col %1 %2 %3 %4 %5")
                               .arg(c.value("name").toText(), c.value("type").toText(), c.value("notnull").toText(),
                                    c.value("dflt_value").debugText(), c.value("pk").toText());
                for (const auto& f : s.query(QStringLiteral("PRAGMA foreign_key_list(\"%1\")").arg(name)))
                    out << QStringLiteral("  fk %1 -> %2.%3 %4").arg(f.value("from").toText(), f.value("table").toText(),
                                                                    f.value("to").debugText(), f.value("on_delete").toText());
                // Indexes that SQLite makes for keys have generated names, so these are reduced to
                // "auto".
                for (const auto& i : s.query(QStringLiteral("PRAGMA index_list(\"%1\")").arg(name)))
                    out << QStringLiteral("  index %1 unique=%2 origin=%3")
                               .arg(i.value("name").toText().startsWith(QLatin1String("sqlite_autoindex")) ? QStringLiteral("auto")
                                                                                                          : i.value("name").toText(),
                                    i.value("unique").toText(), i.value("origin").toText());
            } else {
                // Indexes and triggers are compared by their full SQL text, spacing included.
                out << type + QLatin1Char(' ') + name + QStringLiteral(": ") + r.at(3).toText();
            }
        }
        return out;
    }));
}

QStringList freshSchema()
{
    TempDb fresh;
    const QStringList d = describe(*fresh);
    // Fixed counts keep the comparison from passing when describe() returns too little for both
    // files. The 30 tables and 10 indexes equal the entries listed above, and all three numbers
    // must change with the schema.
    EXPECT_EQ(d.filter(QRegularExpression(QStringLiteral("^table "))).size(), 30);
    EXPECT_EQ(d.filter(QRegularExpression(QStringLiteral("^index idx_"))).size(), 10);
    EXPECT_EQ(d.filter(QRegularExpression(QStringLiteral("^trigger sync_"))).size(), 24);
    EXPECT_TRUE(d.contains(QStringLiteral("  col remote_audio TEXT 0 null 0")));
    // The fields are name, type, not-null flag, default and key position. The default has two
    // pairs of quotes: one belongs to the SQL literal, the other comes from debugText().
    EXPECT_TRUE(d.contains(QStringLiteral("  col origin TEXT 1 ''live'' 0")));
    EXPECT_TRUE(d.contains(QStringLiteral("  fk folder_id -> note_folders.'id' SET NULL")));
    return d;
}

}  // namespace

class UpgradeFromVersion : public ::testing::TestWithParam<int> {};

TEST_P(UpgradeFromVersion, ReachesTheSchemaOfANewFile)
{
    const int version = GetParam();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("app.db"));
    QString script = fixtureScript(version);
    script += QStringLiteral("INSERT INTO chats VALUES ('c', 't', 'm', 1, 2);");
    // Meetings exist from version 3. The columns are named, so the same statement works for each
    // later version.
    if (version >= 3)
        script += QStringLiteral("INSERT INTO meetings (id, title, started_at, sources) VALUES ('old', 'o', 5, 'mic');");
    rawExec(file, script);

    AppDatabase db(file);
    // The ordered lists must be equal line by line.
    EXPECT_EQ(describe(db), freshSchema());
    EXPECT_EQ(wait(db.query(QStringLiteral("PRAGMA user_version"))).front().at(0).toInteger(), 12);
    // SQLite keeps this setting per connection and not in the file, so opening the database has to
    // turn it on.
    EXPECT_EQ(wait(db.query(QStringLiteral("PRAGMA foreign_keys"))).front().at(0).toInteger(), 1);

    const auto notesSince = wait(db.query(QStringLiteral("SELECT value FROM settings WHERE key = 'notes_since'")));
    // Only files from before the notes table, versions 1 to 3, receive this row during the
    // upgrade.
    EXPECT_EQ(notesSince.size(), version < 4 ? 1u : 0u);
    if (version >= 3) {
        // The old row was written without these fields, so it shows the defaults that the added
        // columns bring along.
        auto m = wait(db.selectOne(db.meetings()));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->syncMode(), QStringLiteral("auto"));
        EXPECT_EQ(m->origin(), QStringLiteral("live"));
        EXPECT_EQ(m->participants(), QString());
        EXPECT_FALSE(m->serverVersion().has_value());
    }
    EXPECT_EQ(wait(db.select(db.chats())).size(), 1u);
}

// Range leaves out its end, so this runs versions 1 to 11. The bound has to rise with the schema
// version.
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, UpgradeFromVersion, ::testing::Range(1, 12));

// A new file differs here from one upgraded from below version 4, which does get the row.
TEST(Upgrade, NewFileHasNoNotesSinceRow)
{
    TempDb t;
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM settings")), 0);
}

TEST(Upgrade, MarksTableWithoutItsIndexStaysWithout)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("app.db"));
    // Version 7 comes before the marks table, yet the file already has it. The upgrade must accept
    // the existing table and still reach version 12, without adding the index.
    rawExec(file, fixtureScript(7, {QStringLiteral("note_marks")}));
    AppDatabase db(file);
    EXPECT_TRUE(wait(db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'idx_note_marks_meeting'"))).empty());
    EXPECT_EQ(wait(db.query(QStringLiteral("PRAGMA user_version"))).front().at(0).toInteger(), 12);
}

TEST(Upgrade, FailureMidwayLeavesAFileThatUpgradesNextTime)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("app.db"));
    // Step 5 will meet an index of the name it creates.
    rawExec(file, fixtureScript(3) + QStringLiteral("CREATE INDEX idx_graph_edges_target ON settings (value);"));
    {
        // The inner scope closes this connection before the file is opened directly below.
        AppDatabase db(file);
        // Opening does not throw; the failed upgrade shows up at the first query.
        EXPECT_THROW(wait(db.query(QStringLiteral("SELECT 1"))), DatabaseError);
    }
    // Step 4 stands; step 5 left nothing behind.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "SELECT (SELECT user_version FROM pragma_user_version), "
                            "(SELECT COUNT(*) FROM sqlite_master WHERE name IN ('meeting_summaries', 'notes')), "
                            "(SELECT COUNT(*) FROM sqlite_master WHERE name IN ('document_labels', 'graph_nodes'))",
                       -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The version must agree with the tables: 4, both tables of step 4 present, and none of the
    // two looked up from step 5. A higher number would make the next opening skip work that was
    // never done.
    EXPECT_EQ(sqlite3_column_int(st, 0), 4);
    EXPECT_EQ(sqlite3_column_int(st, 1), 2);
    EXPECT_EQ(sqlite3_column_int(st, 2), 0);
    // An unfinished statement would block both the DROP INDEX and the closing of the connection.
    sqlite3_finalize(st);
    // The cause goes away; the next opening carries on from version 4.
    sqlite3_exec(raw, "DROP INDEX idx_graph_edges_target;", nullptr, nullptr, nullptr);
    sqlite3_close(raw);

    AppDatabase db(file);
    EXPECT_EQ(describe(db), freshSchema());
}
