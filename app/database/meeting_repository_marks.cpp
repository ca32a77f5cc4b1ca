// Marks, speaker names and transcript edits of MeetingRepository.
#include "app/database/meeting_repository.h"

#include "app/core/time_text.h"
#include "app/database/speaker_labels.h"

#include <QSet>

namespace orv {

namespace {

// Stores timed marks on a meeting, gives its speakers display names, and rewrites transcript
// lines. A line holds only a speaker key such as S2, and the name for that key is a row of its
// own, so a rename either changes one name row or moves lines to another key. Loading, watching
// and renaming speakers each put the meeting's names into SpeakerNameCache, replacing what a
// reader of the cache would otherwise find outdated. Edits that touch several rows run in one
// transaction.
const QString kById = QStringLiteral("\"id\" = ?");
const QString kByMeeting = QStringLiteral("\"meeting_id\" = ?");

// Drops the order of the list for lookup by key; if a key came twice, the later name would win.
SpeakerNames toHash(const OrderedSpeakerNames& names)
{
    SpeakerNames h;
    for (const auto& [k, v] : names)
        h.insert(k, v);
    return h;
}

}  // namespace

QCoro::Task<QString> MeetingRepository::addMark(QString meetingId, QString kind, qint64 atMs, QString content,
                                                std::optional<qint64> endMs)
{
    const QString id = newUuid();
    const qint64 now = nowMs();
    // A negative position is stored as 0, so -250 becomes 0. Both time arguments get the same
    // reading of the clock, so a new mark starts with equal times.
    auto row = NoteMarksCompanion::insert(id, meetingId, kind, atMs < 0 ? 0 : atMs, now, now);
    row.endMs = endMs;
    row.content = content.trimmed();
    auto task = db_.insert(db_.noteMarks(), row);
    co_await std::move(task);
    co_return id;
}

// Looks for a bookmark in the list the caller passes, not in the database, so the list has to be
// the current one. The first bookmark within 1000 ms on either side is deleted and nothing is
// added. For atMs 5000, a bookmark at 4000 is removed, while one at 3999 is left and a new one is
// added.
QCoro::Task<void> MeetingRepository::toggleBookmark(QString meetingId, std::vector<NoteMarkRow> shown, qint64 atMs)
{
    for (const NoteMarkRow& m : shown) {
        if (m.kind() == QStringLiteral("bookmark") && std::llabs(m.atMs() - atMs) <= 1000) {
            auto task = deleteMark(m.id());
            co_await std::move(task);
            co_return;
        }
    }
    auto task = addMark(meetingId, QStringLiteral("bookmark"), atMs);
    co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::updateMarkContent(QString markId, QString content)
{
    NoteMarksCompanion c;
    c.content = content.trimmed();
    c.updatedAt = qint64(nowMs());
    auto task = db_.update(db_.noteMarks(), c, kById, {markId});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::deleteMark(QString markId)
{
    auto task = db_.deleteWhere(db_.noteMarks(), kById, {markId});
    co_return co_await std::move(task);
}

Stream<std::vector<NoteMarkRow>> MeetingRepository::watchMarks(const QString& meetingId)
{
    // Marks at the same position are listed in the order they were made.
    return db_.watchSelect(db_.noteMarks(), {.where = kByMeeting, .args = {meetingId},
                                             .orderBy = QStringLiteral("\"at_ms\" ASC, \"created_at\" ASC")});
}

QCoro::Task<std::vector<NoteMarkRow>> MeetingRepository::getMarks(QString meetingId)
{
    auto task = db_.select(db_.noteMarks(), {.where = kByMeeting, .args = {meetingId},
                                             .orderBy = QStringLiteral("\"at_ms\" ASC")});
    auto rows = co_await std::move(task);
    co_return rows;
}

// Takes the session from its caller, so renameSpeaker can read the names inside its own
// transaction and see what it has just written.
OrderedSpeakerNames MeetingRepository::speakerNamesIn(SqlSession& s, const AppDatabase& db, const QString& meetingId)
{
    OrderedSpeakerNames names;
    for (const MeetingSpeakerRow& r : s.select(db.meetingSpeakers(), {.where = kByMeeting, .args = {meetingId}}))
        names.emplace_back(r.speakerKey(), r.displayName());
    return names;
}

QCoro::Task<OrderedSpeakerNames> MeetingRepository::speakerNames(QString meetingId)
{
    const AppDatabase* db = &db_;
    auto task = db_.run([db, meetingId](SqlSession& s) { return speakerNamesIn(s, *db, meetingId); });
    OrderedSpeakerNames names = co_await std::move(task);
    SpeakerNameCache::instance().put(meetingId, toHash(names));
    co_return names;
}

Stream<OrderedSpeakerNames> MeetingRepository::watchSpeakerNames(const QString& meetingId)
{
    const AppDatabase* db = &db_;
    // The cache is filled with each result before it is delivered; the cache
    // is locked, so filling it from the connection thread is safe.
    return db_.watch<OrderedSpeakerNames>({db_.meetingSpeakers().sqlTableName()}, [db, meetingId](SqlSession& s) {
        OrderedSpeakerNames names = speakerNamesIn(s, *db, meetingId);
        SpeakerNameCache::instance().put(meetingId, toHash(names));
        return names;
    });
}

namespace {

// Gives the stored name, or the label made from the key when the speaker has no name row. Renaming
// compares against this text, so a name typed to match such a label also finds its speaker.
QString displayedName(const QString& key, const OrderedSpeakerNames& names)
{
    for (const auto& [k, v] : names)
        if (k == key)
            return v;
    return speakerKeyLabel(key);
}

// Carries the result out of the transaction, so the cache is changed only after the transaction
// has finished. When touched is false, nothing was written and the cache is left alone.
struct RenameOutcome {
    bool touched = false;
    OrderedSpeakerNames names;
};

}  // namespace

// Gives the speaker of one line a new name, for that line, for it and the later ones, or for all
// lines of the speaker. A name already shown for a speaker in this meeting moves the lines to that
// speaker; a new name either changes the current speaker's name row or creates a new key.
QCoro::Task<void> MeetingRepository::renameSpeaker(QString meetingId, qint64 segmentId, QString name,
                                                   SpeakerScope scope)
{
    const AppDatabase* db = &db_;
    auto task = db_.transaction([db, meetingId, segmentId, name, scope](SqlSession& s) {
        RenameOutcome out;
        const QString newName = name.trimmed();
        const auto lines = segmentsIn(s, *db, meetingId);
        const TranscriptSegmentRow* picked = nullptr;
        for (const auto& l : lines)
            if (l.id() == segmentId)
                picked = &l;
        // A line that is not in this meeting, or a name of spaces only, ends the job before
        // anything is written.
        if (!picked || newName.isEmpty())
            return out;
        out.touched = true;
        const OrderedSpeakerNames names = speakerNamesIn(s, *db, meetingId);

        // Lists each key once: first those on the lines, in line order, then those that have only
        // a name row. The order matters below, where the first key with the wanted name is taken.
        QStringList known;
        QSet<QString> seen;
        auto addKnown = [&](const QString& k) {
            if (!seen.contains(k)) {
                seen.insert(k);
                known << k;
            }
        };
        for (const auto& l : lines)
            if (l.speaker())
                addKnown(*l.speaker());
        for (const auto& [k, v] : names)
            addKnown(k);

        std::optional<QString> target;
        for (const QString& k : known)
            if (displayedName(k, names) == newName) {
                target = k;
                break;
            }
        const std::optional<QString> current = picked->speaker();
        auto upsertName = [&](const QString& key) {
            s.upsert(db->meetingSpeakers(), MeetingSpeakersCompanion::insert(meetingId, key, newName),
                     SqlUpsert{.target = {QStringLiteral("meeting_id"), QStringLiteral("speaker_key")},
                               .update = {QStringLiteral("display_name")}});
        };

        // With all lines in scope and a name nobody has, the key can stay and only its name row
        // changes. If S1 becomes "Guest", each S1 line shows it without being updated.
        if (scope == SpeakerScope::all && current && !target) {
            upsertName(*current);
        } else {
            if (!target) {
                // Starts one past the number of known keys and skips those in use. With S1 and S2
                // the new key is S3; with S1 and S3 the count also gives S3, which is taken, so it
                // becomes S4.
                for (qsizetype n = known.size() + 1;; ++n) {
                    const QString candidate = QStringLiteral("S") + QString::number(n);
                    if (!seen.contains(candidate)) {
                        target = candidate;
                        break;
                    }
                }
                upsertName(*target);
            }
            // Lines without a speaker key are grouped by their source, so naming one of them does
            // not affect lines without a key from another source.
            auto sameSpeaker = [&](const TranscriptSegmentRow& l) {
                if (current)
                    return l.speaker() == current;
                return !l.speaker() && l.source() == picked->source();
            };
            QList<qint64> chosen;
            for (const auto& l : lines) {
                bool take = false;
                switch (scope) {
                case SpeakerScope::only: take = l.id() == picked->id(); break;
                case SpeakerScope::all: take = sameSpeaker(l); break;
                case SpeakerScope::from:
                    // Later means a higher start time, or the same start time and an id not below
                    // the picked one. If the picked line has start 5000 and id 12, a line at 5000
                    // with id 11 stays and one with id 13 moves.
                    take = sameSpeaker(l)
                        && (l.startMs() > picked->startMs()
                            || (l.startMs() == picked->startMs() && l.id() >= picked->id()));
                    break;
                }
                if (take)
                    chosen << l.id();
            }
            for (qint64 id : chosen) {
                TranscriptSegmentsCompanion c;
                c.speaker = *target;
                s.update(db->transcriptSegments(), c, kById, {id});
            }
        }
        // Read after the writes, so the cache receives the new name as well.
        out.names = speakerNamesIn(s, *db, meetingId);
        return out;
    });
    RenameOutcome out = co_await std::move(task);
    if (out.touched)
        SpeakerNameCache::instance().put(meetingId, toHash(out.names));
}

QCoro::Task<int> MeetingRepository::updateSegmentText(qint64 segmentId, QString text)
{
    TranscriptSegmentsCompanion c;
    // Blank text empties the line but does not delete it.
    c.content = text.trimmed();
    auto task = db_.update(db_.transcriptSegments(), c, kById, {segmentId});
    co_return co_await std::move(task);
}

QCoro::Task<int> MeetingRepository::replaceInTranscript(QString meetingId, QString search, QString replacement)
{
    // Every line contains the empty string, so without this check each one would be rewritten.
    if (search.isEmpty())
        co_return 0;
    const AppDatabase* db = &db_;
    auto task = db_.transaction([db, meetingId, search, replacement](SqlSession& s) {
        int changed = 0;
        for (const auto& l : segmentsIn(s, *db, meetingId)) {
            if (!l.content().contains(search, Qt::CaseSensitive))
                continue;
            QString text = l.content();
            text.replace(search, replacement, Qt::CaseSensitive);
            TranscriptSegmentsCompanion c;
            c.content = text.trimmed();
            s.update(db->transcriptSegments(), c, kById, {l.id()});
            // Counts changed lines, not replacements: a line with the word twice adds 1. Lines
            // without the word are not written at all.
            ++changed;
        }
        return changed;
    });
    co_return co_await std::move(task);
}

}  // namespace orv
