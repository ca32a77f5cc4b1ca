// Note search of MeetingRepository: the notes that match, newest first and
// at most the limit, then the place each was found.
#include "app/database/meeting_repository.h"

#include "app/database/meeting_titles.h"
#include "app/core/text_lists.h"
#include "app/database/note_search.h"
#include "app/database/search_index.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>

namespace orv {

namespace {

// Every field condition of a note but its transcript lines, under ?1.
QStringList fieldConditions()
{
    auto c = [](const char* column) { return noteSearchCondition(QString::fromUtf8(column)); };
    // Tests for existence instead of joining, so a note with five matching marks still comes back
    // as one row.
    auto exists = [](const char* table, const QString& cond) {
        return QStringLiteral("EXISTS (SELECT 1 FROM %1 x WHERE x.meeting_id = m.id AND (%2))")
            .arg(QString::fromUtf8(table), cond);
    };
    QStringList any;
    any << c("m.title") << c("m.memo") << c("m.participants")
        << exists("meeting_speakers", c("x.display_name"))
        << exists("note_marks", c("x.content"))
        << exists("meeting_summaries", c("x.brief") + QStringLiteral(" OR ") + c("x.notes") + QStringLiteral(" OR ")
                                           + c("x.keywords"))
        << exists("extra_summaries", c("x.title") + QStringLiteral(" OR ") + c("x.content"))
        << exists("action_items", c("x.task"));
    return any;
}

// The argument is pasted into the SQL as it is, so it can be a column such as m.id or a parameter
// such as ?2; viaIndex uses the second form to test one note.
QString lineCondition(const char* meetingColumn)
{
    return QStringLiteral("EXISTS (SELECT 1 FROM transcript_segments x WHERE x.meeting_id = %1 AND (%2))")
        .arg(QString::fromUtf8(meetingColumn), noteSearchCondition(QStringLiteral("x.content")));
}

// The scan: every condition on every note, newest first (the id breaks ties
// so both ways of searching rank alike), at most ?2.
QString scanSql()
{
    QStringList any = fieldConditions();
    // Position 3 is just after the title, memo and participants. The conditions are joined with
    // OR, so the place does not change which notes match.
    any.insert(3, lineCondition("m.id"));
    return QStringLiteral("SELECT m.* FROM meetings m WHERE m.trashed_at IS NULL AND (")
        + any.join(QStringLiteral(" OR ")) + QStringLiteral(") ORDER BY m.started_at DESC, m.id LIMIT ?2");
}

// The notes where a field other than the lines matches, in no order.
QString fieldMatchesSql()
{
    // The parentheses around the OR list are needed: viaIndex appends "AND m.id = ?2", which would
    // otherwise bind to the last condition alone.
    return QStringLiteral("SELECT m.id FROM meetings m WHERE m.trashed_at IS NULL AND (")
        + fieldConditions().join(QStringLiteral(" OR ")) + QStringLiteral(")");
}

// Must rank as the ORDER BY of scanSql does, since searchCandidates sorts with it after adding
// notes to that query's result.
bool newerFirst(const MeetingRow& a, const MeetingRow& b)
{
    return a.startedAt() != b.startedAt() ? a.startedAt() > b.startedAt() : a.id() < b.id();
}

// The title shown can depend on the start time, which is converted to local time here, so SQL on
// the stored title alone cannot find each match.
QString displayedTitle(const QString& title, qint64 startedAt)
{
    return displayMeetingTitle(title, QDateTime::fromMSecsSinceEpoch(startedAt));
}

constexpr int kFieldProbes = 64;

// With the index: the notes in rank order, each taken when a field matches,
// its displayed title holds the key, or the index may hold the key for its
// lines and a line matches; it stops at the limit. None when the index
// cannot answer.
std::optional<std::vector<MeetingRow>> viaIndex(SqlSession& s, const AppDatabase& db, const QString& query,
                                                const QString& key, const QString& pattern, int limit)
{
    // Returning nullopt means "not answered", which sends searchCandidates to the full scan. An
    // empty list, by contrast, is a valid answer: nothing matches.
    if (!search_index::ensure(s, db.path()))
        return std::nullopt;
    try {
        const auto match = search_index::matchQuery(s, key);
        if (!match)
            return std::nullopt;
        // Holds candidates only. A note in this set is still checked against its real lines below,
        // and a note outside it skips that query.
        QSet<QString> mayHoldLines;
        for (const SqlRow& r : s.query(search_index::matchingMeetingsSql(), {*match}))
            mayHoldLines.insert(r.at(0).toText());
        // The other fields are asked note by note while few notes were
        // looked at, and for all notes at once after that.
        static const QString fieldsSql = fieldMatchesSql();
        static const QString oneNoteFieldsSql = fieldsSql + QStringLiteral(" AND m.id = ?2");
        static const QString linesSql = QStringLiteral("SELECT ") + lineCondition("?2");
        std::optional<QSet<QString>> fieldMatches;
        int fieldProbes = 0;
        auto fieldsMatch = [&](const QString& id) {
            // Notes 1 to 64 that get this far cost one small query each. The 65th runs the query
            // over all notes once, and from then on the answer comes from the set.
            if (!fieldMatches && ++fieldProbes > kFieldProbes) {
                fieldMatches.emplace();
                for (const SqlRow& r : s.query(fieldsSql, {pattern}))
                    fieldMatches->insert(r.at(0).toText());
            }
            return fieldMatches ? fieldMatches->contains(id) : s.queryOne(oneNoteFieldsSql, {pattern, id}).has_value();
        };
        const NoteSearchKey titleKey(query);
        QStringList chosen;
        // The first notes in rank order usually fill the list; the rest is
        // read only when they do not.
        static const QString rankedSql = QStringLiteral("SELECT id, title, started_at FROM meetings WHERE trashed_at IS NULL "
                                                        "ORDER BY started_at DESC, id LIMIT ?1 OFFSET ?2");
        // A limit of 20 reads 96 notes first. The second round has a count of -1, which SQLite
        // takes as no limit, and starts at offset 96, so no note is looked at twice.
        const qint64 firstRead = 2 * qint64(limit) + 56;
        for (const auto& [count, offset] : {std::pair<qint64, qint64>{firstRead, 0}, {-1, firstRead}}) {
            for (const SqlRow& r : s.query(rankedSql, {count, offset})) {
                const QString id = r.at(0).toText();
                // The title is tested in memory first, then the lines if the index allows a match,
                // then the other fields, so later queries run only when earlier tests fail. The
                // line query is a bare SELECT EXISTS and gives exactly one row, so its result can
                // be read directly.
                if (titleKey.foundIn(displayedTitle(r.at(1).toText(), r.at(2).toInteger()))
                    || (mayHoldLines.contains(id) && s.queryOne(linesSql, {pattern, id})->at(0).toInteger() != 0)
                    || fieldsMatch(id))
                    chosen << id;
                if (chosen.size() == limit)
                    break;
            }
            if (chosen.size() == limit)
                break;
        }
        // All ids travel as one JSON array in a single parameter, so the SQL text is the same for
        // any number of notes. No chosen notes gives "[]" and no rows.
        static const QString rowsSql = QStringLiteral("SELECT m.* FROM meetings m WHERE m.id IN (SELECT value FROM json_each(?1))");
        QHash<QString, MeetingRow> rows;
        for (MeetingRow& m : s.queryMapped(db.meetings(), rowsSql,
                                           {QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(chosen)).toJson(
                                               QJsonDocument::Compact))}))
            rows.insert(m.id(), std::move(m));
        std::vector<MeetingRow> out;
        out.reserve(size_t(chosen.size()));
        // The IN query returns rows in no set order, so the rank order is taken from chosen again.
        for (const QString& id : chosen)
            if (auto it = rows.constFind(id); it != rows.constEnd())
                out.push_back(*it);
        return out;
    } catch (...) {
        // A damaged index never fails the search: it is set aside and rebuilt next time.
        search_index::discard(s, db.path());
    }
    return std::nullopt;
}

QString displayedTitle(const MeetingRow& m)
{
    return displayedTitle(m.title(), m.startedAt());
}

struct Line {
    qint64 startMs = 0;
    QString content;
};

// What search needs to say where a note matched. In the batch path the fields after lineMatches
// stay empty for a note with a matching line, since the line already decides the label.
struct NoteDetails {
    // The earliest matching transcript line and how many match.
    std::optional<Line> firstLine;
    qint64 lineMatches = 0;
    std::optional<MeetingSummaryRow> summary;
    std::vector<NoteMarkRow> marks;
    std::vector<ActionItemRow> actions;
    std::vector<MeetingSpeakerRow> speakers;
    std::vector<ExtraSummaryRow> extras;
};

}  // namespace

// Asks the index first and falls back to scanning when it is switched off or gives no answer. Both
// ways return untrashed notes, newest first, up to kSearchLimit.
QCoro::Task<std::vector<MeetingRow>> MeetingRepository::searchCandidates(QString query)
{
    const QString key = normalizeKey(query);
    // A query that normalizes to nothing finds no notes, rather than matching everything.
    if (key.isEmpty())
        co_return std::vector<MeetingRow>{};
    const AppDatabase* db = &db_;
    const QString pattern = noteSearchLikePattern(key);
    if (searchIndexUsed_) {
        auto indexTask = db_.run([db, query, key, pattern](SqlSession& s) {
            return viaIndex(s, *db, query, key, pattern, kSearchLimit);
        });
        std::optional<std::vector<MeetingRow>> indexed = co_await std::move(indexTask);
        if (indexed)
            co_return std::move(*indexed);
    }
    auto sqlTask = db_.run([db, pattern](SqlSession& s) {
        static const QString sql = scanSql();
        return s.queryMapped(db->meetings(), sql, {pattern, qint64(kSearchLimit)});
    });
    std::vector<MeetingRow> found = co_await std::move(sqlTask);

    // The displayed title of a default one is not in the row.
    auto allTask = db_.select(db_.meetings(), {.where = QStringLiteral("\"trashed_at\" IS NULL"),
                                               .orderBy = QStringLiteral("\"started_at\" DESC, \"id\"")});
    std::vector<MeetingRow> all = co_await std::move(allTask);
    // Notes the scan already found are skipped below, so a note matching by both field and
    // displayed title is listed once.
    QSet<QString> have;
    for (const MeetingRow& m : found)
        have.insert(m.id());
    std::vector<MeetingRow> extra;
    for (const MeetingRow& m : all)
        if (!have.contains(m.id()) && normalizeKey(displayedTitle(m)).contains(key))
            extra.push_back(m);
    // Without additions the scan's result is already in order and within the limit.
    if (extra.empty())
        co_return found;
    found.insert(found.end(), extra.begin(), extra.end());
    // The added notes sit at the end, so sorting has to come before cutting. A newer note found by
    // its displayed title can then push out the oldest one from the scan.
    std::sort(found.begin(), found.end(), newerFirst);
    if (found.size() > size_t(kSearchLimit))
        found.erase(found.begin() + kSearchLimit, found.end());
    co_return found;
}

// Takes the ranked notes from searchCandidates, reads for each what may hold the query, and
// reports the first field that does. The hits keep the order of the candidates.
QCoro::Task<std::vector<NoteSearchHit>> MeetingRepository::search(QString query)
{
    auto candidatesTask = searchCandidates(query);
    std::vector<MeetingRow> candidates = co_await std::move(candidatesTask);
    std::vector<NoteSearchHit> hits;
    const AppDatabase* db = &db_;
    // Read once, so the batch and the loop further down agree: details is filled exactly when the
    // loop takes from it.
    const bool fast = searchIndexUsed_;
    auto readOthers = [db](SqlSession& s, const QString& id, NoteDetails& d) {
        const SqlSelect byMeeting{.where = QStringLiteral("\"meeting_id\" = ?"), .args = {id}};
        d.summary = s.selectOne(db->meetingSummaries(), byMeeting);
        d.marks = s.select(db->noteMarks(), byMeeting);
        d.actions = s.select(db->actionItems(), byMeeting);
        d.speakers = s.select(db->meetingSpeakers(), byMeeting);
        d.extras = s.select(db->extraSummaries(), byMeeting);
    };
    std::vector<NoteDetails> details;
    if (fast) {
        // One job for every candidate. A note whose lines match needs no
        // other field: the lines' label comes first.
        QStringList ids;
        // The batch walks these ids in order and adds one entry for each, so details[i] belongs to
        // candidates[i].
        for (const MeetingRow& m : candidates)
            ids << m.id();
        auto batchTask = db_.run([db, readOthers, ids, query](SqlSession& s) {
            const QString key = normalizeKey(query);
            const NoteSearchKey lineKey(query);
            // Checked anew, because this is a separate job from the one that chose the candidates.
            // If the index is not usable, each note's lines are read from the table.
            bool indexed = search_index::ensure(s, db->path());
            SqlArgs syllables;
            for (QChar c : lineKey.syllables())
                syllables.emplace_back(QString(c));
            QString linesSql = QStringLiteral("SELECT start_ms, content FROM transcript_segments WHERE meeting_id = ?1");
            // The note id is ?1, so the syllables are numbered from 2: a key with three syllables
            // uses ?2, ?3 and ?4. Without syllables there is no extra condition and all lines of
            // the note are read.
            if (!lineKey.syllables().isEmpty())
                linesSql += QStringLiteral(" AND ") + lineKey.syllableConditions(QStringLiteral("content"), 2);
            linesSql += QStringLiteral(" ORDER BY start_ms ASC, id ASC");
            std::vector<NoteDetails> out;
            for (const QString& id : ids) {
                NoteDetails d;
                bool known = false;
                if (indexed) {
                    try {
                        // The index's folded copy of the lines spares reading them all.
                        const auto lines = search_index::noteLines(s, id);
                        const auto [first, count] = lines ? lines->matches(key) : std::pair<qsizetype, qsizetype>{-1, 0};
                        // Known means the lines need no further reading. A negative position
                        // settles it at once: no line matches. Otherwise the row is fetched by its
                        // id, and if it is not there, known stays false and the table is read
                        // instead.
                        known = first < 0;
                        if (!known) {
                            const auto line = s.queryOne(QStringLiteral("SELECT start_ms, content FROM transcript_segments "
                                                                        "WHERE id = ?1"),
                                                         {lines->lineIds.at(size_t(first))});
                            known = line.has_value();
                            if (line) {
                                d.firstLine = Line{line->at(0).toInteger(), line->at(1).toText()};
                                d.lineMatches = count;
                            }
                        }
                    } catch (...) {
                        search_index::discard(s, db->path());
                        // The remaining notes no longer try the index. For this note known is
                        // still false, so its lines are read from the table just below.
                        indexed = false;
                    }
                }
                if (!known) {
                    // Only the lines holding every syllable of the key can match.
                    SqlArgs args{id};
                    args.insert(args.end(), syllables.begin(), syllables.end());
                    for (const SqlRow& r : s.query(linesSql, args)) {
                        const QString content = r.at(1).toText();
                        // The SQL only requires the syllables to be somewhere in the line, in any
                        // order, so the key itself is still checked here.
                        if (!lineKey.foundIn(content))
                            continue;
                        // The rows come by start time and id, so the first one that passes is the
                        // earliest match; later ones only raise the count.
                        if (!d.firstLine)
                            d.firstLine = Line{r.at(0).toInteger(), content};
                        ++d.lineMatches;
                    }
                }
                if (!d.firstLine)
                    readOthers(s, id, d);
                out.push_back(std::move(d));
            }
            return out;
        });
        details = co_await std::move(batchTask);
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        const MeetingRow& m = candidates[i];
        NoteDetails d;
        if (fast) {
            d = std::move(details[i]);
        } else {
            const QString id = m.id();
            // Without the index each note gets a job of its own, which reads all its lines and
            // compares them one by one. The other fields are always read here, but a matching line
            // still decides the label.
            auto detailsTask = db_.run([db, readOthers, id, query](SqlSession& s) {
                NoteDetails d;
                for (const auto& l : s.select(db->transcriptSegments(),
                                              {.where = QStringLiteral("\"meeting_id\" = ?"), .args = {id},
                                               .orderBy = QStringLiteral("\"start_ms\" ASC")}))
                    if (containsIgnoringWhitespace(l.content(), query)) {
                        if (!d.firstLine)
                            d.firstLine = Line{l.startMs(), l.content()};
                        ++d.lineMatches;
                    }
                readOthers(s, id, d);
                return d;
            });
            d = co_await std::move(detailsTask);
        }

        const QString title = displayedTitle(m);
        const std::optional<Line>& firstLine = d.firstLine;

        std::optional<std::pair<QString, QString>> found;
        // The first field that holds the query wins, and later calls then do nothing, so the order
        // of the calls below is the order of priority. An absent text is skipped.
        auto tryField = [&](const std::optional<QString>& text, const QString& label) {
            if (!found && text && containsIgnoringWhitespace(*text, query))
                found.emplace(label, *text);
        };
        const QString summaryLabel = QStringLiteral("요약");
        // Lines come first, so a query found in both a line and the title is reported under the
        // line. This is why the batch can leave the other fields unread.
        tryField(firstLine ? std::optional(firstLine->content) : std::nullopt, QStringLiteral("음성 기록"));
        tryField(title, QStringLiteral("제목"));
        tryField(m.participants(), QStringLiteral("참석자"));
        tryField(m.memo(), QStringLiteral("노트 메모"));
        if (d.summary) {
            tryField(d.summary->brief(), summaryLabel);
            tryField(d.summary->notes(), summaryLabel);
            tryField(d.summary->keywords(), QStringLiteral("키워드"));
        }
        for (const auto& mark : d.marks)
            tryField(mark.content(), QStringLiteral("메모"));
        for (const auto& a : d.actions)
            tryField(a.task(), QStringLiteral("할 일"));
        for (const auto& sp : d.speakers)
            tryField(sp.displayName(), QStringLiteral("참석자"));
        for (const auto& e : d.extras)
            tryField(e.content(), summaryLabel);

        // When no field tried above holds the query, the hit gets the general label and the title
        // as its text. The start time is set only when a line matched; otherwise it is nullopt and
        // the count is 0.
        hits.push_back(NoteSearchHit{m, found ? found->first : QStringLiteral("노트"), found ? found->second : title,
                                     firstLine ? std::optional<qint64>(firstLine->startMs) : std::nullopt,
                                     d.lineMatches});
    }
    co_return hits;
}

}  // namespace orv
