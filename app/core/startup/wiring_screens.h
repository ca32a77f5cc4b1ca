#pragma once

// The view models of the start-up and first-run setup screens over the
// locator's real services.

#include <QObject>
#include <QPointer>
#include <memory>

namespace orv {

class ModelSetupController;
class ModelSetupServices;
class ServiceLocator;
class StartupController;
class StartupSource;
class StartupViewModel;

// Owns the screens' view models and what they run on. The setup screen gets
// a fresh controller once the last one has finished, so choosing a model
// again (after a failed start) begins at the intro.
class ScreenModels : public QObject {
    Q_OBJECT
public:
    // Null models where the locator has no StartupController.
    explicit ScreenModels(ServiceLocator& locator, QObject* parent = nullptr);
    ~ScreenModels() override;

    StartupViewModel* startupModel() const { return startupModel_; }
    // The controller the setup screen should show now.
    ModelSetupController* setupModel();

private:
    std::unique_ptr<ModelSetupServices> setupServices_;
    StartupSource* startupSource_ = nullptr;
    StartupViewModel* startupModel_ = nullptr;
    QPointer<ModelSetupController> setupModel_;
};

}  // namespace orv
