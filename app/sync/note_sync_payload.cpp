/*
 * Turns a note's database rows into one JSON object for upload, and cloud rows back into local
 * rows. On the way out, buildNotePayload checks that the note is ready, reads its rows and
 * flattens summary, action items and keywords into text. On the way in, parseCloudNote unpacks
 * those same texts: splitSummaryText undoes composeSummaryText, and speakerKeyFor turns speaker
 * numbers back into keys. Nothing is kept between calls, but each writer and its parser share
 * headings, labels and separators, so they have to change together.
 */
#include "app/sync/note_sync_payload.h"

#include "app/notes/action_items.h"
#include "app/sync/sync_outbox.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace orv {

namespace {

// An absent value becomes JSON null and stays distinct from an empty string or a zero.
QJsonValue orNull(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }
QJsonValue orNull(const std::optional<qint64>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

// A summary in any other state, or none at all, leaves both "summary" and "keywords" null in the
// payload.
bool summaryCounts(const std::optional<MeetingSummaryRow>& summary)
{
    return summary && (summary->status() == QLatin1String("done") || summary->status() == QLatin1String("partial"));
}

// JSON numbers arrive as doubles, so integers are exact up to 2^53 and a fraction is cut off. A
// value that is no number would give 0, which is why callers test isDouble() first.
qint64 integerOf(const QJsonValue& v) { return qint64(v.toDouble()); }

// A text or null; null gives fallback, another type is malformed.
QString textOr(const QJsonObject& o, const QString& key, const QString& fallback)
{
    // value() gives Undefined for a key that is not there, so a missing key takes the fallback
    // just as null does.
    const QJsonValue v = o.value(key);
    if (v.isString())
        return v.toString();
    if (v.isNull() || v.isUndefined())
        return fallback;
    // The message carries the key, so the failure tells which field was malformed.
    throw CloudNoteMalformed(QStringLiteral("\"%1\"의 형식이 맞지 않아요").arg(key));
}

// Ties an action type to the name stored in the row. parseActionItemLines walks the table twice:
// to recognise a type by its displayed label, then to find the stored name.
struct TypeName {
    ActionType type;
    const char* name;
};
constexpr TypeName kTypeNames[] = {{ActionType::assignment, "assignment"},
                                   {ActionType::request, "request"},
                                   {ActionType::offer, "offer"},
                                   {ActionType::proposal, "proposal"},
                                   {ActionType::other, "other"}};

}  // namespace

// The same keys that buildNotePayload inserts. A field added to one belongs in the other too.
const QStringList& notePayloadKeys()
{
    static const QStringList keys{"id",       "title",       "started_at", "ended_at", "origin",       "memo",
                                  "participants", "trashed_at", "folder_id", "folder_name", "segments", "speakers",
                                  "summary",  "action_items", "keywords",  "marks",    "extras"};
    return keys;
}

// Gives nothing both for an unknown note and for one that is not ready yet; the caller can't tell
// the two apart from the result.
std::optional<QJsonObject> buildNotePayload(AppDatabase& db, SqlSession& s, const QString& noteId)
{
    const SqlSelect byMeeting{.where = QStringLiteral("meeting_id = ?"), .args = {noteId}};
    const auto meeting = s.selectOne(db.meetings(), {.where = QStringLiteral("id = ?"), .args = {noteId}});
    if (!meeting)
        return std::nullopt;
    const auto summary = s.selectOne(db.meetingSummaries(), byMeeting);
    auto extras = s.select(db.extraSummaries(), {.where = byMeeting.where, .args = byMeeting.args,
                                                 .orderBy = QStringLiteral("created_at, id")});
    // Readiness needs only the meeting and its summaries, so a note that fails here costs no read
    // of its transcript, speakers, items or marks.
    if (!isReadyForUpload(*meeting, summary, extras))
        return std::nullopt;

    // Stays empty when the note has no folder or the folder's row is gone. Folder id and name are
    // then both null, so the payload carries no id without a name.
    std::optional<NoteFolderRow> folder;
    if (meeting->folderId())
        folder = s.selectOne(db.noteFolders(), {.where = QStringLiteral("id = ?"), .args = {*meeting->folderId()}});
    // The id breaks ties between segments that start at the same moment, so unchanged rows give
    // the same order each time.
    const auto segments = s.select(db.transcriptSegments(), {.where = byMeeting.where, .args = byMeeting.args,
                                                             .orderBy = QStringLiteral("start_ms, id")});
    const auto speakers = s.select(db.meetingSpeakers(), {.where = byMeeting.where, .args = byMeeting.args,
                                                          .orderBy = QStringLiteral("speaker_key")});
    const auto items = s.select(db.actionItems(), {.where = byMeeting.where, .args = byMeeting.args,
                                                   .orderBy = QStringLiteral("position, id")});
    const auto marks = s.select(db.noteMarks(), {.where = byMeeting.where, .args = byMeeting.args,
                                                 .orderBy = QStringLiteral("at_ms, id")});

    // Order matters here: keys without a number of their own are numbered as they first occur, so
    // speakers heard in the transcript come before those that are only listed. Segments and
    // speaker names must use this one map, or names would end up on the wrong voices.
    QStringList keys;
    for (const auto& seg : segments)
        if (seg.speaker())
            keys << *seg.speaker();
    for (const auto& sp : speakers)
        keys << sp.speakerKey();
    const QHash<QString, int> numbers = speakerNumbers(keys);

    QJsonArray segmentList;
    // 0 marks a segment without a speaker; speakerNumbers starts at 1, so it can't clash with a
    // real one.
    for (const auto& seg : segments)
        segmentList.append(QJsonObject{{"start_ms", seg.startMs()},
                                       {"end_ms", seg.endMs()},
                                       {"speaker", seg.speaker() ? numbers.value(*seg.speaker()) : 0},
                                       {"text", seg.content()}});
    QJsonArray speakerList;
    for (const auto& sp : speakers) {
        // A speaker with a blank name is left out of the list, yet its segments still carry its
        // number.
        const QString name = sp.displayName().trimmed();
        if (!name.isEmpty())
            speakerList.append(QJsonObject{{"speaker", numbers.value(sp.speakerKey())}, {"name", name}});
    }

    QJsonValue summaryText = QJsonValue::Null;
    QJsonValue keywords = QJsonValue::Null;
    if (summaryCounts(summary)) {
        summaryText = orNull(composeSummaryText(summary->brief(), summary->notes()));
        // Going through the parser drops blank and non-text entries before the list is written
        // again. The result is JSON held in a string, not a nested array, which is the form
        // parseKeywordList reads. With no keywords left the field stays null.
        const QStringList list = parseKeywordList(summary->keywords().value_or(QStringLiteral("[]")));
        if (!list.isEmpty())
            keywords = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
    }

    // Without items the field is null rather than an empty text.
    QJsonValue actionLines = QJsonValue::Null;
    if (!items.empty()) {
        QStringList lines;
        for (const auto& item : items)
            lines << actionItemMarkdownLine(item);
        actionLines = lines.join(QLatin1Char('\n'));
    }

    QJsonArray markList;
    for (const auto& m : marks)
        markList.append(QJsonObject{{"id", m.id()},
                                    {"kind", m.kind()},
                                    {"at_ms", m.atMs()},
                                    {"end_ms", orNull(m.endMs())},
                                    {"content", m.content()},
                                    {"created_at", m.createdAt()},
                                    {"updated_at", m.updatedAt()}});
    // Unfinished extra summaries are left out of the payload.
    QJsonArray extraList;
    for (const auto& e : extras)
        if (e.status() == QLatin1String("done"))
            extraList.append(QJsonObject{{"id", e.id()},
                                         {"title", e.title()},
                                         {"body", e.body()},
                                         {"content", e.content()},
                                         {"created_at", e.createdAt()}});

    QJsonObject out;
    out.insert(QStringLiteral("id"), meeting->id());
    out.insert(QStringLiteral("title"), meeting->title());
    out.insert(QStringLiteral("started_at"), meeting->startedAt());
    out.insert(QStringLiteral("ended_at"), orNull(meeting->endedAt()));
    out.insert(QStringLiteral("origin"), meeting->origin());
    out.insert(QStringLiteral("memo"), orNull(meeting->memo()));
    out.insert(QStringLiteral("participants"), meeting->participants());
    out.insert(QStringLiteral("trashed_at"), orNull(meeting->trashedAt()));
    out.insert(QStringLiteral("folder_id"), folder ? QJsonValue(folder->id()) : QJsonValue(QJsonValue::Null));
    out.insert(QStringLiteral("folder_name"), folder ? QJsonValue(folder->name()) : QJsonValue(QJsonValue::Null));
    out.insert(QStringLiteral("segments"), segmentList);
    out.insert(QStringLiteral("speakers"), speakerList);
    out.insert(QStringLiteral("summary"), summaryText);
    out.insert(QStringLiteral("action_items"), actionLines);
    out.insert(QStringLiteral("keywords"), keywords);
    out.insert(QStringLiteral("marks"), markList);
    out.insert(QStringLiteral("extras"), extraList);
    return out;
}

// The note id is copied into the closure, so the caller's string may go away while the task is
// pending. The database is held by reference and has to outlive the task.
QCoro::Task<std::optional<QJsonObject>> buildNotePayload(AppDatabase& db, const QString& noteId)
{
    return db.run([&db, noteId](SqlSession& s) { return buildNotePayload(db, s, noteId); });
}

// Brief "A" and notes "B" give "## 요약", A, "## 회의 노트", B, with a blank line between each. An empty
// part loses its heading too, and two empty parts give no text at all. splitSummaryText looks for
// exactly these headings.
std::optional<QString> composeSummaryText(const std::optional<QString>& brief, const std::optional<QString>& notes)
{
    const QString b = brief.value_or(QString()).trimmed();
    const QString n = notes.value_or(QString()).trimmed();
    if (b.isEmpty() && n.isEmpty())
        return std::nullopt;
    QStringList parts;
    if (!b.isEmpty())
        parts << QStringLiteral("## 요약\n\n") + b;
    if (!n.isEmpty())
        parts << QStringLiteral("## 회의 노트\n\n") + n;
    return parts.join(QStringLiteral("\n\n"));
}

// Returns brief first, then notes. Text without a known heading counts wholly as notes, so a
// summary written in another layout is still kept.
std::pair<std::optional<QString>, std::optional<QString>> splitSummaryText(const QString& input)
{
    // Normalising line ends first keeps carriage returns out of the sections that are cut below.
    const QString text = QString(input).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed();
    if (text.isEmpty())
        return {std::nullopt, std::nullopt};
    // The odd class means white space other than a newline, so a heading match can't run on into
    // the next line. Multiline mode lets ^ and $ match at each line; "### 요약" and a heading with
    // further words on its line don't match.
    static const QRegularExpression heading(QStringLiteral("^##[^\\S\\n]+(요약|회의 노트)[^\\S\\n]*$"),
                                            QRegularExpression::MultilineOption);
    std::vector<QRegularExpressionMatch> found;
    for (auto it = heading.globalMatch(text); it.hasNext();)
        found.push_back(it.next());
    if (found.empty())
        return {std::nullopt, text};

    std::optional<QString> brief;
    std::optional<QString> notes;
    for (size_t i = 0; i < found.size(); ++i) {
        // A section runs from the end of its heading to the start of the next known heading, or to
        // the end of the text. Other headings inside it are part of its content.
        const qsizetype from = found[i].capturedEnd();
        const qsizetype to = i + 1 < found.size() ? found[i + 1].capturedStart() : text.size();
        const QString section = text.mid(from, to - from).trimmed();
        // An empty section leaves its part unset instead of storing an empty text.
        if (section.isEmpty())
            continue;
        (found[i].captured(1) == QStringLiteral("요약") ? brief : notes) = section;
    }
    // Text ahead of the first heading belongs to neither section; it is put in front of the notes
    // so that it isn't lost.
    const QString preamble = text.left(found.front().capturedStart()).trimmed();
    if (!preamble.isEmpty())
        notes = notes ? preamble + QStringLiteral("\n\n") + *notes : preamble;
    return {brief, notes};
}

// Two passes, so that a key such as "S3" keeps its own number even when unnumbered keys come
// before it. For "guest", "S1", "host", "S3" the first pass fixes S1=1 and S3=3; the second gives
// guest 2 and host 4.
QHash<QString, int> speakerNumbers(const QStringList& keys)
{
    static const QRegularExpression numbered(QStringLiteral("^S([0-9]+)$"));
    QHash<QString, int> out;
    QSet<int> used;
    for (const QString& key : keys) {
        if (out.contains(key))
            continue;
        const auto m = numbered.match(key);
        bool ok = false;
        const int n = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
        // "S0" and numbers too large for an int fail this test and are numbered in the second pass
        // like any other key.
        if (ok && n > 0) {
            out.insert(key, n);
            used.insert(n);
        }
    }
    int next = 1;
    for (const QString& key : keys) {
        if (out.contains(key))
            continue;
        // The counter never needs to go back, since a number once used stays used.
        while (used.contains(next))
            ++next;
        out.insert(key, next);
        used.insert(next);
    }
    return out;
}

// Numbers below 1 are raised to 1, so a segment sent with speaker 0 or without one comes back as
// "S1".
QString speakerKeyFor(qint64 number) { return QStringLiteral("S") + QString::number(std::max<qint64>(number, 1)); }

// Each piece shifts the total by a factor of 60, so the same loop reads minutes and hours:
// "1:02:03" goes 1, 62, 3723 and returns 3723000 ms. A piece that is empty or no number gives
// nothing. Ranges are not checked here.
std::optional<qint64> parseClockText(const QString& text)
{
    qint64 total = 0;
    for (const QString& piece : text.split(QLatin1Char(':'))) {
        bool ok = false;
        const qint64 v = piece.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        total = total * 60 + v;
    }
    return total * 1000;
}

// Reads checkbox lines and skips all others. "- [x] 보고서 — 담당: 팀장 · [12:05]" becomes a done item
// with task "보고서", owner "팀장" and time 725000 ms; the due text stays empty and the type "other".
std::vector<ActionItemRow> parseActionItemLines(const QString& text, const QString& meetingId)
{
    static const QRegularExpression line(QStringLiteral("^\\s*[-*]\\s*\\[([ xX])\\]\\s*(.*)$"));
    static const QRegularExpression clock(QStringLiteral("^\\[([0-9]{1,2}(?::[0-9]{2}){1,2})\\]$"));
    const QString separator = QStringLiteral(" — ");
    std::vector<ActionItemRow> out;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const auto m = line.match(raw);
        if (!m.hasMatch())
            continue;
        const bool done = m.captured(1).toLower() == QLatin1String("x");
        QString task = m.captured(2).trimmed();
        QString owner, due;
        ActionType type = ActionType::other;
        std::optional<qint64> time;
        // The last separator: a task may itself hold " — ".
        const qsizetype at = task.lastIndexOf(separator);
        if (at >= 0) {
            // The details are collected in temporaries and taken over only when each piece is
            // understood, so a tail that is half recognised changes nothing.
            bool known = true;
            QString o, d;
            ActionType t = ActionType::other;
            std::optional<qint64> tm;
            for (QString piece : task.mid(at + separator.size()).split(QStringLiteral(" · "))) {
                piece = piece.trimmed();
                if (piece.startsWith(QStringLiteral("담당: "))) {
                    // 4 is the length of the label with its colon and space; the due label below
                    // has the same length.
                    o = piece.mid(4).trimmed();
                } else if (piece.startsWith(QStringLiteral("기한: "))) {
                    d = piece.mid(4).trimmed();
                } else if (const auto c = clock.match(piece); c.hasMatch()) {
                    tm = parseClockText(c.captured(1));
                } else {
                    bool label = false;
                    for (const auto& tn : kTypeNames)
                        if (piece == actionTypeLabel(tn.type)) {
                            t = tn.type;
                            label = true;
                        }
                    // One unknown piece means the dash was part of the sentence. The whole text,
                    // dash and tail included, then remains the task.
                    if (!label) {
                        known = false;
                        break;
                    }
                }
            }
            if (known) {
                task = task.left(at).trimmed();
                owner = o;
                due = d;
                type = t;
                time = tm;
            }
        }
        if (task.isEmpty())
            continue;
        // Counts kept items only, so skipped lines leave no gaps: the ids run "<meeting>-0",
        // "<meeting>-1" and so on. The same text gives the same ids again, while a line inserted
        // above shifts those after it.
        const qint64 n = qint64(out.size());
        QString typeName = QStringLiteral("other");
        for (const auto& tn : kTypeNames)
            if (tn.type == type)
                typeName = QString::fromLatin1(tn.name);
        out.emplace_back(meetingId + QLatin1Char('-') + QString::number(n), meetingId, task, owner, due, typeName,
                         true, time, done, n, qint64(0));
    }
    return out;
}

// Broken JSON or anything but an array gives an empty list, not an error. From ["a ", "", 3] only
// "a" remains.
QStringList parseKeywordList(const QString& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    QStringList out;
    if (!doc.isArray())
        return out;
    for (const QJsonValue& v : doc.array())
        if (v.isString() && !v.toString().trimmed().isEmpty())
            out << v.toString().trimmed();
    return out;
}

std::optional<TranscriptSegmentRow> parseCloudSegment(const QJsonValue& entry, const QString& meetingId)
{
    // toObject() on another type gives an empty object, so these lookups do no harm before the
    // shape is tested.
    const QJsonObject o = entry.toObject();
    const QJsonValue text = o.value(QStringLiteral("text"));
    // Index and both times are required numbers, while the text may be missing or null and then
    // reads as empty. A segment that fails gives nothing, and parseCloudNote drops it.
    if (!entry.isObject() || !o.value(QStringLiteral("idx")).isDouble() || !o.value(QStringLiteral("start_ms")).isDouble() ||
        !o.value(QStringLiteral("end_ms")).isDouble() || !(text.isString() || text.isNull() || text.isUndefined()))
        return std::nullopt;
    const QJsonValue speaker = o.value(QStringLiteral("speaker"));
    // The cloud's "idx" becomes the row's id, which parseCloudNote later sorts by.
    return TranscriptSegmentRow(integerOf(o.value(QStringLiteral("idx"))), meetingId, QString(),
                                integerOf(o.value(QStringLiteral("start_ms"))),
                                integerOf(o.value(QStringLiteral("end_ms"))), text.toString(), qint64(0),
                                speakerKeyFor(speaker.isDouble() ? integerOf(speaker) : 0));
}

// Stricter than parseCloudSegment: a malformed entry throws, and that fails the whole note. Only
// the two ids are required; a missing status reads as "queued" and a missing creation time as 0.
ExtraSummaryRow parseCloudExtra(const QJsonValue& entry)
{
    const QJsonObject o = entry.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue noteId = o.value(QStringLiteral("note_id"));
    if (!id.isString() || !noteId.isString())
        throw CloudNoteMalformed(QStringLiteral("추가 요약에 id가 없어요"));
    const QJsonValue error = o.value(QStringLiteral("error"));
    const QJsonValue created = o.value(QStringLiteral("created_at"));
    if (!(error.isString() || error.isNull() || error.isUndefined()) ||
        !(created.isDouble() || created.isNull() || created.isUndefined()))
        throw CloudNoteMalformed(QStringLiteral("추가 요약의 형식이 맞지 않아요"));
    return ExtraSummaryRow(id.toString(), noteId.toString(), textOr(o, QStringLiteral("title"), QString()),
                           textOr(o, QStringLiteral("body"), QString()), textOr(o, QStringLiteral("content"), QString()),
                           textOr(o, QStringLiteral("status"), QStringLiteral("queued")),
                           error.isString() ? std::optional<QString>(error.toString()) : std::nullopt,
                           created.isDouble() ? integerOf(created) : qint64(0));
}

// Segments are taken leniently, summaries and extras strictly: a bad segment is left out, while a
// bad entry in the other two throws CloudNoteMalformed and no content is returned.
CloudNoteContent parseCloudNote(const QString& meetingId, const QJsonArray& segments, const QJsonArray& summaries,
                                const QJsonArray& extras)
{
    CloudNoteContent out;
    for (const QJsonValue& v : segments)
        if (auto seg = parseCloudSegment(v, meetingId))
            out.segments.push_back(std::move(*seg));
    // Restores transcript order whatever order the rows arrived in; segments with equal ids keep
    // their incoming order.
    std::stable_sort(out.segments.begin(), out.segments.end(),
                     [](const auto& a, const auto& b) { return a.id() < b.id(); });

    // A summary entry of another shape fails the whole note rather than
    // writing it without its summary; a missing content is an empty one.
    for (const QJsonValue& v : summaries) {
        // Each entry is checked before any is used, including kinds that are not read below, so
        // contentOf can rely on the shape.
        const QJsonObject o = v.toObject();
        const QJsonValue content = o.value(QStringLiteral("content"));
        if (!v.isObject() || !o.value(QStringLiteral("kind")).isString() ||
            !(content.isString() || content.isNull() || content.isUndefined()))
            throw CloudNoteMalformed(QStringLiteral("요약의 형식이 맞지 않아요"));
    }
    // The first entry of a kind wins when there are several. No entry gives nothing and null
    // content gives an empty text, which the callers below treat alike, except that keywords fall
    // back to an empty array.
    auto contentOf = [&](const QString& kind) -> std::optional<QString> {
        for (const QJsonValue& v : summaries) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("kind")).toString() == kind)
                return o.value(QStringLiteral("content")).toString();
        }
        return std::nullopt;
    };
    std::tie(out.brief, out.notes) = splitSummaryText(contentOf(QStringLiteral("summary")).value_or(QString()));
    out.actionItems = parseActionItemLines(contentOf(QStringLiteral("action_items")).value_or(QString()), meetingId);
    out.keywords = parseKeywordList(contentOf(QStringLiteral("keywords")).value_or(QStringLiteral("[]")));
    for (const QJsonValue& v : extras)
        out.extras.push_back(parseCloudExtra(v));
    // Oldest first; extras without a creation time hold 0 and so come ahead of those with a
    // positive one.
    std::stable_sort(out.extras.begin(), out.extras.end(),
                     [](const auto& a, const auto& b) { return a.createdAt() < b.createdAt(); });
    return out;
}

// An explicit end wins; otherwise start plus duration is used, so a start of 1000 and a duration
// of 500 give 1500. When "ended_at" is null or missing and either of the other two is no number,
// the end stays unknown.
std::optional<qint64> cloudNoteEnd(const QJsonObject& note)
{
    const QJsonValue ended = note.value(QStringLiteral("ended_at"));
    if (ended.isDouble())
        return integerOf(ended);
    const QJsonValue started = note.value(QStringLiteral("started_at"));
    const QJsonValue duration = note.value(QStringLiteral("duration_ms"));
    if (started.isDouble() && duration.isDouble())
        return integerOf(started) + integerOf(duration);
    return std::nullopt;
}

}  // namespace orv
