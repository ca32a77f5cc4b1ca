// The language-model stack end to end: LlmService, the worker host and the
// "litert_lm_worker" process running our runtime on a generated GGUF.

#include "app/llm/llm_exception.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "app/llm/runtime_library_locator.h"
#include "tests/lm_runtime/gguf_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <set>
#include <sys/types.h>

namespace orv {
namespace {

// QCoro::waitFor (0.8) never returns when a task throws.
template <typename T>
T waitTask(QCoro::Task<T> task) {
    return test::runTask(std::move(task), 60000);
}

using test::waitUntil;

class LlmWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("ORVANE_LLM_THREADS", "2");
        service_ = std::make_unique<LlmService>(new LlmWorkerHost());
    }
    void TearDown() override {
        if (service_)
            waitTask(service_->host()->dispose());
    }
    EngineLoadConfig config(const QStringList& fixture) {
        return {test::ggufFixture(fixture), cache_.path() + "/model_cache", Backend::gpu, 4096};
    }
    EngineLoadConfig shortAnswers() { return config({"--eos-scale", "3", "--seed", "3"}); }
    EngineLoadConfig endlessAnswers() { return config({"--seed", "5"}); }

    QTemporaryDir cache_;
    std::unique_ptr<LlmService> service_;
};

TEST_F(LlmWorkerTest, LoadsWarmsUpAndStreamsReplies) {
    std::vector<LlmStatus> seen;
    QObject::connect(service_.get(), &LlmService::statusChanged, [&] { seen.push_back(service_->status()); });
    waitTask(service_->load(shortAnswers()));
    EXPECT_EQ(service_->status(), LlmStatus::ready);
    waitTask(service_->warmUp());
    EXPECT_EQ(service_->status(), LlmStatus::ready);
    EXPECT_EQ(seen, (std::vector<LlmStatus>{LlmStatus::loading, LlmStatus::ready, LlmStatus::warmingUp,
                                            LlmStatus::ready}));

    auto conversation = waitTask(service_->openConversation(SamplingParams::defaults(), "Be brief.",
                                                                  {{"user", "안녕"}, {"assistant", "안녕하세요"}}));
    const int64_t before = waitTask(conversation.tokenCount());
    EXPECT_GT(before, 10);
    std::optional<GenerationStats> stats;
    auto reply = service_->streamReply(conversation, "회의 요약", [&](GenerationStats s) { stats = s; });
    const QStringList pieces = waitTask(reply->readAll());
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->chunkCount, pieces.size());
    EXPECT_GE(stats->firstChunkMs, 0);
    EXPECT_GT(waitTask(conversation.tokenCount()), before);
    EXPECT_EQ(service_->status(), LlmStatus::ready);

    EXPECT_EQ(waitTask(service_->countTokens("Hello world")), 2);
    EXPECT_EQ(waitTask(service_->countTokens(QString("Hello") + QChar(0) + " world")), 2);
    waitTask(conversation.dispose());
    try {
        waitTask(conversation.tokenCount());
        FAIL();
    } catch (const LlmException& e) {
        EXPECT_EQ(e.message(), "unknown conversation " + QString::number(conversation.id()));
    }
    // A second load is refused; the first engine stays.
    EXPECT_THROW(waitTask(service_->host()->loadEngine(shortAnswers())), LlmException);
    EXPECT_EQ(waitTask(service_->countTokens("Hello")), 1);
}

TEST_F(LlmWorkerTest, CancelStopsTheTurnAndRestoresTheConversation) {
    waitTask(service_->load(endlessAnswers()));
    auto conversation = waitTask(service_->openConversation(SamplingParams::defaults(), std::nullopt));
    const int64_t before = waitTask(conversation.tokenCount());
    std::optional<GenerationStats> stats;
    auto reply = service_->streamReply(conversation, "go on", [&](GenerationStats s) { stats = s; });
    auto first = waitTask(reply->next());
    ASSERT_TRUE(first.has_value());
    reply->cancel();
    waitTask(reply->readAll());  // ends without failure
    ASSERT_TRUE(waitUntil([&] { return stats.has_value(); }, 30000));
    EXPECT_GE(stats->chunkCount, 1);
    EXPECT_EQ(waitTask(conversation.tokenCount()), before);

    // Overlapping turns on one conversation: the second is refused.
    auto a = conversation.send("one");
    auto b = conversation.send("two");
    try {
        waitTask(b->readAll());
        FAIL();
    } catch (const LlmException& e) {
        EXPECT_EQ(e.message(), "conversation busy");
    }
    conversation.cancel();
    waitTask(a->readAll());
    EXPECT_EQ(waitTask(conversation.tokenCount()), before);
}

// The nice values of a process's threads (Linux).
std::set<int> threadNiceValues(qint64 pid) {
    std::set<int> out;
    const QString dir = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(dir + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = f.readAll();
        // Fields after the command's ')': state is the 3rd, nice the 19th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16)
            out.insert(fields[16].toInt());
    }
    return out;
}

// While a meeting records, the model's turns compute at a low CPU priority,
// so the live recognition and the capture keep their cores; after it, at the
// normal one. Set before the worker starts, the setting reaches its engine.
TEST_F(LlmWorkerTest, WhileAMeetingRecordsTheTurnsComputeAtALowPriority) {
    service_->host()->setBackground(true);
    waitTask(service_->load(endlessAnswers()));
    const qint64 pid = service_->host()->workerProcessId();
    ASSERT_GT(pid, 0);
    auto nicesDuringAReply = [&] {
        auto conversation = waitTask(service_->openConversation(SamplingParams::defaults(), std::nullopt));
        auto reply = service_->streamReply(conversation, "talk", {}, LlmPriority::background);
        EXPECT_TRUE(waitTask(reply->next()).has_value());  // generating now
        const std::set<int> seen = threadNiceValues(pid);
        reply->cancel();
        waitTask(reply->readAll());
        waitTask(conversation.dispose());
        return seen;
    };
    // Relative to this test's own priority, which the worker inherits.
    const int base = getpriority(PRIO_PROCESS, 0);
    const int low = std::max(base, 10);
    EXPECT_TRUE(nicesDuringAReply().count(low));
    // The lowered thread ends with its turn.
    EXPECT_TRUE(waitUntil([&] { return threadNiceValues(pid) == std::set<int>{base}; }, 10'000));
    service_->host()->setBackground(false);
    EXPECT_EQ(nicesDuringAReply(), std::set<int>{base});
}

TEST_F(LlmWorkerTest, AWorkerKilledMidAnswerFailsTheJobAndTheNextLoadGetsANewWorker) {
    waitTask(service_->load(endlessAnswers()));
    const qint64 pid = service_->host()->workerProcessId();
    ASSERT_GT(pid, 0);
    auto conversation = waitTask(service_->openConversation(SamplingParams::defaults(), std::nullopt));
    auto reply = service_->streamReply(conversation, "talk");
    ASSERT_TRUE(waitTask(reply->next()).has_value());
    ::kill(pid_t(pid), SIGKILL);
    try {
        waitTask(reply->readAll());
        FAIL() << "the reply did not fail";
    } catch (const LlmException& e) {
        EXPECT_TRUE(e.message().startsWith("worker died: ")) << e.message().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return service_->status() == LlmStatus::error; }, 30000));
    EXPECT_TRUE(service_->errorText().value_or("").contains("litert_lm_worker"));

    waitTask(service_->load(shortAnswers()));
    EXPECT_EQ(service_->status(), LlmStatus::ready);
    EXPECT_NE(service_->host()->workerProcessId(), pid);
    // A conversation of the dead worker is refused by the new one.
    try {
        waitTask(conversation.tokenCount());
        FAIL();
    } catch (const LlmException& e) {
        EXPECT_EQ(e.message(), "conversation " + QString::number(conversation.id()) + " belongs to a worker that has ended");
    }
}

// A worker killed after its engine loaded comes back by itself: the reply it
// was giving fails with the death, the status goes error, loading, ready, and
// a new worker with the same model answers. Killed again and again without a
// reply in between, the restarts stop after the bound and the death stays told.
TEST_F(LlmWorkerTest, AKilledWorkerIsRestartedWithItsModelAndTheRestartsAreBounded) {
    service_->setRestartPolicy({2, std::chrono::milliseconds(50)});
    QStringList lines;
    service_->setLog([&](const QString& l) { lines << l; });
    waitTask(service_->load(endlessAnswers()));
    std::vector<LlmStatus> seen;
    QObject::connect(service_.get(), &LlmService::statusChanged, [&] { seen.push_back(service_->status()); });
    const qint64 first = service_->host()->workerProcessId();
    auto conversation = waitTask(service_->openConversation(SamplingParams::defaults(), std::nullopt));
    auto reply = service_->streamReply(conversation, "talk");
    ASSERT_TRUE(waitTask(reply->next()).has_value());
    ::kill(pid_t(first), SIGKILL);
    try {
        waitTask(reply->readAll());
        FAIL() << "the reply did not fail";
    } catch (const LlmException& e) {
        EXPECT_TRUE(e.message().startsWith("worker died: ")) << e.message().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return service_->status() == LlmStatus::ready; }, 60000));
    EXPECT_FALSE(service_->isRestarting());
    EXPECT_FALSE(service_->hasGivenUp());
    // busy while the reply ran, then the death and the restart.
    const auto died = std::find(seen.begin(), seen.end(), LlmStatus::error);
    ASSERT_NE(died, seen.end());
    EXPECT_EQ(std::vector<LlmStatus>(died, seen.end()),
              (std::vector<LlmStatus>{LlmStatus::error, LlmStatus::loading, LlmStatus::ready}));
    const qint64 second = service_->host()->workerProcessId();
    EXPECT_NE(second, first);
    EXPECT_FALSE(conversation.isLive());
    auto fresh = waitTask(service_->openConversation(SamplingParams::defaults(), std::nullopt));
    auto answer = service_->streamReply(fresh, "again");
    EXPECT_TRUE(waitTask(answer->next()).has_value());
    answer->cancel();
    waitTask(answer->readAll());

    // The answer above gave the restarts back; two more deaths without an
    // answer use them, the third is only reported.
    qint64 pid = service_->host()->workerProcessId();
    for (int death = 1; death <= 2; ++death) {
        SCOPED_TRACE(death);
        ::kill(pid_t(pid), SIGKILL);
        ASSERT_TRUE(waitUntil([&] {
            return service_->status() == LlmStatus::ready && service_->host()->workerProcessId() != pid;
        }, 60000));
        pid = service_->host()->workerProcessId();
    }
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return service_->hasGivenUp(); }, 30000));
    EXPECT_EQ(service_->status(), LlmStatus::error);
    EXPECT_TRUE(service_->errorTextOrEmpty().startsWith("worker died: ")) << service_->errorTextOrEmpty().toStdString();
    EXPECT_FALSE(service_->host()->isStarted());
    EXPECT_EQ(lines.filter("[LlmService] gave up restarting").size(), 1) << lines.join('\n').toStdString();
    // A load from outside (the start-up, "엔진 다시 시작") brings it back.
    waitTask(service_->load(shortAnswers()));
    EXPECT_EQ(service_->status(), LlmStatus::ready);
    EXPECT_FALSE(service_->hasGivenUp());
}

// The restart of a worker whose model file went gives up at once with the
// reason; an unload while a restart waits leaves the model unloaded.
TEST_F(LlmWorkerTest, ARestartWithoutItsModelFileGivesUpAndAnUnloadStopsARestart) {
    const QString copy = cache_.path() + "/model.gguf";
    ASSERT_TRUE(QFile::copy(shortAnswers().modelPath, copy));
    EngineLoadConfig load = shortAnswers();
    load.modelPath = copy;
    service_->setRestartPolicy({3, std::chrono::milliseconds(50)});
    waitTask(service_->load(load));
    ASSERT_TRUE(QFile::remove(copy));
    ::kill(pid_t(service_->host()->workerProcessId()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return service_->hasGivenUp(); }, 30000));
    EXPECT_EQ(service_->status(), LlmStatus::error);
    EXPECT_EQ(service_->errorTextOrEmpty(), QString::fromLatin1(kModelFileMissing));
    EXPECT_EQ(llmUserText(service_->errorTextOrEmpty()),
              QStringLiteral("모델 파일을 찾을 수 없습니다. 설정에서 모델을 다시 받아 주세요"));

    service_->setRestartPolicy({3, std::chrono::milliseconds(400)});
    waitTask(service_->load(shortAnswers()));
    ::kill(pid_t(service_->host()->workerProcessId()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return service_->isRestarting(); }, 30000));
    waitTask(service_->unload());
    EXPECT_FALSE(service_->isRestarting());
    QElapsedTimer t;
    t.start();
    waitUntil([&] { return t.elapsed() > 1500; }, 3000);
    EXPECT_EQ(service_->status(), LlmStatus::unloaded);
    EXPECT_FALSE(service_->host()->isStarted());
}

// Ids restart at 1 in every worker: an old conversation's id names another
// job's conversation in the new worker, which it must never reach.
TEST_F(LlmWorkerTest, AConversationOfAnEarlierWorkerNeverReachesAnotherJobsConversation) {
    waitTask(service_->load(shortAnswers()));
    auto old = waitTask(service_->openConversation(SamplingParams::defaults(), std::nullopt));
    EXPECT_TRUE(old.isLive());
    waitTask(service_->unload());
    EXPECT_FALSE(old.isLive());
    waitTask(service_->load(shortAnswers()));
    auto other = waitTask(service_->openConversation(SamplingParams::defaults(), QStringLiteral("another job")));
    ASSERT_EQ(other.id(), old.id());
    EXPECT_FALSE(old.isLive());
    EXPECT_TRUE(other.isLive());
    const int64_t before = waitTask(other.tokenCount());
    const QString refused = "conversation " + QString::number(old.id()) + " belongs to a worker that has ended";

    auto reply = service_->streamReply(old, "a question for the old chat");
    try {
        waitTask(reply->readAll());
        FAIL() << "the old conversation answered";
    } catch (const LlmException& e) {
        EXPECT_EQ(e.message(), refused);
    }
    try {
        waitTask(old.tokenCount());
        FAIL();
    } catch (const LlmException& e) {
        EXPECT_EQ(e.message(), refused);
    }
    old.cancel();
    waitTask(old.dispose());  // it went with its worker: nothing to delete
    EXPECT_EQ(waitTask(other.tokenCount()), before);
    // The other job's conversation is untouched and still answers.
    waitTask(service_->streamReply(other, "hello")->readAll());
    EXPECT_GT(waitTask(other.tokenCount()), before);
}

TEST_F(LlmWorkerTest, DisposeWhileStreamingEndsTheStreamAndTheWorker) {
    waitTask(service_->load(endlessAnswers()));
    const qint64 pid = service_->host()->workerProcessId();
    auto conversation = waitTask(service_->openConversation(SamplingParams::defaults(), std::nullopt));
    auto reply = conversation.send("stream");
    ASSERT_TRUE(waitTask(reply->next()).has_value());
    QElapsedTimer t;
    t.start();
    waitTask(service_->unload());
    EXPECT_LT(t.elapsed(), 3000);
    waitTask(reply->readAll());  // the cancelled turn ends normally
    EXPECT_EQ(service_->status(), LlmStatus::unloaded);
    EXPECT_FALSE(service_->host()->isStarted());
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }, 5000));
    try {
        waitTask(service_->countTokens("x"));
        FAIL();
    } catch (const LlmException& e) {
        EXPECT_EQ(e.message(), "backend not loaded");
    }
}

// This runtime has no gpu back end: a gpu request falls back to cpu, a cpu
// request is answered by cpu alone.
TEST_F(LlmWorkerTest, LoadAnswersTheBackEndThatWorked) {
    struct Case {
        Backend asked;
        QString model;  // empty: the fixture
        std::optional<QString> failure;
    };
    const QString missing = cache_.path() + "/none.gguf";
    const Case cases[] = {
        {Backend::cpu, {}, std::nullopt},
        {Backend::gpu, {}, std::nullopt},
        {Backend::cpu, missing, "engine_create(cpu) failed: NOT_FOUND: model file " + missing},
        // The gpu failure is not the answer; the cpu one is.
        {Backend::gpu, missing, "engine_create(cpu) failed: NOT_FOUND: model file " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(backendName(c.asked).toStdString() + (c.model.isEmpty() ? "" : " missing model"));
        LlmWorkerHost host;
        EngineLoadConfig load = shortAnswers();
        load.backend = c.asked;
        if (!c.model.isEmpty())
            load.modelPath = c.model;
        try {
            EXPECT_EQ(waitTask(host.loadEngine(load)), Backend::cpu);
            EXPECT_FALSE(c.failure.has_value());
        } catch (const LlmException& e) {
            EXPECT_EQ(std::optional<QString>(e.message()), c.failure);
        }
        waitTask(host.dispose());
    }
}

// Model files that made the engine abort, or failed with a bare "failed to
// load model": the load fails with the cause, the same worker stays up and
// then loads a good file.
TEST_F(LlmWorkerTest, ADamagedModelFailsTheLoadWithItsCauseAndTheWorkerLivesOn) {
    const QStringList small{"--embd", "16", "--heads", "2"};
    struct Case {
        QStringList flags;
        QString cause;
    };
    const Case cases[] = {
        {small + QStringList{"--set", "llama.block_count=0"}, "block count 0 is out of range (1 to 512)"},
        {small + QStringList{"--set", "llama.block_count=0xffffffff"}, "block count 4294967295 is out of range"},
        {small + QStringList{"--magic", "GGUX"}, "invalid magic"},
        {small + QStringList{"--truncate", "9000000"}, "data is not within the file bounds"},
    };
    LlmWorkerHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause.toStdString());
        EngineLoadConfig load = config(c.flags);
        try {
            waitTask(host.loadEngine(load));
            ADD_FAILURE() << "a damaged model loaded";
        } catch (const LlmException& e) {
            EXPECT_TRUE(e.message().startsWith("engine_create(cpu) failed: INTERNAL: cannot load model " + load.modelPath + ": "))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.cause)) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains("worker died")) << e.message().toStdString();
        }
    }
    EXPECT_EQ(waitTask(host.loadEngine(shortAnswers())), Backend::cpu);
    waitTask(host.dispose());
}

// maxTokens is the engine's context: a system prompt over it is refused by the
// runtime, under the default it opens.
TEST_F(LlmWorkerTest, TheTokenLimitOfTheLoadReachesTheEngine) {
    const QString prompt = QString("word ").repeated(100);
    struct Case {
        int maxTokens;
        bool opens;
    };
    for (const Case c : {Case{64, false}, Case{4096, true}}) {
        SCOPED_TRACE(c.maxTokens);
        LlmWorkerHost host;
        EngineLoadConfig load = shortAnswers();
        load.maxTokens = c.maxTokens;
        waitTask(host.loadEngine(load));
        try {
            LlmConversation conversation = waitTask(host.openConversation(prompt));
            EXPECT_TRUE(c.opens);
            EXPECT_GT(waitTask(conversation.tokenCount()), 64);
        } catch (const LlmException& e) {
            EXPECT_FALSE(c.opens);
            EXPECT_TRUE(e.message().startsWith("conversation_create failed: INVALID_ARGUMENT: the messages need "))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().endsWith("more than the limit of 64 tokens")) << e.message().toStdString();
        }
        waitTask(host.dispose());
    }
}

// A long text of one kind, sharing nothing with another tag's.
QString words(const QString& tag, int count) {
    QString out = tag + ':';
    for (int i = 0; i < count; ++i)
        out += ' ' + tag + QString::number(i % 10);
    return out;
}

SamplingParams greedy() { return {0.0, 1, 1.0, 1.0}; }

// Conversations taking turns (A, B, A again) each find their own history in
// the engine's cache: the follow-up decodes only its new message.
TEST_F(LlmWorkerTest, InterleavedConversationsFindTheirHistoryCachedAndReportTheirTokens) {
    waitTask(service_->load(shortAnswers()));
    auto a = waitTask(service_->openConversation(greedy(), QStringLiteral("Be brief.")));
    auto b = waitTask(service_->openConversation(greedy(), QStringLiteral("Something else entirely.")));
    auto ask = [&](const LlmConversation& c, const QString& text) {
        std::optional<GenerationStats> stats;
        auto reply = service_->streamReply(c, text, [&](GenerationStats s) { stats = s; });
        waitTask(reply->readAll());
        EXPECT_TRUE(stats.has_value());
        return stats.value_or(GenerationStats{});
    };
    const GenerationStats first = ask(a, words("alpha", 200));
    EXPECT_GT(first.promptTokens, 200);
    EXPECT_GE(first.generatedTokens, 1);
    EXPECT_EQ(waitTask(a.tokenCount()), first.promptTokens + first.cachedTokens + first.generatedTokens);
    const GenerationStats other = ask(b, words("beta", 200));
    EXPECT_GT(other.promptTokens, 200);

    const GenerationStats followUp = ask(a, QStringLiteral("그다음은?"));
    EXPECT_GE(followUp.cachedTokens, first.promptTokens + first.cachedTokens);
    EXPECT_LE(followUp.promptTokens, first.generatedTokens + 24);
    waitTask(a.dispose());
    waitTask(b.dispose());
}

// A prefill through the service leaves its conversation nowhere and its
// prompt in the cache: the same request afterwards decodes one token.
TEST_F(LlmWorkerTest, APrefillLeavesOnlyTheLastTokenOfTheSameRequestToDecode) {
    waitTask(service_->load(shortAnswers()));
    const QString prompt = words(QStringLiteral("gamma"), 300);
    std::optional<GenerationStats> warmed;
    auto warming = service_->streamPrefill(greedy(), QStringLiteral("Be brief."), prompt,
                                           [&](GenerationStats s) { warmed = s; }, LlmPriority::background);
    EXPECT_TRUE(waitTask(warming->readAll()).isEmpty());
    ASSERT_TRUE(warmed.has_value());
    EXPECT_GT(warmed->promptTokens, 300);
    EXPECT_EQ(warmed->generatedTokens, 0);
    // The agreed awaitable form: all cached already, nothing decoded.
    waitTask(service_->prefill(greedy(), QStringLiteral("Be brief."), prompt, LlmPriority::background));

    auto c = waitTask(service_->openConversation(greedy(), QStringLiteral("Be brief.")));
    std::optional<GenerationStats> stats;
    waitTask(service_->streamReply(c, prompt, [&](GenerationStats s) { stats = s; })->readAll());
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->promptTokens, 1);
    EXPECT_EQ(stats->cachedTokens, warmed->promptTokens + warmed->cachedTokens - 1);
    EXPECT_EQ(service_->status(), LlmStatus::ready);
    EXPECT_EQ(service_->pendingJobs(), 0);
}

// What the cache holds changes no answer: a greedy reply over a warm cache
// (its head prefilled, other conversations in between) is the reply a fresh
// worker gives.
TEST_F(LlmWorkerTest, AGreedyReplyOverAWarmCacheEqualsAFreshWorkersReply) {
    const QString prompt = words(QStringLiteral("theta"), 300);
    auto replyOf = [&](LlmService& service, std::optional<GenerationStats>& stats) {
        auto c = waitTask(service.openConversation(greedy(), QStringLiteral("Be brief.")));
        const QString text =
            waitTask(service.streamReply(c, prompt, [&](GenerationStats s) { stats = s; })->readAll()).join(QString());
        waitTask(c.dispose());
        return text;
    };
    waitTask(service_->load(shortAnswers()));
    waitTask(service_->prefill(greedy(), QStringLiteral("Be brief."), words(QStringLiteral("theta"), 250),
                               LlmPriority::background));
    auto other = waitTask(service_->openConversation(greedy(), QStringLiteral("Someone else.")));
    waitTask(service_->streamReply(other, QStringLiteral("hello"))->readAll());
    std::optional<GenerationStats> warmStats;
    const QString warm = replyOf(*service_, warmStats);
    ASSERT_TRUE(warmStats.has_value());
    EXPECT_GT(warmStats->cachedTokens, 250);

    LlmService fresh(new LlmWorkerHost());
    waitTask(fresh.load(shortAnswers()));
    std::optional<GenerationStats> freshStats;
    EXPECT_EQ(replyOf(fresh, freshStats), warm);
    ASSERT_TRUE(freshStats.has_value());
    EXPECT_LT(freshStats->cachedTokens, 8);
    waitTask(fresh.host()->dispose());
}

// A prefill waits behind normal work like any background job; cancelled it
// ends quietly, and a worker killed under one fails it and comes back.
TEST_F(LlmWorkerTest, ACancelledOrKilledPrefillLeavesTheServiceUsable) {
    service_->setRestartPolicy({2, std::chrono::milliseconds(50)});
    waitTask(service_->load(shortAnswers()));
    const QString prompt = words(QStringLiteral("delta"), 1200);

    auto c = waitTask(service_->openConversation(greedy(), std::nullopt));
    auto reply = service_->streamReply(c, QStringLiteral("first"), {}, LlmPriority::normal);
    auto prefill = service_->streamPrefill(greedy(), std::nullopt, prompt, {}, LlmPriority::background);
    auto second = service_->streamReply(c, QStringLiteral("second"), {}, LlmPriority::normal);
    EXPECT_EQ(service_->queuedPriorities(), (QList<LlmPriority>{LlmPriority::normal, LlmPriority::background}));
    waitTask(reply->readAll());
    waitTask(second->readAll());
    prefill->cancel();
    EXPECT_TRUE(waitTask(prefill->readAll()).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return service_->pendingJobs() == 0; }, 30000));

    // Cancelled while it runs: the stream ends without failure.
    std::optional<GenerationStats> running;
    auto stopped = service_->streamPrefill(greedy(), std::nullopt, prompt, [&](GenerationStats s) { running = s; },
                                           LlmPriority::background);
    ASSERT_TRUE(waitUntil([&] { return service_->status() == LlmStatus::busy; }, 30000));
    stopped->cancel();
    waitTask(stopped->readAll());
    ASSERT_TRUE(waitUntil([&] { return service_->pendingJobs() == 0; }, 30000));
    std::optional<GenerationStats> after;
    waitTask(service_->streamReply(c, QStringLiteral("third"), [&](GenerationStats s) { after = s; })->readAll());
    ASSERT_TRUE(after.has_value());
    // The conversation's own history is still there, not only the template's
    // opening it shares with the prompt (which goes to a stream of its own).
    EXPECT_GT(after->cachedTokens, 30);

    // Killed under a prefill: it fails with the death, the worker comes back.
    const qint64 pid = service_->host()->workerProcessId();
    auto killed =
        service_->streamPrefill(greedy(), std::nullopt, words(QStringLiteral("kappa"), 1200), {}, LlmPriority::background);
    ASSERT_TRUE(waitUntil([&] { return service_->status() == LlmStatus::busy; }, 30000));
    ::kill(pid_t(pid), SIGKILL);
    try {
        waitTask(killed->readAll());
        // The prefill may have ended just before the kill.
    } catch (const LlmException& e) {
        EXPECT_TRUE(e.message().startsWith("worker died: ")) << e.message().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return service_->status() == LlmStatus::ready && service_->host()->workerProcessId() != pid; },
                          60000));
    auto fresh = waitTask(service_->openConversation(greedy(), std::nullopt));
    waitTask(service_->prefill(greedy(), std::nullopt, words(QStringLiteral("eps"), 100), LlmPriority::background));
    std::optional<GenerationStats> answer;
    const QStringList pieces =
        waitTask(service_->streamReply(fresh, QStringLiteral("안녕"), [&](GenerationStats s) { answer = s; })->readAll());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->chunkCount, pieces.size());
}

TEST(RuntimeLibraryLocator, EnvironmentFirstThenTheLibraryFolder) {
    qputenv("SK_LITERTLM_LIB", "/nonexistent/liblm_runtime.so");
    const QStringList candidates = runtimeLibraryCandidates();
    ASSERT_GE(candidates.size(), 2);
    EXPECT_EQ(candidates.first(), "/nonexistent/liblm_runtime.so");
    // A missing file named by the environment falls back to the library folder.
    EXPECT_TRUE(locateLiteRtLmLibrary().endsWith("/liblm_runtime.so"));
    EXPECT_NE(locateLiteRtLmLibrary(), "/nonexistent/liblm_runtime.so");
    qunsetenv("SK_LITERTLM_LIB");
    for (const QString& c : runtimeLibraryCandidates())
        EXPECT_FALSE(c.startsWith(QDir::currentPath() + "/tool")) << c.toStdString();
}

TEST(RuntimeLibraryLocator, AMissingRuntimeFailsTheStartWithEveryCandidate) {
    LlmWorkerHost::Options o;
    o.locateRuntime = [] () -> QString {
        throw RuntimeLibraryNotFound("LiteRT-LM library not found. Tried:\n/a\n/b\nRun scripts/build.sh or set SK_LITERTLM_LIB.");
    };
    LlmWorkerHost host(o);
    QStringList deaths;
    QObject::connect(&host, &LlmWorkerHost::status, [&](const QString& m) { deaths << m; });
    try {
        waitTask(host.loadEngine({"/x.gguf", "/tmp", Backend::gpu, 4096}));
        FAIL();
    } catch (const LlmException& e) {
        EXPECT_TRUE(e.message().startsWith("worker died: ")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("Tried:\n/a\n/b\n"));
    }
    ASSERT_EQ(deaths.size(), 1);
    EXPECT_FALSE(host.isStarted());
}

}  // namespace
}  // namespace orv
