// A question through the real chat stack: the language-model worker with a
// random-weight model, the real knowledge helper with a random-weight
// embedding model, a real database file. The answer streams into the store
// with its sources.

#include "app/chat/chat_controller.h"
#include "app/chat/chat_store.h"
#include "app/chat/context_memo.h"
#include "app/chat/rag_orchestrator.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "tests/app/chat/helper_knowledge.h"
#include "tests/helper/embedding_fixture.h"
#include "tests/lm_runtime/gguf_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Each step passes the same large limit to runTask, because models are loaded and run for real
// here. The task is moved in, as a QCoro task can't be copied.
template <typename T> T await(QCoro::Task<T>&& task)
{
    return runTask(std::move(task), 120000);
}

// A free function rather than a capturing lambda: a coroutine lambda's captures live in the lambda
// object, which may be gone when the body resumes.
QCoro::Task<AppSettings> defaultSettings()
{
    co_return AppSettings();
}

TEST(ChatEndToEnd, AQuestionStreamsAnAnswerIntoTheStoreWithItsSources)
{
    // Set before any process starts, since a child takes its environment at launch.
    qputenv("ORVANE_LLM_THREADS", "2");
    // Declared first so that it is destroyed last, after the database is closed and the helper has
    // stopped using its files.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The knowledge helper on a temporary socket, its model made here.
    const QString embedding = makeEmbeddingGguf(dir.path());
    const QString socket = dir.filePath(QStringLiteral("run/skylance_helper.sock"));
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(binDir() + QStringLiteral("/skylance_helper"),
                 {QStringLiteral("--socket"), socket, QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data"))});
    ASSERT_TRUE(helper.waitForStarted(5000));
    // Stops the helper on every way out, including an ASSERT that returns early. It asks first,
    // kills after ten seconds, then waits again so that the process is gone before its QProcess is
    // destroyed.
    struct Stop {
        QProcess& p;
        ~Stop()
        {
            p.terminate();
            if (!p.waitForFinished(10000))
                p.kill();
            p.waitForFinished(5000);
        }
    } stopHelper{helper};
    HelperClient client(socket);
    // A started process does not mean a listening socket, so the client waits until the helper
    // answers.
    await(client.waitReady(std::chrono::seconds(15)));
    // The embedding model has to be in place before the passage is indexed, because indexing
    // computes its vectors.
    ASSERT_TRUE(await(client.updateModelPaths(dir.filePath(QStringLiteral("cache")), embedding)).success);
    const QString passage = QStringLiteral("예산 회의 결과 올해 예산은 삼억 원으로 정했다");
    ASSERT_GE(await(client.indexDocument(QStringLiteral("doc-a"), QStringLiteral("예산안"), passage,
                                         QStringLiteral("text/plain"))),
              1);
    HelperKnowledge knowledge(client);
    // The id must equal the indexed one: a hit whose document is not in the ready list is left out
    // of the answer's sources.
    knowledge.ready = {ReadyDocument{QStringLiteral("doc-a"), QStringLiteral("예산안"), QStringLiteral("/docs/a.txt"),
                                     QStringLiteral("txt")}};

    // The language model through the real worker.
    LlmService llm(new LlmWorkerHost());
    // The fixed seed keeps the random weights the same from run to run.
    await(llm.load({ggufFixture({QStringLiteral("--eos-scale"), QStringLiteral("3"), QStringLiteral("--seed"),
                                 QStringLiteral("3")}),
                    dir.filePath(QStringLiteral("model_cache")), Backend::cpu, 4096}));

    AppDatabase db(dir.filePath(QStringLiteral("app.db")));
    ChatStore store(db);
    ContextMemo memo(llm, store);
    // No graph expansion is passed, so the sources can only come from the direct retrieval.
    RagOrchestrator rag(knowledge, nullptr, llm);
    ChatController controller(ChatController::Deps{&llm, &memo, &rag, &store, &defaultSettings,
                                                   [&llm] { return llm.status() == LlmStatus::ready; }, {}});
    int streamed = 0;
    // Connected before the send, so it counts the changes seen while a partial answer is showing;
    // an answer stored only at the end would leave the count at 0.
    QObject::connect(&controller, &ChatController::changed, [&] {
        if (!controller.streamingText().isEmpty())
            ++streamed;
    });

    // The question is the passage itself, so it is found far above the threshold.
    await(controller.send(passage));
    ASSERT_TRUE(controller.chatId());
    EXPECT_FALSE(controller.error()) << controller.error()->toStdString();
    const auto messages = await(store.messages(*controller.chatId()));
    ASSERT_EQ(messages.size(), 2u);
    // The stored question is the text as typed, without the sources that were put into the model's
    // prompt.
    EXPECT_EQ(messages[0].content(), passage);
    const ChatMessage& answer = messages[1];
    EXPECT_EQ(answer.role(), QStringLiteral("assistant"));
    EXPECT_EQ(answer.status(), QStringLiteral("ok"));
    ASSERT_TRUE(answer.ttftMs());
    ASSERT_TRUE(answer.chunks());
    EXPECT_GT(*answer.chunks(), 0);
    EXPECT_FALSE(answer.content().isEmpty());
    EXPECT_GT(streamed, 0) << "the answer reached the page piece by piece";
    const QList<CitationSource> sources = decodeCitations(answer.sourcesJson());
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(sources[0].documentId, QStringLiteral("doc-a"));
    EXPECT_EQ(sources[0].index, 1);
    EXPECT_EQ(sources[0].title, QStringLiteral("예산안"));
    // Retrieval keeps hits from 0.65 up, and re-ranking multiplies that by 0.85 before adding the
    // term share, so the lowest possible score is 0.5525.
    EXPECT_GE(sources[0].score, 0.65 * 0.85);
    EXPECT_FALSE(controller.notice());

    // The controller goes first: it gives up its conversation, which needs the worker that the
    // host's dispose ends.
    await(controller.shutdown());
    EXPECT_FALSE(controller.conversation());
    await(llm.host()->dispose());
}

}  // namespace
