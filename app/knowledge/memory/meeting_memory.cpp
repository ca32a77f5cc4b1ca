/*
 * Keeps a text document for each eligible meeting in step with the database, and finds meetings
 * related to a given one. After attach(), a change in a watched table restarts a debounce timer,
 * whose timeout runs sync() through chain_. The sync writes the meetings' texts through the
 * document manager and then deletes the documents it did not decide to keep. The related search
 * scores titles and participants and raises scores with the engine's hits in those same documents.
 * Pinned references, stored as settings rows, replace that search, and referenceTerms() draws its
 * words from whichever list results.
 */
#include "app/knowledge/memory/meeting_memory.h"

#include "app/core/error_text.h"
#include "app/core/task_helpers.h"
#include "app/core/text_lists.h"
#include "app/core/time_text.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/meeting_titles.h"
#include "app/database/settings_store.h"
#include "app/database/speaker_labels.h"
#include "app/database/summary_repository.h"
#include "app/knowledge/documents/document_manager.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "app/knowledge/settings_rows.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace orv {

namespace {

const QString kRefPrefix = QStringLiteral("memory_ref:");
const QString kExcludePrefix = QStringLiteral("memory_exclude:");
const QString kMeetingUriPrefix = QStringLiteral("skmeeting:");
constexpr int kPickerSize = 8;
// Lowest score a searched meeting may have. Sharing four of five participants gives 0.4 * 0.8 =
// 0.32 and passes; two of three gives about 0.27 and does not.
constexpr double kMinScore = 0.3;
// How far below the best semantic score another one may lie and still count: with a best of 0.70,
// a meeting at 0.65 counts and one at 0.60 does not.
constexpr double kSemanticWindow = 0.08;

// Shared elements divided by all distinct elements: {a, b} and {b, c} give 1/3. intersect() and
// unite() change the set they are called on, hence the copies. Two empty sets give 0 and avoid a
// division by zero.
double overlap(const QSet<QString>& a, const QSet<QString>& b)
{
    const QSet<QString> both = QSet<QString>(a).intersect(b);
    const QSet<QString> any = QSet<QString>(a).unite(b);
    return any.isEmpty() ? 0.0 : double(both.size()) / double(any.size());
}

QString localTitle(const MeetingRow& m)
{
    return displayMeetingTitle(m.title(), QDateTime::fromMSecsSinceEpoch(m.startedAt()));
}

QString trimmedOf(const std::optional<QString>& text)
{
    return text ? text->trimmed() : QString();
}

// The fields the related search queries with, joined with blanks.
QString queryTextOf(const MeetingRow& m, const QString& title)
{
    // If all the fields are empty the result is empty too, and related() then picks by start time
    // and does not search.
    QStringList parts;
    if (!title.isEmpty())
        parts << title;
    if (const QString p = m.participants().trimmed(); !p.isEmpty())
        parts << p;
    if (m.briefTerms())
        parts << decodeStringList(*m.briefTerms());
    if (const QString b = trimmedOf(m.briefing()); !b.isEmpty())
        parts << clipText(b, 400);
    return parts.join(u' ');
}

// Participants in their written order, for the term list.
QStringList participantsInOrder(const QString& participants)
{
    // Blanks do not separate names, so a name written with a space stays whole. A repeated name
    // keeps its first place.
    static const QRegularExpression split(QStringLiteral("[,\\n·/]"));
    QStringList out;
    for (const QString& piece : participants.split(split))
        if (const QString p = piece.trimmed(); !p.isEmpty() && !out.contains(p))
            out << p;
    return out;
}

}  // namespace

// --- the meeting's text --------------------------------------------------------

QString meetingDateLabel(const QDateTime& local)
{
    // dayOfWeek() counts from 1 for Monday to 7 for Sunday, so the array starts with Monday and is
    // indexed one lower. The date must be valid, since an invalid one has day 0.
    static const char* const weekdays[] = {"월", "화", "수", "목", "금", "토", "일"};
    const QDate d = local.date();
    const QTime t = local.time();
    // Hours 0 and 12 both leave a remainder of 0 and are shown as 12: 00:05 becomes 12:05 with the
    // morning mark, 13:05 becomes 1:05 with the afternoon mark.
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("%1-%2-%3 (%4) %5 %6:%7")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(QString::fromUtf8(weekdays[d.dayOfWeek() - 1]))
        .arg(t.hour() >= 12 ? QStringLiteral("오후") : QStringLiteral("오전"))
        .arg(hour12)
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

// The limit counts UTF-16 units and leaves out the ellipsis, so a clipped text is n + 1 units
// long. A text of exactly n units is returned unchanged.
QString clipText(const QString& text, int n)
{
    return text.size() <= n ? text : text.left(n) + QStringLiteral("…");
}

// Writes the sections in a fixed order and leaves out the optional ones that have no data. sync()
// hashes this text to describe the meeting's state, so changing a label, the order or the spacing
// here changes the hash of the meetings concerned even when their data is the same.
QString meetingNoteText(const std::vector<ExtraSummaryRow>& extras, const MeetingRow& meeting,
                        const std::vector<NoteMarkRow>& marks,
                        const std::vector<std::pair<QString, QString>>& speakerNames,
                        const std::vector<TranscriptSegmentRow>& segments,
                        const std::optional<MeetingSummaryRow>& summary, const std::vector<ActionItemRow>& actionItems)
{
    QString out;
    auto line = [&out](const QString& text) { out += text + u'\n'; };
    line(QStringLiteral("회의: ") + localTitle(meeting));
    QString when = QStringLiteral("일시: ") + meetingDateLabel(QDateTime::fromMSecsSinceEpoch(meeting.startedAt()));
    if (meeting.endedAt()) {
        const int64_t ms = *meeting.endedAt() - meeting.startedAt();
        // Rounds to the nearest minute, so 29 seconds give 0 and are written as seconds, while 30
        // seconds already count as one minute and 100 seconds as two.
        const auto minutes = std::llround(double(ms) / 60000.0);
        // A meeting under half a minute is not "0분".
        when += QStringLiteral(", ") + (minutes > 0 ? QString::number(minutes) + QStringLiteral("분")
                                                    : QString::number(std::llround(double(ms) / 1000.0)) + QStringLiteral("초"));
    }
    line(when);
    if (const QString p = meeting.participants().trimmed(); !p.isEmpty())
        line(QStringLiteral("참석자: ") + p);
    // Several speaker keys can carry the same name, for example when one person was split into two
    // voices; the name is listed once.
    QStringList names;
    for (const auto& [key, name] : speakerNames)
        if (const QString n = name.trimmed(); !n.isEmpty() && !names.contains(n))
            names << n;
    if (!names.isEmpty())
        line(QStringLiteral("화자: ") + names.join(QStringLiteral(", ")));
    if (const QString memo = trimmedOf(meeting.memo()); !memo.isEmpty())
        line(QStringLiteral("노트 메모: ") + memo);
    if (const QString briefing = trimmedOf(meeting.briefing()); !briefing.isEmpty())
        line(QStringLiteral("\n[회의 자료]\n") + clipText(briefing, 2000));
    if (summary) {
        const QString brief = trimmedOf(summary->brief());
        const QString notes = trimmedOf(summary->notes());
        if (!brief.isEmpty() || !notes.isEmpty()) {
            line(QStringLiteral("\n[요약]"));
            if (!brief.isEmpty())
                line(brief);
            if (!notes.isEmpty())
                line(notes);
        }
        // Handled apart from the brief and the notes, so keywords appear even when both of those
        // are blank.
        const QStringList keywords = summary->keywords() ? decodeRawStringList(*summary->keywords()) : QStringList();
        if (!keywords.isEmpty())
            line(QStringLiteral("\n[키워드] ") + keywords.join(QStringLiteral(", ")));
    }
    for (const ExtraSummaryRow& extra : extras)
        if (const QString content = extra.content().trimmed(); !content.isEmpty())
            line(QStringLiteral("\n[") + extra.title() + QStringLiteral("]\n") + content);
    if (!actionItems.empty()) {
        line(QStringLiteral("\n[할 일]"));
        for (const ActionItemRow& item : actionItems) {
            QStringList parts;
            if (!item.owner().isEmpty())
                parts << QStringLiteral("담당 ") + item.owner();
            if (!item.due().isEmpty())
                parts << QStringLiteral("기한 ") + item.due();
            QString text = QStringLiteral("- ") + item.task();
            if (!parts.isEmpty())
                text += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + u')';
            if (item.done())
                text += QStringLiteral(" [완료]");
            line(text);
        }
    }
    // The memos are collected first so that the heading is written only when at least one has
    // content. The pointers refer into marks and hold only for this call.
    std::vector<const NoteMarkRow*> memos;
    for (const NoteMarkRow& mark : marks)
        if (mark.kind() == u"memo" && !mark.content().trimmed().isEmpty())
            memos.push_back(&mark);
    if (!memos.empty()) {
        line(QStringLiteral("\n[메모]"));
        for (const NoteMarkRow* mark : memos)
            line(QStringLiteral("- [") + formatDuration(mark->atMs()) + QStringLiteral("] ") + mark->content().trimmed());
    }
    if (!segments.empty()) {
        // speakerLabel() looks names up by speaker key, so the list of pairs is turned into a map
        // once for all segments.
        SpeakerNames byKey;
        for (const auto& [key, name] : speakerNames)
            byKey.insert(key, name);
        line(QStringLiteral("\n[음성 기록]"));
        for (const TranscriptSegmentRow& s : segments) {
            const QString content = s.content().trimmed();
            if (content.isEmpty())
                continue;
            line(u'[' + formatDuration(s.startMs()) + QStringLiteral("] ")
                 + speakerLabel(meeting.id(), s.source(), s.speaker(), byKey) + QStringLiteral(": ") + content);
        }
    }
    return out.trimmed();
}

// Packs the first seven bytes of the SHA-1 digest into a number, first byte highest. Seven bytes
// are 56 bits, so the value fits a qint64 and is never negative. The same text gives the same
// number in every run, which qHash() with its per-process seed would not promise.
qint64 meetingChangeHash(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    quint64 value = 0;
    for (int i = 0; i < 7; ++i)
        value = (value << 8) | quint8(digest[i]);
    return qint64(value);
}

// The day is taken in the local time zone, as in the text's own date line, and the year is left
// out.
QString meetingDocumentName(const MeetingRow& meeting)
{
    const QDate d = QDateTime::fromMSecsSinceEpoch(meeting.startedAt()).date();
    return localTitle(meeting) + QStringLiteral(" · ") + QString::number(d.month()) + QStringLiteral("월 ")
           + QString::number(d.day()) + QStringLiteral("일");
}

// --- scoring ---------------------------------------------------------------------

QSet<QString> titleWords(const QString& title)
{
    // The hyphen and brackets split words as well as blanks do, and a run of separators counts as
    // one.
    static const QRegularExpression split(QStringLiteral("[\\s,·:/()\\[\\]\\-]+"));
    // Words too common in meeting titles to show a shared subject. Without this list two weekly
    // meetings on different subjects would score for the word "주간" alone. A title made up of such
    // words gives an empty set.
    static const QSet<QString> stop = {QStringLiteral("회의"), QStringLiteral("미팅"), QStringLiteral("논의"),
                                       QStringLiteral("관련"), QStringLiteral("정기"), QStringLiteral("주간"),
                                       QStringLiteral("월간")};
    QSet<QString> out;
    for (const QString& piece : title.split(split)) {
        const QString w = piece.trimmed();
        // Single characters are dropped along with the common words: "A팀 예산 회의" leaves "a팀" and
        // "예산".
        if (w.size() < 2 || stop.contains(w))
            continue;
        out.insert(w.toLower());
    }
    return out;
}

QSet<QString> participantSet(const QString& participants)
{
    const QStringList ordered = participantsInOrder(participants);
    return QSet<QString>(ordered.begin(), ordered.end());
}

// Adds up to 0.7 for the title and up to 0.4 for the participants, then caps the sum at 1. Titles
// with one word shared out of three give about 0.23, and identical participants raise that to
// about 0.63. An empty title, which related() passes for a default one, leaves the participants as
// the only measure.
double relatednessScore(const QString& title, const QSet<QString>& participants, const MeetingRow& candidate)
{
    double s = 0.0;
    if (!title.isEmpty() && !isDefaultMeetingTitle(candidate.title())) {
        const QSet<QString> a = titleWords(title);
        const QSet<QString> b = titleWords(candidate.title());
        if (!a.isEmpty() && !b.isEmpty())
            s = 0.7 * overlap(a, b);
        // Equal titles get the full title score even when titleWords() finds nothing in them, as
        // with two meetings both called "주간 회의".
        if (normalizeKey(candidate.title()) == normalizeKey(title))
            s = 0.7;
    }
    const QSet<QString> q = participantSet(candidate.participants());
    if (!participants.isEmpty() && !q.isEmpty())
        s += 0.4 * overlap(participants, q);
    return std::clamp(s, 0.0, 1.0);
}

// --- the service -------------------------------------------------------------------

MeetingMemory::MeetingMemory(AppDatabase& db, std::shared_ptr<MeetingRepository> meetings, DocumentStore* store,
                             DocumentManager* manager, KnowledgeEngine* engine, Ready knowledgeReady,
                             LoadSettings loadSettings, Log log, QObject* parent)
    : QObject(parent),
      db_(db),
      meetings_(std::move(meetings)),
      store_(store),
      manager_(manager),
      engine_(engine),
      knowledgeReady_(std::move(knowledgeReady)),
      loadSettings_(std::move(loadSettings)),
      log_(std::move(log))
{
    // Without a loader from the caller, each request reads the settings through a new
    // SettingsStore. The lambda captures the database pointer and not this.
    if (!loadSettings_) {
        AppDatabase* database = &db_;
        loadSettings_ = [database]() -> QCoro::Task<AppSettings> {
            SettingsStore settings(*database);
            auto loading = settings.load();
            AppSettings s = co_await loading;
            co_return s;
        };
    }
}

// Cancels the watch but does not wait. A running sync uses this object's members, so dispose() has
// to be awaited first when one may be in progress.
MeetingMemory::~MeetingMemory()
{
    disposed_ = true;
    if (subscription_)
        subscription_->cancel();
}

void MeetingMemory::log(const QString& line) const
{
    if (log_)
        log_(line);
}

void MeetingMemory::attach()
{
    // Calling attach() twice keeps the first subscription, and after disposal it does nothing.
    if (disposed_ || subscription_)
        return;
    // The query's result is a dummy, as only the fact that the watch fires matters. The list has
    // to cover the tables behind isEligible() and noteText(): if the text gains data from another
    // table, that table belongs here too, or its changes will start no sync.
    auto watch = db_.watch<int>({QStringLiteral("meetings"), QStringLiteral("transcript_segments"),
                                 QStringLiteral("meeting_summaries"), QStringLiteral("action_items"),
                                 QStringLiteral("meeting_speakers"), QStringLiteral("note_marks"),
                                 QStringLiteral("extra_summaries")},
                                [](SqlSession&) { return 0; });
    // The listener is held by the watch and not by this object, so it checks that the object still
    // exists.
    QPointer<MeetingMemory> self(this);
    bool first = true;
    // The first value is the watch's own first run, not a change.
    watch->listen([self, first](const int&) mutable {
        if (std::exchange(first, false))
            return;
        if (self)
            self->restartDebounce();
    });
    subscription_ = watch;
    // Runs one sync without waiting for a change, which picks up whatever changed while nothing
    // was watching.
    restartDebounce();
}

void MeetingMemory::restartDebounce()
{
    if (disposed_)
        return;
    if (!timer_) {
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        connect(timer_, &QTimer::timeout, this, [this] { detach(scheduleSync()); });
    }
    // Starting a running timer begins its interval again, so a burst of writes leads to one sync,
    // a full debounce interval after the last write.
    timer_->start(debounce);
}

// A failed sync is logged and not passed on, so setExcluded(), which awaits this, still completes
// normally once its row is written.
QCoro::Task<void> MeetingMemory::scheduleSync()
{
    std::function<QCoro::Task<void>()> job = [this] { return sync(); };
    QString failure;
    try {
        co_await chain_.run<void>(std::move(job));
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (!failure.isEmpty())
        log(QStringLiteral("[MeetingMemory] sync failed: ") + failure);
}

QCoro::Task<bool> MeetingMemory::enabled()
{
    auto loading = loadSettings_();
    const AppSettings s = co_await loading;
    co_return s.meetingMemory();
}

QCoro::Task<QSet<QString>> MeetingMemory::excludedIds()
{
    // The meeting id is the part of the key after the prefix, so listing the keys is enough and
    // the values are not read.
    auto reading = settingKeysAfter(db_, kExcludePrefix);
    const QStringList ids = co_await reading;
    co_return QSet<QString>(ids.begin(), ids.end());
}

QCoro::Task<bool> MeetingMemory::isExcluded(QString meetingId)
{
    auto reading = settingRow(db_, kExcludePrefix + meetingId);
    const std::optional<QString> row = co_await reading;
    // The row's presence is the mark; its value is not looked at.
    co_return row.has_value();
}

QCoro::Task<void> MeetingMemory::setExcluded(QString meetingId, bool excluded)
{
    if (excluded) {
        auto writing = putSettingRow(db_, kExcludePrefix + meetingId, QStringLiteral("1"));
        co_await writing;
    } else {
        auto writing = deleteSettingRow(db_, kExcludePrefix + meetingId);
        co_await writing;
    }
    // The row has to be written first, because sync() reads the exclusions from the database.
    // Waiting here means that a successful sync has already removed or restored the document when
    // the caller continues.
    co_await scheduleSync();
}

// Accepts an ended meeting outside the trash whose refinement and summary are not in progress,
// since either would soon change the text. A meeting without a summary qualifies, and so does one
// whose summary has any status other than queued or running.
QCoro::Task<bool> MeetingMemory::isEligible(MeetingRow meeting)
{
    if (meeting.status() != u"ended" || meeting.trashedAt())
        co_return false;
    const QString refine = meeting.refineStatus().value_or(QString());
    if (refine == u"queued" || refine == u"running")
        co_return false;
    SummaryRepository summaries(db_);
    auto getting = summaries.getSummary(meeting.id());
    const std::optional<MeetingSummaryRow> summary = co_await getting;
    co_return !summary || (summary->status() != u"queued" && summary->status() != u"running");
}

QCoro::Task<QString> MeetingMemory::noteText(MeetingRow meeting)
{
    // The local shared pointer keeps the repository alive across the waits below.
    auto meetings = meetings_;
    const std::vector<TranscriptSegmentRow> segments = co_await meetings->getSegments(meeting.id());
    const OrderedSpeakerNames names = co_await meetings->speakerNames(meeting.id());
    SummaryRepository summaries(db_);
    const std::optional<MeetingSummaryRow> summary = co_await summaries.getSummary(meeting.id());
    const std::vector<ActionItemRow> items = co_await summaries.actionItemsFor(meeting.id());
    const std::vector<NoteMarkRow> marks = co_await meetings->getMarks(meeting.id());
    QSet<QString> finished{QStringLiteral("done"), QStringLiteral("partial")};
    // This query selects by status over all meetings, so the rows of other meetings are filtered
    // out afterwards.
    const std::vector<ExtraSummaryRow> allExtras = co_await summaries.getExtraSummariesByStatus(finished);
    std::vector<ExtraSummaryRow> extras;
    for (const ExtraSummaryRow& e : allExtras)
        if (e.meetingId() == meeting.id())
            extras.push_back(e);
    co_return meetingNoteText(extras, meeting, marks, names, segments, summary, items);
}

QCoro::Task<void> MeetingMemory::sync()
{
    if (disposed_ || !store_ || !manager_)
        co_return;
    // dispose() waits on this promise through running_. The guard below resolves it on every way
    // out, early returns and exceptions included; otherwise dispose() would sit out its whole time
    // limit.
    Promise<void> done;
    running_ = done;
    struct Finish {
        Promise<void> done;
        ~Finish() { done.resolve(); }
    } finish{done};
    const QHash<QString, DocumentListItem> documents = co_await store_->meetingDocuments();
    const bool on = co_await enabled();
    // Ids of the meetings whose documents survive this run. With the feature switched off it stays
    // empty, so the last loop deletes all the documents found above.
    QSet<QString> keep;
    if (on) {
        const QSet<QString> excluded = co_await excludedIds();
        auto meetings = meetings_;
        const std::vector<MeetingRow> all = co_await meetings->getAllMeetings();
        for (const MeetingRow& m : all) {
            // dispose() can run during any of the waits in this loop, so the flag is checked again
            // for each meeting.
            if (disposed_)
                co_return;
            if (m.trashedAt() || excluded.contains(m.id()))
                continue;
            const bool eligible = co_await isEligible(m);
            if (!eligible) {
                // An ended meeting whose summary or refinement is being redone keeps its existing
                // document, unchanged, until it is eligible again. Without this, each new summary
                // would first delete the document and then build it anew.
                if (documents.contains(m.id()) && m.status() == u"ended")
                    keep.insert(m.id());
                continue;
            }
            const QString text = co_await noteText(m);
            if (text.isEmpty())
                continue;
            keep.insert(m.id());
            co_await manager_->upsertMeetingDocument(text, meetingDocumentName(m), meetingChangeHash(text),
                                                     kMeetingUriPrefix + m.id());
        }
    }
    // Reached only when everything above succeeded: if a read or an upsert throws, nothing is
    // deleted on the strength of a half-filled keep set. Excluded and trashed meetings were never
    // added to it, so their documents go here.
    for (auto it = documents.begin(); it != documents.end(); ++it) {
        if (disposed_)
            co_return;
        if (!keep.contains(it.key()))
            co_await manager_->deleteDocument(it.value().id);
    }
}

QCoro::Task<void> MeetingMemory::dispose()
{
    // Set before anything else, so that no new debounce starts and a running sync sees it at its
    // next check.
    disposed_ = true;
    if (timer_)
        timer_->stop();
    if (subscription_)
        subscription_->cancel();
    // A running sync stops at its next meeting; it is not left to outlive us.
    if (running_ && !running_->isDone()) {
        // A copy is awaited because running_ is a member that sync() reassigns. The wait is
        // limited to five seconds so that a stuck document operation cannot block shutdown for
        // good.
        const Promise<void> running = *running_;
        co_await waitAtMost(running, std::chrono::milliseconds(5000));
    }
}

// --- related meetings ------------------------------------------------------------------

QCoro::Task<RelatedMeeting> MeetingMemory::toRelatedMeeting(MeetingRow row)
{
    SummaryRepository summaries(db_);
    auto getting = summaries.getSummary(row.id());
    const auto summary = co_await getting;
    RelatedMeeting out{row.id(), row.title(), row.startedAt(), std::nullopt, {}};
    // A missing summary and an empty brief look the same to the caller: brief stays unset.
    // Keywords likewise stay an empty list.
    if (summary) {
        if (summary->brief() && !summary->brief()->isEmpty())
            out.brief = summary->brief();
        if (summary->keywords() && !summary->keywords()->isEmpty())
            out.keywords = decodeRawStringList(*summary->keywords());
    }
    co_return out;
}

// Scores every other ended meeting that is neither trashed nor excluded, drops those below
// kMinScore and returns the best ones up to the limit. Without the engine the scores rest on
// titles and participants alone. The result is empty when the feature is off or the id is unknown.
QCoro::Task<QVector<RelatedMeeting>> MeetingMemory::related(QString meetingId, int limit)
{
    const bool on = co_await enabled();
    if (!on)
        co_return {};
    auto meetings = meetings_;
    const std::optional<MeetingRow> self = co_await meetings->getMeeting(meetingId);
    if (!self)
        co_return {};
    const QSet<QString> excluded = co_await excludedIds();
    const std::vector<MeetingRow> rows = co_await meetings->getAllMeetings();
    std::vector<MeetingRow> candidates;
    for (const MeetingRow& m : rows)
        if (m.id() != meetingId && m.status() == u"ended" && !m.trashedAt() && !excluded.contains(m.id()))
            candidates.push_back(m);
    if (candidates.empty())
        co_return {};

    // A default title says nothing about the subject, so it is treated as no title and stays out
    // of both the score and the query.
    const QString title = isDefaultMeetingTitle(self->title()) ? QString() : self->title().trimmed();
    const QString query = queryTextOf(*self, title);
    std::vector<MeetingRow> picked;
    if (query.isEmpty()) {
        // Nothing to compare: the nearest earlier meetings.
        for (const MeetingRow& m : candidates)
            if (m.startedAt() <= self->startedAt())
                picked.push_back(m);
        // If no candidate started before this meeting, all candidates are taken, in the order the
        // repository gave them.
        if (picked.empty())
            picked = candidates;
    } else {
        const QSet<QString> people = participantSet(self->participants());
        QHash<QString, double> score;
        // Only positive scores are stored; a meeting missing from the map is read as 0.0 further
        // down.
        for (const MeetingRow& m : candidates)
            if (const double s = relatednessScore(title, people, m); s > 0)
                score.insert(m.id(), s);
        QHash<QString, double> semantic;
        if (engine_ && store_ && knowledgeReady_ && knowledgeReady_()) {
            std::optional<QString> failure;
            try {
                const QHash<QString, DocumentListItem> docs = co_await store_->meetingDocuments();
                // The engine's hits name documents, so this maps each document id back to its
                // meeting.
                QHash<QString, QString> meetingOf;
                QStringList ids;
                for (auto it = docs.begin(); it != docs.end(); ++it) {
                    // The meeting's own document must stay out of the search: it would match its
                    // own query strongly, set the best score and push the others out of the
                    // window.
                    if (it.value().status != u"ready" || it.key() == meetingId || excluded.contains(it.key()))
                        continue;
                    meetingOf.insert(it.value().id, it.key());
                    ids << it.value().id;
                }
                if (!ids.isEmpty()) {
                    const QList<ChunkHit> hits = co_await engine_->retrieve(query, ids, 24, 0.6);
                    for (const ChunkHit& hit : hits) {
                        if (!meetingOf.contains(hit.documentId))
                            continue;
                        const QString m = meetingOf.value(hit.documentId);
                        // A meeting can be hit in several chunks and the highest score stands for
                        // it: hits of 0.5 and 0.8 give 0.8, not a sum.
                        if (hit.score > semantic.value(m, 0.0))
                            semantic.insert(m, hit.score);
                    }
                }
            } catch (const std::exception& e) {
                failure = typeNameOf(e);
            }
            if (failure) {
                // The search is an extra, so its failure does not fail the call. The semantic
                // scores are dropped and the ranking goes on with titles and participants.
                semantic.clear();
                log(QStringLiteral("[MeetingMemory] related search failed: ") + *failure);
            }
        }
        if (!semantic.isEmpty()) {
            double best = 0;
            for (const double s : semantic)
                best = std::max(best, s);
            // A semantic score replaces a lower one and is never added to it. With a best of 0.72
            // the bar is 0.64: a meeting at 0.66 rises to that from 0.35, one that already has
            // 0.70 keeps it, and one at 0.60 gains nothing.
            for (auto it = semantic.begin(); it != semantic.end(); ++it)
                if (it.value() >= best - kSemanticWindow && it.value() > score.value(it.key(), 0.0))
                    score.insert(it.key(), it.value());
        }
        // Going through candidates, and not through the score map, drops hits on documents whose
        // meeting is not a candidate.
        std::vector<std::pair<double, MeetingRow>> scored;
        for (const MeetingRow& m : candidates)
            if (const double s = score.value(m.id(), 0.0); s >= kMinScore)
                scored.emplace_back(s, m);
        // The stable sort leaves meetings with equal scores in the repository's order.
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& entry : scored)
            picked.push_back(entry.second);
    }
    QVector<RelatedMeeting> out;
    // The limit is applied before the summary is read, so only meetings that are returned cost a
    // query.
    for (const MeetingRow& m : picked) {
        if (out.size() >= limit)
            break;
        RelatedMeeting made = co_await toRelatedMeeting(m);
        out.push_back(made);
    }
    co_return out;
}

QCoro::Task<QStringList> MeetingMemory::referenceIds(QString meetingId)
{
    auto reading = settingRow(db_, kRefPrefix + meetingId);
    const std::optional<QString> value = co_await reading;
    QStringList out;
    if (!value)
        co_return out;
    // The ids are stored as a JSON array in their chosen order. A value that does not parse as an
    // array counts as no references.
    const QJsonDocument doc = QJsonDocument::fromJson(value->toUtf8());
    if (!doc.isArray())
        co_return out;
    // An element that is not a string is converted, so a stored number 12 is read as "12".
    for (const QJsonValue& v : doc.array())
        out << (v.isString() ? v.toString() : v.toVariant().toString());
    co_return out;
}

QCoro::Task<void> MeetingMemory::setReferences(QString meetingId, QStringList ids)
{
    // Clearing the list removes the row, and relatedMeetings() then goes back to the automatic
    // search.
    if (ids.isEmpty()) {
        auto deleting = deleteSettingRow(db_, kRefPrefix + meetingId);
        co_await deleting;
    } else {
        const QString value
            = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
        auto writing = putSettingRow(db_, kRefPrefix + meetingId, value);
        co_await writing;
    }
    // Done after the write has finished, so a listener that reads the references again gets the
    // new list.
    ++referencesVersion_;
    Q_EMIT referencesVersionChanged();
}

// Pinned references replace the search entirely and keep their stored order. Missing and trashed
// meetings are skipped, while an excluded one is still returned if pinned. If all pinned meetings
// are gone, the result is empty and no search is made.
QCoro::Task<QVector<RelatedMeeting>> MeetingMemory::relatedMeetings(QString meetingId)
{
    const bool on = co_await enabled();
    if (!on)
        co_return {};
    const QStringList pinned = co_await referenceIds(meetingId);
    if (pinned.isEmpty()) {
        QVector<RelatedMeeting> found = co_await related(meetingId);
        co_return found;
    }
    auto meetings = meetings_;
    QVector<RelatedMeeting> out;
    for (const QString& id : pinned) {
        const auto row = co_await meetings->getMeeting(id);
        if (!row || row->trashedAt())
            continue;
        RelatedMeeting made = co_await toRelatedMeeting(*row);
        out.push_back(made);
    }
    co_return out;
}

QCoro::Task<QVector<RelatedMeeting>> MeetingMemory::pickerSuggestions(QString meetingId)
{
    const bool on = co_await enabled();
    if (!on)
        co_return {};
    // The related meetings come first and other ended meetings fill the remaining places: with
    // three found, up to five more follow in the repository's order.
    QVector<RelatedMeeting> out = co_await related(meetingId, kPickerSize);
    const QSet<QString> excluded = co_await excludedIds();
    auto meetings = meetings_;
    const std::vector<MeetingRow> rows = co_await meetings->getAllMeetings();
    for (const MeetingRow& m : rows) {
        if (out.size() >= kPickerSize)
            break;
        // The related meetings come from the same table, so without this check they would be
        // offered twice.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const RelatedMeeting& r) { return r.id == m.id(); });
        if (m.id() == meetingId || listed || m.trashedAt() || m.status() != u"ended" || excluded.contains(m.id()))
            continue;
        RelatedMeeting made = co_await toRelatedMeeting(m);
        out.push_back(made);
    }
    co_return out;
}

// Collects words from each reference in turn: brief terms, keywords, participants, then speaker
// names. The limit cuts the list at its end, so the first references and the earlier kinds of term
// take precedence.
QCoro::Task<QStringList> MeetingMemory::referenceTerms(QString meetingId, int limit)
{
    // Matches numbered default labels such as "화자 1", which are not real names and would be
    // useless as terms.
    static const QRegularExpression defaultSpeaker(QStringLiteral("^화자 ?\\d+$"));
    const QVector<RelatedMeeting> refs = co_await relatedMeetings(meetingId);
    auto meetings = meetings_;
    QStringList terms;
    // Keeps the first place of a repeated term. The comparison is exact, so two spellings that
    // differ in case both stay.
    auto add = [&terms](const QString& t) {
        if (!terms.contains(t))
            terms << t;
    };
    for (const RelatedMeeting& r : refs) {
        // The row is read again because RelatedMeeting carries neither the brief terms nor the
        // participants. If it has gone in the meantime, the keywords and speaker names are still
        // used.
        const auto row = co_await meetings->getMeeting(r.id);
        if (row && row->briefTerms())
            for (const QString& t : decodeStringList(*row->briefTerms()))
                add(t);
        for (const QString& k : r.keywords)
            add(k);
        if (row)
            for (const QString& p : participantsInOrder(row->participants()))
                add(p);
        const OrderedSpeakerNames names = co_await meetings->speakerNames(r.id);
        for (const auto& [key, name] : names) {
            const QString n = name.trimmed();
            if (!n.isEmpty() && !defaultSpeaker.match(n).hasMatch())
                add(n);
        }
    }
    QStringList out;
    for (const QString& t : terms) {
        if (out.size() >= limit)
            break;
        // Terms shorter than two characters are skipped here and so do not use up the limit.
        if (t.trimmed().size() >= 2)
            out << t;
    }
    co_return out;
}

}  // namespace orv
