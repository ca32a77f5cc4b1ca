// Consumers of LanguageModel driven by the fake, and LlmService behind the
// same interface.

#include "app/llm/language_model.h"
#include "app/llm/llm_exception.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "tests/app/llm/fake_language_model.h"
#include "tests/support/run_task.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace orv {
namespace {

// Lets plain test code run a coroutine to its end. An exception from the task comes out of this
// call, which the try blocks below depend on.
template <typename T>
T waitTask(QCoro::Task<T> task) {
    return test::runTask(std::move(task), 10000);
}

// A consumer as chat code would write it: one question in a fresh
// conversation, the reply joined, the conversation disposed however it ends.
QCoro::Task<QString> askOnce(LanguageModel& model, QString question) {
    auto opening = model.openConversation(SamplingParams::defaults(), QStringLiteral("Answer briefly."));
    LlmConversation conversation = co_await opening;
    // A co_await is not allowed inside a catch handler, so the failure is kept here, the
    // conversation is disposed outside the handler, and only then is the failure thrown again.
    std::exception_ptr failure;
    QStringList pieces;
    try {
        ReplyStreamPtr reply = model.streamReply(conversation, question);
        auto reading = reply->readAll();
        pieces = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    auto disposing = model.disposeConversation(conversation);
    co_await disposing;
    if (failure)
        std::rethrow_exception(failure);
    co_return pieces.join(QString());
}

TEST(LanguageModelConsumer, JoinsTheReplyAndDisposesTheConversation) {
    struct Case {
        const char* name;
        test::FakeLanguageModel::Reply reply;
        QString answer;            // when it succeeds
        // Empty means the case must succeed.
        QString failure;           // else the LlmException's message
    };
    const Case cases[] = {
        {"pieces", {{"회의는 ", "3시", "입니다"}, std::nullopt}, "회의는 3시입니다", {}},
        {"no pieces", {{}, std::nullopt}, "", {}},
        {"fails midway", {{"회의는 "}, QStringLiteral("conversation busy")}, {}, "conversation busy"},
    };
    // Each case gets a new model, so the ids start at 1 again and the recorded calls belong to
    // that case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeLanguageModel model;
        model.replies.push_back(c.reply);
        // Both outcomes are checked without a flag: a failing case that returns trips the check
        // for an empty failure, and a good case that throws compares its message with an empty
        // string.
        try {
            EXPECT_EQ(waitTask(askOnce(model, "언제?")), c.answer);
            EXPECT_TRUE(c.failure.isEmpty());
        } catch (const LlmException& e) {
            EXPECT_EQ(e.message(), c.failure);
        }
        ASSERT_EQ(model.opened.size(), 1u);
        EXPECT_EQ(model.opened[0].systemPrompt, std::optional<QString>("Answer briefly."));
        ASSERT_EQ(model.sent.size(), 1u);
        EXPECT_EQ(model.sent[0].text, "언제?");
        EXPECT_EQ(model.sent[0].priority, LlmPriority::normal);
        // Exactly one dispose of the first id is expected in the failing case too, which shows
        // that the cleanup ran before the exception left askOnce.
        EXPECT_EQ(model.disposed, std::vector<int64_t>{1});
    }
}

// Without a worker every path of the interface fails as the service's would.
TEST(LlmServiceAsLanguageModel, FailsWithBackendNotLoadedBeforeALoad) {
    LlmService service(new LlmWorkerHost());
    LanguageModel& model = service;
    const LlmConversation none;
    // Generic because the tasks below have different result types. ADD_FAILURE does not leave the
    // test, so the remaining calls are still tried after one of them wrongly succeeds.
    auto expectNotLoaded = [](auto task) {
        try {
            waitTask(std::move(task));
            ADD_FAILURE() << "no failure";
        } catch (const LlmException& e) {
            EXPECT_EQ(e.message(), "backend not loaded");
        }
    };
    expectNotLoaded(model.openConversation(SamplingParams::defaults(), std::nullopt));
    expectNotLoaded(model.countTokens("x"));
    expectNotLoaded(model.conversationTokenCount(none));
    expectNotLoaded(model.disposeConversation(none));
    // streamReply returns a stream and not a task, so its failure is only seen by reading; readAll
    // supplies the task to wait for.
    expectNotLoaded(model.streamReply(none, "x")->readAll());
}

}  // namespace
}  // namespace orv
