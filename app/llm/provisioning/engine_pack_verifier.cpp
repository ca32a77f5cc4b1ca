/*
 * Decides whether a file can serve as the speech-engine pack: layout first, then the recogniser,
 * then an optional warm-up. problem() answers with nothing for a good pack and with a reason
 * otherwise. The first two checks run on a pool thread, and the warm-up is started from the
 * caller's.
 */
#include "app/llm/provisioning/engine_pack_verifier.h"

#include "app/speech/engine/engine_pack.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace orv {

bool EnginePackVerifier::hasRecognizer(const QString& packFile) const
{
    // A pack that cannot be opened counts as one without a recogniser, so no AppException leaves
    // here.
    try {
        return EnginePackRoot(packFile).hasRecognizer();
    } catch (const AppException&) {
        return false;
    }
}

QCoro::Task<std::optional<QString>> EnginePackVerifier::problem(QString packFile) const
{
    // Reading the directory of a large picked file takes a while: not on
    // the caller's thread.
    QFuture<std::optional<QString>> reading = QtConcurrent::run([this, packFile]() -> std::optional<QString> {
        if (std::optional<QString> layout = engine_pack::layoutProblem(packFile))
            return layout;
        if (!hasRecognizer(packFile))
            return QStringLiteral("인식 모델이 들어 있지 않습니다");
        return std::nullopt;
    });
    if (std::optional<QString> refused = co_await reading)
        co_return refused;
    if (!warmUp_)
        co_return std::nullopt;
    std::optional<QString> failure;
    // A failed warm-up is a verdict on the pack, so its exception becomes the returned reason.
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
