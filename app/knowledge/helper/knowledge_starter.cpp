#include "app/knowledge/helper/knowledge_starter.h"

#include "app/knowledge/helper/helper_supervisor.h"

namespace orv {

KnowledgeStarter::KnowledgeStarter(LanguageModelReadiness& model, HelperSupervisor& supervisor)
    : model_(model)
    , supervisor_(supervisor)
{
    model_.onChanged([this] { evaluate(); });
    evaluate();
}

void KnowledgeStarter::evaluate()
{
    if (model_.isReady() && supervisor_.phase() == KnowledgePhase::idle)
        supervisor_.start(); // not awaited; failures end in the error phase
}

} // namespace orv
