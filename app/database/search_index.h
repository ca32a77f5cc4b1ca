#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace orv {

class SqlSession;

// A derived full-text index of transcript lines, one document per meeting
// (its lines without blanks), in its own file beside the database and
// attached to the connection as "search_index". It only narrows down the
// meetings to check; the exact line check still decides every hit. Beside
// it, each meeting's lines folded as the search compares them, so counting
// a note's matching lines reads one row.
namespace search_index {

inline constexpr int kVersion = 3;

// The index file beside the database file; empty for an in-memory database.
QString fileFor(const QString& dbPath);

// Attaches the index, rebuilds it when it is missing, stale or damaged (a
// damaged file is moved aside) and keeps it current through temporary
// triggers, then brings changed meetings up to date. False when no index
// can be used; the search then scans.
bool ensure(SqlSession& s, const QString& dbPath);

// Drops the triggers, detaches the index and moves its file aside, after a
// failure inside the index.
void discard(SqlSession& s, const QString& dbPath);

// The FTS5 query that finds every meeting whose lines may hold the key
// (blank-free, lower case), or none when the index cannot answer it exactly.
std::optional<QString> matchQuery(SqlSession& s, const QString& key);

// A meeting's transcript lines as the search compares them: each line's
// comparison key (normalizeKey) in the order of start and id, joined by
// line feeds, with the lines' ids in that order.
struct NoteLines {
    QString folded;
    std::vector<qint64> lineIds;
    // The index of the first line holding the key (-1 for none) and how many do.
    std::pair<qsizetype, qsizetype> matches(const QString& key) const;
};

// The index's copy of a meeting's lines, none when it has no lines. Only
// after ensure() on the same session.
std::optional<NoteLines> noteLines(SqlSession& s, const QString& meetingId);

// SQL for the ids of the meetings whose lines may hold the key, for the
// FTS5 query under ?1.
QString matchingMeetingsSql();

}  // namespace search_index
}  // namespace orv
