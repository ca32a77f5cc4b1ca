/*
 * Passes each start-up call on to the referenced LlmService, which must outlive this object;
 * readiness and failure are read from its status, and no state is kept here.
 */
#include "app/llm/provisioning/llm_service_engine.h"

#include "app/llm/llm_service.h"

namespace orv {

bool LlmServiceEngine::isReady() const { return service_.status() == LlmStatus::ready; }

bool LlmServiceEngine::hasFailed() const { return service_.status() == LlmStatus::error; }

QCoro::Task<void> LlmServiceEngine::load(QString modelPath, QString cacheDir)
{
    // An exception from the service's task reaches whoever awaits this one.
    auto loading = service_.load(EngineLoadConfig{modelPath, cacheDir, Backend::gpu, 4096});
    co_await std::move(loading);
}

QCoro::Task<void> LlmServiceEngine::warmUp()
{
    auto warming = service_.warmUp();
    co_await std::move(warming);
}

QCoro::Task<void> LlmServiceEngine::unload()
{
    auto unloading = service_.unload();
    co_await std::move(unloading);
}

}  // namespace orv
