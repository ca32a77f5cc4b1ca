// The chat's model conversation from its stored history: compaction into the
// memo, shortening, and a cancel during the summary.

#include "app/chat/chat_store.h"
#include "app/chat/context_memo.h"
#include "tests/app/chat/chat_doubles.h"
#include "../database/db_test_support.h"

using namespace orv;
using namespace orv::test;

namespace {

// The store is real and the model scripted. The memo works on `model` and `store` and logs into
// `log`, so all three are declared before it.
struct MemoFixture : ::testing::Test {
    TempDb db;
    ChatStore store{*db};
    ScriptedModel model;
    QStringList log;
    ContextMemo memo{model, store, [this](const QString& l) { log << l; }};
    AppSettings settings;
    QString chat;
    QStringList ids;

    void SetUp() override { chat = wait(store.createChat(QStringLiteral("m"), QStringLiteral("t"))); }
    // Exchange i puts its question at ids[2i] and its answer at ids[2i + 1], so ids[1] is the end
    // of the first exchange.
    void exchanges(int n)
    {
        for (int i = 0; i < n; ++i) {
            ids << wait(store.addMessage(chat, QStringLiteral("질문 %1").arg(i), QStringLiteral("user")));
            ids << wait(store.addMessage(chat, QStringLiteral("답 %1").arg(i), QStringLiteral("assistant")));
        }
    }
};

// The last two exchanges stay word for word and only what is older is summarised, so of three
// exchanges the first goes into the memo.
TEST_F(MemoFixture, ThreeExchangesCompactTheFirstIntoTheMemo)
{
    exchanges(3);
    // The pieces are joined and then trimmed, which is why the outer blanks are missing from the
    // stored memo.
    model.replies.push_back({{QStringLiteral("  - 첫 질문"), QStringLiteral("에 답함  ")}});
    wait(memo.rebuild(chat, settings));
    ASSERT_EQ(model.sent.size(), 1u);
    EXPECT_EQ(model.sent[0], QStringLiteral("[기존 메모]\n(없음)\n\n[대화 기록]\n사용자: 질문 0\n비서: 답 0\n"));
    // Conversation 1 is the summary's own, with its own system prompt; the chat's conversation is
    // opened after it.
    EXPECT_EQ(model.opened[0].systemPrompt, compactionSystemPrompt);
    const auto stored = wait(store.memo(chat));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->memo(), QStringLiteral("- 첫 질문에 답함"));
    // The memo remembers the last message it covers, here the first answer; later replays start
    // after it.
    EXPECT_EQ(stored->coveredUntilMessageId(), ids[1]);
    const auto& built = model.opened.back();
    EXPECT_EQ(built.systemPrompt, settings.systemPrompt() + QStringLiteral("\n\n[이전 대화 메모]\n- 첫 질문에 답함"));
    ASSERT_EQ(built.history.size(), 4);
    EXPECT_EQ(built.history[0].text, QStringLiteral("질문 1"));
    EXPECT_TRUE(model.isOpen(int64_t(model.opened.size())));
    EXPECT_FALSE(model.isOpen(1)) << "the summary's conversation is disposed";

    // Reopening replays only what the memo does not cover, the memo once.
    wait(memo.open(chat, settings, {}));
    // The reported size is 0, so reopening does not compact again: the same four turns return, and
    // the memo is added to the plain system prompt only once.
    EXPECT_EQ(model.opened.back().history.size(), 4);
    EXPECT_EQ(model.opened.back().systemPrompt->count(QStringLiteral("[이전 대화 메모]")), 1);
}

// Nothing is older than the last two exchanges, so the model is not asked for a summary and all
// four turns are replayed.
TEST_F(MemoFixture, TwoExchangesCompactNothing)
{
    exchanges(2);
    wait(memo.rebuild(chat, settings));
    EXPECT_TRUE(model.sent.empty());
    EXPECT_FALSE(wait(store.memo(chat)));
    EXPECT_EQ(model.opened.back().history.size(), 4);
}

TEST_F(MemoFixture, ACancelDuringTheSummaryStillReturnsAConversation)
{
    exchanges(4);
    // The old memo covers exchange 0, which leaves three uncovered, just enough for a new summary
    // of exchange 1.
    wait(store.saveMemo(chat, QStringLiteral("옛 메모"), ids[1]));
    model.replies.push_back({{QStringLiteral("- 반쯤")}, std::nullopt, true});
    // The task is kept instead of waited for, because the held summary can't end until the cancel
    // below.
    auto rebuilding = memo.rebuild(chat, settings);
    ASSERT_TRUE(waitUntil([&] { return model.held != nullptr; }));
    // The scripted stream then finishes normally with half a summary in it. The memo must know of
    // its own cancel, or it would save that half over the old memo.
    memo.cancel();
    const LlmConversation conversation = wait(std::move(rebuilding));
    // A failed summary does not fail the rebuild: the caller still gets an open conversation, with
    // the old memo in its system prompt.
    EXPECT_TRUE(model.isOpen(conversation.id()));
    EXPECT_EQ(model.cancelled, 1);
    EXPECT_EQ(wait(store.memo(chat))->memo(), QStringLiteral("옛 메모"));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.back().startsWith(QStringLiteral("[ContextMemo] compaction failed, truncating: ")));
    EXPECT_TRUE(log.back().contains(QStringLiteral("compaction cancelled")));
    EXPECT_TRUE(model.opened.back().systemPrompt->endsWith(QStringLiteral("옛 메모")));

    // A cancel before the next rebuild's summary does not carry over.
    model.replies.push_back({{QStringLiteral("- 새 메모")}});
    // The earlier cancel must not stick, or this rebuild would fail too and keep the old memo.
    wait(memo.rebuild(chat, settings));
    EXPECT_EQ(wait(store.memo(chat))->memo(), QStringLiteral("- 새 메모"));
}

// Blanks trim to nothing, and an empty summary is handled as a failure: it is logged and no memo
// is saved, so the exchange is not marked as covered by an empty text.
TEST_F(MemoFixture, ABlankSummaryKeepsTheMemo)
{
    exchanges(3);
    model.replies.push_back({{QStringLiteral("   ")}});
    wait(memo.rebuild(chat, settings));
    EXPECT_FALSE(wait(store.memo(chat)));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.back().contains(QStringLiteral("empty summary")));
}

TEST_F(MemoFixture, OpenCompactsAConversationThatIsAlreadyTooLarge)
{
    exchanges(3);
    // This size is reported for the rebuilt conversation as well, so the single callback also
    // shows that compaction runs once and does not loop.
    model.conversationTokens = 3072;
    model.replies.push_back({{QStringLiteral("- 요약")}});
    int started = 0;
    wait(memo.open(chat, settings, [&] { ++started; }));
    EXPECT_EQ(started, 1);
    // The first conversation to be disposed is the oversized one, before the summary's own.
    EXPECT_EQ(model.disposed.front(), 1);
    EXPECT_TRUE(wait(store.memo(chat)));
}

TEST_F(MemoFixture, WouldOverflowCountsThePrompt)
{
    const LlmConversation c = wait(model.openConversation({}, QString()));
    // With one token per letter, 2900 + 300 = 3200 is too much and 2900 + 30 = 2930 still fits, so
    // the prompt decides, not the conversation alone.
    model.conversationTokens = 2900;
    EXPECT_TRUE(wait(memo.wouldOverflow(c, QString(300, QLatin1Char('x')))));
    EXPECT_FALSE(wait(memo.wouldOverflow(c, QString(30, QLatin1Char('x')))));
}

// Every message has time 0 and the same chat, so only its place in the vector gives the order.
ChatMessage message(const QString& id, const QString& role, const QString& text,
                    const QString& status = QStringLiteral("ok"))
{
    return ChatMessage(id, QStringLiteral("c"), role, text, status, 0, std::nullopt, std::nullopt, std::nullopt);
}

// A question counts only when a good answer follows it directly. Question 1 has a cancelled
// answer, 3 is followed by another question, and 6 answers nothing, which leaves 4 and 5.
TEST(MemoFunctions, AnsweredPairsLeaveOutUnansweredQuestions)
{
    const std::vector<ChatMessage> messages = {
        message(QStringLiteral("1"), QStringLiteral("user"), QStringLiteral("a")),
        message(QStringLiteral("2"), QStringLiteral("assistant"), QStringLiteral("A"), QStringLiteral("cancelled")),
        message(QStringLiteral("3"), QStringLiteral("user"), QStringLiteral("b")),
        message(QStringLiteral("4"), QStringLiteral("user"), QStringLiteral("c")),
        message(QStringLiteral("5"), QStringLiteral("assistant"), QStringLiteral("C")),
        message(QStringLiteral("6"), QStringLiteral("assistant"), QStringLiteral("orphan")),
    };
    auto ids = [](const std::vector<ChatMessage>& ms) {
        QStringList out;
        for (const auto& m : ms)
            out << m.id();
        return out;
    };
    EXPECT_EQ(ids(answeredPairs(messages, std::nullopt)), (QStringList{QStringLiteral("4"), QStringLiteral("5")}));
    // After message 5 only the orphan answer is left. An id that is not in the list sets no bound,
    // so the same pair comes back as without one.
    EXPECT_TRUE(answeredPairs(messages, QStringLiteral("5")).empty());
    EXPECT_EQ(ids(answeredPairs(messages, QStringLiteral("gone"))).size(), 2);
}

TEST(MemoFunctions, ShorteningAndThePromptLimits)
{
    std::vector<ChatMessage> four;
    // Turn i is filled with the letter 'a' + i, so a result full of 'c' shows that turn 2 is the
    // first one kept.
    for (int i = 0; i < 4; ++i)
        four.push_back(message(QString::number(i), i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                               QString(1500, QLatin1Char('a' + i))));
    // 6,000 characters: an estimate of 4,000, so the last two turns stay, then
    // each is cut to the cap.
    const QList<ChatTurn> cut = truncateHistory(QString(), four, 0, 3072);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_EQ(cut[0].text, QString(1500, QLatin1Char('c')));
    // With 2,900 of 3,072 already used, only 172 remain, and each turn is cut to 200 characters
    // followed by the omission mark.
    const QList<ChatTurn> tight = truncateHistory(QString(), four, 2900, 3072);
    EXPECT_EQ(tight[0].text, QString(200, QLatin1Char('c')) + QStringLiteral("…(생략)"));
    // 4,500 characters are estimated at 3,000 tokens, under 3,072; a long text is not cut for its
    // length alone.
    const std::vector<ChatMessage> small = {message(QStringLiteral("x"), QStringLiteral("user"), QString(4500, QLatin1Char('x')))};
    EXPECT_EQ(truncateHistory(QString(), small, 0, 3072)[0].text.size(), 4500) << "an estimate of 3,000 keeps everything";

    // An old memo of 2,000 characters goes in with its first 1,500 only, so a growing memo can't
    // crowd out the record.
    EXPECT_TRUE(compactionPrompt(QString(2000, QLatin1Char('m')), {})
                    .startsWith(QStringLiteral("[기존 메모]\n") + QString(1500, QLatin1Char('m')) + QStringLiteral("\n\n")));
    // Twenty questions of 700 characters make 14,000, far over the prompt's 6,000. The mark right
    // after the heading shows that the cut is at the beginning, where the oldest turns are.
    std::vector<ChatMessage> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back(message(QString::number(i), QStringLiteral("user"), QString(700, QLatin1Char('q'))));
    const QString prompt = compactionPrompt(std::nullopt, twenty);
    EXPECT_LE(prompt.size(), 6000);
    EXPECT_TRUE(prompt.contains(QStringLiteral("[대화 기록]\n…")));
}

}  // namespace
