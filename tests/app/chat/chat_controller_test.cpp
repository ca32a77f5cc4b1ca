// The chat controller over a real database file, a scripted model and a
// scripted knowledge base: turns, stop, switching and regenerating.

#include "app/chat/chat_controller.h"
#include "app/chat/chat_store.h"
#include "app/chat/context_memo.h"
#include "tests/app/chat/chat_doubles.h"
#include "../database/db_test_support.h"

using namespace orv;
using namespace orv::test;

namespace {

QCoro::Task<AppSettings> defaultSettings()
{
    co_return AppSettings();
}

// Members are built in declaration order and destroyed in reverse, so the controller, which points
// at the ones above it, must stay last. The lambdas capture the fixture, which lets a test flip
// ready or read log while the controller lives.
struct ControllerFixture : ::testing::Test {
    TempDb db;
    ChatStore store{*db};
    ScriptedModel model;
    ScriptedKnowledge knowledge;
    QStringList log;
    ContextMemo memo{model, store};
    // The one knowledge double fills two of the orchestrator's roles, once by reference and once
    // by pointer.
    RagOrchestrator rag{knowledge, &knowledge, model};
    bool ready = true;
    ChatController controller{ChatController::Deps{&model, &memo, &rag, &store, &defaultSettings,
                                                   [this] { return ready; }, [this](const QString& l) { log << l; }}};

    void SetUp() override
    {
        // One ready document with one matching hit: an answer that uses the knowledge base
        // therefore carries exactly one source.
        knowledge.ready = {doc(QStringLiteral("a"))};
        knowledge.hits = {hit(QStringLiteral("a"), QStringLiteral("예산은 3억"), 0.9)};
    }
    // Reads the database, not the controller's own list, so the tests check what was really saved.
    std::vector<ChatMessage> stored(const QString& chat) { return wait(store.messages(chat)); }
};

TEST_F(ControllerFixture, AQuestionStreamsAndIsStoredWithItsSources)
{
    model.replies.push_back({{QStringLiteral("3억입니다 "), QStringLiteral("[Source:1]")}});
    const QString question = QStringLiteral("올해 예산이 얼마인지 자세하게 알려줄 수 있을까요 정말로");
    // Guards the title check below: the question has 31 characters, so cutting at 30 drops one and
    // adds the ellipsis.
    ASSERT_GT(question.size(), 30);
    wait(controller.send(QStringLiteral("  ") + question + QStringLiteral("  ")));
    ASSERT_TRUE(controller.chatId());
    const auto chats = wait(db->select(db->chats()));
    ASSERT_EQ(chats.size(), 1u);
    // Compared with the question without its outer blanks; an untrimmed title would begin with two
    // spaces.
    EXPECT_EQ(chats[0].title(), question.left(30) + QStringLiteral("…"));
    EXPECT_EQ(chats[0].modelId(), QStringLiteral("unknown"));
    const auto messages = stored(*controller.chatId());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].content(), QStringLiteral("3억입니다 [Source:1]"));
    EXPECT_EQ(messages[1].status(), QStringLiteral("ok"));
    // Counts the streamed pieces, two here, although the content is stored joined.
    EXPECT_EQ(messages[1].chunks(), 2);
    EXPECT_EQ(decodeCitations(messages[1].sourcesJson()).size(), 1);
    EXPECT_TRUE(model.sent.back().startsWith(ragRules));
    EXPECT_EQ(controller.messages().size(), 2u);
    EXPECT_TRUE(controller.idle());
    EXPECT_TRUE(controller.streamingText().isEmpty());

    // Blank text and the knowledge switch off.
    wait(controller.send(QStringLiteral("   ")));
    EXPECT_EQ(stored(*controller.chatId()).size(), 2u);
    controller.setUseKnowledge(false);
    wait(controller.send(QStringLiteral("그냥")));
    // With knowledge off the model gets the bare text, without ragRules in front, and the answer
    // is stored without sources.
    EXPECT_EQ(model.sent.back(), QStringLiteral("그냥"));
    EXPECT_FALSE(stored(*controller.chatId()).back().sourcesJson());
    EXPECT_FALSE(controller.notice());
}

TEST_F(ControllerFixture, StopMidStreamStoresTheCancelledPartialAnswerWithItsSources)
{
    // The final true keeps the stream open after its one chunk, so the test can act in the middle
    // of an answer.
    model.replies.push_back({{QStringLiteral("부분 ")}, std::nullopt, true});
    auto sending = controller.send(QStringLiteral("예산?"));
    // Stopping before the chunk has arrived would be the case of the next test, so wait until its
    // text shows.
    ASSERT_TRUE(waitUntil([&] { return controller.streamingText() == QStringLiteral("부분 "); }));
    EXPECT_TRUE(controller.busy());
    EXPECT_EQ(controller.pendingSources().size(), 1);
    // A second send while busy is refused.
    wait(controller.send(QStringLiteral("또")));
    controller.stop();
    wait(std::move(sending));
    const auto messages = stored(*controller.chatId());
    // Two messages, the question and its partial answer: the refused send left nothing behind.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].status(), QStringLiteral("cancelled"));
    EXPECT_EQ(messages[1].content(), QStringLiteral("부분 "));
    EXPECT_EQ(decodeCitations(messages[1].sourcesJson()).size(), 1);
    EXPECT_EQ(model.cancelled, 1);
    EXPECT_FALSE(controller.busy());
}

TEST_F(ControllerFixture, StopBeforeTheFirstChunkStoresAnEmptyAnswerWithoutSources)
{
    model.replies.push_back({{}, std::nullopt, true});
    auto sending = controller.send(QStringLiteral("예산?"));
    // No text will ever show here, so the held stream is the sign that the request has reached the
    // model.
    ASSERT_TRUE(waitUntil([&] { return model.held != nullptr; }));
    controller.stop();
    wait(std::move(sending));
    const auto answer = stored(*controller.chatId()).back();
    EXPECT_EQ(answer.status(), QStringLiteral("cancelled"));
    // Qt compares a null and an empty string as equal, so this accepts either.
    EXPECT_EQ(answer.content(), QString());
    EXPECT_FALSE(answer.sourcesJson());
    EXPECT_EQ(answer.chunks(), 0);
}

// The model's own failure texts reach the page (and the stored answer) in
// Korean; the English original goes only to the log.
TEST_F(ControllerFixture, AStreamFailureIsStoredAsAnErrorInKorean)
{
    // No chunks and a failure text: the stream breaks before any answer has arrived.
    model.replies.push_back({{}, QStringLiteral("worker died: exited")});
    wait(controller.send(QStringLiteral("예산?")));
    const auto answer = stored(*controller.chatId()).back();
    EXPECT_EQ(answer.status(), QStringLiteral("error"));
    // The stored answer carries a prefix that marks it as an error in the chat; the controller's
    // error() below has the sentence alone.
    EXPECT_EQ(answer.content(), QStringLiteral("오류: 언어 모델이 갑자기 멈췄습니다"));
    EXPECT_EQ(controller.error(), QStringLiteral("언어 모델이 갑자기 멈췄습니다"));
    EXPECT_EQ(log.filter(QStringLiteral("[ChatController] answer failed: worker died: exited")).size(), 1)
        << log.join('\n').toStdString();
}

TEST_F(ControllerFixture, AModelThatCannotOpenStoresNoQuestion)
{
    model.openFailure = QStringLiteral("backend not loaded");
    wait(controller.send(QStringLiteral("예산?")));
    EXPECT_EQ(controller.error(), QStringLiteral("언어 모델이 아직 준비되지 않았습니다. 잠시 뒤 다시 시도해 주세요"));
    // The chat itself already exists at this point, but the question was not written to it.
    ASSERT_TRUE(controller.chatId());
    EXPECT_TRUE(stored(*controller.chatId()).empty());
}

TEST_F(ControllerFixture, ASwitchDuringAStreamStoresIntoTheOldChat)
{
    // Built directly in the store, so the controller has never seen this chat before openChat.
    const QString other = wait(store.createChat(QStringLiteral("m"), QStringLiteral("다른 대화")));
    wait(store.addMessage(other, QStringLiteral("예전 질문"), QStringLiteral("user")));
    model.replies.push_back({{QStringLiteral("반쯤 ")}, std::nullopt, true});
    auto sending = controller.send(QStringLiteral("예산?"));
    ASSERT_TRUE(waitUntil([&] { return !controller.streamingText().isEmpty(); }));
    const QString first = *controller.chatId();
    // A second open while the first runs is ignored.
    auto opening = controller.openChat(other);
    // Aims at the chat being left: had this call been carried out, the controller could end up on
    // first instead of other.
    auto ignored = controller.openChat(first);
    wait(std::move(ignored));
    wait(std::move(opening));
    wait(std::move(sending));
    EXPECT_EQ(controller.chatId(), other);
    // The list shows the opened chat alone; the answer cut off by the switch must not slip into
    // it.
    ASSERT_EQ(controller.messages().size(), 1u);
    EXPECT_EQ(controller.messages()[0].content(), QStringLiteral("예전 질문"));
    const auto old = stored(first);
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[1].status(), QStringLiteral("cancelled"));
    EXPECT_EQ(old[1].content(), QStringLiteral("반쯤 "));
    EXPECT_TRUE(controller.conversation());
    EXPECT_TRUE(controller.idle());
}

TEST_F(ControllerFixture, RegenerateReplacesTheAnswerOnlyOnceTheNewConversationIsOpen)
{
    model.replies.push_back({{QStringLiteral("옛 답")}});
    wait(controller.send(QStringLiteral("예산?")));
    const QString chat = *controller.chatId();
    // Kept for its timestamps, which later tell a rewritten question from the original row.
    const auto before = stored(chat);
    ASSERT_EQ(before.size(), 2u);

    // The model not ready: the action does nothing.
    ready = false;
    EXPECT_FALSE(controller.canRegenerate());
    wait(controller.regenerate());
    EXPECT_EQ(stored(chat).size(), 2u);
    ready = true;

    // Opening the replacement fails: the old answer stays.
    model.openFailure = QStringLiteral("backend not loaded");
    wait(controller.regenerate());
    EXPECT_EQ(controller.error(), QStringLiteral("언어 모델이 아직 준비되지 않았습니다. 잠시 뒤 다시 시도해 주세요"));
    EXPECT_EQ(stored(chat).size(), 2u);
    EXPECT_EQ(stored(chat)[1].content(), QStringLiteral("옛 답"));
    EXPECT_TRUE(controller.idle());

    // The scripted failure stays set until cleared, so without this the next attempt would fail
    // too.
    model.openFailure.reset();
    model.replies.push_back({{QStringLiteral("새 답")}});
    // The count before the call is the index of the first conversation opened by it: with 2 opened
    // so far, that is opened[2]. Later opens are allowed, hence the greater-than check.
    const size_t opens = model.opened.size();
    wait(controller.regenerate());
    ASSERT_GT(model.opened.size(), opens);
    EXPECT_TRUE(model.opened[opens].history.isEmpty()) << "the replacement is opened without the old answer";
    const auto after = stored(chat);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].content(), QStringLiteral("예산?"));
    // The question is newer than the old answer, so the whole exchange was written again, not just
    // the answer.
    EXPECT_GT(after[0].createdAt(), before[1].createdAt());
    EXPECT_EQ(after[1].content(), QStringLiteral("새 답"));
    EXPECT_FALSE(controller.error());
}

TEST_F(ControllerFixture, NewChatWhileStreamingWaitsForTheStoppedAnswer)
{
    model.replies.push_back({{QStringLiteral("쓰는 중")}, std::nullopt, true});
    auto sending = controller.send(QStringLiteral("예산?"));
    ASSERT_TRUE(waitUntil([&] { return !controller.streamingText().isEmpty(); }));
    const QString first = *controller.chatId();
    // Both start while the answer is still streaming and neither is awaited first, so they have to
    // share one stop without blocking each other.
    auto a = controller.shutdown();
    auto b = controller.newChat();
    wait(std::move(a));
    wait(std::move(b));
    wait(std::move(sending));
    EXPECT_FALSE(controller.chatId());
    EXPECT_TRUE(controller.messages().empty());
    EXPECT_FALSE(controller.conversation());
    // Leaving the chat does not lose the answer: it is stored as cancelled under the old id.
    EXPECT_EQ(stored(first).back().status(), QStringLiteral("cancelled"));
}

TEST_F(ControllerFixture, ALargeConversationCompactsAfterAnOkAnswer)
{
    for (int i = 0; i < 2; ++i) {
        model.replies.push_back({{QStringLiteral("답")}});
        wait(controller.send(QStringLiteral("질문 %1").arg(i)));
    }
    // Raised only after two turns, so those ran with the double's default size and the third turn
    // is the first to see a large conversation.
    model.conversationTokens = 3072;
    // Before the turn two exchanges leave nothing to summarise; after the
    // answer there are three.
    model.replies.push_back({{QStringLiteral("셋째 답")}});
    // Replies are used in order: the third answer comes first, then this one serves as the
    // summary.
    model.replies.push_back({{QStringLiteral("- 메모")}});
    wait(controller.send(QStringLiteral("질문 2")));
    EXPECT_TRUE(wait(store.memo(*controller.chatId())));
    EXPECT_FALSE(controller.compacting());
    // The summary goes to the chat's memo, not among its messages, so the last message is still
    // the answer.
    EXPECT_EQ(stored(*controller.chatId()).back().content(), QStringLiteral("셋째 답"));
}

}  // namespace
