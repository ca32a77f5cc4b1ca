// The player's fetch of a cloud recording: what it shows when the fetch is
// refused, and the second look for the file after a fetch.
#include "app/screens/note/models/recording_player.h"
#include "app/sync/sync_rpc_client.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The first two outcomes leave the fetch as exceptions, the last two as its result, true or false.
enum class Fetch { Refused, WebOnly, Fetched, Nothing };

// Counts before it throws, so a refused fetch counts as a fetch too. The exception reaches whoever
// awaits the task.
QCoro::Task<bool> fetch(Fetch what, int* calls)
{
    ++*calls;
    if (what == Fetch::Refused)
        throw PcDownloadDisabled();
    if (what == Fetch::WebOnly)
        throw WebAudioOnly();
    co_return what == Fetch::Fetched;
}

// Never finds a file, so the player stays unloaded in each case and the count alone tells how
// often it looked.
QCoro::Task<std::optional<QString>> noFile(int* calls)
{
    ++*calls;
    co_return std::nullopt;
}

TEST(RecordingPlayerFetchTest, ARefusedFetchShowsItsTextAndAFetchLooksAgain)
{
    struct Case {
        Fetch fetch;
        const char* error;
        int lookups;
    };
    // The first lookup comes before the fetch. Only a fetch that returned true earns a second:
    // Fetched gives 1 + 1 = 2, while the refusals and Nothing stay at 1.
    const Case cases[] = {
        {Fetch::Refused, "조직 정책으로 이 PC에 내려받지 않아요", 1},
        {Fetch::WebOnly, "웹에서 녹음한 노트는 웹에서 들을 수 있어요", 1},
        {Fetch::Fetched, "", 2},
        {Fetch::Nothing, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        int fetches = 0;
        int lookups = 0;
        RecordingPlayer player([&](QString) { return fetch(c.fetch, &fetches); }, nullptr,
                               [&](QString) { return noFile(&lookups); });
        test::runTask(player.load(QStringLiteral("m1")));
        EXPECT_EQ(fetches, 1);
        EXPECT_EQ(lookups, c.lookups);
        // Nothing found and nothing fetched is no error: the text stays empty.
        EXPECT_EQ(player.errorTextOrEmpty(), QString::fromUtf8(c.error));
        EXPECT_FALSE(player.loaded());
        EXPECT_FALSE(player.loading());
    }
}

}  // namespace
}  // namespace orv
