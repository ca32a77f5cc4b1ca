#pragma once

#include "app/llm/provisioning/pack_verifier.h"

namespace orv {

// Opens the file with the speech engine's own pack reader and asks for a
// recogniser root; a file that is no pack, or cannot be read, has none.
class EnginePackVerifier : public PackVerifier {
public:
    bool hasRecognizer(const QString& packFile) const override;
};

}  // namespace orv
