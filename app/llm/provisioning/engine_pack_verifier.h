#pragma once

#include "app/llm/provisioning/pack_verifier.h"

namespace orv {

// Opens the file with the speech engine's own pack reader: it must have a
// sound layout and a recogniser root, and with a warm-up given, the
// recogniser must start and run in its worker.
class EnginePackVerifier : public PackVerifier {
public:
    // Fails (with an AppException whose message says why) when the pack's
    // recogniser does not start or run.
    using WarmUp = std::function<QCoro::Task<void>(QString packFile)>;
    explicit EnginePackVerifier(WarmUp warmUp = {}) : warmUp_(std::move(warmUp)) {}

    bool hasRecognizer(const QString& packFile) const override;
    QCoro::Task<std::optional<QString>> problem(QString packFile) const override;

private:
    WarmUp warmUp_;
};

}  // namespace orv
