/*
 * Turns a meeting row into the texts, colours and icons that lists and search results show, with
 * plain functions that keep no state beyond compiled patterns. noteKind classifies the row, and
 * the name, badge colour and icon follow from that kind. The row and card texts share one status
 * decision and differ in how they format the length. For search, findMatches finds ranges
 * regardless of case and white space, searchSnippet cuts the text around the first of them, and
 * highlightedSnippet marks them in the cut text as HTML.
 */
#include "app/screens/notes/models/note_rows.h"

#include "app/core/time_text.h"
#include "app/screens/shared/models/display_format.h"

namespace orv {

NoteKind noteKind(const MeetingRow& meeting)
{
    // Tested before the origin, so a planned meeting stays planned wherever it came from.
    if (meeting.status() == QLatin1String("planned"))
        return NoteKind::planned;
    if (meeting.origin() == QLatin1String("upload"))
        return NoteKind::upload;
    return NoteKind::recorded;
}

QString noteKindName(NoteKind kind)
{
    // There is no default case, so compilers can warn here when a new kind is added.
    switch (kind) {
    case NoteKind::planned: return QStringLiteral("planned");
    case NoteKind::upload: return QStringLiteral("upload");
    case NoteKind::recorded: return QStringLiteral("recorded");
    }
    return {};
}

QColor noteBadgeColor(NoteKind kind)
{
    switch (kind) {
    case NoteKind::planned: return QColor(0x1F, 0x92, 0x54);
    case NoteKind::upload: return QColor(0x4A, 0xA8, 0xF0);
    case NoteKind::recorded: return QColor(0xFF, 0x6F, 0x0F);
    }
    return {};
}

QString noteKindIcon(NoteKind kind)
{
    switch (kind) {
    case NoteKind::planned: return QStringLiteral("calendar-blank");
    case NoteKind::upload: return QStringLiteral("upload-simple");
    case NoteKind::recorded: return QStringLiteral("microphone");
    }
    return {};
}

int64_t noteLengthMs(const MeetingRow& meeting)
{
    // Without an end the start stands in for it and the length is 0. A start of 1000 and an end of
    // 61000 give 60000.
    return meeting.endedAt().value_or(meeting.startedAt()) - meeting.startedAt();
}

namespace {

// The statuses both views share, first match wins; `failedUpload` adds the
// failed conversion of the row.
std::optional<QString> leadingStatus(const MeetingRow& m, bool failedUpload)
{
    const QString status = m.status();
    if (status == QLatin1String("recording"))
        return QStringLiteral("녹음 중");
    if (status == QLatin1String("paused"))
        return QStringLiteral("일시정지");
    if (status == QLatin1String("planned"))
        return QStringLiteral("녹음 전");
    if (m.origin() == QLatin1String("upload")) {
        const QString refine = m.refineStatus().value_or(QString());
        if (refine == QLatin1String("queued") || refine == QLatin1String("running"))
            return QStringLiteral("변환 중");
        // On a card a failed conversion is passed over and the length rule below decides.
        if (failedUpload && refine == QLatin1String("failed"))
            return QStringLiteral("변환 실패");
    }
    // An empty string means that nothing is to be shown, while nullopt asks the caller to print
    // the length. Since a missing end is caught here, the callers may dereference endedAt after
    // nullopt.
    if (!m.endedAt() || *m.endedAt() == m.startedAt())
        return QString();
    return std::nullopt;
}

}  // namespace

QString rowStatusText(const MeetingRow& meeting)
{
    if (auto s = leadingStatus(meeting, true))
        return *s;
    return formatDuration(*meeting.endedAt() - meeting.startedAt());
}

QString cardStatusText(const MeetingRow& meeting)
{
    if (auto s = leadingStatus(meeting, false))
        return *s;
    return formatShortDuration(*meeting.endedAt() - meeting.startedAt());
}

QDateTime localTime(int64_t msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toLocalTime();
}

QString noteStatusLine(const MeetingRow& meeting, const QDateTime& now)
{
    QString line = formatRelativeDate(localTime(meeting.startedAt()), now);
    const QString status = rowStatusText(meeting);
    // The separator is added only together with a status, so the line never ends in a dangling
    // dot.
    if (!status.isEmpty())
        line += QStringLiteral(" · ") + status;
    return line;
}

// Matches "[12:34]", "(1:02:03)" and lists or ranges such as "[12:34, 15:00]", including the white
// space before them so that removing one leaves no double gap.
const QRegularExpression& timestampPattern()
{
    // Digits and colons may be full-width, as some input methods type them
    // ("\\d" alone takes ASCII digits only).
    static const QRegularExpression pattern(QStringLiteral(
        "\\s*[\\[(][0-9０-９]{1,2}[:：][0-9０-９]{2}(?:[:：][0-9０-９]{2})?(?:\\s*[,~–-]\\s*[0-9０-９]{1,2}[:：][0-9０-９]{2}(?:[:：][0-9０-９]{2})?)*[\\])]"));
    return pattern;
}

QStringList summaryBulletLines(const std::optional<QString>& summary)
{
    QStringList out;
    if (!summary || summary->trimmed().isEmpty())
        return out;
    // White space after the marker is required, so "-5%" is not a bullet. "- 결정 [12:34]" becomes
    // "결정".
    static const QRegularExpression bullet(QStringLiteral("^\\s*[-*•]\\s+(.*)$"));
    for (const QString& line : summary->split(u'\n')) {
        const auto m = bullet.match(line);
        if (!m.hasMatch())
            continue;
        QString text = m.captured(1);
        text.remove(timestampPattern());
        text = text.trimmed();
        // A bullet that held nothing but timestamps is dropped and does not count towards the
        // limit of six.
        if (text.isEmpty())
            continue;
        out << text;
        if (out.size() == 6)
            break;
    }
    return out;
}

// Returns ranges in the original text, start included and end excluded. Example: "회 의록" folds to
// "회의록" with origins 0, 2, 3; the query "회의" matches folded places 0 and 1, which gives the range
// 0 to 3 with the space inside.
QVector<QPair<int, int>> findMatches(const QString& text, const QString& query)
{
    QVector<QPair<int, int>> out;
    // The query's characters without white space, folded.
    QString key;
    for (const QChar c : query)
        if (!c.isSpace())
            key += c.toCaseFolded();
    // An empty key would match everywhere without moving `from` on, and the loop below would not
    // end.
    if (key.isEmpty())
        return out;
    // The text's characters without white space, with where each came from.
    QString folded;
    QVector<int> origin;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i].isSpace())
            continue;
        // Folding one character at a time adds exactly one entry to both lists, which keeps their
        // indexes aligned.
        folded += text[i].toCaseFolded();
        origin << i;
    }
    int from = 0;
    while (true) {
        const int at = folded.indexOf(key, from);
        if (at < 0)
            break;
        const int last = at + int(key.size()) - 1;
        out.push_back({origin[at], origin[last] + 1});
        // The search goes on behind the match, so ranges never overlap: "aa" is found once in
        // "aaa".
        from = at + int(key.size());
    }
    return out;
}

QString searchSnippet(const QString& text, const QString& query)
{
    const QString flat = text.simplified();
    // The ranges index the simplified text, so the cuts below must be made in `flat` and not in
    // `text`.
    const auto ranges = findMatches(flat, query);
    if (!ranges.isEmpty() && ranges.first().first > 30) {
        const int start = ranges.first().first;
        // With a match at 50 in 200 characters this keeps 20 to 140 and puts an ellipsis on both
        // sides. A first match at 30 or earlier is already visible in the plain cut of 120 from
        // the start.
        const int from = start - 30;
        const int to = std::min<int>(start + 90, flat.size());
        QString out = QStringLiteral("… ") + flat.mid(from, to - from);
        if (to < flat.size())
            out += QStringLiteral(" …");
        return out;
    }
    if (flat.size() <= 120)
        return flat;
    return flat.left(120) + QStringLiteral(" …");
}

QString highlightedSnippet(const QString& snippet, const QString& query, const QColor& highlight)
{
    QString out;
    int at = 0;
    const QString open = QStringLiteral("<span style=\"background-color:%1\">").arg(highlight.name());
    for (const auto& [start, end] : findMatches(snippet, query)) {
        // Each piece is escaped after it is cut out. Escaping the whole text first would lengthen
        // it and shift the ranges.
        out += snippet.mid(at, start - at).toHtmlEscaped();
        out += open + snippet.mid(start, end - start).toHtmlEscaped() + QStringLiteral("</span>");
        at = end;
    }
    out += snippet.mid(at).toHtmlEscaped();
    return out;
}

QString hitWhereText(const QString& label, qint64 matchCount)
{
    if (matchCount >= 2)
        return label + u' ' + QString::number(matchCount) + QStringLiteral("곳");
    return label;
}

}  // namespace orv
