// Time to the first streamed piece of a chat answer, through the chat
// controller (knowledge retrieval, token-counted answer context, the model),
// against the model's own first piece for the same prompt in a fresh
// conversation, in one run on random-weight models through the real model
// worker and knowledge helper.
//
// bench_chat [--rounds N] [--documents N] [--threads N]

#include "app/chat/chat_controller.h"
#include "app/chat/chat_store.h"
#include "app/chat/context_memo.h"
#include "app/chat/rag_orchestrator.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "tests/app/chat/helper_knowledge.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace orv;

// Lets main call coroutines as blocking steps; the hour's limit leaves room for slow model runs.
template <typename T> T run(QCoro::Task<T> task)
{
    return orv::test::runTask(std::move(task), std::chrono::hours(1));
}

// Handed to the controller as its settings source. modelFirstPiece takes its system prompt from
// the same defaults, which keeps the two sides comparable.
QCoro::Task<AppSettings> defaultSettings()
{
    co_return AppSettings();
}

// The model as the chat sees it, keeping the last prompt it streamed.
class RecordingModel : public LanguageModel {
public:
    // Holds only a reference, so the service must outlive this wrapper.
    explicit RecordingModel(LlmService& llm) : llm_(llm) {}
    QString lastPrompt;
    QCoro::Task<LlmConversation> openConversation(SamplingParams s, std::optional<QString> system,
                                                  QList<ChatTurn> history) override
    {
        return llm_.openConversation(s, system, history);
    }
    QCoro::Task<void> disposeConversation(LlmConversation c) override { return llm_.disposeConversation(c); }
    ReplyStreamPtr streamReply(LlmConversation c, QString text, std::function<void(GenerationStats)> onStats,
                               LlmPriority priority) override
    {
        // Each streamed reply overwrites the previous prompt, so main reads it after send finishes
        // and before the next round.
        lastPrompt = text;
        return llm_.streamReply(c, text, std::move(onStats), priority);
    }
    QCoro::Task<int64_t> countTokens(QString text, LlmPriority priority) override
    {
        return llm_.countTokens(text, priority);
    }
    QCoro::Task<int64_t> conversationTokenCount(LlmConversation c) override { return llm_.conversationTokenCount(c); }

private:
    LlmService& llm_;
};

bool makeGguf(const QString& out, QStringList args)
{
    QProcess gen;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_PREBUILT_DIR"), QStringLiteral(ORVANE_BENCH_PREBUILT_DIR));
    gen.setProcessEnvironment(env);
    // The two prepends run in reverse order: the output path goes in first, then the script before
    // it, giving "make_gguf.py model.gguf --eos-scale 3 ...".
    args.prepend(out);
    args.prepend(QStringLiteral(ORVANE_BENCH_SOURCE_DIR) + QStringLiteral("/scripts/fixtures/make_gguf.py"));
    gen.start(QStringLiteral("/usr/bin/python3"), args);
    // waitForFinished also returns false when the interpreter cannot start or the 300 seconds run
    // out.
    if (!gen.waitForFinished(300'000) || gen.exitCode() != 0) {
        std::fprintf(stderr, "make_gguf.py failed: %s\n", gen.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Milliseconds from the call to the first piece of the reply.
QCoro::Task<double> modelFirstPiece(LlmService* llm, QString prompt)
{
    // The conversation is opened before the timer starts, so its cost is left out of the model's
    // figure. The empty history makes it a fresh conversation.
    auto opening = llm->openConversation(SamplingParams::defaults(), AppSettings().systemPrompt(), {});
    const LlmConversation conversation = co_await opening;
    QElapsedTimer timer;
    timer.start();
    ReplyStreamPtr reply = llm->streamReply(conversation, prompt);
    auto first = reply->next();
    co_await first;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // Once the time is taken, the rest is not wanted. The cancelled stream is still read to its
    // end before the conversation under it is disposed.
    reply->cancel();
    auto rest = reply->readAll();
    co_await rest;
    auto disposing = llm->disposeConversation(conversation);
    co_await disposing;
    co_return ms;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper middle
// value: for 1, 2, 3, 4 index 2 is taken, which is 3. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    int documents = 40;
    QByteArray threads = "4";
    // Arguments are read in pairs. An unknown option is skipped with its value, and a last option
    // without a value is ignored. Text that is not a number counts as 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray k = argv[i];
        if (k == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (k == "--documents")
            documents = std::atoi(argv[i + 1]);
        else if (k == "--threads")
            threads = argv[i + 1];
    }
    // Must precede the start of any child process, since a child receives its environment when it
    // starts.
    qputenv("ORVANE_LLM_THREADS", threads);

    // Holds the models, socket, indexes and database, and is deleted on exit. It is declared
    // before the helper process so that it goes away after it.
    QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("model.gguf"));
    const QString embedding = dir.filePath(QStringLiteral("embedding.gguf"));
    // Seeds are fixed so that repeated runs ask for the same two models; the second is not made if
    // the first fails.
    if (!makeGguf(model, {QStringLiteral("--eos-scale"), QStringLiteral("3"), QStringLiteral("--seed"), QStringLiteral("3")})
        || !makeGguf(embedding, {QStringLiteral("--pooling"), QStringLiteral("mean"), QStringLiteral("--embd"),
                                 QStringLiteral("64"), QStringLiteral("--context"), QStringLiteral("1024"),
                                 QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--name"),
                                 QStringLiteral("bench-embedding")}))
        return 1;

    const QString socket = dir.filePath(QStringLiteral("helper.sock"));
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(ORVANE_BENCH_BIN_DIR) + QStringLiteral("/skylance_helper"),
                 {QStringLiteral("--socket"), socket, QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data"))});
    if (!helper.waitForStarted(5000)) {
        std::fprintf(stderr, "the helper did not start\n");
        return 1;
    }
    // Becomes 1 when a round streams nothing. The block below ends before the helper is stopped,
    // so the client and everything built on it are gone by then.
    int status = 0;
    {
        HelperClient client(socket);
        // waitForStarted only shows that the process runs; this waits until the helper is ready to
        // be used through its socket.
        run(client.waitReady(std::chrono::seconds(15)));
        // On this early return the QProcess destructor kills the helper.
        if (!run(client.updateModelPaths(dir.filePath(QStringLiteral("cache")), embedding)).success) {
            std::fprintf(stderr, "the helper did not load its model\n");
            return 1;
        }
        test::HelperKnowledge knowledge(client);
        const QStringList topics = {QStringLiteral("예산"), QStringLiteral("채용"), QStringLiteral("출시"),
                                    QStringLiteral("보안"), QStringLiteral("교육")};
        // Topics rotate and months shift by document and line. Document 7 takes topic 7 % 5 = 2,
        // and its last line (29) names month 1 + (7 + 29) % 12 = 1.
        for (int d = 0; d < documents; ++d) {
            const QString id = QStringLiteral("doc-%1").arg(d);
            const QString topic = topics[d % topics.size()];
            QString text;
            for (int line = 0; line < 30; ++line)
                text += QStringLiteral("%1 회의 %2번째 기록: %1 계획은 %3월까지 정리하고 담당자를 정했다.\n")
                            .arg(topic)
                            .arg(line + 1)
                            .arg(1 + (d + line) % 12);
            run(client.indexDocument(id, topic + QStringLiteral(" 문서 ") + QString::number(d), text,
                                     QStringLiteral("text/plain")));
            // Listed under the same id it was indexed with, so that search hits can be matched to
            // a ready document.
            knowledge.ready << ReadyDocument{id, topic + QStringLiteral(" 문서"), QStringLiteral("/docs/") + id,
                                             QStringLiteral("txt")};
        }

        LlmService llm(new LlmWorkerHost());
        run(llm.load({model, dir.filePath(QStringLiteral("model_cache")), Backend::cpu, 4096}));
        // The memo, retrieval and controller all share this wrapper. These locals refer to one
        // another, so their order matters: the controller comes last and is destroyed first.
        RecordingModel recording(llm);
        AppDatabase db(dir.filePath(QStringLiteral("app.db")));
        ChatStore store(db);
        ContextMemo memo(recording, store);
        RagOrchestrator rag(knowledge, nullptr, recording);
        ChatController controller(ChatController::Deps{&recording, &memo, &rag, &store, &defaultSettings, {}, {}});

        std::vector<double> chat;
        std::vector<double> bare;
        int sources = 0;
        for (int r = 0; r < rounds; ++r) {
            // A new chat each round keeps earlier questions and answers out of the prompt.
            run(controller.newChat());
            const QString question = topics[r % topics.size()] + QStringLiteral(" 계획은 언제까지 정리했나요?");
            QElapsedTimer timer;
            double first = -1;
            // changed() can fire for other reasons, so only the first one with visible text is
            // timed; -1 means none yet. The lambda holds references to this round's locals, so it
            // is disconnected before they go out of scope.
            auto connection = QObject::connect(&controller, &ChatController::changed, [&] {
                if (first < 0 && !controller.streamingText().isEmpty())
                    first = double(timer.nsecsElapsed()) / 1e6;
            });
            timer.start();
            // Returns only after the whole answer, while the lambda has already noted the first
            // piece.
            run(controller.send(question));
            QObject::disconnect(connection);
            if (first < 0) {
                std::fprintf(stderr, "round %d streamed nothing: %s\n", r,
                             qPrintable(controller.error().value_or(QStringLiteral("no piece"))));
                // Leaves the loop rather than main, so the shutdown below still runs and the
                // rounds measured so far are still printed.
                status = 1;
                break;
            }
            // The answer is the chat's last stored message; its citations are summed here for the
            // average printed later.
            sources += decodeCitations(run(store.messages(*controller.chatId())).back().sourcesJson()).size();
            chat.push_back(first);
            // Uses the exact prompt the chat just streamed, so the difference between the two
            // figures is the work around the model.
            bare.push_back(run(modelFirstPiece(&llm, recording.lastPrompt)));
        }
        // Where the time goes: the answer context alone, and a question's write.
        std::vector<double> context;
        // Runs after the main rounds so the extra messages cannot affect their timings. With zero
        // rounds the loop is skipped, so chatId() is not read without a chat.
        std::vector<double> writes;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            run(rag.buildContext(topics[r % topics.size()] + QStringLiteral(" 계획은 언제까지 정리했나요?")));
            context.push_back(double(t.nsecsElapsed()) / 1e6);
            // Restarting keeps the retrieval time out of the write's figure.
            t.restart();
            run(store.addMessage(*controller.chatId(), QStringLiteral("q"), QStringLiteral("user")));
            writes.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        // Also guards the division by chat.size() below when no round succeeded.
        if (!chat.empty()) {
            std::printf("  of it: answer context median %.1f ms, one stored message median %.1f ms\n", median(context),
                        median(writes));
            const double c = median(chat);
            const double b = median(bare);
            std::printf("bench_chat: %d rounds over %d documents, %.1f sources per answer\n", int(chat.size()),
                        documents, double(sources) / double(chat.size()));
            std::printf("  chat answer, first piece (retrieval + context + model): median %.1f ms\n", c);
            std::printf("  model alone, first piece for the same prompt:           median %.1f ms\n", b);
            // The overhead is the difference of the two medians, not the median of per-round
            // differences. With 120 ms against 80 ms it prints a ratio of 1.50 and 40.0 ms.
            std::printf("  ratio chat / model: %.2f (overhead %.1f ms)\n", b > 0 ? c / b : 0.0, c - b);
        }
        // The controller is shut down before the model host it depends on, and both while the
        // helper still runs.
        run(controller.shutdown());
        run(llm.host()->dispose());
    }
    // The helper gets ten seconds to exit by itself before it is killed; how it ends does not
    // change the exit status.
    helper.terminate();
    if (!helper.waitForFinished(10000))
        helper.kill();
    return status;
}
