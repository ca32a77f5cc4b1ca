#include "app/chat/chat_controller.h"
#include "app/chat/chat_store.h"
#include "app/core/error_text.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/llm/llm_exception.h"
#include "app/llm/llm_service.h"
#include "app/llm/provisioning/startup_controller.h"
#include "app/screens/chat/models/chat_screens.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring_screens.h"

namespace orv {

namespace {

// The engine restart of the chat page ("엔진 다시 시작"): the chat is closed,
// the failed model unloaded and brought up again, and the same chat reopened
// once the model is ready. A restart that fails is logged; what went wrong
// stays on screen as the model's error, or as the start-up stage's.
QCoro::Task<void> recoverEngine(std::shared_ptr<ChatController> controller,
                                std::shared_ptr<StartupController> startup, std::shared_ptr<LlmService> llm,
                                LogFn log)
{
    std::optional<QString> failure;
    try {
        const std::optional<QString> chatId = controller->chatId();
        auto closing = controller->shutdown();
        co_await closing;
        auto unloading = llm->unload();
        co_await unloading;
        auto starting = startup->start();
        co_await starting;
        if (startup->stage() == InitStage::error)
            failure = startup->errorTextOrEmpty();
        else if (chatId && startup->stage() == InitStage::ready) {
            auto opening = controller->openChat(*chatId);
            co_await opening;
        }
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    }
    if (failure && log)
        log(QStringLiteral("[ServiceLocator] recoverEngine failed: ") + *failure);
}

}  // namespace

ChatScreens* makeChatScreens(ServiceLocator& locator, QObject* parent)
{
    auto controller = locator.services().find<ChatController>();
    auto store = locator.services().find<ChatStore>();
    if (!controller || !store)
        return nullptr;
    auto llm = locator.services().find<LlmService>();
    auto startup = locator.services().find<StartupController>();
    LlmService* model = llm.get();
    ChatEngineStatus engine;
    engine.failed = [model] { return model && model->status() == LlmStatus::error; };
    // The model's own text goes to the log; the page tells it in Korean.
    engine.errorText = [model] {
        if (!model)
            return QString();
        if (model->isRestarting())
            return QStringLiteral("다시 시작하는 중입니다");
        const QString text = model->errorTextOrEmpty();
        return text.isEmpty() ? text : llmUserText(text);
    };
    auto supervisor = locator.services().find<HelperSupervisor>();
    engine.knowledgeOff = [helper = std::weak_ptr<HelperSupervisor>(supervisor)]() -> std::optional<QString> {
        const auto s = helper.lock();
        if (!s)
            return QStringLiteral("지식 엔진 없음");
        if (s->phase() == KnowledgePhase::ready)
            return std::nullopt;
        return s->statusText();
    };
    auto* screens = new ChatScreens(*controller, *store, std::move(engine), parent);
    if (supervisor)
        QObject::connect(supervisor.get(), &HelperSupervisor::changed, screens, [screens] { screens->engineChanged(); });
    if (model)
        QObject::connect(model, &LlmService::statusChanged, screens, [screens] { screens->engineChanged(); });
    if (llm && startup)
        screens->recover = [controller, startup, llm, log = locator.console()] {
            return recoverEngine(controller, startup, llm, log);
        };
    return screens;
}

}  // namespace orv
