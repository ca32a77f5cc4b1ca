// Row records, companion records and table objects made from the one
// declaration per table.
#include "db_test_support.h"

using namespace orv;
using namespace orv::test;

namespace {

// Derives the expected JSON name from the SQL name, separately from the declarations under test.
// An underscore is dropped and raises the next character, so covered_until_message_id becomes
// coveredUntilMessageId.
QString camel(const QString& snake)
{
    QString out;
    bool up = false;
    for (QChar c : snake) {
        if (c == QLatin1Char('_')) {
            up = true;
            continue;
        }
        out += up ? c.toUpper() : c;
        up = false;
    }
    return out;
}

// Builds a row by hand, without a database, so a test can choose the storage type of each cell.
// Names and values are paired by position, which is why both lists are filled in the same loop.
SqlRow rowOf(std::initializer_list<std::pair<const char*, SqlValue>> cells)
{
    QStringList names;
    std::vector<SqlValue> values;
    for (const auto& [n, v] : cells) {
        names << QString::fromUtf8(n);
        values.push_back(v);
    }
    return SqlRow(std::make_shared<const SqlColumns>(names), values);
}

// A full meetings row in declaration order, followed by one extra cell. The order matters to
// ChangingAnyFieldBreaksEquality, which replaces cells 0 to 22 by index and relies on the extra
// one being last. With the prefix "m" the names become "m.id", "m.title" and so on, the form in
// which a joined table is mapped.
SqlRow meetingRow(const QString& prefix = {})
{
    // An empty prefix must not leave a lone dot, or the plain lookup of "id" would fail.
    const QString p = prefix.isEmpty() ? QString() : prefix + QLatin1Char('.');
    QStringList names;
    std::vector<SqlValue> values;
    const auto add = [&](const char* n, SqlValue v) {
        names << p + QString::fromUtf8(n);
        values.push_back(std::move(v));
    };
    add("id", "m1");
    add("title", "주간 회의");
    add("started_at", qint64(1000));
    // A default SqlValue stands for SQL NULL. The row mixes nulls, integers and texts so that
    // mapping meets all three.
    add("ended_at", SqlValue());
    add("status", "ended");
    add("sources", "mic,system");
    add("language", "ko");
    add("error", SqlValue());
    add("refine_status", SqlValue());
    add("folder_id", SqlValue());
    add("trashed_at", SqlValue());
    add("origin", "live");
    add("memo", SqlValue());
    // An empty text and not a null, because this column is NOT NULL with '' as its default.
    add("participants", "");
    add("shared_at", SqlValue());
    add("shared_with", SqlValue());
    add("briefing", SqlValue());
    add("brief_terms", SqlValue());
    add("corrected_lines", SqlValue());
    add("sync_mode", "auto");
    add("server_version", qint64(3));
    add("sync_ws", SqlValue());
    add("remote_audio", "r/a.wav");
    names << QStringLiteral("preview");  // computed extras are ignored
    values.emplace_back("첫 줄");
    return SqlRow(std::make_shared<const SqlColumns>(names), values);
}

}  // namespace

TEST(Records, EveryTableFollowsItsDeclaration)
{
    // Required columns on insert, as each table's own description lists them.
    const std::map<QString, QStringList> required{
        {"chats", {"id", "title", "modelId", "createdAt", "updatedAt"}},
        {"chat_messages", {"id", "chatId", "role", "content", "createdAt"}},
        {"chat_memos", {"chatId", "memo", "coveredUntilMessageId", "updatedAt"}},
        {"settings", {"key", "value"}},
        {"documents", {"id", "name", "sourceUri", "sourceType", "sizeBytes", "createdAt"}},
        {"processed_uris", {"uri", "documentId", "sizeBytes", "modifiedAt"}},
        {"note_folders", {"id", "name", "createdAt"}},
        {"meetings", {"id", "title", "startedAt", "sources"}},
        {"transcript_segments", {"meetingId", "source", "startMs", "endMs", "content", "createdAt"}},
        {"insights", {"id", "meetingId", "query", "createdAt"}},
        {"meeting_summaries", {"meetingId", "updatedAt"}},
        {"action_items", {"id", "meetingId", "task", "position", "createdAt"}},
        {"notes", {"id", "createdAt", "updatedAt"}},
        {"document_labels", {"id", "createdAt", "updatedAt"}},
        {"document_embeddings", {"documentId", "embedding", "chunkCount", "sourceEmbeddedAt", "updatedAt"}},
        {"document_edges", {"sourceId", "targetId", "similarity", "score"}},
        {"label_wikis", {"labelId", "updatedAt"}},
        {"graph_nodes", {"key", "name"}},
        {"graph_mentions", {"nodeId", "documentId"}},
        {"graph_edges", {"sourceId", "targetId", "documentId"}},
        {"meeting_speakers", {"meetingId", "speakerKey", "displayName"}},
        {"note_marks", {"id", "meetingId", "kind", "atMs", "createdAt", "updatedAt"}},
        {"summary_templates", {"id", "title", "body", "createdAt"}},
        {"extra_summaries", {"id", "meetingId", "title", "body", "createdAt"}},
        {"app_notifications", {"id", "kind", "title", "createdAt"}},
        {"share_contacts", {"id", "name", "createdAt"}},
        {"glossary_terms", {"id", "term", "createdAt"}},
        {"sync_outbox", {"kind", "refId", "at"}},
        {"sync_guard", {}},
        {"sync_state", {"key", "value"}},
    };
    // The column counts are pinned, so a column added to a declaration fails here until this table
    // is updated as well. The at() lookups below throw for a table name that is not listed.
    const std::map<QString, int> counts{
        {"chats", 5}, {"chat_messages", 9}, {"chat_memos", 4}, {"settings", 2}, {"documents", 12},
        {"processed_uris", 4}, {"note_folders", 5}, {"meetings", 23}, {"transcript_segments", 8},
        {"insights", 12}, {"meeting_summaries", 12}, {"action_items", 11}, {"notes", 11}, {"document_labels", 10},
        {"document_embeddings", 10}, {"document_edges", 4}, {"label_wikis", 8}, {"graph_nodes", 4},
        {"graph_mentions", 3}, {"graph_edges", 4}, {"meeting_speakers", 3}, {"note_marks", 8},
        {"summary_templates", 4}, {"extra_summaries", 8}, {"app_notifications", 8}, {"share_contacts", 5},
        {"glossary_terms", 6}, {"sync_outbox", 5}, {"sync_guard", 1}, {"sync_state", 2},
    };
    ASSERT_EQ(allTableDecls().size(), 30u);
    for (const TableDecl* d : allTableDecls()) {
        SCOPED_TRACE(d->sqlName.toStdString());
        EXPECT_EQ(int(d->columns.size()), counts.at(d->sqlName));
        // Collected in declaration order and compared as a list, so the order of the required
        // columns counts as well as their names.
        QStringList req;
        for (size_t i = 0; i < d->columns.size(); ++i) {
            // The vectors of a declaration run in parallel: index i means the same column in
            // names, jsonNames, required and columns.
            EXPECT_EQ(d->jsonNames[i], camel(d->names[i])) << "JSON name of " << d->names[i].toStdString();
            if (d->required[i])
                req << d->jsonNames[i];
            // The insert form takes exactly the required columns as plain values.
            EXPECT_EQ(d->columns[i].role == InsertRole::Required, bool(d->required[i])) << d->names[i].toStdString();
        }
        EXPECT_EQ(req, required.at(d->sqlName));
        // In these three tables the integer primary key is SQLite's rowid itself, so their
        // companions have no separate rowid slot. The other tables have a text or composite key
        // and keep one.
        const bool intKey = d->sqlName == QLatin1String("transcript_segments") || d->sqlName == QLatin1String("graph_nodes")
            || d->sqlName == QLatin1String("sync_guard");
        EXPECT_EQ(d->rowidSlot, !intKey);
    }
}

TEST(Records, MeetingCompanionIntegrityCheck)
{
    MeetingsTable table;
    const MeetingsCompanion empty;
    EXPECT_TRUE(empty.columnValues().isEmpty());
    // The flag tells an insert from an update. On an insert, an absent column that has neither a
    // default nor a nullable type is a failure, which gives four for meetings. With false, the
    // same empty companion passes, since an update may leave any column alone. Failures come in
    // declaration order and use the JSON names, as startedAt shows.
    auto failures = table.checkIntegrity(empty, true);
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0], (IntegrityFailure{"id", kRequiredMessage}));
    EXPECT_EQ(failures[1].column, QStringLiteral("title"));
    EXPECT_EQ(failures[2].column, QStringLiteral("startedAt"));
    EXPECT_EQ(failures[3].column, QStringLiteral("sources"));
    EXPECT_TRUE(table.checkIntegrity(empty, false).empty());

    MeetingsCompanion nulls;
    // Assigning nullopt makes the slot present with a null, which differs from leaving it absent.
    // The value then appears in columnValues under the SQL name ended_at.
    nulls.endedAt = std::nullopt;
    // status has a default, so it may be absent, but it is NOT NULL, so an explicit null is
    // refused even on an update. endedAt is nullable and adds no failure, which leaves exactly
    // one.
    nulls.status = ColumnValue<QString>::null();
    auto v = nulls.columnValues();
    EXPECT_TRUE(v.contains(QStringLiteral("ended_at")));
    EXPECT_TRUE(v.value(QStringLiteral("ended_at")).isNull());
    auto upd = table.checkIntegrity(nulls, false);
    ASSERT_EQ(upd.size(), 1u);
    EXPECT_EQ(upd[0], (IntegrityFailure{"status", kNotNullableMessage}));
}

TEST(Records, IntegrityErrorMessageAndNothingWritten)
{
    TempDb t;
    // Three of the four required columns are set and the title is left out, so the message has a
    // single bullet line.
    MeetingsCompanion c;
    c.id = QStringLiteral("m1");
    c.startedAt = 5;
    c.sources = QStringLiteral("mic");
    try {
        wait(t->insert(t->meetings(), c));
        FAIL();
    } catch (const IntegrityError& e) {
        // The text of the companion is part of the message, so a change to toString() also changes
        // what this error says.
        const QString expected = QStringLiteral("Sorry, ") + c.toString()
            + QStringLiteral(" cannot be used for that because: \n• title: This value was required, but isn't present\n");
        EXPECT_EQ(e.message(), expected);
        EXPECT_TRUE(e.toString().startsWith(QStringLiteral("IntegrityError: Sorry, MeetingsCompanion(id: Value(m1)")));
    }
    // The check runs before the insert, so the refused row leaves no trace in the table.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM meetings")), 0);
    // An update that sets a NOT NULL column to null is refused before SQLite.
    MeetingsCompanion bad;
    bad.title = std::nullopt;
    EXPECT_THROW(wait(t->update(t->meetings(), bad)), IntegrityError);
    // An update with no present slot runs nothing and reports 0.
    EXPECT_EQ(wait(t->update(t->meetings(), MeetingsCompanion{})), 0);
}

TEST(Records, CompanionTextFormsAndEquality)
{
    MeetingsCompanion a;
    a.id = QStringLiteral("x");
    a.memo = std::nullopt;
    const QString text = a.toString();
    // The text form lists the slots in declaration order and also shows the absent ones, with
    // rowid at the end. A slot that is present but null prints as Value(null), which keeps it
    // apart from Value.absent().
    EXPECT_TRUE(text.startsWith(QStringLiteral("MeetingsCompanion(id: Value(x), title: Value.absent(),")));
    EXPECT_TRUE(text.contains(QStringLiteral("memo: Value(null)")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("remoteAudio: Value.absent(), rowid: Value.absent())"))) << text.toStdString();

    // The arguments are the required columns in declaration order: meeting, source, start, end,
    // content and creation time. The key is not among them because SQLite assigns it.
    auto seg = TranscriptSegmentsCompanion::insert(QStringLiteral("m"), QStringLiteral("mic"), 1, 2, QStringLiteral("t"), 3);
    EXPECT_FALSE(seg.toString().contains(QStringLiteral("rowid")));
    EXPECT_FALSE(seg.id.present()) << "the auto-increment key is never given";

    MeetingsCompanion b = MeetingsCompanion{.id = QStringLiteral("x")};
    // a got its null by assigning nullopt and b gets it from null(). Both routes must give equal
    // companions with equal hashes.
    b.memo = ColumnValue<QString>::null();
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // The difference matters in an update: a would clear the memo, while c would leave the stored
    // one as it is.
    MeetingsCompanion c{.id = QStringLiteral("x")};
    EXPECT_NE(a, c) << "a present null differs from an absent slot";
}

TEST(Records, MappingWithAndWithoutPrefix)
{
    MeetingsTable table;
    // The prefix given to map must be the one in the column names: it looks for "m.id" here and
    // would look for "id" without a prefix. A missing name throws instead of giving a default
    // value.
    const MeetingRow r = table.map(meetingRow(QStringLiteral("m")), QStringLiteral("m"));
    EXPECT_EQ(r.id(), QStringLiteral("m1"));
    EXPECT_EQ(r.serverVersion(), std::optional<qint64>(3));
    EXPECT_FALSE(r.endedAt().has_value());
    EXPECT_THROW(table.map(meetingRow(QStringLiteral("m"))), RowMappingError) << "key id is missing without the prefix";

    // The same values read through plain names give an equal record, so neither the prefix nor the
    // extra cell becomes part of its identity.
    const MeetingRow same = table.map(meetingRow());
    EXPECT_EQ(r, same);
    EXPECT_EQ(qHash(r), qHash(same));

    const QString text = r.toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("MeetingRow(id: m1, title: 주간 회의, startedAt: 1000, endedAt: null,")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("remoteAudio: r/a.wav)")));
    const OrderedJson j = r.toJson();
    // The row has 24 cells but the record has 23 fields, because preview is not a declared column.
    ASSERT_EQ(j.fields().size(), 23u);
    EXPECT_EQ(j.fields().front().first, QStringLiteral("id"));
    EXPECT_EQ(j.fields().back().first, QStringLiteral("remoteAudio"));
    EXPECT_TRUE(j.value(QStringLiteral("endedAt")).isNull());
    EXPECT_EQ(j.value(QStringLiteral("startedAt")).toInteger(), 1000);
    // The keys keep their declaration order. A QJsonObject would sort them by name, so this text
    // could not come from one.
    EXPECT_TRUE(j.toText().startsWith("{\"id\":\"m1\",\"title\":\"주간 회의\",\"startedAt\":1000,\"endedAt\":null,"));
}

TEST(Records, ChangingAnyFieldBreaksEquality)
{
    MeetingsTable table;
    const MeetingRow base = table.map(meetingRow());
    const QStringList names = meetingRow().names();
    // Changes one declared column per round and leaves the other cells as they were, so a field
    // that the comparison forgets is named by its index. Index 23 is the extra cell and is left
    // out, since changing it must not matter.
    for (int i = 0; i < 23; ++i) {
        QStringList n = names;
        std::vector<SqlValue> values;
        for (int k = 0; k < names.size(); ++k)
            values.push_back(meetingRow().at(k));
        // The replacement must differ from the old value and still map. Integers become 99, which
        // is neither 1000 nor 3, and texts become "z", which the base row does not use. A null
        // becomes 7, which a text column reads as "7".
        values[size_t(i)] = values[size_t(i)].isNull() ? SqlValue(qint64(7)) : (values[size_t(i)].isInteger() ? SqlValue(qint64(99)) : SqlValue("z"));
        const MeetingRow changed = table.map(SqlRow(std::make_shared<const SqlColumns>(n), values));
        EXPECT_NE(base, changed) << "field " << i;
    }
}

TEST(Records, ValueConversionsOnMapping)
{
    DocumentEmbeddingsTable t;
    // SQLite may return a cell in another storage type than the declared one, so the cells here
    // differ from it on purpose. The integer 12 is read as the text "12", the real 2.9 as 2, the
    // text "77" as 77 and the integer 1 as the real 1.0.
    const auto r = t.map(rowOf({{"document_id", qint64(12)},
                                {"embedding", QByteArray("\x01\x02\xff", 3)},
                                {"chunk_count", 2.9},
                                {"source_embedded_at", "77"},
                                {"x", qint64(1)},
                                {"y", 0.5},
                                {"z", 0.0},
                                {"label_id", SqlValue()},
                                {"entity_status", "pending"},
                                {"updated_at", qint64(5)}}));
    EXPECT_EQ(r.documentId(), QStringLiteral("12"));
    EXPECT_EQ(r.chunkCount(), 2) << "a real is truncated";
    EXPECT_EQ(r.sourceEmbeddedAt(), 77) << "a text is parsed";
    EXPECT_DOUBLE_EQ(r.x(), 1.0);
    // Bytes are shown as unsigned numbers: \xff gives 255 and not -1. The JSON form is an array of
    // the same numbers.
    EXPECT_TRUE(r.toString().contains(QStringLiteral("embedding: [1, 2, 255]")));
    const QJsonArray bytes = r.toJson().value(QStringLiteral("embedding")).toArray();
    EXPECT_EQ(bytes, (QJsonArray{1, 2, 255}));

    AppNotificationsTable n;
    // A boolean column is stored as the integer 0 or 1. The record turns it into a bool, so both
    // the text and the JSON say true and not 1.
    const auto row = n.map(rowOf({{"id", "a"}, {"kind", "sync"}, {"title", "t"}, {"body", ""}, {"meeting_id", SqlValue()},
                                  {"failed", qint64(1)}, {"created_at", qint64(3)}, {"read_at", SqlValue()}}));
    EXPECT_TRUE(row.failed());
    EXPECT_EQ(row.toJson().value(QStringLiteral("failed")), QJsonValue(true));
    EXPECT_TRUE(row.toString().contains(QStringLiteral("failed: true")));
}

TEST(Records, TableObjectsAndAliases)
{
    TempDb t;
    const MeetingsTable& m = t->meetings();
    EXPECT_EQ(m.nameInUse(), QStringLiteral("meetings"));
    EXPECT_EQ(m.startedAt().reference(false), QStringLiteral("\"started_at\""));
    // withAlias gives another table object whose columns are qualified by the new name, and m
    // keeps its own. "excluded" is the name SQLite gives to the proposed row in an upsert, so
    // references built this way can read the new values.
    const MeetingsTable ex = m.withAlias(QStringLiteral("excluded"));
    EXPECT_EQ(ex.startedAt().qualifier(), QStringLiteral("excluded"));
    EXPECT_EQ(ex.startedAt().reference(true), QStringLiteral("\"excluded\".\"started_at\""));
    // The alias takes part in equality: the same table under two names is not equal, while two
    // objects with the same alias are.
    EXPECT_FALSE(ex == m);
    EXPECT_TRUE(m.withAlias(QStringLiteral("a")) == m.withAlias(QStringLiteral("a")));
    ASSERT_EQ(m.keyColumns().size(), 1u);
    EXPECT_EQ(m.keyColumns()[0].name(), QStringLiteral("id"));
    // The key is the source, the target and the document together, so the same pair of nodes can
    // have one edge for each document.
    EXPECT_EQ(t->graphEdges().keyColumns().size(), 3u);
    EXPECT_TRUE(t->transcriptSegments().id().autoIncrement());
    // Both ids are integer keys, but this one is declared without AUTOINCREMENT. SQLite avoids
    // reusing the ids of deleted rows only where that word is given.
    EXPECT_FALSE(t->syncGuard().id().autoIncrement());
}

TEST(Records, DefaultsAfterInsertAndSelectWithAlias)
{
    TempDb t;
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m1"))));
    auto rows = wait(t->select(t->meetings()));
    ASSERT_EQ(rows.size(), 1u);
    const MeetingRow& r = rows[0];
    // From here on the expected values are the DEFAULT clauses of the table statement, filled in
    // by SQLite and read back through the mapping.
    EXPECT_EQ(r.status(), QStringLiteral("recording"));
    EXPECT_EQ(r.language(), QStringLiteral("ko"));
    EXPECT_EQ(r.origin(), QStringLiteral("live"));
    EXPECT_EQ(r.participants(), QString());
    EXPECT_EQ(r.syncMode(), QStringLiteral("auto"));
    // The test is for presence and not for value, so a stored 0 or empty text in one of these
    // nullable columns would also fail it.
    EXPECT_FALSE(r.endedAt() || r.memo() || r.folderId() || r.serverVersion() || r.remoteAudio());

    // A join maps each side through its prefix; extras stay for the caller.
    wait(t->insert(t->meetingSummaries(), MeetingSummariesCompanion::insert(QStringLiteral("m1"), 9)));
    // Both tables have columns such as status and error. The aliases keep them apart, and the
    // select lists name the results with the prefix that map is given below.
    const MeetingsTable m = t->meetings().withAlias(QStringLiteral("m"));
    const MeetingSummariesTable s = t->meetingSummaries().withAlias(QStringLiteral("s"));
    // The four texts go in through one arg call, which replaces all the places at once. Chained
    // calls could replace a % mark inside a text inserted earlier.
    auto joined = t.query(QStringLiteral("SELECT %1, %2, 'x' AS preview FROM %3 JOIN %4 ON \"s\".\"meeting_id\" = \"m\".\"id\"")
                              .arg(m.selectList(), s.selectList(), m.fromItem(), s.fromItem()));
    ASSERT_EQ(joined.size(), 1u);
    // A row mapped from the join equals the one from the plain select, although the result also
    // holds the summary columns and preview.
    EXPECT_EQ(m.map(joined[0], QStringLiteral("m")), r);
    const auto summary = s.map(joined[0], QStringLiteral("s"));
    EXPECT_EQ(summary.status(), QStringLiteral("queued"));
    EXPECT_FALSE(summary.usedMapReduce());
    EXPECT_EQ(joined[0].value(QStringLiteral("preview")).toText(), QStringLiteral("x"));
}

TEST(Records, UpsertsUseTheProposedRow)
{
    TempDb t;
    const auto& c = t->shareContacts();
    wait(t->upsert(c, ShareContactsCompanion::insert(QStringLiteral("c1"), QStringLiteral("김"), 1, QStringLiteral("팀"),
                                                     QStringLiteral("a@x"))));
    // The same id again, so the existing row takes the proposed values: the name changes from 김 to
    // 이 and the creation time from 1 to 2, and no second row appears.
    wait(t->upsert(c, ShareContactsCompanion::insert(QStringLiteral("c1"), QStringLiteral("이"), 2, QStringLiteral(""),
                                                     QStringLiteral("b@x"))));
    auto rows = wait(t->select(c));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name(), QStringLiteral("이"));
    EXPECT_EQ(rows[0].createdAt(), 2);
    // Ignoring a conflict keeps the first row.
    wait(t->insert(t->meetings(), meeting(QStringLiteral("m1"))));
    // The meeting has to exist first because of the foreign key. The key of this table is the
    // meeting and the speaker key together, so the second S1 below is a conflict.
    wait(t->insert(t->meetingSpeakers(),
                   MeetingSpeakersCompanion::insert(QStringLiteral("m1"), QStringLiteral("S1"), QStringLiteral("나"))));
    wait(t->insert(t->meetingSpeakers(),
                   MeetingSpeakersCompanion::insert(QStringLiteral("m1"), QStringLiteral("S1"), QStringLiteral("너")),
                   InsertMode::OrIgnore));
    EXPECT_EQ(wait(t->selectOne(t->meetingSpeakers()))->displayName(), QStringLiteral("나"));
    // A batch goes in through one statement, in one transaction.
    std::vector<TranscriptSegmentsCompanion> batch;
    for (int i = 0; i < 50; ++i)
        batch.push_back(TranscriptSegmentsCompanion::insert(QStringLiteral("m1"), QStringLiteral("mic"), i, i + 1,
                                                            QString::number(i), 1));
    // The bad row comes last, after fifty good ones. A count of zero therefore shows that rows
    // already accepted were rolled back, and not just that the statement stopped early.
    batch.push_back(TranscriptSegmentsCompanion::insert(QStringLiteral("missing"), QStringLiteral("mic"), 0, 1,
                                                        QStringLiteral("x"), 1));
    EXPECT_THROW(wait(t->insertAll(t->transcriptSegments(), batch)), DatabaseError);
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM transcript_segments")), 0) << "the failed batch left nothing";
    // Without the row whose meeting does not exist, the same batch goes in.
    batch.pop_back();
    wait(t->insertAll(t->transcriptSegments(), batch));
    // Ids follow the insertion order, so an offset of 1 skips the content "0" and the limit leaves
    // "1", "2" and "3".
    auto segs = wait(t->select(t->transcriptSegments(), {.orderBy = QStringLiteral("\"id\""), .limit = 3, .offset = 1}));
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].content(), QStringLiteral("1"));
}

TEST(Records, ValuesAreBoundNeverSpliced)
{
    TempDb t;
    // The quote would end a text literal if the value were pasted into the SQL. Bound as a
    // parameter it stays plain data, both in the insert and in the where clause that finds the row
    // again.
    const QString evil = QStringLiteral("x'); DROP TABLE meetings; --");
    wait(t->insert(t->meetings(), meeting(evil)));
    auto r = wait(t->selectOne(t->meetings(), {.where = QStringLiteral("\"id\" = ?"), .args = {evil}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id(), evil);
}
