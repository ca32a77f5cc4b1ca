/*
 * Keeps the knowledge graph up to date in the background. Triggers end in kick(), which sets
 * requested_ and starts runLoop() unless it is already running. Each turn of the loop makes a
 * fresh token and runs one pass: layout, then label names, then entities, with reload() publishing
 * the store's new state between steps. A kick during a pass makes it stop at its next check of
 * requested_, and the loop starts over. The token's gate is waitWhilePaused(), which holds work
 * back during a meeting or while the model is unavailable.
 */
#include "app/knowledge/graph/graph_service.h"

#include "app/core/error_text.h"
#include "app/knowledge/graph/cluster_namer.h"
#include "app/knowledge/graph/entity_extractor.h"
#include "app/knowledge/graph/graph_layout.h"
#include "app/knowledge/graph/graph_sources.h"
#include "app/knowledge/knowledge_exceptions.h"

#include <QCoro/QCoroSignal>
#include <algorithm>
#include <coroutine>

namespace orv {

// Thrown by the pause when a new rebuild was asked for meanwhile: the pass is
// thrown away and a new one starts.
class GraphService::Restart : public JobCancelled {};

namespace {

// A one-shot wake-up a coroutine can wait for; it resumes the waiter on the
// next turn of the event loop, never inside the caller of fire().
struct Signal {
    // Stays true once set, so a wait that begins after fire() does not suspend.
    bool fired = false;
    std::coroutine_handle<> waiter;
    void fire()
    {
        if (fired)
            return;
        fired = true;
        // The handle is taken out before the resume is queued, so one waiter is resumed once.
        if (auto h = std::exchange(waiter, {}))
            QTimer::singleShot(0, [h] { h.resume(); });
    }
};

// Holds its own reference, so the signal outlives the suspension.
struct SignalAwaiter {
    std::shared_ptr<Signal> signal;
    bool await_ready() const noexcept { return signal->fired; }
    void await_suspend(std::coroutine_handle<> h) { signal->waiter = h; }
    void await_resume() const noexcept {}
};

// Shared by the layout task, the cancel callback and runPass(). Whichever side fires first wakes
// the pass, and a second fire() does nothing. Shared ownership lets a layout that ends after a
// cancel still write here.
struct LayoutRace {
    std::shared_ptr<Signal> signal = std::make_shared<Signal>();
    bool cancelled = false;
    std::exception_ptr error;
};

QCoro::Task<void> runLayout(GraphLayout* layout, std::shared_ptr<JobToken> token, bool force,
                            std::shared_ptr<LayoutRace> race)
{
    std::weak_ptr<JobToken> weak = token;
    try {
        auto running = layout->run(
            [weak] {
                auto t = weak.lock();
                return !t || t->isCancelled();
            },
            force);
        co_await running;
    } catch (...) {
        // runPass() does not await this task, so an error has to travel through the race.
        race->error = std::current_exception();
    }
    race->signal->fire();
}

}  // namespace

GraphService::GraphService(GraphServiceDeps deps, QObject* parent) : QObject(parent), d_(std::move(deps))
{
    debounceTimer_.setSingleShot(true);
    retryTimer_.setSingleShot(true);
    connect(&debounceTimer_, &QTimer::timeout, this, [this] { kick(); });
    connect(&retryTimer_, &QTimer::timeout, this, [this] { kick(); });
}

GraphService::~GraphService()
{
    dispose();
}

void GraphService::log(const QString& line) const
{
    if (d_.log)
        d_.log(line);
}

void GraphService::notify()
{
    if (!disposed_)
        Q_EMIT changed();
}

void GraphService::setProgress(std::optional<GraphProgress> p)
{
    progress_ = p;
    notify();
}

// A missing modelAvailable callback counts as no model, a missing meetingActive as no meeting.
bool GraphService::shouldPause() const
{
    return (d_.meetingActive && d_.meetingActive()) || !(d_.modelAvailable && d_.modelAvailable());
}

// A recording is named first, even when the model has an error as well.
GraphStage GraphService::waitingStage() const
{
    if (d_.meetingActive && d_.meetingActive())
        return GraphStage::waitingRecording;
    if (d_.modelError && d_.modelError())
        return GraphStage::modelError;
    return GraphStage::waitingModel;
}

// Both reads finish before a member changes, so a failed read leaves the old snapshot and counts
// in place. The version rises with each successful reload.
QCoro::Task<void> GraphService::reload()
{
    auto loading = d_.store->loadSnapshot();
    GraphSnapshot snapshot = co_await loading;
    auto counting = d_.store->entityProgress();
    const EntityCounts counts = co_await counting;
    snapshot_ = std::move(snapshot);
    entityCounts_ = counts;
    ++version_;
    notify();
}

QCoro::Task<void> GraphService::attach()
{
    if (attached_)
        co_return;
    // Set before the first suspension, so a second call during loading returns at once. A failed
    // first load is only logged, and the pass is still requested.
    attached_ = true;
    for (const auto& hookup : d_.dependencies)
        removers_.push_back(hookup([this] { onDependencyChanged(); }));
    std::exception_ptr failure;
    try {
        auto reloading = reload();
        co_await reloading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log(QStringLiteral("[Graph] attach failed: ") + typeNameOf(failure));
    kick();
}

// Kicks only when the state turns from not ready to ready; repeated notices while ready start
// nothing. A paused pass is told every time, since the reason for waiting may have changed.
void GraphService::onDependencyChanged()
{
    const bool ready = d_.knowledgeReady() && !d_.meetingActive() && d_.modelAvailable();
    if (ready && !lastReady_)
        kick();
    lastReady_ = ready;
    if (pauseListener_)
        pauseListener_();
}

void GraphService::kick()
{
    if (stopped_ || !attached_)
        return;
    // wake_ is set while a pass is paused, and calling it lets that pass see the new request.
    // running_ is set before the timer runs, so several kicks in one turn start one loop.
    requested_ = true;
    if (wake_)
        wake_();
    if (!running_) {
        running_ = true;
        QTimer::singleShot(0, this, [this] { runLoop(); });
    }
}

// force_ stays set until runLoop() takes it, so a call made before attach() applies to the first
// pass.
void GraphService::recompute()
{
    force_ = true;
    kick();
    // Nothing will run: the listeners learn it now rather than never.
    if (!running_)
        notify();
}

void GraphService::scheduleRebuild()
{
    if (stopped_ || !attached_)
        return;
    // Starting a running timer sets it back, so a burst of calls leads to one kick, one debounce
    // period after the last.
    debounceTimer_.start(debounce);
}

void GraphService::scheduleRetry()
{
    // While the knowledge engine is not ready no timer is needed: onDependencyChanged() kicks when
    // readiness returns.
    if (stopped_ || retryPauses.empty() || !d_.knowledgeReady())
        return;
    // Steps through the list and then repeats its last pause. With three pauses, the fourth try
    // and later ones use the third. A pass that succeeds goes back to the first.
    const auto pause = retryPauses[std::min(retryStep_, retryPauses.size() - 1)];
    ++retryStep_;
    log(QStringLiteral("[Graph] trying again in %1 s").arg(pause.count() / 1000.0));
    retryTimer_.start(pause);
}

QCoro::Task<void> GraphService::onSettingsChanged()
{
    std::exception_ptr failure;
    try {
        auto loading = d_.entitiesEnabled();
        const bool on = co_await loading;
        // Failed documents get another chance only if entities are on; the kick below follows
        // either way.
        if (on) {
            auto resetting = d_.store->resetFailedEntities();
            co_await resetting;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log(QStringLiteral("[Graph] settings change failed: ") + typeNameOf(failure));
    kick();
}

QCoro::Task<void> GraphService::renameLabel(QString labelId, QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        co_return;
    auto renaming = d_.store->renameLabel(labelId, trimmed);
    co_await renaming;
    auto reloading = reload();
    co_await reloading;
}

void GraphService::dispose()
{
    if (disposed_)
        return;
    // Set first, so that notify() emits nothing more. After the cancel, wake_ resumes a paused
    // pass so that it can end.
    disposed_ = true;
    stopped_ = true;
    debounceTimer_.stop();
    retryTimer_.stop();
    if (token_)
        token_->cancel();
    for (auto& remove : removers_)
        if (remove)
            remove();
    removers_.clear();
    if (wake_)
        wake_();
}

// Unlike dispose(), it leaves listeners connected and waits for the loop to finish, but no longer
// than kShutdownWait. stopped_ keeps later kicks out.
QCoro::Task<void> GraphService::shutdown()
{
    stopped_ = true;
    debounceTimer_.stop();
    retryTimer_.stop();
    if (token_)
        token_->cancel();
    if (running_) {
        auto ending = qCoro(this, &GraphService::loopEnded, kShutdownWait);
        co_await ending;
    }
}

QCoro::Task<void> GraphService::runLoop()
{
    while (requested_) {
        if (stopped_ || !d_.knowledgeReady())
            break;
        // Cleared before the pass, so from here a true value means that a kick came during it.
        requested_ = false;
        const bool force = std::exchange(force_, false);
        // The gate needs the token, which is built from options that already hold the gate. This
        // box is filled in afterwards, and its weak pointer keeps the token from owning itself.
        auto self = std::make_shared<std::weak_ptr<JobToken>>();
        JobToken::Options options;
        options.pauseTest = [this] { return shouldPause(); };
        options.gate = [this, self]() -> QCoro::Task<void> { return waitWhilePaused(self->lock()); };
        auto token = std::make_shared<JobToken>(std::move(options));
        *self = token;
        token_ = token;
        std::exception_ptr failure;
        try {
            auto pass = runPass(force, token);
            co_await pass;
        } catch (...) {
            failure = std::current_exception();
        }
        token_.reset();
        if (!failure) {
            retryStep_ = 0;
            continue;
        }
        bool stop = false;
        // Restart derives from JobCancelled and must be caught first, or it would end the loop.
        // After it requested_ is still true, so the loop goes round again. An unavailable engine
        // ends the loop and leaves the next try to the retry timer.
        try {
            std::rethrow_exception(failure);
        } catch (const Restart&) {
        } catch (const JobCancelled&) {
            stop = true;
        } catch (const KnowledgeUnavailableException& e) {
            errorText_ = QStringLiteral("지식 엔진을 쓸 수 없어 그래프를 갱신하지 못했습니다 (") + e.message()
                         + QStringLiteral(")");
            log(QStringLiteral("[Graph] knowledge unavailable, waiting"));
            scheduleRetry();
            stop = true;
        } catch (...) {
            // An error that surfaces after a cancel counts as the cancel and leaves no error text.
            if (token->isCancelled()) {
                stop = true;
            } else {
                log(QStringLiteral("[Graph] step failed: ") + typeNameOf(failure));
                errorText_ = QStringLiteral("그래프를 갱신하지 못했습니다");
            }
        }
        if (stop)
            break;
    }
    progress_.reset();
    // Cleared before the signals, so a listener that calls kick() can start a new loop. shutdown()
    // waits for loopEnded.
    running_ = false;
    notify();
    Q_EMIT loopEnded();
}

QCoro::Task<void> GraphService::runPass(bool force, std::shared_ptr<JobToken> token)
{
    setProgress(GraphProgress{GraphStage::layout, 0, 0});
    auto race = std::make_shared<LayoutRace>();
    // Started without awaiting, so a cancel can end the wait at once while the layout runs on to
    // its own check.
    runLayout(d_.layout, token, force, race);
    const int callback = token->onCancelled([race] {
        race->cancelled = true;
        race->signal->fire();
    });
    SignalAwaiter layoutDone{race->signal};
    co_await layoutDone;
    token->removeCancelCallback(callback);
    // Cancellation is tested before the layout's error, so a cancelled pass is not reported as a
    // failure.
    if (race->cancelled || token->isCancelled())
        throw JobCancelled();
    if (race->error)
        std::rethrow_exception(race->error);
    // The old error text goes once the layout has succeeded, whatever the later steps bring.
    errorText_.reset();
    auto reloading = reload();
    co_await reloading;
    if (requested_)
        co_return;
    auto naming = nameLabels(token);
    co_await naming;
    if (requested_ || !d_.modelAvailable())
        co_return;
    auto loading = d_.entitiesEnabled();
    const bool entitiesOn = co_await loading;
    if (entitiesOn) {
        auto extracting = extractEntities(token);
        co_await extracting;
    }
}

QCoro::Task<void> GraphService::nameLabels(std::shared_ptr<JobToken> token)
{
    auto listing = d_.store->labelsToName();
    const std::vector<LabelRecord> labels = co_await listing;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (requested_ || stopped_)
            co_return;
        const LabelRecord& label = labels[i];
        setProgress(GraphProgress{GraphStage::labels, int(i), int(labels.size())});
        auto reading = d_.store->labelMembers(label.id);
        std::vector<LabelMember> members = co_await reading;
        if (members.empty())
            continue;
        // The closest members go first, because only the first kMemberLimit are shown to the
        // namer.
        if (label.centroid)
            orderByCloseness(members, *label.centroid);
        QList<ClusterMember> chosen;
        for (size_t m = 0; m < members.size() && m < size_t(ClusterNamer::kMemberLimit); ++m) {
            auto snippeting = d_.documents->contentOf(members[m].id);
            const std::optional<QString> snippet = co_await snippeting;
            chosen.push_back({members[m].name, snippet.value_or(QString())});
        }
        // Read again for each label, since earlier turns of this loop may have added names the
        // namer should know about.
        auto all = d_.store->allLabels();
        const std::vector<LabelRecord> allLabels = co_await all;
        QStringList others;
        for (const auto& l : allLabels)
            if (l.id != label.id && !l.name.isEmpty())
                others << l.name;

        std::optional<ClusterName> result;
        std::exception_ptr failure;
        try {
            auto naming = d_.namer->name(chosen, token, others);
            result = co_await naming;
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancel ends the pass, and a vanished model ends naming without saving, so the label is
        // not marked as failed. Other errors fall through and save it as "failed" with an empty
        // name.
        if (failure) {
            if (isJobCancelled(failure))
                std::rethrow_exception(failure);
            if (token->isCancelled())
                throw JobCancelled();
            if (!d_.modelAvailable())
                co_return;
            log(QStringLiteral("[Graph] naming failed: ") + typeNameOf(failure));
            result.reset();
        }
        // The namer can also come back empty without throwing; with the model gone, that does not
        // count against the label.
        if (!result && !d_.modelAvailable())
            co_return;
        auto saving = d_.store->setLabelName(label.id, result ? result->label : QString(),
                                             result ? QStringLiteral("done") : QStringLiteral("failed"),
                                             result ? result->summary : std::nullopt);
        co_await saving;
        auto reloading = reload();
        co_await reloading;
    }
}

QCoro::Task<void> GraphService::extractEntities(std::shared_ptr<JobToken> token)
{
    // The list is read again after each round, which picks up documents that became pending
    // meanwhile.
    while (!requested_ && !stopped_) {
        auto listing = d_.store->pendingEntityDocuments();
        const QStringList ids = co_await listing;
        if (ids.isEmpty())
            co_return;
        // If no listed document could be loaded, the next list might be the same, and the loop
        // would not end.
        bool progressed = false;
        for (const QString& id : ids) {
            if (requested_ || stopped_)
                co_return;
            auto counting = d_.store->entityProgress();
            const EntityCounts counts = co_await counting;
            setProgress(GraphProgress{GraphStage::entities, counts.done + counts.failed, counts.total});
            auto reading = d_.documents->byId(id);
            const std::optional<GraphDocument> doc = co_await reading;
            if (!doc)
                continue;
            // A document whose chunks cannot be listed fails alone; only an
            // unavailable helper ends the pass.
            std::exception_ptr failure;
            bool stopQuietly = false;
            try {
                auto chunking = d_.helper->listChunks(id);
                const QList<ChunkHit> chunks = co_await chunking;
                QStringList paragraphs;
                for (const ChunkHit& c : chunks)
                    paragraphs << c.text;
                auto extracting = d_.extractor->extract(doc->name, paragraphs, token);
                const EntityExtraction result = co_await extracting;
                // With the model gone, failed windows say nothing about the document, so it is
                // neither stored nor marked. Otherwise it fails only if all windows did: 5 of 5
                // marks it as failed, while 3 of 5 stores the other two. A document without
                // windows is stored with an empty result.
                if (result.failedCount > 0 && !d_.modelAvailable()) {
                    stopQuietly = true;
                } else if (result.windowCount > 0 && result.failedCount == result.windowCount) {
                    // The first text applies when every failed window had an unreadable answer;
                    // one window that failed otherwise is enough for the second.
                    entityFailure_ = result.unreadableCount == result.failedCount
                                         ? QStringLiteral("AI 모델의 답에서 개체 목록을 읽지 못했습니다")
                                         : QStringLiteral("AI 모델이 답하지 못했습니다");
                    auto marking = d_.store->markEntitiesFailed(id);
                    co_await marking;
                } else {
                    auto storing = d_.store->storeEntities(id, result.windows);
                    co_await storing;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (stopQuietly)
                co_return;
            if (failure) {
                bool unavailable = false;
                try {
                    std::rethrow_exception(failure);
                } catch (const KnowledgeUnavailableException&) {
                    unavailable = true;
                } catch (...) {
                }
                // Passed on so that runLoop() can schedule a retry; marking documents as failed
                // would blame them for the engine.
                if (unavailable)
                    std::rethrow_exception(failure);
                if (isJobCancelled(failure))
                    std::rethrow_exception(failure);
                if (token->isCancelled())
                    throw JobCancelled();
                if (!d_.modelAvailable())
                    co_return;
                log(QStringLiteral("[Graph] entity extraction failed: ") + typeNameOf(failure));
                entityFailure_ = QStringLiteral("지식 엔진에서 문서 내용을 읽지 못했습니다");
                auto marking = d_.store->markEntitiesFailed(id);
                co_await marking;
            }
            // Stored and failed both count as progress.
            progressed = true;
            auto reloading = reload();
            co_await reloading;
        }
        if (!progressed)
            co_return;
    }
}

QCoro::Task<void> GraphService::waitWhilePaused(std::shared_ptr<JobToken> token)
{
    if (!shouldPause())
        co_return;
    // A request that is already waiting makes the paused pass pointless, so it is dropped here
    // rather than resumed later.
    if (requested_)
        throw Restart();
    const std::optional<GraphProgress> remembered = progress_;
    setProgress(GraphProgress{waitingStage(), 0, 0});
    auto signal = std::make_shared<Signal>();
    // Runs on each dependency change: it ends the wait once the reason is gone, or shows the new
    // reason, as when a recording ends but the model is still missing.
    pauseListener_ = [this, signal] {
        if (!shouldPause())
            signal->fire();
        else if (!progress_ || progress_->stage != waitingStage())
            setProgress(GraphProgress{waitingStage(), 0, 0});
    };
    wake_ = [signal] { signal->fire(); };
    // 0 stands for no callback and skips the removal below.
    const int callback = token ? token->onCancelled([signal] { signal->fire(); }) : 0;
    // Tested again because setProgress() has notified listeners since the first check, and the
    // state may have changed before the hooks were in place.
    if (shouldPause() && !(token && token->isCancelled())) {
        SignalAwaiter resumed{signal};
        co_await resumed;
    }
    // Both hooks are cleared before anything can throw, so later events do not reach a finished
    // wait.
    pauseListener_ = {};
    wake_ = {};
    if (token && callback)
        token->removeCancelCallback(callback);
    // The gate passes a null token when the job's token is gone, which counts as cancelled.
    if (!token || token->isCancelled())
        throw JobCancelled();
    // Woken by a kick while still paused, the pass is given up. If the pause has ended too, it
    // goes on and meets requested_ at its next check.
    if (requested_ && shouldPause())
        throw Restart();
    progress_ = remembered;
    notify();
}

}  // namespace orv
