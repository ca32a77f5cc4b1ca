/*
 * Judges from the kept speed figure whether live recognition belongs to the live model, and
 * fetches that model in a detached coroutine, one at a time. request() and retry() both pass
 * through start(), whose guards turn needless calls into no-ops. run() then waits for the meeting
 * hook, downloads through the provisioner and reports by state, changed() and the failure hook.
 * running_ marks a fetch in progress and is also the promise settled() awaits.
 */
#include "app/llm/provisioning/live_model_fetcher.h"

#include "app/core/error_text.h"
#include "app/core/task_helpers.h"
#include "app/llm/provisioning/download_exception.h"
#include "app/llm/provisioning/failure_text.h"
#include "app/llm/provisioning/provisioning_exception.h"
#include "app/llm/provisioning/speech_model_provisioner.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>


namespace orv {

namespace {

// Download and provisioning errors bring their own wording; other standard exceptions get the
// general sentence. The pointer must not be null, as rethrowing a null one is undefined.
QString failureTextOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DownloadException& e) {
        return downloadFailureText(e.message());
    } catch (const ProvisioningException& e) {
        return e.message();
    } catch (const std::exception&) {
    }
    return QStringLiteral("잠시 후 다시 시도하세요.");
}

}  // namespace

const QString LiveModelFetcher::kFailureTitle = QStringLiteral("실시간 음성 인식 모델을 받지 못했습니다");

LiveModelFetcher::LiveModelFetcher(SpeechModelProvisioner& provisioner, QString speedPath, Hooks hooks,
                                   QObject* parent)
    : QObject(parent), provisioner_(provisioner), speedPath_(std::move(speedPath)), hooks_(std::move(hooks))
{
}

// The flag falls before the cancel, so a run() that resumes because of it already knows to leave
// the members alone.
LiveModelFetcher::~LiveModelFetcher()
{
    *alive_ = false;
    if (token_)
        token_->cancel();
}

int64_t LiveModelFetcher::now() const
{
    return hooks_.nowMs ? hooks_.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

std::optional<LiveSpeed> LiveModelFetcher::catalogFigure() const
{
    // The outer optional says whether the file was read, the inner whether it held a figure, so a
    // miss is cached too.
    if (!figure_) {
        const QString id = provisioner_.asrModelId();
        figure_ = id.isEmpty() ? std::nullopt : readLiveSpeed(speedPath_, id, processCores());
    }
    return *figure_;
}

bool LiveModelFetcher::chosen() const
{
    return provisioner_.livePath().has_value() && liveModelChosen(catalogFigure(), now());
}

bool LiveModelFetcher::installed() const { return provisioner_.liveInstalled(); }

QString LiveModelFetcher::chosenPath() const
{
    if (!chosen() || !installed())
        return {};
    return provisioner_.livePath().value_or(QString());
}

QString LiveModelFetcher::modelIdOf(const QString& path) const
{
    if (path == provisioner_.livePath())
        return provisioner_.liveModelId();
    if (path == provisioner_.asrPath())
        return provisioner_.asrModelId();
    // A model the catalog does not know (a test's, an older file): by its name.
    return QFileInfo(path).fileName();
}

void LiveModelFetcher::recordMeasurement(const QString& whisperModelPath, double ratio)
{
    const QString model = modelIdOf(whisperModelPath);
    const auto kept = recordLiveSpeed(speedPath_, model, processCores(), ratio, now());
    // Must be emptied before request(), whose check of chosen() would otherwise judge by the
    // figure from before this measurement.
    figure_.reset();  // read again
    if (hooks_.log)
        hooks_.log(QStringLiteral("[LiveModel] ") + model + QStringLiteral(" took ")
                   + QString::number(ratio, 'f', 2) + QStringLiteral(" of the audio's time; kept ")
                   + (kept ? QString::number(kept->ratio, 'f', 2) : QStringLiteral("nothing")));
    Q_EMIT changed();
    request();
}

void LiveModelFetcher::request() { start(false); }

void LiveModelFetcher::retry() { start(true); }

void LiveModelFetcher::start(bool byUser)
{
    if (running_ || !chosen() || installed())
        return;
    if (hooks_.whisperRecognises && !hooks_.whisperRecognises())
        return;
    // Both are set before run() begins: it copies token_ at its start, and a changed() listener
    // that calls request() must find running_ set.
    running_.emplace();
    token_ = std::make_shared<JobToken>();
    detach(run(byUser));
}

void LiveModelFetcher::stop()
{
    if (token_)
        token_->cancel();
}

QCoro::Task<void> LiveModelFetcher::settled()
{
    if (!running_)
        co_return;
    // run() empties running_ before it resolves, so the wait holds its own copy of the promise.
    Promise<void> done = *running_;
    co_await done;
}

void LiveModelFetcher::setState(State state)
{
    state_ = state;
    Q_EMIT changed();
}

QCoro::Task<void> LiveModelFetcher::run(bool byUser)
{
    // Kept in the coroutine's frame because the object may be destroyed during either co_await;
    // the flag is checked after each, before a member is touched.
    const auto alive = alive_;
    QPointer<LiveModelFetcher> self(this);
    auto token = token_;
    if (hooks_.waitWhileMeetingActive) {
        setState(State::waiting);
        auto waiting = hooks_.waitWhileMeetingActive();
        co_await waiting;
        if (!*alive)
            co_return;
    }
    failure_.clear();
    progress_ = 0.0;
    setState(State::fetching);
    if (hooks_.log)
        hooks_.log(QStringLiteral("[LiveModel] fetching the faster live model"));
    std::exception_ptr error;
    try {
        auto fetching = provisioner_.prepareLive(token, [self](const DownloadProgress& p) {
            if (!self)
                return;
            // An unknown total counts as 0. A step from 0.254 to 0.259 is stored but not
            // signalled, as both give 25; 0.262 gives 26 and is.
            const double share = p.total > 0 ? double(p.received) / double(p.total) : 0.0;
            // Told per percent: the screens need no more.
            const bool moved = !self->progress_ || int(share * 100) != int(*self->progress_ * 100);
            self->progress_ = share;
            if (moved)
                Q_EMIT self->changed();
        });
        co_await fetching;
    } catch (...) {
        error = std::current_exception();
    }
    if (!*alive)
        co_return;
    progress_.reset();
    token_.reset();
    // Emptied before setState(), so a changed() listener can already start another fetch; the
    // promise resolves last, after the state and failure text are set.
    Promise<void> done = *std::exchange(running_, std::nullopt);
    bool cancelled = false;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const SpeechModelPrepCancelled&) {
            cancelled = true;
        } catch (const std::exception& e) {
            if (hooks_.log)
                hooks_.log(QStringLiteral("[LiveModel] fetch failed: ") + errorTextOf(e));
        }
    }
    if (!error || cancelled) {
        if (!error && hooks_.log)
            hooks_.log(QStringLiteral("[LiveModel] the live model is on disk; the next meeting recognises with it"));
        setState(State::idle);
        done.resolve();
        co_return;
    }
    failure_ = failureTextOf(error);
    setState(State::failed);
    // A first automatic failure is told, a second only sets state and text, and a failed retry()
    // is told again.
    if ((byUser || !toldThisRun_) && hooks_.notifyFailure) {
        toldThisRun_ = true;
        hooks_.notifyFailure(kFailureTitle, failure_);
    }
    done.resolve();
}

}  // namespace orv
