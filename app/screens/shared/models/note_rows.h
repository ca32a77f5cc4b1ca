#pragma once

#include "app/database/tables.h"

#include <QColor>
#include <QDateTime>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <optional>

namespace orv {

// What a note is, by its row: planned before its meeting, an uploaded file,
// or a recording.
enum class NoteKind { planned, upload, recorded };

// What a note's card and row show of its meeting.
struct NoteFacts {
    QString id;
    QString title;
    QString origin;
    QString status;
    std::optional<QString> refineStatus;
    int64_t startedAt = 0;
    std::optional<int64_t> endedAt;
    std::optional<QString> memo;
    bool operator==(const NoteFacts&) const = default;
};
NoteFacts noteFacts(const MeetingRow& meeting);

NoteKind noteKind(const NoteFacts& note);
NoteKind noteKind(const MeetingRow& meeting);
// "planned", "upload", "recorded".
QString noteKindName(NoteKind kind);
// The badge's colour, the same in both themes.
QColor noteBadgeColor(NoteKind kind);
// The icon font's glyph name of the kind.
QString noteKindIcon(NoteKind kind);

// End (or start when there is none) minus start.
int64_t noteLengthMs(const MeetingRow& meeting);
// The status of a row in the trash list; a failed conversion is named.
QString rowStatusText(const MeetingRow& meeting);
// The status of a card; its length in "초"/"분".
QString cardStatusText(const NoteFacts& note);
QString cardStatusText(const MeetingRow& meeting);
// The row's subtitle: the relative date and, when there is one, the status.
QString noteStatusLine(const MeetingRow& meeting, const QDateTime& now);

// Time stamps such as "[12:30]" or "(01:02:03 ~ 01:05:00)" with the blanks before them.
const QRegularExpression& timestampPattern();
// At most six bullet texts of a summary, without their time stamps.
QStringList summaryBulletLines(const std::optional<QString>& summary);

// Ranges [start, end) of the text where the query matches, ignoring white
// space and letter case; each runs from the first to just after the last
// matched character.
QVector<QPair<int, int>> findMatches(const QString& text, const QString& query);
// The part of a hit's text shown under its title: the window around the
// first match when it starts late, else the head of the text.
QString searchSnippet(const QString& text, const QString& query);
// The snippet as rich text, every match on the highlight colour.
QString highlightedSnippet(const QString& snippet, const QString& query, const QColor& highlight);
// The chip of a hit: the label, with the count when there are 2 or more.
QString hitWhereText(const QString& label, qint64 matchCount);

QDateTime localTime(int64_t msSinceEpoch);

}  // namespace orv
