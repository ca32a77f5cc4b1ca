// The chat's tables over a real database file, and the numbered sources
// stored beside the answers.

#include "app/chat/chat_store.h"
#include "app/chat/citation_markers.h"
#include "app/knowledge/citation_source.h"
#include "../database/db_test_support.h"

using namespace orv;
using namespace orv::test;

namespace {

// The store reads `clock` through the lambda, so a test moves time by changing the field, and time
// stands still otherwise. `db` is declared before `store` because the store works on it.
class ChatStoreTest : public ::testing::Test {
protected:
    TempDb db;
    int64_t clock = 1'000'000;
    ChatStore store{*db, [this] { return clock; }};

    // Reads the table directly, newest first, so the checks do not depend on the store's own
    // listing.
    std::vector<Chat> chatsNow()
    {
        return wait(db->select(db->chats(), {.orderBy = QStringLiteral("\"updated_at\" DESC")}));
    }
};

// The clock does not move between the two adds, so both read the same time. The store must give
// the second a time one greater, or nothing would fix their order on reading.
TEST_F(ChatStoreTest, TwoMessagesInOneMillisecondKeepTheirOrder)
{
    const QString chat = wait(store.createChat(QStringLiteral("m"), QStringLiteral("첫 대화")));
    const QString a = wait(store.addMessage(chat, QStringLiteral("질문"), QStringLiteral("user")));
    const QString b = wait(store.addMessage(chat, QStringLiteral("답"), QStringLiteral("assistant")));
    const auto messages = wait(store.messages(chat));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id(), a);
    EXPECT_EQ(messages[1].id(), b);
    EXPECT_EQ(messages[1].createdAt() - messages[0].createdAt(), 1);
    EXPECT_EQ(messages[0].status(), QStringLiteral("ok"));
    // Adding a message also sets the chat's time to that message's time, which is what orders the
    // chat list.
    EXPECT_EQ(chatsNow().front().updatedAt(), messages[1].createdAt());
}

TEST_F(ChatStoreTest, TheClockStartsAfterTheNewestStoredTimeAfterARestart)
{
    const QString chat = wait(store.createChat(QStringLiteral("m"), QStringLiteral("t")));
    wait(store.addMessage(chat, QStringLiteral("q"), QStringLiteral("user")));
    wait(store.saveMemo(chat, QStringLiteral("메모"), QStringLiteral("x")));
    // Taken after the last write, so it is the time the restarted store has to pass.
    const int64_t newest = store.lastTimestamp();
    // The next run's clock went back by an hour.
    ChatStore restarted(*db, [] { return int64_t(5); });
    const QString later = wait(restarted.addMessage(chat, QStringLiteral("q2"), QStringLiteral("user")));
    const auto messages = wait(restarted.messages(chat));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back().id(), later);
    // The new clock says 5, which would sort the message before the old ones. The stored newest
    // time wins, and the message gets that time plus one.
    EXPECT_EQ(messages.back().createdAt(), newest + 1);
}

TEST_F(ChatStoreTest, RenameKeepsThePlaceAndANewMessageMovesToTheTop)
{
    const QString older = wait(store.createChat(QStringLiteral("m"), QStringLiteral("older")));
    // Makes the second chat clearly newer, so the expected order does not rest on the store's tie
    // handling.
    clock += 10;
    const QString newer = wait(store.createChat(QStringLiteral("m"), QStringLiteral("newer")));
    auto watch = store.watchChats();
    // The watch has no result until its first query is done, so latest() is tested before it is
    // used; the later waits rely on this one.
    ASSERT_TRUE(waitUntil([&] { return watch->latest() && watch->latest()->size() == 2; }));
    EXPECT_EQ(watch->latest()->front().id(), newer);

    wait(store.renameChat(older, QStringLiteral("새 이름")));
    // Waiting for the new title on the last row proves two things at once: the rename has arrived,
    // and the renamed chat has not moved.
    ASSERT_TRUE(waitUntil([&] { return watch->latest()->back().title() == QStringLiteral("새 이름"); }));
    EXPECT_EQ(watch->latest()->front().id(), newer);

    // The clock is not advanced here; the store's rising times alone make this message newer than
    // the other chat.
    wait(store.addMessage(older, QStringLiteral("q"), QStringLiteral("user")));
    ASSERT_TRUE(waitUntil([&] { return watch->latest()->front().id() == older; }));
}

TEST_F(ChatStoreTest, DeletingAChatTakesItsMessagesAndMemo)
{
    const QString chat = wait(store.createChat(QStringLiteral("m"), QStringLiteral("t")));
    const QString other = wait(store.createChat(QStringLiteral("m"), QStringLiteral("o")));
    const QString m = wait(store.addMessage(chat, QStringLiteral("q"), QStringLiteral("user")));
    wait(store.addMessage(other, QStringLiteral("q"), QStringLiteral("user")));
    wait(store.saveMemo(chat, QStringLiteral("첫 메모"), m));
    // A second save replaces the first memo of the chat instead of adding one beside it.
    wait(store.saveMemo(chat, QStringLiteral("둘째 메모"), m));
    EXPECT_EQ(wait(store.memo(chat))->memo(), QStringLiteral("둘째 메모"));

    wait(store.deleteChat(chat));
    EXPECT_TRUE(wait(store.messages(chat)).empty());
    EXPECT_FALSE(wait(store.memo(chat)));
    // Counts the whole table, since a lookup by chat id could miss a row left over from the
    // replaced memo.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM chat_memos")), 0);
    // The delete is limited to its chat: the other one keeps its message.
    EXPECT_EQ(wait(store.messages(other)).size(), 1u);
}

TEST_F(ChatStoreTest, AFailedMessageLeavesTheChatUntouched)
{
    const QString chat = wait(store.createChat(QStringLiteral("m"), QStringLiteral("t")));
    const int64_t before = chatsNow().front().updatedAt();
    // Moves time on, so that an update that slipped through would show as a changed time.
    clock += 100;
    // A chat id that does not exist breaks the reference inside the transaction.
    EXPECT_ANY_THROW(wait(store.addMessage(QStringLiteral("nope"), QStringLiteral("q"), QStringLiteral("user"))));
    // The insert fails and the transaction rolls back, so neither the message nor any new chat
    // time is kept.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages")), 0);
    EXPECT_EQ(chatsNow().front().updatedAt(), before);
}

// The id follows the index (2 gives "d2") and the title follows the type, so the expected labels
// can be written out in the tables. Without `at` the source has no stored time.
CitationSource source(int index, const QString& type, const QString& uri, int page, const QString& text,
                      std::optional<int64_t> at = std::nullopt)
{
    CitationSource s;
    s.index = index;
    s.documentId = QStringLiteral("d") + QString::number(index);
    s.title = type == QLatin1String("meeting") ? QStringLiteral("주간 회의") : QStringLiteral("보고서");
    s.sourceUri = uri;
    s.sourceType = type;
    s.page = page;
    s.text = text;
    s.score = 0.7;
    s.at = at;
    return s;
}

// One bad entry discards the whole list: three entries of which one lacks its index give 0, not 2.
// Dropping only the bad one would show an answer with some of its sources silently gone.
TEST(CitationSources, DecodeGivesAllOrNothing)
{
    struct Case {
        const char* name;
        std::optional<QString> text;
        int count;
    };
    // Both `index` and `documentId` are required, and the index must be a JSON number; "1" as a
    // string is refused. Other fields may be null or absent, as the last row shows.
    const Case cases[] = {
        {"null", std::nullopt, 0},
        {"empty", QString(), 0},
        {"not json", QStringLiteral("[{"), 0},
        {"an object", QStringLiteral(R"({"index":1,"documentId":"a"})"), 0},
        {"no documentId", QStringLiteral(R"([{"index":1}])"), 0},
        {"one of three lacks index",
         QStringLiteral(R"([{"index":1,"documentId":"a"},{"documentId":"b"},{"index":3,"documentId":"c"}])"), 0},
        {"a number among objects", QStringLiteral(R"([{"index":1,"documentId":"a"},2])"), 0},
        {"index not an integer", QStringLiteral(R"([{"index":"1","documentId":"a"}])"), 0},
        {"two good", QStringLiteral(R"([{"index":1,"documentId":"a"},{"index":2,"documentId":"b","title":null}])"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeCitations(c.text).size(), c.count);
    }
    // With only the two required fields, the rest take empty or zero values and the time stays
    // unset.
    const auto minimal = decodeCitations(QStringLiteral(R"([{"index":1,"documentId":"a"}])"));
    ASSERT_EQ(minimal.size(), 1);
    EXPECT_EQ(minimal[0].title, QString());
    EXPECT_EQ(minimal[0].page, 0);
    EXPECT_EQ(minimal[0].score, 0);
    EXPECT_FALSE(minimal[0].at);
}

// Two sources are written but the key appears once, so an unset time is left out rather than
// written as null or 0. The comparisons at the end cover the whole struct, so a field lost on the
// way would show.
TEST(CitationSources, EncodeWritesAtOnlyWhenSetAndRoundTrips)
{
    const auto plain = source(1, QStringLiteral("pdf"), QStringLiteral("/a.pdf"), 3, QStringLiteral("본문"));
    const auto timed = source(2, QStringLiteral("meeting"), QStringLiteral("skmeeting:m1"), 0, QStringLiteral("x"), 187000);
    const QString json = encodeCitations({plain, timed});
    EXPECT_EQ(json.count(QStringLiteral("\"at\"")), 1);
    EXPECT_TRUE(json.contains(QStringLiteral("\"at\":187000")));
    const auto back = decodeCitations(json);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0], plain);
    EXPECT_EQ(back[1], timed);
}

// A meeting shows a time, a document a place. The stored time comes first: 187000 ms is 187 s, or
// 03:07. Without one, the first bracket mark in the text is used, so [0:45] gives 00:45 although
// [1:10] follows; with neither, the title stands alone. For documents, page 0 means no page, and
// the type chooses between slide, sheet and page.
TEST(CitationSources, Labels)
{
    struct Case {
        CitationSource s;
        QString label;
    };
    const Case cases[] = {
        {source(1, QStringLiteral("meeting"), QStringLiteral("skmeeting:m"), 0, QStringLiteral("x"), 187000),
         QStringLiteral("회의 · 주간 회의 (03:07)")},
        {source(1, QStringLiteral("meeting"), QStringLiteral("skmeeting:m"), 0, QStringLiteral("[0:45] 시작\n[1:10] 끝")),
         QStringLiteral("회의 · 주간 회의 (00:45)")},
        {source(1, QStringLiteral("meeting"), QStringLiteral("skmeeting:m"), 0, QStringLiteral("표시 없음")),
         QStringLiteral("회의 · 주간 회의")},
        {source(1, QStringLiteral("pptx"), QStringLiteral("/a.pptx"), 0, QString()), QStringLiteral("보고서")},
        {source(1, QStringLiteral("pptx"), QStringLiteral("/a.pptx"), 4, QString()), QStringLiteral("보고서 (슬라이드 4)")},
        {source(1, QStringLiteral("xlsx"), QStringLiteral("/a.xlsx"), 2, QString()), QStringLiteral("보고서 (시트 2)")},
        {source(1, QStringLiteral("pdf"), QStringLiteral("/a.pdf"), 12, QString()), QStringLiteral("보고서 (12쪽)")},
        // A meeting URI on a document is not a meeting.
        {source(1, QStringLiteral("pdf"), QStringLiteral("skmeeting:m"), 0, QStringLiteral("[0:45]")),
         QStringLiteral("보고서")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.s.label(), c.label) << c.label.toStdString();
}

TEST(CitationSources, MeetingIdsAndBracketTimes)
{
    // The bare prefix is still a meeting URI, with an empty id. That differs from a URI without
    // the prefix at its start, which gives no value.
    EXPECT_EQ(meetingIdFromSourceUri(QStringLiteral("skmeeting:")), QString());
    EXPECT_EQ(meetingIdFromSourceUri(QStringLiteral("skmeeting:abc")), QStringLiteral("abc"));
    EXPECT_FALSE(meetingIdFromSourceUri(QStringLiteral("file:/skmeeting:abc")));

    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    };
    // The first mark in the text wins. [1:02:03] is 3600 + 120 + 3 = 3723 seconds. Seconds need
    // two digits, the leading number has at most two, and the brackets are required, so "[3:7]",
    // "[123:07]" and "3:07" give nothing.
    const Case cases[] = {
        {"[3:07]", 187000},      {"앞 [1:02:03] 뒤", 3723000}, {"[03:07] [9:00]", 187000},
        {"[307]", std::nullopt}, {"[3:7]", std::nullopt},      {"3:07", std::nullopt},
        {"[123:07]", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseBracketTime(QString::fromUtf8(c.text)), c.ms) << c.text;
}

// Lines are compared with the query by the letter pairs they share, spaces removed. The lines at
// 0:10 and 0:20 hold the same words and so tie, and the earlier one gives 10000 ms.
TEST(CitationSources, LocateMeetingTimeTakesTheEarlierLineOnATie)
{
    const QString passage = QStringLiteral("머리말 [0:05] 예산\n[0:10] 예산 이야기\n  [0:20] 예산 이야기\n[0:30] 다른 것");
    EXPECT_EQ(locateMeetingTime(passage, QStringLiteral("예산 이야기")), 10000);
    // A blank query has no letter pairs, and an unrelated one shares none; both give no time
    // instead of falling back to the first line.
    EXPECT_EQ(locateMeetingTime(passage, QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(locateMeetingTime(passage, QStringLiteral("전혀 무관")), std::nullopt);
    // The line starting with its mark after blanks still counts.
    EXPECT_EQ(locateMeetingTime(QStringLiteral("x\n  [0:20] 예산"), QStringLiteral("예산")), 20000);
    // The first line holds a mark but does not start with one.
    EXPECT_EQ(locateMeetingTime(QStringLiteral("머리말 [0:05] 예산"), QStringLiteral("예산")), std::nullopt);
    // Letters are lowercased and the space is dropped before pairing, so "A b" gives the single
    // pair "ab", across the word boundary. One letter alone makes no pair.
    EXPECT_EQ(bigramsWithoutSpaces(QStringLiteral("A b")), QSet<QString>{QStringLiteral("ab")});
    EXPECT_TRUE(bigramsWithoutSpaces(QStringLiteral("a")).isEmpty());
}

// Reading the numbers ignores how many sources exist, while linking does not. With two sources,
// "[Source:1, Source:3]" yields the numbers 1 and 3 but stays as written, because one number out
// of range leaves the whole marker alone. Zero is not a source number, and a plain "[1]" is not a
// marker.
TEST(CitationMarkers, PatternsNumbersAndLinks)
{
    struct Case {
        const char* text;
        int sources;
        QSet<int> numbers;
        const char* linked;
    };
    const Case cases[] = {
        {"끝 [Source:2]", 3, {2}, "끝 [2]"},
        {"[SOURCE:1]", 1, {1}, "[1]"},
        {"[출처 1]", 1, {1}, "[1]"},
        {"[source 2]", 2, {2}, "[2]"},
        {"[출처: 1, 3]", 3, {1, 3}, "[1, 3]"},
        {"[Source:1; Source:4]", 4, {1, 4}, "[1, 4]"},
        {"[Source:1, Source:3]", 2, {1, 3}, "[Source:1, Source:3]"},
        {"[Source:0]", 2, {}, "[Source:0]"},
        {"[Source:]", 2, {}, "[Source:]"},
        {"[1]", 2, {}, "[1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(citationNumbers(text), c.numbers);
        EXPECT_EQ(linkCitationMarkers(text, c.sources), QString::fromUtf8(c.linked));
    }
    QList<CitationSource> three;
    for (int i = 1; i <= 3; ++i)
        three << source(i, QStringLiteral("pdf"), QStringLiteral("/a"), 0, QString());
    // The list holds sources 1 and 2 while the marker names 1 and 3. Source 3 does not exist and
    // source 2 is not cited, so only the first remains.
    const auto cited = citedSources(QStringLiteral("[Source:1, Source:3] 그리고"), three.mid(0, 2));
    ASSERT_EQ(cited.size(), 1);
    EXPECT_EQ(cited[0].index, 1);
    EXPECT_TRUE(citedSources(QStringLiteral("인용 없음"), three).isEmpty());
}

}  // namespace
