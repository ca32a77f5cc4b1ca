#pragma once

#include "app/core/app_paths.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/startup_engine.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

class InitStageNames {
    Q_GADGET
public:
    enum class InitStage { preflight, modelCheck, needsOnboarding, engineLoad, warmup, ready, error };
    Q_ENUM(InitStage)
};
using InitStage = InitStageNames::InitStage;

QString toString(InitStage stage);

// Brings the language model up and tells the screens how far it got:
// directories, model check, then first-run setup or engine load, warm-up and
// ready. One sequence at a time; main thread only.
class StartupController : public QObject {
    Q_OBJECT
    Q_PROPERTY(orv::InitStageNames::InitStage stage READ stage NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorTextOrEmpty NOTIFY changed)
    Q_PROPERTY(bool running READ isRunning NOTIFY changed)
public:
    // Reads the chosen language model's id from the settings, afresh each call.
    using ModelChoice = std::function<QCoro::Task<std::optional<QString>>()>;

    struct Deps {
        AppPaths paths;
        ModelChoice modelChoice;
        const ModelCatalog* catalog = nullptr;
        const ModelFiles* modelFiles = nullptr;
        StartupEngine* llm = nullptr;
    };

    explicit StartupController(Deps deps, QObject* parent = nullptr);
    ~StartupController() override;

    // Completes when the sequence has ended (needsOnboarding, ready or error).
    // A call while one runs joins it. Never fails.
    QCoro::Task<void> start();
    // Back to the first-run setup, unless a sequence runs.
    void reselectModel();

    InitStage stage() const { return stage_; }
    std::optional<InitStage> failedStage() const { return failedStage_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    QString errorTextOrEmpty() const { return errorText_.value_or(QString()); }
    bool isRunning() const { return running_.has_value(); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run();
    QCoro::Task<void> sequence();
    // After a failed load: whether the model file is damaged.
    QCoro::Task<bool> fileIsCorrupt(const CatalogModel& model);
    void setStage(InitStage stage, std::optional<QString> message = std::nullopt);

    Deps deps_;
    InitStage stage_ = InitStage::preflight;
    std::optional<InitStage> failedStage_;
    std::optional<QString> errorText_;
    struct Running;
    std::optional<std::shared_ptr<Running>> running_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
