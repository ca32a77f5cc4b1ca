#pragma once

#include "app/knowledge/helper/embedding_model_source.h"
#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/helper/helper_installer.h"
#include "app/knowledge/helper/helper_launch_agent.h"
#include "app/knowledge/helper/supervisor_clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

class KnowledgeEngine;

enum class KnowledgePhase {
    idle,
    preparingModel,
    downloadingModel,
    installingHelper,
    connecting,
    loadingModel,
    ready,
    error
};

// "KnowledgePhase." followed by the member's name.
QString knowledgePhaseName(KnowledgePhase phase);

struct HelperSupervisorDeps {
    HelperClient* client = nullptr;
    HelperLaunchAgent* agent = nullptr;
    EmbeddingModelSource* provisioner = nullptr;
    QString cacheDir; // the embedding model directory, sent as cacheDir
    HelperInstaller* installer = nullptr;
    SupervisorClock* clock = &SupervisorClock::system();
    std::function<void(const QString&)> log;
};

// Owns the knowledge helper's life as the app sees it: provisions the
// embedding model, installs and starts the helper, waits for it, checks its
// version, hands it the model and declares the engine ready; then checks its
// health every 10 s and reconnects after a loss with pauses of 1, 2, 4 and 8 s.
class HelperSupervisor : public QObject {
    Q_OBJECT
    Q_PROPERTY(int phase READ phaseValue NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)

public:
    explicit HelperSupervisor(HelperSupervisorDeps deps, QObject* parent = nullptr);
    ~HelperSupervisor() override;

    static constexpr const char* kHelperVersion = "2.1.0";

    // Bring-up; completes when it ends. Returns the running operation when
    // one runs; does nothing once stopped. Never throws.
    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    QCoro::Task<void> removeHelper();

    KnowledgePhase phase() const { return phase_; }
    int phaseValue() const { return int(phase_); }
    QString statusText() const;
    const std::optional<QString>& errorMessage() const { return errorText_; }
    std::optional<std::pair<qint64, qint64>> downloadProgress() const { return progress_; }
    const std::optional<QString>& backend() const { return backend_; }
    KnowledgeEngine& engine() { return *engine_; }
    HelperClient& client() { return *deps_.client; }
    bool isOperationRunning() const { return bool(current_); }

    // The error text shown for a failure.
    static QString errorText(const std::exception& e);

    std::chrono::milliseconds readyWait { 15000 };
    std::chrono::milliseconds readyWaitAfterInstall { 45000 };
    std::chrono::milliseconds healthPeriod { 10000 };
    QList<std::chrono::milliseconds> reconnectPauses { std::chrono::milliseconds(1000),
        std::chrono::milliseconds(2000), std::chrono::milliseconds(4000), std::chrono::milliseconds(8000),
        std::chrono::milliseconds(15000) };

Q_SIGNALS:
    // Every phase change, also when the phase stays the same.
    void changed();

private:
    class Operation;
    std::shared_ptr<Operation> runOperation(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> waitForOperation(
        std::shared_ptr<Operation> op, std::optional<std::chrono::milliseconds> limit);
    QCoro::Task<void> bringUp();
    QCoro::Task<void> reconnect();
    QCoro::Task<void> pushModelPaths();
    void setPhase(KnowledgePhase phase, std::optional<QString> error = std::nullopt);
    void healthCheck();
    QCoro::Task<void> runHealthCheck();
    void onConnectionLost(const QString& error);
    void checkStopped() const;
    void onDownloadProgress(qint64 received, qint64 total);
    void log(const QString& line) const;

    HelperSupervisorDeps deps_;
    bool healthBusy_ = false;
    std::unique_ptr<KnowledgeEngine> engine_;
    KnowledgePhase phase_ = KnowledgePhase::idle;
    bool disposed_ = false;
    bool stopped_ = false;
    std::unique_ptr<ClockTimer> healthTimer_;
    std::optional<QString> errorText_;
    std::optional<std::pair<qint64, qint64>> progress_;
    std::optional<QString> backend_;
    std::optional<QString> modelPath_;
    std::shared_ptr<Operation> current_;
    std::optional<int> lastPercent_;
};

} // namespace orv
