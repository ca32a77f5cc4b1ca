#pragma once

#include <QString>
#include <optional>

namespace orv {

class SqlSession;

// A derived full-text index of transcript lines, one document per meeting
// (its lines without blanks), in its own file beside the database and
// attached to the connection as "search_index". It only narrows down the
// meetings to check; the exact line check still decides every hit.
namespace search_index {

inline constexpr int kVersion = 2;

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

// SQL for the meetings the index may hold the key for, under ?3.
QString candidateMeetingsSql();

}  // namespace search_index
}  // namespace orv
