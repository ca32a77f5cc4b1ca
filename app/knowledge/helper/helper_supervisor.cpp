/*
 * Takes the knowledge helper from model and installation through connection and version check to
 * ready, then keeps it there with a periodic health check. start() runs bringUp() and a lost
 * connection runs reconnect(), both through runOperation(), which holds the running one in
 * current_ so that a second is not started beside it. Both finish with pushModelPaths() and report
 * through setPhase(), which also controls the health timer. stop() sets stopped_, which is never
 * cleared, and the operations notice it through checkStopped().
 */
#include "app/knowledge/helper/helper_supervisor.h"

#include "app/core/error_text.h"
#include "app/core/user_text.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "app/knowledge/knowledge_exceptions.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <cmath>

namespace orv {
namespace {

// Ends an operation quietly once the supervisor is stopped.
struct Cancelled { };

} // namespace

// One run of bringUp() or reconnect(), shared by its coroutine and those waiting for it. The done
// flag serves a waiter that arrives after the signal has gone out.
class HelperSupervisor::Operation {
public:
    bool done = false;
    ClockWaker finished;
};

// The array is indexed by the enum's numeric value and must keep the enum's order: ready is 6 and
// gives "KnowledgePhase.ready".
QString knowledgePhaseName(KnowledgePhase phase)
{
    static const char* names[] = { "idle", "preparingModel", "downloadingModel", "installingHelper",
        "connecting", "loadingModel", "ready", "error" };
    return QString::fromUtf8("KnowledgePhase.") + QLatin1String(names[int(phase)]);
}

HelperSupervisor::HelperSupervisor(HelperSupervisorDeps deps, QObject* parent)
    : QObject(parent)
    , deps_(std::move(deps))
    , engine_(std::make_unique<KnowledgeEngine>(*this))
{
    deps_.client->setConnectionLostCallback([this](const QString& error) { onConnectionLost(error); });
}

// The client is a plain pointer this class does not delete, so the callback capturing this is
// taken out before the object goes.
HelperSupervisor::~HelperSupervisor()
{
    disposed_ = true;
    stopped_ = true;
    healthTimer_.reset();
    deps_.client->setConnectionLostCallback({});
}

void HelperSupervisor::log(const QString& line) const
{
    if (deps_.log)
        deps_.log(line);
    else
        qInfo().noquote() << line;
}

// The error line of the status text: the user's words, never a type or host.
QString HelperSupervisor::errorText(const std::exception& e)
{
    qWarning().noquote() << "[HelperSupervisor] failure:" << errorTextOf(e);
    if (const auto* app = dynamic_cast<const AppException*>(&e)) {
        const QString type = app->typeName();
        if (type == QLatin1String("ModelImportException"))
            return QString::fromUtf8("임베딩 모델 가져오기 실패: ") + userFailureText(app->message());
        if (type == QLatin1String("DownloadException"))
            return QString::fromUtf8("임베딩 모델 다운로드 실패: ") + userFailureText(app->message());
    }
    return userFailureText(e);
}

QString HelperSupervisor::statusText() const
{
    switch (phase_) {
    case KnowledgePhase::idle:
        return QString::fromUtf8("지식 엔진 꺼짐");
    case KnowledgePhase::preparingModel:
        return QString::fromUtf8("임베딩 모델 확인 중");
    case KnowledgePhase::downloadingModel: {
        long pct = 0;
        if (progress_ && progress_->second > 0)
            pct = std::lround(100.0 * double(progress_->first) / double(progress_->second));
        return QString::fromUtf8("임베딩 모델 받는 중 ") + QString::number(pct) + QLatin1Char('%');
    }
    case KnowledgePhase::installingHelper:
        return QString::fromUtf8("헬퍼 설치 확인 중");
    case KnowledgePhase::connecting:
        return QString::fromUtf8("헬퍼 연결 중");
    case KnowledgePhase::loadingModel:
        return QString::fromUtf8("임베딩 모델 로드 중");
    case KnowledgePhase::ready:
        // Every backend other than "cpu", also one not yet reported, shows as GPU.
        return QString::fromUtf8("지식 엔진 준비됨 (")
            + (backend_ && *backend_ == QLatin1String("cpu") ? "CPU" : "GPU") + QLatin1Char(')');
    case KnowledgePhase::error:
        return QString::fromUtf8("지식 엔진 오류: ") + errorText_.value_or(QString::fromUtf8("알 수 없음"));
    }
    return {};
}

// Starts the action at once, with nobody awaiting it. The lambda takes self, op and action as
// parameters because a coroutine keeps those in its frame, while captures would die with the
// temporary lambda at the first suspension.
std::shared_ptr<HelperSupervisor::Operation> HelperSupervisor::runOperation(
    std::function<QCoro::Task<void>()> action)
{
    auto op = std::make_shared<Operation>();
    current_ = op;
    [](HelperSupervisor* self, std::shared_ptr<Operation> op,
        std::function<QCoro::Task<void>()> action) -> QCoro::Task<void> {
        try {
            co_await action();
        } catch (...) {
            // The operations handle their own failures.
        }
        op->done = true;
        // bringUp() and reconnect() clear current_ before announcing ready, so a listener may
        // already have begun another operation; that one must stay registered.
        if (self->current_ == op)
            self->current_.reset();
        Q_EMIT op->finished.woken();
    }(this, op, std::move(action));
    return op;
}

// Returns when the operation finishes or the limit runs out, whichever comes first; the limit does
// not cancel the operation. The done test is needed because a signal sent earlier would never wake
// the local waker.
QCoro::Task<void> HelperSupervisor::waitForOperation(
    std::shared_ptr<Operation> op, std::optional<std::chrono::milliseconds> limit)
{
    if (!op || op->done)
        co_return;
    ClockWaker waker;
    QObject::connect(&op->finished, &ClockWaker::woken, &waker, &ClockWaker::woken);
    std::unique_ptr<ClockTimer> timer;
    if (limit)
        timer = deps_.clock->startTimer(*limit, false, [&waker] { Q_EMIT waker.woken(); });
    co_await qCoro(&waker, &ClockWaker::woken);
}

QCoro::Task<void> HelperSupervisor::start()
{
    if (stopped_)
        co_return;
    auto op = current_ ? current_ : runOperation([this] { return bringUp(); });
    co_await waitForOperation(op, std::nullopt);
}

// Called after an await, since stop() may have run meanwhile. Cancelled has its own handler in
// both operations, so a stop does not end in the error phase.
void HelperSupervisor::checkStopped() const
{
    if (stopped_)
        throw Cancelled {};
}

void HelperSupervisor::onDownloadProgress(qint64 received, qint64 total)
{
    progress_ = std::make_pair(received, total);
    const int pct = total > 0 ? int(std::lround(100.0 * double(received) / double(total))) : 0;
    // Signals only when the rounded percentage moves: 1,200 and 1,240 of 10,000 bytes both give
    // 12, while 1,250 gives 12.5, rounded to 13.
    if (phase_ != KnowledgePhase::downloadingModel || lastPercent_ != pct) {
        lastPercent_ = pct;
        setPhase(KnowledgePhase::downloadingModel);
    }
}

QCoro::Task<void> HelperSupervisor::bringUp()
{
    std::optional<QString> failure;
    try {
        progress_.reset();
        lastPercent_.reset();
        setPhase(KnowledgePhase::preparingModel);
        EmbeddingModelSource::Progress progress = [this](qint64 r, qint64 t) { onDownloadProgress(r, t); };
        const QString modelPath = co_await deps_.provisioner->ensure(progress);
        checkStopped();

        setPhase(KnowledgePhase::installingHelper);
        bool fresh = false;
        const bool installed = co_await deps_.installer->isInstalled();
        checkStopped();
        if (!installed) {
            co_await deps_.agent->unloadIfLoaded();
            checkStopped();
            co_await deps_.installer->install();
            checkStopped();
            fresh = true;
        }

        setPhase(KnowledgePhase::connecting);
        co_await deps_.agent->ensureRunning();
        checkStopped();
        HelperPingInfo info = co_await deps_.client->waitReady(fresh ? readyWaitAfterInstall : readyWait);
        checkStopped();
        // A helper of another version gets one reload. The client is closed and waits again to
        // learn the new version; a second mismatch becomes the failure.
        if (info.version != QLatin1String(kHelperVersion)) {
            log(QString::fromUtf8("[HelperSupervisor] helper version %1, reloading").arg(info.version));
            co_await deps_.agent->reload();
            checkStopped();
            deps_.client->close();
            info = co_await deps_.client->waitReady(readyWait);
            checkStopped();
            if (info.version != QLatin1String(kHelperVersion))
                throw KnowledgeUnavailableException(QString::fromUtf8("헬퍼 버전 불일치: ") + info.version
                    + QString::fromUtf8(" (앱 ") + QLatin1String(kHelperVersion) + QLatin1Char(')'));
        }
        // Kept for reconnect(), which sends the same path again without asking the provisioner.
        modelPath_ = modelPath;
        co_await pushModelPaths();
        // Cleared before ready is announced, because onConnectionLost() returns early while
        // current_ is set and would drop a loss reported during the signal.
        current_.reset();
        setPhase(KnowledgePhase::ready);
        co_return;
    } catch (const Cancelled&) {
        co_return;
    } catch (const std::exception& e) {
        failure = errorText(e);
    } catch (...) {
        failure = QString::fromUtf8("알 수 없는 오류");
    }
    if (stopped_)
        co_return;
    log(QString::fromUtf8("[HelperSupervisor] bring-up failed: ") + *failure);
    setPhase(KnowledgePhase::error, failure);
}

// Tries up to five times, by default with pauses of 1, 2, 4 and 8 s, 15 s in total; the fifth
// failure goes straight to the error phase. The failure is kept in a string because the pause
// needs co_await, which a catch handler does not allow.
QCoro::Task<void> HelperSupervisor::reconnect()
{
    QString lastFailure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            co_await deps_.agent->ensureRunning();
            checkStopped();
            co_await deps_.client->waitReady(readyWait);
            checkStopped();
            co_await pushModelPaths();
            current_.reset();
            setPhase(KnowledgePhase::ready);
            log(QString::fromUtf8("[HelperSupervisor] reconnected"));
            co_return;
        } catch (const Cancelled&) {
            co_return;
        } catch (const std::exception& e) {
            lastFailure = errorText(e);
        } catch (...) {
            lastFailure = QString::fromUtf8("알 수 없는 오류");
        }
        if (stopped_)
            co_return;
        log(QString::fromUtf8("[HelperSupervisor] reconnect attempt %1 failed: %2")
                .arg(attempt + 1)
                .arg(lastFailure));
        deps_.client->close();
        // pushModelPaths() may have left the phase at loadingModel.
        setPhase(KnowledgePhase::connecting);
        if (attempt < 4) {
            co_await deps_.clock->sleep(reconnectPauses.value(attempt));
            if (stopped_)
                co_return;
        }
    }
    setPhase(KnowledgePhase::error, QString::fromUtf8("헬퍼에 다시 연결하지 못했습니다: ") + lastFailure);
}

// A refusal is thrown and so becomes the caller's failure. backend_ is stored before the caller
// sets ready, so the status text can name it.
QCoro::Task<void> HelperSupervisor::pushModelPaths()
{
    setPhase(KnowledgePhase::loadingModel);
    const ModelPathsReply reply
        = co_await deps_.client->updateModelPaths(deps_.cacheDir, modelPath_.value_or(QString()));
    checkStopped();
    if (!reply.success)
        throw KnowledgeUnavailableException(
            QString::fromUtf8("헬퍼가 모델 경로를 거부했습니다: ") + reply.errorMessage);
    backend_ = reply.backend;
}

// Each call replaces the error text, so a phase given without one clears the old error. A timer
// already running is kept when ready is set again.
void HelperSupervisor::setPhase(KnowledgePhase phase, std::optional<QString> error)
{
    if (disposed_)
        return;
    phase_ = phase;
    errorText_ = std::move(error);
    if (phase != KnowledgePhase::ready || stopped_)
        healthTimer_.reset();
    else if (!healthTimer_)
        healthTimer_ = deps_.clock->startTimer(healthPeriod, true, [this] { healthCheck(); });
    Q_EMIT changed();
}

void HelperSupervisor::healthCheck()
{
    if (healthBusy_ || stopped_ || phase_ != KnowledgePhase::ready || current_)
        return;
    runHealthCheck();
}

QCoro::Task<void> HelperSupervisor::runHealthCheck()
{
    healthBusy_ = true;
    std::optional<QString> failure;
    try {
        // A failed probe reports the loss, which starts the reconnect.
        co_await deps_.client->checkHealth();
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure)
        log(QString::fromUtf8("[HelperSupervisor] health check failed: ") + *failure);
    healthBusy_ = false;
}

// Acts only from ready with no operation running. Setting connecting first makes a repeated report
// of the same loss return at the test.
void HelperSupervisor::onConnectionLost(const QString& error)
{
    if (stopped_ || phase_ != KnowledgePhase::ready || current_)
        return;
    log(QString::fromUtf8("[HelperSupervisor] connection lost: ") + error);
    setPhase(KnowledgePhase::connecting);
    runOperation([this] { return reconnect(); });
}

// stopped_ is set before the wait, so the operation ends at its next checkStopped(). The wait is
// limited so that a hanging step cannot delay closing the client for long.
QCoro::Task<void> HelperSupervisor::stop()
{
    stopped_ = true;
    healthTimer_.reset();
    if (auto op = current_) {
        const auto limit = phase_ == KnowledgePhase::ready ? std::chrono::milliseconds(5000)
                                                           : std::chrono::milliseconds(1000);
        co_await waitForOperation(op, limit);
    }
    deps_.client->close();
}

// Stopping first keeps a connection lost during the removal from starting a reconnect, which would
// ask the agent to run again.
QCoro::Task<void> HelperSupervisor::removeHelper()
{
    co_await stop();
    co_await deps_.agent->remove();
}

} // namespace orv
