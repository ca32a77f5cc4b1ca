// The search history in the settings table, the search bar's submit and the
// results page: searching, failed with a retry, done, and a hit opening at its line.

#include "app/screens/home/models/navigation_state.h"
#include "app/screens/notes/models/note_search_state.h"
#include "app/screens/notes/models/search_history_store.h"
#include "notes_fixture.h"

using namespace orv;
using namespace orv::test;

namespace {

// Covers a search from the bar to the opened hit. The bar records a query through the history
// store, which keeps it in the settings table, and switches the navigation to the search view. The
// results page gets its search and its folder list as functions, so one test runs it on the real
// repository and another on a search that fails on purpose. All of them meet in one navigation
// object, where the tests read the view, the query and the pending seek and highlight.
struct SearchTest : NotesFixture {
    std::shared_ptr<SearchHistoryStore> store = std::make_shared<SearchHistoryStore>(*db);
    NavigationState navigation;
    // Members are initialised in order of declaration, so the store and the navigation must stay
    // above the bar that takes them.
    NoteSearchBarState bar{store, &navigation};
};

TEST_F(SearchTest, HistoryIsDedupedTrimmedAndCappedAtTen)
{
    EXPECT_TRUE(wait(store->load()).isEmpty());
    // Nothing has been stored yet, so this is the default: saving is on until it is switched off.
    EXPECT_TRUE(wait(store->isSaving()));
    wait(bar.submitNoteSearch(QStringLiteral("   ")));
    EXPECT_EQ(navigation.view(), LibraryView::home);
    // A blank query leaves no trace, not even an empty history entry in the settings.
    EXPECT_FALSE(wait(store->read(QStringLiteral("search:history"))).has_value());

    wait(bar.submitNoteSearch(QStringLiteral("  회의  ")));
    EXPECT_EQ(navigation.view(), LibraryView::search);
    EXPECT_EQ(navigation.searchText(), QStringLiteral("회의"));
    wait(bar.submitNoteSearch(QStringLiteral("예산")));
    wait(bar.submitNoteSearch(QStringLiteral("회의")));
    // The repeated query moves to the front instead of appearing twice.
    EXPECT_EQ(wait(store->load()), (QStringList{QStringLiteral("회의"), QStringLiteral("예산")}));
    // Two queries are already stored, so these make thirteen. The cap of ten keeps numbers 11 down
    // to 2, newest first, and drops number 1 along with both older ones.
    for (int i = 1; i <= 11; ++i)
        wait(store->record(QStringLiteral("검색 %1").arg(i)));
    QStringList expected;
    for (int i = 11; i >= 2; --i)
        expected << QStringLiteral("검색 %1").arg(i);
    EXPECT_EQ(wait(store->load()), expected);
    EXPECT_EQ(*wait(store->read(QStringLiteral("search:history"))).value().data(), u'[');

    // Saving off: searches still run, nothing is recorded, the history stays.
    wait(store->setSaving(false));
    EXPECT_EQ(wait(store->read(QStringLiteral("search:save"))), QStringLiteral("0"));
    wait(bar.submitNoteSearch(QStringLiteral("새 검색")));
    EXPECT_EQ(navigation.searchText(), QStringLiteral("새 검색"));
    EXPECT_EQ(wait(store->load()), expected);
    // The bar shows its own copy of the history and the switch, so changes made directly on the
    // store are read in with a reload before checking it.
    wait(bar.reload());
    EXPECT_FALSE(bar.saving());
    EXPECT_EQ(bar.history(), expected);
    wait(store->remove(QStringLiteral("검색 5")));
    EXPECT_FALSE(wait(store->load()).contains(QStringLiteral("검색 5")));
    wait(store->clear());
    wait(bar.reload());
    EXPECT_EQ(bar.emptyText(), QStringLiteral("검색어 저장이 꺼져 있습니다"));
    wait(store->setSaving(true));
    wait(bar.reload());
    EXPECT_EQ(bar.emptyText(), QStringLiteral("최근 검색어가 없습니다"));
}

TEST_F(SearchTest, DamagedHistoryReadsAsEmpty)
{
    // The last two values are valid JSON but not arrays, and they count as damaged too.
    for (const char* value : {"not json", "{\"a\":1}", "\"text\""}) {
        wait(store->write(QStringLiteral("search:history"), QString::fromUtf8(value)));
        EXPECT_TRUE(wait(store->load()).isEmpty()) << value;
    }
    wait(store->write(QStringLiteral("search:history"), QStringLiteral("[\"가\", 3, true]")));
    // Entries that are not strings are turned into text rather than dropped.
    EXPECT_EQ(wait(store->load()), (QStringList{QStringLiteral("가"), QStringLiteral("3"), QStringLiteral("true")}));
    wait(store->record(QStringLiteral("나")));
    EXPECT_EQ(wait(store->load()).front(), QStringLiteral("나"));
}

TEST_F(SearchTest, ResultsSearchThenShowHitsThatOpenAtTheirLine)
{
    const QString folder = wait(library->createFolder(QStringLiteral("팀")));
    const QString lines = note(QStringLiteral("주간 회의"), 1000, 60'000, {.folderId = folder});
    addLine(lines, AudioSource::mic, 4000, 5000, QStringLiteral("예산을 다시 봅시다"));
    addLine(lines, AudioSource::mic, 9000, 10000, QStringLiteral("예산 확정"));
    const QString titled = note(QStringLiteral("예산 회의"), 2000);
    SearchResultsState results([this](QString q) { return repo.search(q); },
                               [this]() -> QCoro::Task<std::vector<NoteFolderRow>> {
                                   auto w = library->watchFolders();
                                   // Only the first result of the watch is taken; the watch itself
                                   // stays alive in the coroutine until that has arrived.
                                   auto rows = co_await w->next();
                                   co_return rows;
                               },
                               &navigation);
    navigation.search(QStringLiteral("예산"));
    results.show(QStringLiteral("예산"));
    // show() returns before the search has finished, so this phase can be seen without waiting.
    EXPECT_EQ(results.phase(), QStringLiteral("searching"));
    EXPECT_EQ(results.title(), QStringLiteral("\"예산\" 찾는 중…"));
    ASSERT_TRUE(waitUntil([&] { return results.phase() == QStringLiteral("done"); }));
    EXPECT_EQ(results.title(), QStringLiteral("\"예산\" 검색 결과 2개"));
    const auto& rows = results.hitRows();
    ASSERT_EQ(rows.size(), 2);
    // The order of the two hits is not part of this test, so they are told apart by id.
    const SearchHitRow* byLine = rows[0].id == lines ? &rows[0] : &rows[1];
    const SearchHitRow* byTitle = rows[0].id == lines ? &rows[1] : &rows[0];
    EXPECT_EQ(byLine->where, QStringLiteral("음성 기록 2곳"));
    // Two lines match, and the hit takes the time of the earlier one. The title hit below has no
    // line and carries -1.
    EXPECT_EQ(byLine->timeMs, 4000);
    EXPECT_EQ(byLine->folderLabel, QStringLiteral("팀"));
    EXPECT_EQ(byTitle->folderLabel, QStringLiteral("전체 노트"));
    EXPECT_EQ(byTitle->timeMs, -1);
    results.openHit(lines);
    EXPECT_EQ(navigation.selectedNote(), lines);
    EXPECT_EQ(navigation.pendingSeek(), (NavigationState::Seek{lines, 4000}));
    EXPECT_EQ(navigation.pendingHighlight(), (NavigationState::Highlight{lines, QStringLiteral("예산")}));
    // A hit found in the title opens without a seek or a highlight.
    results.openHit(titled);
    EXPECT_EQ(navigation.selectedNote(), titled);
    EXPECT_FALSE(navigation.pendingHighlight().has_value());
    // The seek is still the one from the hit opened before; its meeting id shows that it belongs
    // to the other note. Only the highlight has been cleared.
    EXPECT_EQ(navigation.pendingSeek()->meetingId, lines);
}

TEST_F(SearchTest, AFailedSearchSaysWhyAndRetries)
{
    int calls = 0;
    SearchResultsState results(
        [&calls](QString) -> QCoro::Task<std::vector<NoteSearchHit>> {
            // Thrown inside the coroutine, the exception reaches the page when it awaits the task,
            // not at the call. The second call returns an empty list, so the retry ends as done
            // with 0 results.
            if (++calls == 1)
                throw AppException(QStringLiteral("database is locked"));
            co_return std::vector<NoteSearchHit>{};
        },
        {}, &navigation);
    results.show(QStringLiteral("회의"));
    ASSERT_TRUE(waitUntil([&] { return results.phase() != QStringLiteral("searching"); }));
    EXPECT_EQ(results.phase(), QStringLiteral("failed"));
    EXPECT_EQ(results.errorText(), QStringLiteral("database is locked"));
    EXPECT_EQ(results.title(), QStringLiteral("\"회의\""));
    results.retry();
    ASSERT_TRUE(waitUntil([&] { return results.phase() == QStringLiteral("done"); }));
    EXPECT_EQ(results.title(), QStringLiteral("\"회의\" 검색 결과 0개"));
    EXPECT_EQ(calls, 2);
}

TEST_F(SearchTest, ClosingReturnsToTheViewBeforeTheSearch)
{
    navigation.showView(LibraryView::all);
    wait(bar.submitNoteSearch(QStringLiteral("하나")));
    // The second search starts from the search view itself. Closing must still lead back to the
    // view before the first one, not to the search.
    wait(bar.submitNoteSearch(QStringLiteral("둘")));
    // Neither function is given, as closing runs no search.
    SearchResultsState results({}, {}, &navigation);
    results.close();
    EXPECT_EQ(navigation.view(), LibraryView::all);
    EXPECT_TRUE(navigation.searchText().isEmpty());
}

}  // namespace
