// Note search of MeetingRepository: one broad SQL filter, then labelling.
#include "app/database/meeting_repository.h"

#include "app/database/meeting_titles.h"
#include "app/core/text_lists.h"
#include "app/database/note_search.h"
#include "app/database/search_index.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>

namespace orv {

namespace {

// With the index, the lines of a meeting are only scanned when its
// document may hold the key.
QString candidatesSql(bool indexed)
{
    auto c = [](const char* column) { return noteSearchCondition(QString::fromUtf8(column)); };
    auto exists = [](const char* table, const QString& cond) {
        return QStringLiteral("EXISTS (SELECT 1 FROM %1 x WHERE x.meeting_id = m.id AND (%2))")
            .arg(QString::fromUtf8(table), cond);
    };
    QStringList any;
    any << c("m.title") << c("m.memo") << c("m.participants")
        << (indexed ? QStringLiteral("(%1 AND %2)").arg(search_index::candidateMeetingsSql(),
                                                         exists("transcript_segments", c("x.content")))
                    : exists("transcript_segments", c("x.content")))
        << exists("meeting_speakers", c("x.display_name"))
        << exists("note_marks", c("x.content"))
        << exists("meeting_summaries", c("x.brief") + QStringLiteral(" OR ") + c("x.notes") + QStringLiteral(" OR ")
                                           + c("x.keywords"))
        << exists("extra_summaries", c("x.title") + QStringLiteral(" OR ") + c("x.content"))
        << exists("action_items", c("x.task"));
    return QStringLiteral("SELECT m.* FROM meetings m WHERE m.trashed_at IS NULL AND (")
        + any.join(QStringLiteral(" OR ")) + QStringLiteral(") ORDER BY m.started_at DESC LIMIT ?2");
}

QString displayedTitle(const MeetingRow& m)
{
    return displayMeetingTitle(m.title(), QDateTime::fromMSecsSinceEpoch(m.startedAt()));
}

struct Line {
    qint64 startMs = 0;
    QString content;
};

struct NoteDetails {
    std::vector<Line> lines;
    std::optional<MeetingSummaryRow> summary;
    std::vector<NoteMarkRow> marks;
    std::vector<ActionItemRow> actions;
    std::vector<MeetingSpeakerRow> speakers;
    std::vector<ExtraSummaryRow> extras;
};

}  // namespace

QCoro::Task<std::vector<MeetingRow>> MeetingRepository::searchCandidates(QString query)
{
    const QString key = normalizeKey(query);
    if (key.isEmpty())
        co_return std::vector<MeetingRow>{};
    const AppDatabase* db = &db_;
    const QString pattern = noteSearchLikePattern(key);
    const bool useIndex = searchIndexUsed_;
    auto sqlTask = db_.run([db, pattern, key, useIndex](SqlSession& s) {
        static const QString scanSql = candidatesSql(false);
        static const QString indexedSql = candidatesSql(true);
        if (useIndex && search_index::ensure(s, db->path())) {
            std::optional<std::vector<MeetingRow>> viaIndex;
            try {
                if (const auto match = search_index::matchQuery(s, key))
                    viaIndex = s.queryMapped(db->meetings(), indexedSql, {pattern, qint64(kSearchLimit), *match});
            } catch (...) {
                // A damaged index never fails the search: it is set aside and rebuilt next time.
                search_index::discard(s, db->path());
            }
            if (viaIndex)
                return std::move(*viaIndex);
        }
        return s.queryMapped(db->meetings(), scanSql, {pattern, qint64(kSearchLimit)});
    });
    std::vector<MeetingRow> found = co_await std::move(sqlTask);

    auto allTask = db_.select(db_.meetings(), {.where = QStringLiteral("\"trashed_at\" IS NULL"),
                                               .orderBy = QStringLiteral("\"started_at\" DESC")});
    std::vector<MeetingRow> all = co_await std::move(allTask);
    QSet<QString> have;
    for (const MeetingRow& m : found)
        have.insert(m.id());
    std::vector<MeetingRow> extra;
    const NoteSearchKey titleKey(query);
    for (const MeetingRow& m : all)
        if (!have.contains(m.id())
            && (useIndex ? titleKey.foundIn(displayedTitle(m)) : normalizeKey(displayedTitle(m)).contains(key)))
            extra.push_back(m);
    if (extra.empty())
        co_return found;
    found.insert(found.end(), extra.begin(), extra.end());
    std::stable_sort(found.begin(), found.end(),
                     [](const MeetingRow& a, const MeetingRow& b) { return a.startedAt() > b.startedAt(); });
    if (found.size() > size_t(kSearchLimit))
        found.erase(found.begin() + kSearchLimit, found.end());
    co_return found;
}

QCoro::Task<std::vector<NoteSearchHit>> MeetingRepository::search(QString query)
{
    auto candidatesTask = searchCandidates(query);
    std::vector<MeetingRow> candidates = co_await std::move(candidatesTask);
    std::vector<NoteSearchHit> hits;
    const AppDatabase* db = &db_;
    const NoteSearchKey lineKey(query);
    const bool fast = searchIndexUsed_;
    // Only the lines holding every syllable of the key can match.
    QString linesSql = QStringLiteral("SELECT start_ms, content FROM transcript_segments WHERE meeting_id = ?1");
    SqlArgs syllableArgs;
    if (!lineKey.syllables().isEmpty()) {
        linesSql += QStringLiteral(" AND ") + lineKey.syllableConditions(QStringLiteral("content"), 2);
        for (QChar c : lineKey.syllables())
            syllableArgs.emplace_back(QString(c));
    }
    linesSql += QStringLiteral(" ORDER BY start_ms ASC");
    auto readDetails = [db, fast, linesSql, syllableArgs](SqlSession& s, const QString& id) {
        const SqlSelect byMeeting{.where = QStringLiteral("\"meeting_id\" = ?"), .args = {id}};
        NoteDetails d;
        if (fast) {
            SqlArgs args{id};
            args.insert(args.end(), syllableArgs.begin(), syllableArgs.end());
            for (const SqlRow& r : s.query(linesSql, args))
                d.lines.push_back(Line{r.at(0).toInteger(), r.at(1).toText()});
        } else {
            for (const auto& l : s.select(db->transcriptSegments(), {.where = byMeeting.where, .args = byMeeting.args,
                                                                     .orderBy = QStringLiteral("\"start_ms\" ASC")}))
                d.lines.push_back(Line{l.startMs(), l.content()});
        }
        d.summary = s.selectOne(db->meetingSummaries(), byMeeting);
        d.marks = s.select(db->noteMarks(), byMeeting);
        d.actions = s.select(db->actionItems(), byMeeting);
        d.speakers = s.select(db->meetingSpeakers(), byMeeting);
        d.extras = s.select(db->extraSummaries(), byMeeting);
        return d;
    };
    // The fast path reads every candidate in one job rather than one job each.
    std::vector<NoteDetails> batch;
    if (fast) {
        QStringList ids;
        for (const MeetingRow& m : candidates)
            ids << m.id();
        auto batchTask = db_.run([readDetails, ids](SqlSession& s) {
            std::vector<NoteDetails> out;
            for (const QString& id : ids)
                out.push_back(readDetails(s, id));
            return out;
        });
        batch = co_await std::move(batchTask);
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        const MeetingRow& m = candidates[i];
        NoteDetails d;
        if (fast) {
            d = std::move(batch[i]);
        } else {
            const QString id = m.id();
            auto detailsTask = db_.run([readDetails, id](SqlSession& s) { return readDetails(s, id); });
            d = co_await std::move(detailsTask);
        }

        const QString title = displayedTitle(m);
        const Line* firstLine = nullptr;
        qint64 count = 0;
        for (const auto& l : d.lines)
            if (fast ? lineKey.foundIn(l.content) : containsIgnoringWhitespace(l.content, query)) {
                if (!firstLine)
                    firstLine = &l;
                ++count;
            }

        std::optional<std::pair<QString, QString>> found;
        auto tryField = [&](const std::optional<QString>& text, const QString& label) {
            if (!found && text && containsIgnoringWhitespace(*text, query))
                found.emplace(label, *text);
        };
        const QString summaryLabel = QStringLiteral("요약");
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

        hits.push_back(NoteSearchHit{m, found ? found->first : QStringLiteral("노트"), found ? found->second : title,
                                     firstLine ? std::optional<qint64>(firstLine->startMs) : std::nullopt, count});
    }
    co_return hits;
}

}  // namespace orv
