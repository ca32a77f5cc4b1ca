/*
 * Lets tests steer the knowledge helper and see what was asked of it. ScriptedEngine starts a real
 * supervisor over ScriptedClient and hands out its engine; calls that reach the client are
 * recorded in public lists and answered from public flags and hits. A test sets those before it
 * triggers the code and reads the lists afterwards.
 */
#pragma once

// A knowledge engine whose supervisor is ready over a client that answers
// from the test's script instead of a helper process.

#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "app/knowledge/knowledge_exceptions.h"
#include "tests/app/knowledge/helper_stand_ins.h"
#include "tests/support/run_task.h"

#include <QStringList>
#include <memory>

namespace orv::test {

class ScriptedClient final : public HelperClient {
public:
    ScriptedClient() : HelperClient(QStringLiteral("/nonexistent/skylance_helper.sock")) {}
    QCoro::Task<HelperPingInfo> waitReady(Duration) override { co_return HelperPingInfo{QStringLiteral("2.1.0"), 7, true}; }
    QCoro::Task<bool> checkHealth() override { co_return true; }
    QCoro::Task<ModelPathsReply> updateModelPaths(QString, QString) override
    {
        co_return ModelPathsReply{true, {}, QStringLiteral("cpu")};
    }
    void close() override {}
    // The id is recorded before the refusal, so refused attempts are listed too.
    QCoro::Task<int> indexDocument(QString id, QString, QString, QString) override
    {
        indexed << id;
        if (refuseIndex)
            throw KnowledgeException(QStringLiteral("색인 실패: refused"));
        co_return 3;
    }
    // Unlike indexing, only deletions that succeed are recorded; a failing one throws first.
    QCoro::Task<void> deleteDocument(QString id) override
    {
        if (failDeletes.contains(id) || failAllDeletes)
            throw KnowledgeUnavailableException(QStringLiteral("헬퍼에 연결할 수 없습니다"));
        deleted << id;
        co_return;
    }
    // The query and allowed ids are recorded even when the call then fails. The two numeric
    // arguments are ignored: hits come back unfiltered and in script order, so limits and
    // thresholds must be applied by the caller.
    QCoro::Task<QList<ChunkHit>> retrieve(QString query, QStringList allowed, int, double) override
    {
        queries << query;
        lastAllowed = allowed;
        if (failRetrieve)
            throw KnowledgeException(QStringLiteral("검색 실패"));
        QList<ChunkHit> out = hits;
        co_return out;
    }
    QCoro::Task<QList<DocumentVectorResult>> documentVectors(QStringList) override { co_return {}; }

    QStringList indexed;
    QStringList deleted;
    QStringList failDeletes;
    bool failAllDeletes = false;
    bool refuseIndex = false;
    bool failRetrieve = false;
    QStringList queries;
    QStringList lastAllowed;
    QList<ChunkHit> hits;
};

class ScriptedEngine {
public:
    ScriptedEngine()
    {
        HelperSupervisorDeps deps;
        deps.client = &client;
        deps.agent = &agent;
        deps.provisioner = &model;
        deps.cacheDir = QStringLiteral("/tmp/cache");
        deps.installer = &installer;
        supervisor = std::make_unique<HelperSupervisor>(std::move(deps));
        // Waits for the start to finish, so the engine can be used as soon as the constructor
        // returns.
        runTask(supervisor->start());
    }
    ~ScriptedEngine() { runTask(supervisor->stop()); }
    KnowledgeEngine& engine() { return supervisor->engine(); }
    bool ready() const { return supervisor->phase() == KnowledgePhase::ready; }

    ScriptedClient client;

private:
    IdleAgent agent;
    InstalledHelper installer;
    FixedModel model{QStringLiteral("/models/embedding.gguf")};

public:
    std::unique_ptr<HelperSupervisor> supervisor;
};

}  // namespace orv::test
