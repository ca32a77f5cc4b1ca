// The first sync of 2,000 notes of 500 transcript lines each from computer A
// to computer B through the test backend: notes per second of A's push and of
// B's pull, against writing the same rows into A's database with plain SQL in
// the same run. BENCH_NOTES and BENCH_LINES scale it down.
#include "app/sync/sync_rpc_client.h"
#include "app/sync/sync_service.h"
#include "tests/support/backend/backend_env.h"
#include "tests/support/backend/test_backend.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>

using namespace orv;

namespace {

// An unset variable, text that is not a number, zero and negative values all give the fallback, so
// the counts are at least 1.
int envOr(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}
// Read once, before main() runs, so changing the environment later has no effect.
const int kNotes = envOr("BENCH_NOTES", 2000);
const int kLines = envOr("BENCH_LINES", 500);

template <typename T> T runToEnd(QCoro::Task<T>&& task)
{
    return test::runTask(std::move(task), 3'600'000);
}

// One signed-in installation: its own database file, client and session store, with a sync service
// on top. Both computers use the same account and workspace, so what A pushes is there for B to
// pull. The constructor blocks until sign-in is done, which keeps that out of the timings.
struct Computer {
    Computer(const QString& file, test::TestBackend& backend, const QString& email, const QString& ws) : db(file)
    {
        auto client = std::make_shared<BackendClient>(backend.baseUrl(), test::TestBackend::publicKey(),
                                                      std::make_shared<test::MemorySessionStore>());
        runToEnd(client->verifyTokenHash(backend.tokenHashFor(email)));
        SyncServiceDeps deps;
        // The sync steps are the real ones, over RPC. The other dependencies are fixed answers
        // that keep account and access checks from adding work.
        deps.steps = std::make_shared<RpcSyncSteps>(std::make_shared<SyncRpcClient>(client));
        deps.isBusinessWorkspace = [](const QString&) { return false; };
        deps.isAccessible = [](const QString&) { return true; };
        deps.log = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
        deps.mfaRequired = [] { return false; };
        deps.refreshAccount = []() -> QCoro::Task<void> { co_return; };
        // Captures a copy of the id, so the callback does not depend on the constructor's
        // reference.
        deps.currentWorkspaceId = [ws]() -> std::optional<QString> { return ws; };
        sync = std::make_unique<SyncService>(db, std::move(deps));
        runToEnd(sync->outbox().writeState(QStringLiteral("auto:") + ws, QStringLiteral("1")));
    }
    qint64 count(const QString& sql)
    {
        // The statement must return a row, because the result is dereferenced unchecked. COUNT(*)
        // does so even for an empty table.
        return runToEnd(db.run([sql](SqlSession& s) { return s.queryOne(sql)->at(0).toInteger(); }));
    }
    // Declared before sync, which is built on it, so the service is destroyed first.
    AppDatabase db;
    std::unique_ptr<SyncService> sync;
};

// The notes as a user's computer holds them, written with plain SQL.
void writeNotes(SqlSession& s)
{
    for (int n = 0; n < kNotes; ++n) {
        // One transaction per note: at 500 lines, 502 inserts are committed together. A commit per
        // row would slow the baseline and make sync look better against it.
        s.transaction([&](SqlSession& tx) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // The end time follows from the line count: 500 lines give 1000 + 500 * 2000 =
            // 1,001,000.
            tx.execute(QStringLiteral("INSERT INTO meetings (id, title, started_at, ended_at, status, sources) "
                                      "VALUES (?, ?, 1000, ?, 'ended', 'mic')"),
                       {id, QStringLiteral("회의 %1").arg(n), qint64(1000 + kLines * 2000)});
            for (int i = 0; i < kLines; ++i)
                tx.execute(QStringLiteral("INSERT INTO transcript_segments (meeting_id, source, start_ms, end_ms, "
                                          "content, created_at, speaker) VALUES (?, 'mic', ?, ?, ?, 1, ?)"),
                           {id, qint64(i * 2000), qint64(i * 2000 + 1800),
                            QStringLiteral("%1번째 줄에서 예산과 일정을 다시 확인했습니다").arg(i),
                            QStringLiteral("S%1").arg(i % 3 + 1)});
            tx.execute(QStringLiteral("INSERT INTO meeting_summaries (meeting_id, status, brief, notes, updated_at) "
                                      "VALUES (?, 'done', '요약', '노트', 1)"),
                       {id});
        });
    }
}

// A run under one millisecond gives 0 instead of dividing by zero; 2,000 notes in 4,000 ms give
// 500.
double perSecond(int notes, qint64 ms) { return ms > 0 ? notes * 1000.0 / double(ms) : 0.0; }

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // The home directory is redirected to a temporary one before the application object and the
    // databases exist.
    test::useHome(home.path());
    QCoreApplication app(argc, argv);
    std::unique_ptr<test::PgCluster> pg;
    std::unique_ptr<test::TestBackend> backend;
    // The cluster comes first because the backend is built on it. If either fails to start, the
    // bench ends with code 1 and prints no rates.
    try {
        pg = std::make_unique<test::PgCluster>();
        backend = std::make_unique<test::TestBackend>(*pg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAILED to start the test backend: %s\n", e.what());
        return 1;
    }
    const QString email = QStringLiteral("bench@example.test");
    const QString user = backend->createUser(email, QStringLiteral("벤치"));
    const QString ws = backend->createWorkspace(QStringLiteral("벤치"), QStringLiteral("personal"));
    // The membership is in place before either computer signs in, so both start with access to the
    // workspace.
    backend->addMember(ws, user, QStringLiteral("owner"));

    QTemporaryDir dir;
    Computer a(dir.filePath(QStringLiteral("a.db")), *backend, email, ws);
    Computer b(dir.filePath(QStringLiteral("b.db")), *backend, email, ws);

    QElapsedTimer t;
    t.start();
    // The baseline writes through the same database object that sync uses, and its rows are the
    // ones pushed next.
    runToEnd(a.db.run([](SqlSession& s) { writeNotes(s); }));
    const qint64 sqlMs = t.elapsed();

    t.restart();
    // A has to finish before B starts, since B's database is empty and its notes can come only
    // from this push.
    runToEnd(a.sync->sync());
    const qint64 pushMs = t.elapsed();
    t.restart();
    runToEnd(b.sync->sync());
    const qint64 pullMs = t.elapsed();

    // On A all notes exist from the start, so only those with a server version count as pushed. B
    // began empty, so a plain count is enough there.
    const qint64 pushed = a.count(QStringLiteral("SELECT COUNT(*) FROM meetings WHERE server_version IS NOT NULL"));
    const qint64 pulled = b.count(QStringLiteral("SELECT COUNT(*) FROM meetings"));
    const qint64 lines = b.count(QStringLiteral("SELECT COUNT(*) FROM transcript_segments"));
    // Rates are printed only for a complete transfer: 2,000 notes on both sides and 1,000,000
    // lines on B by default. The product is taken in 64 bits, so large overrides do not overflow
    // int.
    if (pushed != kNotes || pulled != kNotes || lines != qint64(kNotes) * kLines || a.sync->errorText() ||
        b.sync->errorText()) {
        std::fprintf(stderr, "sync incomplete: pushed %lld, pulled %lld notes, %lld lines\n", (long long)pushed,
                     (long long)pulled, (long long)lines);
        return 1;
    }
    const double sqlRate = perSecond(kNotes, sqlMs);
    const double pushRate = perSecond(kNotes, pushMs);
    const double pullRate = perSecond(kNotes, pullMs);
    std::printf("notes: %d of %d lines\n", kNotes, kLines);
    std::printf("plain SQL insert: %lld ms, %.1f notes/s\n", (long long)sqlMs, sqlRate);
    // A ratio of 0.5 means the push handled half as many notes per second as plain SQL; a zero SQL
    // rate prints 0.
    std::printf("push (A):         %lld ms, %.1f notes/s, ratio to SQL %.3f\n", (long long)pushMs, pushRate,
                sqlRate > 0 ? pushRate / sqlRate : 0.0);
    std::printf("pull (B):         %lld ms, %.1f notes/s, ratio to SQL %.3f\n", (long long)pullMs, pullRate,
                sqlRate > 0 ? pullRate / sqlRate : 0.0);
    // Taken down from the top: the sync services go while the backend still exists, and the
    // backend before the cluster under it.
    b.sync.reset();
    a.sync.reset();
    backend.reset();
    pg.reset();
    return 0;
}
