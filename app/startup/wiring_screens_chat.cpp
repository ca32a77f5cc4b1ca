#include "app/chat/chat_controller.h"
#include "app/chat/chat_store.h"
#include "app/llm/llm_service.h"
#include "app/llm/provisioning/startup_controller.h"
#include "app/screens/chat/models/chat_screens.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring_screens.h"

namespace orv {

namespace {

// The engine restart of the chat page: the chat is closed, the model brought
// up again and the same chat reopened once the model is ready.
QCoro::Task<void> recoverEngine(std::shared_ptr<ChatController> controller,
                                std::shared_ptr<StartupController> startup, std::shared_ptr<LlmService> llm)
{
    const std::optional<QString> chatId = controller->chatId();
    auto closing = controller->shutdown();
    co_await closing;
    if (startup) {
        auto starting = startup->start();
        co_await starting;
    }
    if (chatId && llm && (llm->status() == LlmStatus::ready || llm->status() == LlmStatus::busy)) {
        auto opening = controller->openChat(*chatId);
        co_await opening;
    }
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
    engine.errorText = [model] { return model ? model->errorTextOrEmpty() : QString(); };
    auto* screens = new ChatScreens(*controller, *store, std::move(engine), parent);
    if (model)
        QObject::connect(model, &LlmService::statusChanged, screens, [screens] { screens->engineChanged(); });
    screens->recover = [controller, startup, llm] { return recoverEngine(controller, startup, llm); };
    return screens;
}

}  // namespace orv
