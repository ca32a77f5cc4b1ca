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

QCoro::Task<std::optional<QString>> EnginePackVerifier::problem(QString packFile) const
{
    if (std::optional<QString> layout = engine_pack::layoutProblem(packFile))
        co_return layout;
    if (!hasRecognizer(packFile))
        co_return QStringLiteral("인식 모델이 들어 있지 않습니다");
    if (!warmUp_)
        co_return std::nullopt;
    std::optional<QString> failure;
    try {
        auto warming = warmUp_(packFile);
        co_await std::move(warming);
    } catch (const AppException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    co_return failure;
}

}  // namespace orv
