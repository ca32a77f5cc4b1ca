#pragma once

#include "app/llm/provisioning/startup_engine.h"

namespace orv {

class LlmService;

// The language-model service as the start-up sequence drives it.
class LlmServiceEngine : public StartupEngine {
public:
    explicit LlmServiceEngine(LlmService& service) : service_(service) {}

    bool isReady() const override;
    bool hasFailed() const override;
    QCoro::Task<void> load(QString modelPath, QString cacheDir) override;
    QCoro::Task<void> warmUp() override;
    QCoro::Task<void> unload() override;

private:
    LlmService& service_;
};

}  // namespace orv
