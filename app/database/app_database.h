#pragma once

#include "app/database/sql_database.h"
#include "app/database/tables.h"

namespace orv {

// One entity of the schema: a table (with its table object) or an index.
struct SchemaEntity {
    enum class Kind { Table, Index };
    Kind kind;
    QString name;
    QString statement;              // CREATE statement as executed
    const TableSchema* table = nullptr;  // for tables
};

struct IndexDef {
    QString name;
    QString table;
    QString statement;
};

// The application's database "app.db": the 30 tables, 10 indexes and 24 sync
// triggers, their creation in a new file, the stepwise upgrade of older files
// and foreign keys switched on at every opening. Open it once per run over
// the support directory's "app.db" and hand it to every repository and store.
class AppDatabase : public SqlDatabase {
public:
    static constexpr int kSchemaVersion = 12;

    // Touches nothing in the file; the first statement opens it.
    explicit AppDatabase(const QString& file);
    ~AppDatabase() override;

    int schemaVersion() const { return kSchemaVersion; }

    // Table objects, one per table, kept for the life of the database.
    const ChatsTable& chats() const { return chats_; }
    const ChatMessagesTable& chatMessages() const { return chatMessages_; }
    const ChatMemosTable& chatMemos() const { return chatMemos_; }
    const SettingsEntriesTable& settings() const { return settings_; }
    const DocumentsTable& documents() const { return documents_; }
    const ProcessedUrisTable& processedUris() const { return processedUris_; }
    const NoteFoldersTable& noteFolders() const { return noteFolders_; }
    const MeetingsTable& meetings() const { return meetings_; }
    const TranscriptSegmentsTable& transcriptSegments() const { return transcriptSegments_; }
    const MeetingInsightsTable& insights() const { return insights_; }
    const MeetingSummariesTable& meetingSummaries() const { return meetingSummaries_; }
    const ActionItemsTable& actionItems() const { return actionItems_; }
    const NotesTable& notes() const { return notes_; }
    const DocumentLabelsTable& documentLabels() const { return documentLabels_; }
    const DocumentEmbeddingsTable& documentEmbeddings() const { return documentEmbeddings_; }
    const DocumentEdgesTable& documentEdges() const { return documentEdges_; }
    const LabelWikisTable& labelWikis() const { return labelWikis_; }
    const GraphNodesTable& graphNodes() const { return graphNodes_; }
    const GraphMentionsTable& graphMentions() const { return graphMentions_; }
    const GraphEdgesTable& graphEdges() const { return graphEdges_; }
    const MeetingSpeakersTable& meetingSpeakers() const { return meetingSpeakers_; }
    const NoteMarksTable& noteMarks() const { return noteMarks_; }
    const SummaryTemplatesTable& summaryTemplates() const { return summaryTemplates_; }
    const ExtraSummariesTable& extraSummaries() const { return extraSummaries_; }
    const AppNotificationsTable& appNotifications() const { return appNotifications_; }
    const ShareContactsTable& shareContacts() const { return shareContacts_; }
    const GlossaryTermsTable& glossaryTerms() const { return glossaryTerms_; }
    const SyncOutboxTable& syncOutbox() const { return syncOutbox_; }
    const SyncGuardTable& syncGuard() const { return syncGuard_; }
    const SyncStatesTable& syncState() const { return syncState_; }

    // The 40 entities in creation order: the 30 tables, then the 10 indexes.
    std::vector<SchemaEntity> allSchemaEntities() const;
    static const std::vector<IndexDef>& indexes();
    // The 24 CREATE TRIGGER statements, in creation order.
    static QStringList syncTriggerStatements();

    // Hooks of the opening sequence, each on the connection thread.
    static void createAll(SqlSession& s);
    static void upgrade(SqlSession& s, int from, int to);
    static void beforeOpen(SqlSession& s);
    static void createSyncTriggers(SqlSession& s);

    static bool tableExists(SqlSession& s, const QString& table);
    static bool columnExists(SqlSession& s, const QString& table, const QString& column);

    // The largest time stored in the chat tables (0 when none), so a clock
    // seeded from it keeps chat times increasing across restarts.
    static qint64 largestChatTime(SqlSession& s);

private:
    ChatsTable chats_{this};
    ChatMessagesTable chatMessages_{this};
    ChatMemosTable chatMemos_{this};
    SettingsEntriesTable settings_{this};
    DocumentsTable documents_{this};
    ProcessedUrisTable processedUris_{this};
    NoteFoldersTable noteFolders_{this};
    MeetingsTable meetings_{this};
    TranscriptSegmentsTable transcriptSegments_{this};
    MeetingInsightsTable insights_{this};
    MeetingSummariesTable meetingSummaries_{this};
    ActionItemsTable actionItems_{this};
    NotesTable notes_{this};
    DocumentLabelsTable documentLabels_{this};
    DocumentEmbeddingsTable documentEmbeddings_{this};
    DocumentEdgesTable documentEdges_{this};
    LabelWikisTable labelWikis_{this};
    GraphNodesTable graphNodes_{this};
    GraphMentionsTable graphMentions_{this};
    GraphEdgesTable graphEdges_{this};
    MeetingSpeakersTable meetingSpeakers_{this};
    NoteMarksTable noteMarks_{this};
    SummaryTemplatesTable summaryTemplates_{this};
    ExtraSummariesTable extraSummaries_{this};
    AppNotificationsTable appNotifications_{this};
    ShareContactsTable shareContacts_{this};
    GlossaryTermsTable glossaryTerms_{this};
    SyncOutboxTable syncOutbox_{this};
    SyncGuardTable syncGuard_{this};
    SyncStatesTable syncState_{this};
};

}  // namespace orv
