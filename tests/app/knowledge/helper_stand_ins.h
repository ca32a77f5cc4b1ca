#pragma once

// The supervisor's collaborators for a helper that the test (or benchmark)
// runs itself: nothing to install, a launch agent that starts nothing, and a
// model file already on disk.

#include "app/knowledge/helper/embedding_model_source.h"
#include "app/knowledge/helper/helper_installer.h"
#include "app/knowledge/helper/helper_launch_agent.h"

namespace orv::test {

class IdleAgent : public HelperLaunchAgent {
public:
    IdleAgent() : HelperLaunchAgent(QStringLiteral("test"), QStringLiteral("/nonexistent"), {}, {}, {}) {}
    QCoro::Task<void> ensureRunning() override { co_return; }
    QCoro::Task<void> reload() override { co_return; }
    QCoro::Task<void> unloadIfLoaded() override { co_return; }
    QCoro::Task<void> remove() override { co_return; }
};

class InstalledHelper final : public HelperInstaller {
public:
    InstalledHelper() : HelperInstaller({}, {}) {}
    QCoro::Task<bool> isInstalled() override { co_return true; }
    QCoro::Task<void> install() override { co_return; }
};

class FixedModel final : public EmbeddingModelSource {
public:
    explicit FixedModel(QString path) : path_(std::move(path)) {}
    QCoro::Task<QString> ensure(Progress) override
    {
        QString path = path_;
        co_return path;
    }

private:
    QString path_;
};

}  // namespace orv::test
