/*
 * Runs the note search, from the search field and its history to the list of hits. A submitted
 * query is stored in the history and then passed to the navigation; the results object receives
 * its query through show, runs the search and fills its row model. Changes to the history go
 * through thenReload, so the view is refreshed from the store afterwards. The results move from
 * searching to done or failed, and a generation counter lets only the latest run publish its
 * answer.
 */
#include "app/screens/notes/models/note_search_state.h"

#include "app/core/error_text.h"
#include "app/screens/notes/models/run_logged.h"
#include "app/database/meeting_titles.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/display_format.h"
#include "app/screens/notes/models/note_rows.h"

#include <QDebug>
#include <QHash>

namespace orv {

// --- search bar --------------------------------------------------------------

NoteSearchBarState::NoteSearchBarState(std::shared_ptr<SearchHistoryStore> store, NavigationState* navigation,
                                       QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_navigation(navigation)
{
}

void NoteSearchBarState::submit(const QString& query)
{
    awaitLogged(submitNoteSearch(query), "submit");
}

QCoro::Task<void> NoteSearchBarState::submitNoteSearch(QString query)
{
    const QString text = query.trimmed();
    if (text.isEmpty())
        co_return;
    QPointer<NoteSearchBarState> self(this);
    // Sent before the history is written, so listeners need not wait for the store; the navigation
    // follows after the write.
    Q_EMIT submitted(text);
    if (m_store) {
        auto store = m_store;
        auto recording = store->record(text);
        co_await recording;
    }
    if (self && m_navigation)
        m_navigation->search(text);
}

void NoteSearchBarState::loadHistory()
{
    awaitLogged(reload(), "history");
}

QCoro::Task<void> NoteSearchBarState::reload()
{
    if (!m_store)
        co_return;
    QPointer<NoteSearchBarState> self(this);
    auto store = m_store;
    auto loading = store->load();
    const QStringList history = co_await loading;
    // Both values are read before either member is set, so the view gets a matching pair with a
    // single historyChanged.
    auto reading = store->isSaving();
    const bool saving = co_await reading;
    if (!self)
        co_return;
    m_history = history;
    m_saving = saving;
    Q_EMIT historyChanged();
}

// Awaits a change to the store and then reads everything back. If the change throws, the reload is
// skipped and the members keep their last values.
QCoro::Task<void> NoteSearchBarState::thenReload(QCoro::Task<void> change)
{
    QPointer<NoteSearchBarState> self(this);
    co_await change;
    if (self) {
        auto reloading = reload();
        co_await reloading;
    }
}

void NoteSearchBarState::remove(const QString& term)
{
    if (m_store)
        awaitLogged(thenReload(m_store->remove(term)), "remove");
}

void NoteSearchBarState::clearAll()
{
    if (m_store)
        awaitLogged(thenReload(m_store->clear()), "clear");
}

void NoteSearchBarState::toggleSave(bool on)
{
    if (m_store)
        awaitLogged(thenReload(m_store->setSaving(on)), "saving");
}

void NoteSearchBarState::clearField()
{
    // The field is cleared even when there is no navigation to tell.
    Q_EMIT fieldCleared();
    if (m_navigation)
        m_navigation->clearSearch();
}

// --- results -------------------------------------------------------------------

SearchHitRow searchHitRow(const NoteSearchHit& hit, const QString& query, const QString& folderLabel,
                          const QDateTime& now, bool dark)
{
    const MeetingRow& m = hit.meeting;
    const QDateTime start = localTime(m.startedAt());
    const NoteKind kind = noteKind(m);
    SearchHitRow r;
    r.id = m.id();
    r.title = displayMeetingTitle(m.title(), start);
    r.badgeColor = noteBadgeColor(kind);
    r.icon = noteKindIcon(kind);
    r.snippet = searchSnippet(hit.snippet, query);
    // The matches are looked up in the snippet already cut, as positions in the full text would no
    // longer fit. The highlight colour becomes part of the HTML here, so the row keeps the theme
    // it was built with.
    r.snippetHtml = highlightedSnippet(r.snippet, query, (dark ? Themes::instance()->dark() : Themes::instance()->light())->highlight);
    r.where = hitWhereText(hit.label, hit.matchCount);
    r.folderLabel = folderLabel;
    r.dateLabel = formatDateTimeLabel(start, now);
    const int64_t length = noteLengthMs(m);
    r.lengthText = length > 0 ? formatShortDuration(length) : QString();
    // -1 stands for a hit without a time. 0 is a real position, the very start, which is why
    // openHit tests for >= 0.
    r.timeMs = hit.timeMs.value_or(-1);
    return r;
}

// Without a given clock the system's is used; passing one fixes the time that the date labels are
// measured against.
SearchResultsState::SearchResultsState(Search search, Folders folders, NavigationState* navigation, Now now,
                                       QObject* parent)
    : QObject(parent), m_search(std::move(search)), m_folders(std::move(folders)), m_navigation(navigation),
      m_now(now ? std::move(now) : Now([] { return QDateTime::currentDateTime(); }))
{
    using R = SearchHitRow;
    m_hits = new RowsModel<R>({{"key", [](const R& r) { return QVariant(r.id); }},
                               {"title", [](const R& r) { return QVariant(r.title); }},
                               {"badgeColor", [](const R& r) { return QVariant(r.badgeColor); }},
                               {"icon", [](const R& r) { return QVariant(r.icon); }},
                               {"snippet", [](const R& r) { return QVariant(r.snippet); }},
                               {"snippetHtml", [](const R& r) { return QVariant(r.snippetHtml); }},
                               {"where", [](const R& r) { return QVariant(r.where); }},
                               {"folderLabel", [](const R& r) { return QVariant(r.folderLabel); }},
                               {"dateLabel", [](const R& r) { return QVariant(r.dateLabel); }},
                               {"lengthText", [](const R& r) { return QVariant(r.lengthText); }},
                               {"timeMs", [](const R& r) { return QVariant(r.timeMs); }}},
                              this);
}

QString SearchResultsState::title() const
{
    const QString quoted = u'"' + m_query + u'"';
    if (m_phase == QLatin1String("searching"))
        return quoted + QStringLiteral(" 찾는 중…");
    // With three hits for 회의 this reads "회의" 검색 결과 3개. While idle or after a failure the quoted
    // query stands alone.
    if (m_phase == QLatin1String("done"))
        return quoted + QStringLiteral(" 검색 결과 ") + QString::number(m_hits->count()) + QStringLiteral("개");
    return quoted;
}

void SearchResultsState::show(const QString& query, bool fresh)
{
    // Showing the same query again keeps the present results, even a failure; `fresh` or retry
    // runs it anew.
    if (!fresh && query == m_query && m_phase != QLatin1String("idle"))
        return;
    m_query = query;
    // The old hits go at once, so they never stand under the new query's title.
    m_hits->setRows({});
    awaitLogged(run(), "search");
}

void SearchResultsState::retry()
{
    awaitLogged(run(), "search");
}

QCoro::Task<void> SearchResultsState::run()
{
    QPointer<SearchResultsState> self(this);
    // Example: run 1 is waiting when a new query starts run 2 and the counter becomes 2. When run
    // 1 resumes, its 1 no longer matches and it leaves without touching the state.
    const int generation = ++m_generation;
    // A copy, because m_query may already hold a later query when the search returns.
    const QString query = m_query;
    m_phase = QStringLiteral("searching");
    m_error.clear();
    Q_EMIT changed();
    std::vector<NoteSearchHit> hits;
    std::vector<NoteFolderRow> folders;
    std::optional<QString> failure;
    try {
        // Thrown rather than returned, so a missing search function ends in the same failed phase
        // as a search that went wrong.
        if (!m_search)
            throw AppException(QStringLiteral("no note search"));
        auto searching = m_search(query);
        hits = co_await searching;
        if (m_folders) {
            auto reading = m_folders();
            folders = co_await reading;
        }
    } catch (...) {
        // The message is only kept here; it is published after the generation test, so a failed
        // outdated run cannot replace a newer result.
        failure = errorMessageOf(std::current_exception());
    }
    // A later query (or a page gone) leaves this one's answer unused.
    if (!self || generation != m_generation)
        co_return;
    if (failure) {
        m_phase = QStringLiteral("failed");
        m_error = *failure;
        Q_EMIT changed();
        co_return;
    }
    QHash<QString, QString> names;
    for (const auto& f : folders)
        names.insert(f.id(), f.name());
    // Read once for all rows, so their date labels are relative to the same moment.
    const QDateTime now = m_now();
    QVector<SearchHitRow> rows;
    for (const NoteSearchHit& h : hits) {
        const auto folder = h.meeting.folderId();
        // A hit without a folder, or in a folder that is not in the list, is labelled "전체 노트".
        rows.push_back(searchHitRow(h, query, folder ? names.value(*folder, QStringLiteral("전체 노트")) : QStringLiteral("전체 노트"), now,
                                    Themes::instance()->isDark()));
    }
    // The rows are set before the phase turns to done, because the title counts them as soon as
    // changed is emitted.
    m_hits->setRows(std::move(rows));
    m_phase = QStringLiteral("done");
    Q_EMIT changed();
}

void SearchResultsState::openHit(const QString& meetingId)
{
    if (!m_navigation)
        return;
    for (const SearchHitRow& r : m_hits->rows()) {
        if (r.id != meetingId)
            continue;
        // A hit with a time opens the note at that position and passes the query along; any other
        // opens it plainly.
        if (r.timeMs >= 0)
            m_navigation->openNote(meetingId, r.timeMs, m_query);
        else
            m_navigation->openNote(meetingId);
        return;
    }
}

void SearchResultsState::close()
{
    // The query, phase and rows stay, so showing the same query again needs no new search unless
    // `fresh` is set.
    if (m_navigation)
        m_navigation->clearSearch();
}

}  // namespace orv
