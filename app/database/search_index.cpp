/*
 * Keeps a trigram index of the transcript lines in a database attached next to the main one, so
 * that a search can narrow down the meetings before it compares text. Triggers mark changed
 * meetings as dirty, and refresh rewrites just those, both their FTS5 document and their folded
 * lines. ensure has to return true before the lookups run, since they rely on the attached tables.
 * matchQuery then builds the expression bound to matchingMeetingsSql, and noteLines with
 * NoteLines::matches finds the lines that hold the key. All content derives from
 * transcript_segments, so the index can be dropped and built again.
 */
#include "app/database/search_index.h"

#include "app/database/sql_session.h"

#include "app/database/note_search.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstring>

namespace orv::search_index {

namespace {

// A line's text as the scan compares it, ended by two separators so every
// one or two character piece of it starts some trigram.
QString docSql(const char* column)
{
    // A line "a b" becomes "ab" plus two U+0001, giving the trigrams "ab" + U+0001 and "b" + two
    // U+0001; without the separators a final "b" would start no trigram of its own line.
    return QStringLiteral("replace(replace(replace(replace(coalesce(%1, ''), ' ', ''), char(10), ''), char(13), ''), "
                          "char(9), '') || char(1, 1)")
        .arg(QString::fromUtf8(column));
}

bool attached(SqlSession& s)
{
    // Column 1 of database_list is the schema name under which a database was attached.
    for (const SqlRow& r : s.query(QStringLiteral("PRAGMA database_list")))
        if (r.at(1).toText() == QStringLiteral("search_index"))
            return true;
    return false;
}

// Has to run before the index is detached: the triggers write to its tables, so a trigger left
// behind would make the next change of a transcript line fail.
void dropTriggers(SqlSession& s)
{
    for (const char* t : {"search_index_line_ai", "search_index_line_au", "search_index_line_ad"})
        s.execute(QStringLiteral("DROP TRIGGER IF EXISTS temp.%1").arg(QString::fromUtf8(t)));
    s.execute(QStringLiteral("DROP TABLE IF EXISTS temp.search_terms"));
}

void detach(SqlSession& s)
{
    // Errors are swallowed because this also cleans up after a failed open, when any part of the
    // set-up may be absent.
    try {
        dropTriggers(s);
        if (attached(s))
            s.execute(QStringLiteral("DETACH DATABASE search_index"));
    } catch (...) {
    }
}

// Frees the index's file name for a new file while keeping the old content under a time-stamped
// name. An index in memory has no file and needs nothing.
void moveAside(const QString& file)
{
    if (file.isEmpty())
        return;
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    if (QFile::exists(file))
        QFile::rename(file, file + QStringLiteral(".damaged-") + stamp);
    // A journal left under the old name could be taken by SQLite for the new file's own and be
    // replayed into it.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(file + QString::fromUtf8(suffix));
}

// Every statement says IF NOT EXISTS, so this serves a new file and an existing one alike.
void createTables(SqlSession& s)
{
    s.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS search_index.search_meta (id INTEGER PRIMARY KEY CHECK (id = 1), "
                             "version INTEGER NOT NULL, lines INTEGER NOT NULL, max_id INTEGER NOT NULL)"));
    // FTS5 documents are addressed by an integer rowid; this table ties that number to the textual
    // meeting id.
    s.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS search_index.search_meetings (rowid INTEGER PRIMARY KEY, "
                             "meeting_id TEXT NOT NULL UNIQUE)"));
    s.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS search_index.search_dirty (meeting_id TEXT PRIMARY KEY)"));
    // detail = 'none' stores only which documents hold a term, which keeps the index small but
    // rules out phrases of several trigrams; matchQuery therefore joins single trigrams with AND.
    s.execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS search_index.search_text USING fts5(doc, "
                             "tokenize = 'trigram', detail = 'none')"));
    s.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS search_index.search_lines (meeting_id TEXT PRIMARY KEY, "
                             "folded BLOB NOT NULL, line_ids BLOB NOT NULL)"));
}

// The folded lines of the meetings marked dirty, as NoteLines reads them.
void writeLines(SqlSession& t)
{
    // Old rows go first, so a meeting that has lost all its lines ends up with no row.
    t.execute(QStringLiteral("DELETE FROM search_index.search_lines WHERE meeting_id IN "
                             "(SELECT meeting_id FROM search_index.search_dirty)"));
    const SqlRows dirty = t.query(QStringLiteral("SELECT meeting_id FROM search_index.search_dirty"));
    for (const SqlRow& d : dirty) {
        const QString id = d.at(0).toText();
        QString folded;
        QByteArray ids;
        const SqlRows lines = t.query(QStringLiteral("SELECT id, content FROM main.transcript_segments "
                                                     "WHERE meeting_id = ?1 ORDER BY start_ms, id"),
                                      {id});
        for (const SqlRow& l : lines) {
            // Tests ids, not folded: a first line that folds to nothing still needs its line feed,
            // or the nth line would no longer belong to the nth id.
            if (!ids.isEmpty())
                folded += QLatin1Char('\n');
            folded += noteSearchKeyOf(l.at(1).toText());
            const qint64 lineId = l.at(0).toInteger();
            // Ids are stored as raw 8-byte integers in the machine's byte order, the form
            // noteLines copies back.
            ids.append(reinterpret_cast<const char*>(&lineId), sizeof lineId);
        }
        // UTF-16 as the search compares it, so reading it needs no conversion.
        if (!ids.isEmpty())
            t.execute(QStringLiteral("INSERT INTO search_index.search_lines (meeting_id, folded, line_ids) VALUES (?, ?, ?)"),
                      {id, QByteArray(reinterpret_cast<const char*>(folded.constData()), folded.size() * 2), ids});
    }
}

// Tells whether the index still describes the transcript table by comparing the stored version,
// line count and highest id. A stored count of 120 against 119 lines now, for example, means that
// lines changed while the triggers were not in place, and open rebuilds.
bool fresh(SqlSession& s)
{
    const auto meta = s.queryOne(QStringLiteral("SELECT version, lines, max_id FROM search_index.search_meta"));
    if (!meta)
        return false;
    const auto now = s.queryOne(QStringLiteral("SELECT count(*), coalesce(max(id), 0) FROM main.transcript_segments"));
    return meta->at(0).toInteger() == kVersion && meta->at(1).toInteger() == now->at(0).toInteger()
        && meta->at(2).toInteger() == now->at(1).toInteger();
}

// Empties the index and marks every meeting that has lines as dirty; the documents themselves are
// written by the refresh that follows. The marks and the new search_meta row are committed
// together, so if the work stops before that refresh, the marks remain for the next one.
void rebuild(SqlSession& s)
{
    // The vocabulary table reads search_text, so it is dropped before the table under it;
    // createTriggers makes it again.
    s.execute(QStringLiteral("DROP TABLE IF EXISTS temp.search_terms"));
    s.transaction([](SqlSession& t) {
        for (const char* table : {"search_text", "search_meetings", "search_dirty", "search_meta", "search_lines"})
            t.execute(QStringLiteral("DROP TABLE IF EXISTS search_index.%1").arg(QString::fromUtf8(table)));
        createTables(t);
        t.execute(QStringLiteral("INSERT INTO search_index.search_dirty (meeting_id) "
                                 "SELECT DISTINCT meeting_id FROM main.transcript_segments"));
        t.execute(QStringLiteral("DELETE FROM search_index.search_meta"));
        t.execute(QStringLiteral("INSERT INTO search_index.search_meta (id, version, lines, max_id) "
                                 "SELECT 1, ?, count(*), coalesce(max(id), 0) FROM main.transcript_segments"),
                  {qint64(kVersion)});
        return 0;
    });
}

void createTriggers(SqlSession& s)
{
    // Temporary triggers live on this connection only, so the database file
    // keeps its own schema.
    const QString markNew = QStringLiteral("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (new.meeting_id);");
    // Table names are unqualified because SQLite allows no schema prefix on the table a trigger
    // body modifies; a temporary trigger finds them in the attached database.
    const QString markOld = QStringLiteral("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (old.meeting_id);");
    s.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS search_index_line_ai AFTER INSERT ON main.transcript_segments "
                             "BEGIN %1 UPDATE search_meta SET lines = lines + 1, max_id = max(max_id, new.id); END")
                  .arg(markNew));
    // Marks both the old and the new meeting, since an update may move a line from one to the
    // other and both documents then change.
    s.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS search_index_line_au AFTER UPDATE ON main.transcript_segments "
                             "BEGIN %1 %2 UPDATE search_meta SET max_id = max(max_id, new.id); END")
                  .arg(markOld, markNew));
    s.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS search_index_line_ad AFTER DELETE ON main.transcript_segments "
                             "BEGIN %1 UPDATE search_meta SET lines = lines - 1; END")
                  .arg(markOld));
    // Lists each distinct trigram once, for the prefix lookup in matchQuery. It is made in temp
    // because only there may fts5vocab name a table of another database.
    s.execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.search_terms USING fts5vocab(search_index, "
                             "search_text, row)"));
}

// Rewrites the documents of the meetings whose lines changed.
void refresh(SqlSession& s)
{
    // Leaves early so that a search with nothing to update starts no write transaction.
    if (!s.queryOne(QStringLiteral("SELECT 1 FROM search_index.search_dirty LIMIT 1")))
        return;
    // One transaction covers the documents, the folded lines and the clearing of the marks: if a
    // step fails, the marks stay and the work is repeated.
    s.transaction([](SqlSession& t) {
        // A meeting already known keeps its rowid; a new one gets its number here, before the
        // document that needs it is written.
        t.execute(QStringLiteral("INSERT OR IGNORE INTO search_index.search_meetings (meeting_id) "
                                 "SELECT meeting_id FROM search_index.search_dirty"));
        t.execute(QStringLiteral("DELETE FROM search_index.search_text WHERE rowid IN (SELECT k.rowid FROM "
                                 "search_index.search_meetings k JOIN search_index.search_dirty d USING (meeting_id))"));
        // group_concat over no lines yields NULL, so a meeting whose lines are all gone gets no
        // document, and the next statement then removes its number too.
        t.execute(QStringLiteral("INSERT INTO search_index.search_text (rowid, doc) SELECT k.rowid, "
                                 "(SELECT group_concat(%1, '') FROM main.transcript_segments x WHERE x.meeting_id = k.meeting_id) "
                                 "AS doc FROM search_index.search_meetings k JOIN search_index.search_dirty d USING (meeting_id) "
                                 "WHERE doc IS NOT NULL")
                      .arg(docSql("x.content")));
        t.execute(QStringLiteral("DELETE FROM search_index.search_meetings WHERE meeting_id IN (SELECT meeting_id FROM "
                                 "search_index.search_dirty) AND rowid NOT IN (SELECT rowid FROM search_index.search_text)"));
        writeLines(t);
        t.execute(QStringLiteral("DELETE FROM search_index.search_dirty"));
        return 0;
    });
}

// Attaches the index and brings it up to date, throwing on failure so that ensure can start over.
// The order matters: the tables must exist before fresh reads them, a rebuild must leave its marks
// before refresh, and the triggers are in place before refresh clears those marks.
void open(SqlSession& s, const QString& file)
{
    s.execute(QStringLiteral("ATTACH DATABASE ? AS search_index"), {file.isEmpty() ? QStringLiteral(":memory:") : file});
    createTables(s);
    // quick_check answers with the single row "ok" when it finds no damage, and with descriptions
    // of the problems otherwise.
    const auto check = s.queryOne(QStringLiteral("PRAGMA search_index.quick_check"));
    if (!check || check->at(0).toText() != QStringLiteral("ok"))
        throw std::runtime_error("search index damaged");
    if (!fresh(s))
        rebuild(s);
    createTriggers(s);
    refresh(s);
}

}  // namespace

// "notes.db" gives "notes.db.search-index". An empty path, one starting with a colon such as
// ":memory:", or a "file:" URI gives an empty string, which open turns into an index in memory.
QString fileFor(const QString& dbPath)
{
    if (dbPath.isEmpty() || dbPath.startsWith(QLatin1Char(':')) || dbPath.startsWith(QStringLiteral("file:")))
        return {};
    return dbPath + QStringLiteral(".search-index");
}

// Returns whether the index can be used. If refreshing or opening fails, the index is detached,
// its file moved aside and a new one built from the transcript; a second failure gives false
// instead of an exception, so the caller can search without it.
bool ensure(SqlSession& s, const QString& dbPath)
{
    // Inside a transaction nothing is attached or refreshed; the answer only says whether the
    // index is attached.
    if (s.inTransaction())
        return attached(s);
    const QString file = fileFor(dbPath);
    try {
        if (attached(s)) {
            refresh(s);
            return true;
        }
        open(s, file);
        return true;
    } catch (...) {
    }
    detach(s);
    moveAside(file);
    try {
        open(s, file);
        return true;
    } catch (...) {
    }
    detach(s);
    return false;
}

void discard(SqlSession& s, const QString& dbPath)
{
    // Detached first, so that the connection no longer holds the file when it is renamed.
    detach(s);
    moveAside(fileFor(dbPath));
}

// Turns a search key into an FTS5 expression, or nullopt when the index cannot answer for it. The
// key should already be folded: documents hold no blanks and terms are stored in lower case, so a
// short key with a capital would find no term.
std::optional<QString> matchQuery(SqlSession& s, const QString& key)
{
    // An FTS5 string escapes a quote by doubling it, so the term a"b is written "a""b".
    auto quoted = [](QString term) {
        term.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + term + QLatin1Char('"');
    };
    // Counted in code points, as the tokenizer does: a character outside the BMP is two QChars but
    // one of a trigram's three.
    const QList<uint> points = key.toUcs4();
    if (points.isEmpty())
        return std::nullopt;
    // Documents holding every trigram of the key: the index keeps no
    // positions, the exact check decides.
    if (points.size() >= 3) {
        QStringList all;
        // "abcd" gives "abc" AND "bcd", and "aaaa" gives "aaa" once. A meeting with "abcx" in one
        // line and "bcd" in another also matches, so a hit is only a candidate.
        for (qsizetype i = 0; i + 3 <= points.size(); ++i) {
            const QString gram = quoted(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + i), 3));
            if (!all.contains(gram))
                all << gram;
        }
        return all.join(QStringLiteral(" AND "));
    }
    // A short key is the start of some trigram: look the trigrams up, as long
    // as the index folds the key's letters the way the scan compares them.
    for (uint c : points)
        if (c >= 0x80 && (QChar::toLower(c) != c || QChar::toUpper(c) != c || QChar::toTitleCase(c) != c))
            return std::nullopt;
    // U+0001 is the separator docSql adds, so such a key would match line ends instead of text.
    if (key.contains(QChar(1)))
        return std::nullopt;
    // Upper bound of the terms starting with the key: a trigram adds at most two characters to it,
    // and U+10FFFF is the highest there is. For "ab" the range takes in "abc" as well as "ab" +
    // U+0001.
    const QString top = QString::fromUcs4(U"\U0010FFFF\U0010FFFF", 2);
    const SqlRows terms = s.query(QStringLiteral("SELECT term FROM temp.search_terms WHERE term >= ?1 AND term <= ?2"),
                                  {key, key + top});
    QStringList any;
    for (const SqlRow& r : terms) {
        const QString term = r.at(0).toText();
        if (term.startsWith(key))
            any << quoted(term);
    }
    // Fewer than three characters match no document.
    if (any.isEmpty())
        return quoted(key);
    return any.join(QStringLiteral(" OR "));
}

// Reads back what writeLines stored, or nullopt for a meeting with no row, such as one without
// lines.
std::optional<NoteLines> noteLines(SqlSession& s, const QString& meetingId)
{
    const auto row = s.queryOne(QStringLiteral("SELECT folded, line_ids FROM search_index.search_lines WHERE meeting_id = ?1"),
                                {meetingId});
    if (!row)
        return std::nullopt;
    const QByteArray folded = row->at(0).toBlob();
    // Half the byte count, as each UTF-16 unit takes two bytes. This QString constructor copies,
    // so the result does not depend on the blob.
    NoteLines out{QString(reinterpret_cast<const QChar*>(folded.constData()), folded.size() / 2), {}};
    const QByteArray ids = row->at(1).toBlob();
    out.lineIds.resize(size_t(ids.size()) / sizeof(qint64));
    // Copied as bytes because the blob's data need not be aligned for qint64.
    std::memcpy(out.lineIds.data(), ids.constData(), out.lineIds.size() * sizeof(qint64));
    return out;
}

// Returns the index of the first line holding the key, which also indexes lineIds, and the number
// of such lines. For "ab" in "x\nabab\nab" the result is {1, 2}: the search goes on after the
// line's end, so "abab" counts once. An empty key or no match gives {-1, 0}.
std::pair<qsizetype, qsizetype> NoteLines::matches(const QString& key) const
{
    // Neither a line nor the key holds a line feed (it is white space), so a
    // match lies within one line.
    qsizetype first = -1, count = 0, line = 0, from = 0;
    while (!key.isEmpty()) {
        const qsizetype at = folded.indexOf(key, from);
        if (at < 0)
            break;
        // Adds the lines skipped between the last search position and this match.
        line += QStringView(folded).sliced(from, at - from).count(u'\n');
        if (first < 0)
            first = line;
        ++count;
        const qsizetype end = folded.indexOf(u'\n', at);
        if (end < 0)
            break;
        ++line;
        from = end + 1;
    }
    return {first, count};
}

// Bind the text from matchQuery to ?1. The inner query yields document rowids, which
// search_meetings turns back into meeting ids.
QString matchingMeetingsSql()
{
    return QStringLiteral("SELECT k.meeting_id FROM search_index.search_meetings k WHERE k.rowid IN "
                          "(SELECT rowid FROM search_index.search_text WHERE search_text MATCH ?1)");
}

}  // namespace orv::search_index
