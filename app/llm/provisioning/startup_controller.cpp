/*
 * Runs the start-up stages in order and publishes each through setStage(), which updates the
 * stage, the failed stage and the error text before it emits changed(). start() guards against a
 * second run and calls run(), which turns an exception from sequence() into the error stage.
 * sequence() does the work and can end early in first-run setup. The coroutines can outlive the
 * controller, so each keeps its own copy of the alive flag and tests it after an await before
 * touching members. The pointers in Deps must be set and stay valid while a sequence runs.
 */
#include "app/llm/provisioning/startup_controller.h"

#include "app/core/error_text.h"
#include "app/core/worker_promise.h"
#include "app/llm/provisioning/file_digest.h"

#include <QFile>

namespace orv {

// Shared between the running call and those that joined it, so the promise stays valid after
// running_ is reset.
struct StartupController::Running {
    Promise<void> ended;
};

namespace {

// The engine's own failures (LlmException, named: the controller works over
// any engine) show their message alone, anything else its text form.
const QLatin1String kEngineFailure("LlmException");

}  // namespace

QString toString(InitStage stage)
{
    switch (stage) {
    case InitStage::preflight: return QStringLiteral("preflight");
    case InitStage::modelCheck: return QStringLiteral("modelCheck");
    case InitStage::needsOnboarding: return QStringLiteral("needsOnboarding");
    case InitStage::engineLoad: return QStringLiteral("engineLoad");
    case InitStage::warmup: return QStringLiteral("warmup");
    case InitStage::ready: return QStringLiteral("ready");
    case InitStage::error: return QStringLiteral("error");
    }
    return {};
}

StartupController::StartupController(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

// The flag itself survives through the copies held by suspended coroutines, which read false and
// leave the members alone.
StartupController::~StartupController() { *alive_ = false; }

QCoro::Task<void> StartupController::start()
{
    if (running_) {
        // Join the sequence in progress; a second press never starts another.
        std::shared_ptr<Running> current = *running_;
        co_await current->ended;
        co_return;
    }
    auto current = std::make_shared<Running>();
    // Set before run(), so isRunning() is already true when the first stage is announced.
    running_ = current;
    std::shared_ptr<bool> alive = alive_;
    co_await run();
    if (!*alive)
        co_return;
    // Cleared before the promise resolves, so a joined caller that resumes and calls start()
    // begins a new sequence rather than joining the finished one. The signal follows because
    // running is a property too.
    running_.reset();
    current->ended.resolve();
    Q_EMIT changed();
}

void StartupController::reselectModel()
{
    if (running_)
        return;
    setStage(InitStage::needsOnboarding);
}

void StartupController::setStage(InitStage stage, std::optional<QString> message)
{
    // Must read stage_ before it is overwritten: an error during engineLoad leaves failedStage_ at
    // engineLoad. Any other stage clears it.
    failedStage_ = stage == InitStage::error ? std::optional<InitStage>(stage_) : std::nullopt;
    stage_ = stage;
    errorText_ = std::move(message);
    Q_EMIT changed();
}

QCoro::Task<void> StartupController::run()
{
    std::shared_ptr<bool> alive = alive_;
    std::exception_ptr error;
    try {
        co_await sequence();
    } catch (...) {
        // The exception is stored and handled after the block, with the alive flag tested before
        // any member is used.
        error = std::current_exception();
    }
    if (error && *alive)
        setStage(InitStage::error, errorTextOf(error, kEngineFailure));
}

QCoro::Task<void> StartupController::sequence()
{
    std::shared_ptr<bool> alive = alive_;
    setStage(InitStage::preflight);
    auto making = deps_.paths.ensureDirectories();
    co_await std::move(making);
    if (!*alive)
        co_return;

    setStage(InitStage::modelCheck);
    std::optional<QString> modelId;
    if (deps_.modelChoice) {
        auto reading = deps_.modelChoice();
        modelId = co_await std::move(reading);
    }
    if (!*alive)
        co_return;
    std::optional<CatalogModel> model;
    if (modelId)
        model = deps_.catalog->byId(*modelId);
    // No choice, an id the catalog lacks, a model of another kind and a file not installed all
    // lead to setup, not to an error.
    if (!model || model->kind != ModelKind::llm || !deps_.modelFiles->isInstalled(*model)) {
        setStage(InitStage::needsOnboarding);
        co_return;
    }

    setStage(InitStage::engineLoad);
    StartupEngine& llm = *deps_.llm;
    // A failed engine is unloaded first, so that a retry loads it from a clean state.
    if (llm.hasFailed()) {
        co_await llm.unload();
        if (!*alive)
            co_return;
    }
    // An engine that is already loaded skips the load but still goes through the warm-up.
    if (!llm.isReady()) {
        std::exception_ptr loadError;
        // C++ allows no co_await inside a catch handler, so the error is kept and the digest check
        // runs after it.
        try {
            auto loading = llm.load(deps_.modelFiles->pathOf(*model), deps_.paths.modelCacheDir());
            co_await std::move(loading);
        } catch (...) {
            loadError = std::current_exception();
        }
        if (loadError) {
            // A file of the right size can still be damaged; say so and make
            // room for a fresh download instead of failing the same way again.
            bool corrupt = false;
            if (*alive) {
                auto checking = fileIsCorrupt(*model);
                corrupt = co_await std::move(checking);
            }
            if (*alive && corrupt) {
                // With the file gone, the next start should stop at the model check and lead to
                // setup, where it can be downloaded again.
                QFile::remove(deps_.modelFiles->pathOf(*model));
                if (*alive)
                    setStage(InitStage::error,
                             QStringLiteral("모델 파일이 손상되었습니다. 모델을 다시 선택해 내려받으세요. (") + errorTextOf(loadError, kEngineFailure) + QLatin1Char(')'));
                co_return;
            }
            // The file matches or could not be judged, so it is kept and the engine's own error is
            // shown by run().
            std::rethrow_exception(loadError);
        }
        if (!*alive)
            co_return;
    }

    setStage(InitStage::warmup);
    co_await llm.warmUp();
    if (!*alive)
        co_return;
    setStage(InitStage::ready);
}

// True only for a digest that was computed and differs. A missing digest or a failed read gives
// false, so a file is not deleted on doubt. The model reference must stay valid across the await;
// sequence() keeps it in its own frame.
QCoro::Task<bool> StartupController::fileIsCorrupt(const CatalogModel& model)
{
    try {
        auto hashing = sha256OfFile(deps_.modelFiles->pathOf(model));
        const std::optional<QString> digest = co_await std::move(hashing);
        co_return digest && *digest != model.sha256;
    } catch (const DigestException&) {
        co_return false;
    }
}

}  // namespace orv
