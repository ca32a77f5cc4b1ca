#pragma once

#include "app/knowledge/helper/language_model_readiness.h"

namespace orv {

class HelperSupervisor;

// Starts the supervisor once the language model is ready and the supervisor
// is idle; the same test runs whenever the language model changes state.
class KnowledgeStarter {
public:
    KnowledgeStarter(LanguageModelReadiness& model, HelperSupervisor& supervisor);
    void evaluate();

private:
    LanguageModelReadiness& model_;
    HelperSupervisor& supervisor_;
};

} // namespace orv
