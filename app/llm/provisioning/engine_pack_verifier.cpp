#include "app/llm/provisioning/engine_pack_verifier.h"

#include "app/speech/engine/engine_pack.h"

namespace orv {

bool EnginePackVerifier::hasRecognizer(const QString& packFile) const
{
    try {
        return EnginePackRoot(packFile).hasRecognizer();
    } catch (const AppException&) {
        return false;
    }
}

}  // namespace orv
