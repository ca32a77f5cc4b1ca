/*
 * Drives a HelperSupervisor through bring-up, health checks, reconnects, failures and shutdown
 * with scripted collaborators and a clock moved by hand. The fixture passes its fakes in by
 * pointer and records the phase and status text at each changed signal, while the fakes record
 * what they were asked. A start runs to its end unless the provisioner's gate is closed; later
 * timers fire only inside advance(). Agent and installer write to one shared list, so the order of
 * calls across the two can be compared.
 */
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "app/knowledge/helper/knowledge_starter.h"
#include "app/knowledge/knowledge_exceptions.h"

#include "tests/support/run_task.h"
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <map>

using namespace orv;
using ms = std::chrono::milliseconds;

namespace {

ORV_DECLARE_EXCEPTION(DownloadException, AppException)

// Time that moves only when the test says so.
class FakeClock final : public SupervisorClock {
public:
    struct Entry {
        // Absolute time on the fake clock in milliseconds, while interval is a length.
        qint64 due;
        qint64 interval;
        bool repeat;
        std::function<void()> callback;
    };
    class Handle final : public ClockTimer {
    public:
        Handle(FakeClock& c, int id)
            : clock(c)
            , id(id)
        {
        }
        // Destroying the handle cancels the timer. For a one-shot that has already fired, the
        // erase finds nothing and does no harm. The clock must outlive its handles.
        ~Handle() override { clock.timers.erase(id); }
        FakeClock& clock;
        int id;
    };
    std::unique_ptr<ClockTimer> startTimer(ms interval, bool repeat, std::function<void()> callback) override
    {
        // Ids are not reused, so a handle destroyed late cannot cancel a newer timer.
        const int id = nextId++;
        timers[id] = { now + interval.count(), interval.count(), repeat, std::move(callback) };
        // These lists are a history: cancelling or firing leaves them alone, unlike timers, which
        // holds what is still pending.
        if (!repeat)
            oneShots.append(interval.count());
        else
            periodic.append(interval.count());
        return std::make_unique<Handle>(*this, id);
    }
    void advance(qint64 by)
    {
        // The end point is fixed first, then the earliest due timer is looked up afresh each
        // round, because callbacks start and cancel timers. A 1000 ms timer that starts a 2000 ms
        // one gets both fired by advance(3000), at 1000 and 3000.
        const qint64 target = now + by;
        while (true) {
            auto next = timers.end();
            // The strict comparison keeps the first match on a tie, so timers due together fire in
            // the order they were started.
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.due <= target && (next == timers.end() || it->second.due < next->second.due))
                    next = it;
            if (next == timers.end())
                break;
            now = next->second.due;
            // Copied because the callback may destroy its own handle, which erases the entry while
            // the function is still running. For the same reason next is not touched after the
            // call.
            auto callback = next->second.callback;
            if (next->second.repeat)
                next->second.due += next->second.interval;
            else
                timers.erase(next);
            callback();
            // Lets coroutines that resume through the event loop go on, so the timers they start
            // are seen by the next round.
            QCoreApplication::processEvents();
        }
        now = target;
        QCoreApplication::processEvents();
    }
    bool hasPeriodic() const
    {
        for (const auto& [id, e] : timers)
            if (e.repeat)
                return true;
        return false;
    }
    qint64 now = 0;
    int nextId = 1;
    std::map<int, Entry> timers;
    QList<qint64> oneShots;
    QList<qint64> periodic;
};

// Holds a coroutine until the test opens it.
class Gate {
public:
    // Passes straight through while open, which is the default. A closed gate suspends the caller
    // until the signal arrives.
    QCoro::Task<void> pass()
    {
        if (!open)
            co_await qCoro(&waker, &ClockWaker::woken);
    }
    void release()
    {
        // Set before the signal, so a coroutine that reaches the gate later does not wait for a
        // signal already sent.
        open = true;
        Q_EMIT waker.woken();
    }
    bool open = true;
    ClockWaker waker;
};

// Replaces the calls that the supervisor makes during its life cycle. Requests such as
// documentVectors are not overridden and still run the real client's code.
class FakeClient final : public HelperClient {
public:
    FakeClient()
        : HelperClient(QStringLiteral("/nonexistent/skylance_helper.sock"))
    {
    }
    QCoro::Task<HelperPingInfo> waitReady(Duration limit) override
    {
        // Noted before the outcome is decided, so failed attempts are listed too.
        waitLimits.append(limit.count());
        // A dead client fails whatever the counter says and still lowers it, so a test must set
        // failReadyTimes after the failures caused by alive being false.
        if (failReadyTimes > 0 || !alive) {
            --failReadyTimes;
            throw KnowledgeUnavailableException(
                QStringLiteral("헬퍼 초기화 시간 초과 (%1초): gone").arg(limit.count() / 1000));
        }
        // Each call uses up one scripted version. With none left it answers 2.1.0, the app's own
        // version, so no mismatch arises by default.
        co_return HelperPingInfo { versions.isEmpty() ? QStringLiteral("2.1.0") : versions.takeFirst(), 42,
            false };
    }
    QCoro::Task<bool> checkHealth() override
    {
        ++healthChecks;
        // A failed check is reported both through the connection-lost callback and by the false
        // result.
        if (!alive)
            notifyConnectionLost(QStringLiteral("KnowledgeUnavailableException: 상태 확인 Ping 실패"));
        co_return alive;
    }
    QCoro::Task<ModelPathsReply> updateModelPaths(QString cacheDir, QString modelPath) override
    {
        pushes.append({ cacheDir, modelPath });
        ModelPathsReply copy = reply; // co_return of a member would move from it
        co_return copy;
    }
    void close() override { ++closes; }
    void loseConnection() { notifyConnectionLost(QStringLiteral("lost")); }

    bool alive = true;
    int failReadyTimes = 0;
    QStringList versions;
    QList<qint64> waitLimits;
    QList<QPair<QString, QString>> pushes;
    ModelPathsReply reply { true, {}, QStringLiteral("cpu") };
    int healthChecks = 0;
    int closes = 0;
};

class FakeAgent final : public HelperLaunchAgent {
public:
    FakeAgent()
        : HelperLaunchAgent(QStringLiteral("test"), QStringLiteral("/nonexistent"), {}, {}, {})
    {
    }
    QCoro::Task<void> ensureRunning() override
    {
        calls.append(QStringLiteral("ensureRunning"));
        co_return;
    }
    QCoro::Task<void> reload() override
    {
        calls.append(QStringLiteral("reload"));
        co_return;
    }
    QCoro::Task<void> unloadIfLoaded() override
    {
        calls.append(QStringLiteral("unloadIfLoaded"));
        co_return;
    }
    QCoro::Task<void> remove() override
    {
        calls.append(QStringLiteral("remove"));
        co_return;
    }
    QStringList calls;
};

class FakeInstaller final : public HelperInstaller {
public:
    // Keeps a reference to the agent's call list, not a copy, which is what puts install in
    // sequence with the agent's entries.
    explicit FakeInstaller(QStringList& log)
        : HelperInstaller({}, {})
        , log(log)
    {
    }
    QCoro::Task<bool> isInstalled() override { co_return installed; }
    QCoro::Task<void> install() override
    {
        log.append(QStringLiteral("install"));
        // From here on isInstalled() answers true, as after a real copy.
        installed = true;
        co_return;
    }
    bool installed = true;
    QStringList& log;
};

class FakeProvisioner final : public EmbeddingModelSource {
public:
    QCoro::Task<QString> ensure(Progress progress) override
    {
        // Counted on entry, before the gate, so a held bring-up already shows. Progress is also
        // reported before the gate, and a scripted failure is thrown after it.
        ++calls;
        for (const auto& [r, t] : steps)
            progress(r, t);
        co_await gate.pass();
        if (failure)
            std::rethrow_exception(failure);
        co_return QStringLiteral("/models/embedding.gguf");
    }
    int calls = 0;
    QList<QPair<qint64, qint64>> steps;
    std::exception_ptr failure;
    Gate gate;
};

class SupervisorTest : public ::testing::Test {
protected:
    // The installer needs agent.calls, so agent has to stay declared above installer. The
    // supervisor comes after the fakes so that it is destroyed first, while the clock its timers
    // refer to still exists.
    SupervisorTest()
        : installer(agent.calls)
    {
        supervisor = std::make_unique<HelperSupervisor>(HelperSupervisorDeps { &client, &agent, &provisioner,
            QStringLiteral("/cache/embedding"), &installer, &clock, [](const QString&) {} });
        // Both lists grow together, so equal indexes describe the same change.
        QObject::connect(supervisor.get(), &HelperSupervisor::changed, [this] {
            phases.append(supervisor->phase());
            statuses.append(supervisor->statusText());
        });
    }
    // Clears the recorded phases and texts but not the fakes' counters, so tests that call this
    // must allow for one earlier ping, push and ensureRunning.
    void bringUp()
    {
        test::runTask(supervisor->start());
        ASSERT_EQ(supervisor->phase(), KnowledgePhase::ready) << supervisor->statusText().toStdString();
        phases.clear();
        statuses.clear();
    }

    FakeClock clock;
    FakeClient client;
    FakeAgent agent;
    FakeInstaller installer;
    FakeProvisioner provisioner;
    std::unique_ptr<HelperSupervisor> supervisor;
    QList<KnowledgePhase> phases;
    QStringList statuses;
};

using P = KnowledgePhase;

} // namespace

TEST_F(SupervisorTest, BringUpPassesThePhasesToReady)
{
    EXPECT_EQ(supervisor->statusText(), QStringLiteral("지식 엔진 꺼짐"));
    test::runTask(supervisor->start());
    // There is no downloadingModel here because the provisioner reports no progress steps by
    // default.
    EXPECT_EQ(phases,
        (QList<P> { P::preparingModel, P::installingHelper, P::connecting, P::loadingModel, P::ready }));
    EXPECT_EQ(statuses,
        (QStringList { QStringLiteral("임베딩 모델 확인 중"), QStringLiteral("헬퍼 설치 확인 중"),
            QStringLiteral("헬퍼 연결 중"), QStringLiteral("임베딩 모델 로드 중"),
            QStringLiteral("지식 엔진 준비됨 (CPU)") }));
    EXPECT_EQ(client.waitLimits, (QList<qint64> { 15000 })); // installed: no fresh copy
    EXPECT_EQ(client.pushes,
        (QList<QPair<QString, QString>> {
            { QStringLiteral("/cache/embedding"), QStringLiteral("/models/embedding.gguf") } }));
    EXPECT_EQ(agent.calls, QStringList { QStringLiteral("ensureRunning") });
    EXPECT_TRUE(clock.hasPeriodic());
    EXPECT_EQ(clock.periodic, (QList<qint64> { 10000 }));
    EXPECT_EQ(knowledgePhaseName(supervisor->phase()), QStringLiteral("KnowledgePhase.ready"));
}

TEST_F(SupervisorTest, AChangedInstallIsUnloadedBeforeTheCopyAndWaitedFor45Seconds)
{
    installer.installed = false;
    test::runTask(supervisor->start());
    // The running helper is unloaded before its program is replaced, and started again only once
    // the copy is in place.
    EXPECT_EQ(agent.calls,
        (QStringList {
            QStringLiteral("unloadIfLoaded"), QStringLiteral("install"), QStringLiteral("ensureRunning") }));
    EXPECT_EQ(client.waitLimits, (QList<qint64> { 45000 }));
}

TEST_F(SupervisorTest, BackendNamesTheStatusLine)
{
    for (const auto& [backend, shown] : { std::pair { QStringLiteral("cpu"), QStringLiteral("CPU") },
             std::pair { QStringLiteral("metal"), QStringLiteral("GPU") },
             std::pair { QString(), QStringLiteral("GPU") } }) {
        FakeClient c;
        c.reply.backend = backend;
        // Declared after c, so it is destroyed first in each round and cancels its health timer on
        // the shared clock.
        HelperSupervisor s({ &c, &agent, &provisioner, {}, &installer, &clock, [](const QString&) {} });
        test::runTask(s.start());
        EXPECT_EQ(s.statusText(), QStringLiteral("지식 엔진 준비됨 (") + shown + QLatin1Char(')'));
    }
}

TEST_F(SupervisorTest, TwoStartsShareOneBringUp)
{
    provisioner.gate.open = false;
    // A QCoro task runs up to its first suspension when called, so the phase has already changed
    // before either task is awaited.
    auto a = supervisor->start();
    auto b = supervisor->start();
    EXPECT_EQ(supervisor->phase(), P::preparingModel);
    // A loss reported during bring-up starts no reconnect.
    client.loseConnection();
    EXPECT_EQ(supervisor->phase(), P::preparingModel);
    provisioner.gate.release();
    test::runTask(std::move(a));
    test::runTask(std::move(b));
    EXPECT_EQ(provisioner.calls, 1);
    EXPECT_EQ(supervisor->phase(), P::ready);
}

TEST_F(SupervisorTest, KilledHelperIsNoticedByTheNextHealthCheckAndReconnected)
{
    bringUp();
    client.alive = false;
    // Drops earlier history so that the list holds reconnect pauses alone.
    clock.oneShots.clear();
    clock.advance(9999);
    EXPECT_EQ(client.healthChecks, 0);
    clock.advance(1); // one health period
    EXPECT_EQ(client.healthChecks, 1);
    EXPECT_EQ(supervisor->phase(), P::connecting);
    EXPECT_EQ(supervisor->statusText(), QStringLiteral("헬퍼 연결 중"));
    EXPECT_FALSE(clock.hasPeriodic()); // no health checks while not ready

    // The first attempt failed at once; back after two more: pauses of 1, 2 and 4 s.
    EXPECT_EQ(clock.oneShots, (QList<qint64> { 1000 }));
    client.alive = true;
    client.failReadyTimes = 2;
    // The pauses add up to 7000 ms. The attempts at 1000 and 3000 use up the two failures, and
    // this stops at 6999, just before the third.
    clock.advance(1000 + 2000 + 3999);
    EXPECT_EQ(supervisor->phase(), P::connecting);
    clock.advance(1);
    EXPECT_EQ(clock.oneShots, (QList<qint64> { 1000, 2000, 4000 }));
    EXPECT_EQ(supervisor->phase(), P::ready);
    EXPECT_EQ(client.pushes.size(), 2); // model paths sent again after the reconnect
    // One from the bring-up, then four attempts: at once and after 1, 3 and 7 seconds.
    EXPECT_EQ(agent.calls.count(QStringLiteral("ensureRunning")), 1 + 4);
    EXPECT_TRUE(clock.hasPeriodic());
    EXPECT_EQ(statuses.last(), QStringLiteral("지식 엔진 준비됨 (CPU)"));
}

TEST_F(SupervisorTest, FiveFailedReconnectsEndInError)
{
    bringUp();
    client.alive = false;
    clock.oneShots.clear();
    // Triggers the failing health check and the first attempt. The 60 seconds that follow are well
    // beyond the 15 that the four pauses add up to.
    clock.advance(10000);
    clock.advance(60000);
    // Five attempts have four pauses between them; no fifth pause follows the last failure.
    EXPECT_EQ(clock.oneShots, (QList<qint64> { 1000, 2000, 4000, 8000 }));
    EXPECT_EQ(supervisor->phase(), P::error);
    EXPECT_EQ(supervisor->statusText(),
        QStringLiteral(
            "지식 엔진 오류: 헬퍼에 다시 연결하지 못했습니다: 헬퍼 초기화 시간 초과 (15초): gone"));
    // Skips the wait of the bring-up, leaving one entry for each reconnect attempt.
    EXPECT_EQ(client.waitLimits.mid(1), (QList<qint64> { 15000, 15000, 15000, 15000, 15000 }));
    EXPECT_GE(client.closes, 5);
}

TEST_F(SupervisorTest, VersionMismatchReloadsOnceThenFails)
{
    struct Case {
        QStringList versions;
        P phase;
        QString status;
    };
    // The first version is what the helper answers before the reload, the second after it. An
    // empty version counts as a mismatch as well, and leaves two spaces in the message.
    const Case cases[] = {
        { { QStringLiteral("2.0.0"), QStringLiteral("2.0.0") }, P::error,
            QStringLiteral("지식 엔진 오류: 헬퍼 버전 불일치: 2.0.0 (앱 2.1.0)") },
        { { QString(), QString() }, P::error,
            QStringLiteral("지식 엔진 오류: 헬퍼 버전 불일치:  (앱 2.1.0)") },
        { { QStringLiteral("2.0.0"), QStringLiteral("2.1.0") }, P::ready,
            QStringLiteral("지식 엔진 준비됨 (CPU)") },
    };
    for (const auto& c : cases) {
        FakeClient cl;
        FakeAgent ag;
        cl.versions = c.versions;
        HelperSupervisor s({ &cl, &ag, &provisioner, {}, &installer, &clock, [](const QString&) {} });
        test::runTask(s.start());
        EXPECT_EQ(s.phase(), c.phase);
        EXPECT_EQ(s.statusText(), c.status);
        EXPECT_EQ(ag.calls, (QStringList { QStringLiteral("ensureRunning"), QStringLiteral("reload") }));
        // It is 1 in the case that ends ready too, so the close belongs to the reload and not to
        // the failure.
        EXPECT_EQ(cl.closes, 1);
        // The clock is shared by all rounds. The supervisor of the round before is gone, and its
        // timer with it, so a pending one can only belong to this round.
        EXPECT_FALSE(clock.hasPeriodic() && c.phase != P::ready);
    }
}

TEST_F(SupervisorTest, DownloadProgressIsAnnouncedOncePerWholePercent)
{
    // These come to 0, 0.1, 0.4, 0.5, 0.9 and 100 percent, which round to 0, 0, 0, 1, 1 and 100:
    // six reports, three announcements.
    provisioner.steps = { { 0, 1000 }, { 1, 1000 }, { 4, 1000 }, { 5, 1000 }, { 9, 1000 }, { 1000, 1000 } };
    test::runTask(supervisor->start());
    QStringList downloads;
    for (int i = 0; i < phases.size(); ++i)
        if (phases[i] == P::downloadingModel)
            downloads.append(statuses[i]);
    // 0.5 % rounds half away from zero to 1 %.
    EXPECT_EQ(downloads,
        (QStringList { QStringLiteral("임베딩 모델 받는 중 0%"), QStringLiteral("임베딩 모델 받는 중 1%"),
            QStringLiteral("임베딩 모델 받는 중 100%") }));
}

TEST_F(SupervisorTest, FailuresEndInErrorWithTheirText)
{
    struct Case {
        std::exception_ptr failure;
        ModelPathsReply reply;
        QString status;
    };
    // Known download errors are translated into advice, the text of a runtime_error is shown as it
    // is, and a plain AppException gets a general sentence. The last case has no exception: the
    // helper itself turns the model path down.
    const Case cases[] = {
        { std::make_exception_ptr(DownloadException(QStringLiteral("HTTP 404"))), { true, {}, {} },
            QStringLiteral("지식 엔진 오류: 임베딩 모델 다운로드 실패: 서버에 파일이 없습니다. 앱을 업데이트하거나 잠시 후 다시 시도하세요.") },
        { std::make_exception_ptr(DownloadException(
              QStringLiteral("download failed after 3 retries: Host models.example.invalid not found"))),
            { true, {}, {} },
            QStringLiteral("지식 엔진 오류: 임베딩 모델 다운로드 실패: 서버를 찾을 수 없습니다. 인터넷 연결과 DNS 설정을 확인한 뒤 다시 시도하세요.") },
        { std::make_exception_ptr(std::runtime_error("디스크 공간이 부족합니다 (임베딩 모델 265MB)")),
            { true, {}, {} },
            QStringLiteral("지식 엔진 오류: 디스크 공간이 부족합니다 (임베딩 모델 265MB)") },
        { std::make_exception_ptr(AppException(QStringLiteral("odd"))), { true, {}, {} },
            QStringLiteral("지식 엔진 오류: 예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요.") },
        { nullptr, { false, QStringLiteral("bad file"), {} },
            QStringLiteral("지식 엔진 오류: 헬퍼가 모델 경로를 거부했습니다: bad file") },
    };
    for (const auto& c : cases) {
        FakeClient cl;
        cl.reply = c.reply;
        FakeProvisioner pr;
        pr.failure = c.failure;
        HelperSupervisor s({ &cl, &agent, &pr, {}, &installer, &clock, [](const QString&) {} });
        // Completes normally in each case: start() reports a failure through phase and status
        // text, not by throwing.
        test::runTask(s.start());
        EXPECT_EQ(s.phase(), P::error);
        EXPECT_EQ(s.statusText(), c.status);
    }
}

TEST_F(SupervisorTest, StopFreezesThePhaseAndBlocksEverythingAfter)
{
    bringUp();
    test::runTask(supervisor->stop());
    EXPECT_EQ(supervisor->phase(), P::ready);
    EXPECT_FALSE(clock.hasPeriodic());
    EXPECT_EQ(client.closes, 1);
    client.loseConnection();
    test::runTask(supervisor->start());
    EXPECT_EQ(supervisor->phase(), P::ready);
    // Still the one call from the bring-up, so the start after stop() did not get as far as the
    // model.
    EXPECT_EQ(provisioner.calls, 1);
    // Removal is the exception: it still reaches the agent after a stop.
    test::runTask(supervisor->removeHelper());
    EXPECT_EQ(agent.calls.last(), QStringLiteral("remove"));
}

TEST_F(SupervisorTest, StopDuringBringUpWaitsBrieflyAndEndsItQuietly)
{
    provisioner.gate.open = false;
    auto started = supervisor->start();
    // Already suspended on its timer when this returns. The clock must be advanced before the task
    // is awaited, since nothing else would end that wait.
    auto stopping = supervisor->stop();
    clock.advance(1000); // the 1 s wait outside ready
    test::runTask(std::move(stopping));
    // The held bring-up resumes after the stop and has to notice it: the phase stays where it was
    // and no model path is pushed.
    provisioner.gate.release();
    test::runTask(std::move(started));
    EXPECT_EQ(supervisor->phase(), P::preparingModel);
    EXPECT_TRUE(client.pushes.isEmpty());
}

TEST_F(SupervisorTest, EngineIsTheOneDoorAndRefusesUntilReady)
{
    // Asked while idle, so the refusal carries the status text of that moment. The second refusal
    // below, during bring-up, carries a different one.
    auto refused = supervisor->engine().retrieve(QStringLiteral("q"), { QStringLiteral("d") }, 5, 0.5);
    try {
        test::runTask(std::move(refused));
        FAIL();
    } catch (const KnowledgeUnavailableException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("지식 엔진 꺼짐"));
    }
    provisioner.gate.open = false;
    auto started = supervisor->start();
    installer.installed = true;
    try {
        test::runTask(supervisor->engine().listChunks(QStringLiteral("d")));
        FAIL();
    } catch (const KnowledgeUnavailableException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("임베딩 모델 확인 중"));
    }
    provisioner.gate.release();
    test::runTask(std::move(started));
    // Ready: an empty id list completes without touching the socket.
    EXPECT_TRUE(test::runTask(supervisor->engine().documentVectors({})).isEmpty());
}

namespace {
class FakeModel final : public LanguageModelReadiness {
public:
    bool isReady() const override { return ready; }
    // Keeps a single listener, the last one set. Changing ready does not call it, so the test does
    // that by hand.
    void onChanged(std::function<void()> l) override { listener = std::move(l); }
    bool ready = false;
    std::function<void()> listener;
};
} // namespace

TEST_F(SupervisorTest, HelperStartsOnceTheLanguageModelIsReady)
{
    FakeModel model;
    KnowledgeStarter starter(model, *supervisor);
    EXPECT_EQ(supervisor->phase(), P::idle);
    // A notification alone is not enough; the starter looks at isReady() each time.
    model.listener();
    EXPECT_EQ(supervisor->phase(), P::idle);
    model.ready = true;
    // No task is awaited here. None of the fakes suspends with the gate open, so the whole
    // bring-up is done when the listener returns.
    model.listener();
    EXPECT_EQ(supervisor->phase(), P::ready);
    model.listener(); // not idle any more: no second bring-up
    EXPECT_EQ(provisioner.calls, 1);
}
