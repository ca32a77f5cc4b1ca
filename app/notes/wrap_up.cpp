/*
 * Summarizes meetings one at a time: enqueue stores the status and starts a worker, which takes
 * ids from the queue and runs notes, action items, brief and keywords for each. Every job has a
 * token whose gate waits while a meeting records or the model is not ready; conditionsChanged has
 * to be called when either changes, or the waiting job sleeps on. runSteps reports trouble by
 * throwing, and run turns that into a stored status or a re-queue. After a restart attach picks up
 * stored jobs that were not finished, which is why dispose leaves them queued. Coroutines hold a
 * copy of alive_ to notice the object's end.
 */
#include "app/notes/wrap_up.h"

#include "app/core/error_text.h"
#include "app/core/task_helpers.h"

#include <QCoro/QCoroTimer>
#include <chrono>

namespace orv {

namespace {

// These words are stored with the summaries, and attach searches for "queued" and "running".
// Changing one would leave rows already stored under the old word unfound.
const QString kQueued = QStringLiteral("queued");
const QString kRunning = QStringLiteral("running");
const QString kDone = QStringLiteral("done");
const QString kPartial = QStringLiteral("partial");
const QString kFailed = QStringLiteral("failed");
const QString kCancelled = QStringLiteral("cancelled");
constexpr auto kDisposeWait = std::chrono::seconds(3);

// Tells whether the stored exception is an E or derived from it, by throwing it again and seeing
// which handler takes it. The pointer must not be null.
template <typename E> bool holds(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

QString wrapUpStageName(WrapUpStage stage)
{
    switch (stage) {
    case WrapUpStage::waiting: return QStringLiteral("waiting");
    case WrapUpStage::notes: return QStringLiteral("notes");
    case WrapUpStage::actions: return QStringLiteral("actions");
    case WrapUpStage::brief: return QStringLiteral("brief");
    case WrapUpStage::keywords: return QStringLiteral("keywords");
    }
    return {};
}

QString wrapUpStageLabel(WrapUpStage stage)
{
    switch (stage) {
    case WrapUpStage::waiting: return QStringLiteral("녹음 종료와 모델 준비를 기다리는 중");
    case WrapUpStage::notes: return QStringLiteral("노트 정리 중");
    case WrapUpStage::actions: return QStringLiteral("액션 아이템 찾는 중");
    case WrapUpStage::brief: return QStringLiteral("브리프 쓰는 중");
    case WrapUpStage::keywords: return QStringLiteral("주요 키워드 뽑는 중");
    }
    return {};
}

WrapUp::WrapUp(Deps deps, QObject* parent) : QObject(parent), d_(std::move(deps)) {}

// Suspended coroutines may resume after this object is gone. They see the shared flag as false and
// stop before touching members; cancelling the token wakes a job that waits.
WrapUp::~WrapUp()
{
    *alive_ = false;
    if (runningToken_)
        runningToken_->cancel();
}

void WrapUp::log(const QString& line) const
{
    if (d_.log)
        d_.log(line);
}

// Runs an action whose failure must not stop the caller, such as storing a status: the exception
// is logged and dropped. The action is taken by value, so its captures live until the awaited task
// has ended.
QCoro::Task<void> WrapUp::step(QString name, std::function<QCoro::Task<void>()> action)
{
    std::exception_ptr failure;
    try {
        auto task = action();
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log(QStringLiteral("[WrapUp] ") + name + QStringLiteral(" failed: ") + typeNameOf(failure));
}

QCoro::Task<void> WrapUp::status(QString meetingId, QString status, std::optional<QString> error, bool clearError)
{
    auto task = d_.summaries->setStatus(meetingId, status, error, clearError);
    co_await task;
}

bool WrapUp::isQueuedOrRunning(const QString& meetingId) const
{
    return runningId_ == meetingId || queue_.contains(meetingId);
}

// Adds a meeting once; a second call while it is queued or running does nothing.
QCoro::Task<void> WrapUp::enqueue(QString meetingId)
{
    if (isQueuedOrRunning(meetingId))
        co_return;
    auto queued = [this, meetingId]() { return status(meetingId, kQueued, std::nullopt, true); };
    // After dispose no worker may start, so just the status is stored, for a later attach to find.
    if (disposed_) {
        auto write = step(QStringLiteral("queue"), queued);
        co_await write;
        co_return;
    }
    // Queued before the first await, so that another enqueue for the same meeting during the write
    // already sees it.
    queue_ << meetingId;
    Q_EMIT changed();
    const auto alive = alive_;
    auto write = step(QStringLiteral("queue"), queued);
    co_await write;
    // Things may have changed during the write: the object may be gone or disposed, cancel may
    // have emptied the queue, or another enqueue may have started the worker.
    if (*alive && !disposed_ && !queue_.isEmpty() && !workerRunning_)
        startWorker();
}

// A queued meeting is taken out and marked at once. For a running one just the token is cancelled;
// the job ends at its next check, and run stores the status then.
QCoro::Task<void> WrapUp::cancel(QString meetingId)
{
    if (queue_.removeAll(meetingId) > 0) {
        const auto alive = alive_;
        auto write = step(QStringLiteral("cancel"), [this, meetingId]() { return status(meetingId, kCancelled); });
        co_await write;
        if (*alive)
            Q_EMIT changed();
        co_return;
    }
    if (runningId_ == meetingId && runningToken_)
        runningToken_->cancel();
}

void WrapUp::startWorker()
{
    // Set before worker() is called, because a QCoro task runs at once up to its first suspension
    // and the worker clears this flag itself at its end. The promise is renewed as the previous
    // worker has resolved the old one.
    workerRunning_ = true;
    workerDone_ = Promise<void>();
    detach(worker());
}

// Works through the queue until it is empty, the object is disposed or an exception escapes from
// run. The flag is tested first in the loop, since the members may be gone after an await.
QCoro::Task<void> WrapUp::worker()
{
    const auto alive = alive_;
    std::exception_ptr failure;
    while (*alive && !queue_.isEmpty() && !disposed_) {
        const QString id = queue_.takeFirst();
        // The gate needs the token, which doesn't exist until its options are complete, so it
        // reaches it through this holder. The pointer is weak because the token owns the gate; a
        // strong one would keep both alive forever.
        auto holder = std::make_shared<std::weak_ptr<JobToken>>();
        auto token = std::make_shared<JobToken>(JobToken::Options{
            .gate = [this, id, holder]() -> QCoro::Task<void> { return gate(id, holder->lock()); },
            .pauseTest = [this] { return isBlocked(); },
        });
        *holder = token;
        runningId_ = id;
        runningToken_ = token;
        Q_EMIT changed();

        Outcome outcome = Outcome::finished;
        try {
            auto running = run(id, token);
            outcome = co_await running;
        } catch (...) {
            // run handles failures of the steps itself, so this is something unexpected, for
            // example from onFinished. It ends the worker after the cleanup below; meetings still
            // queued wait for the next enqueue.
            failure = std::current_exception();
        }
        if (!*alive)
            co_return;
        if (!failure && outcome == Outcome::requeue && !disposed_) {
            // A cancel may have come while run was storing the queued status. Putting the meeting
            // back would then undo the user's cancel.
            if (token->isCancelled()) {
                auto write = step(QStringLiteral("cancelled"), [this, id]() { return status(id, kCancelled); });
                co_await write;
                if (!*alive)
                    co_return;
            } else {
                // Back to the front, so the meeting keeps its turn. The next round takes it again
                // and waits in runSteps until the model is ready.
                queue_.prepend(id);
            }
        }
        // setStage logs a stage when the next one begins, so the last stage of a job is logged
        // here.
        if (progress_ && progress_->meetingId == id)
            log(QStringLiteral("[WrapUp] %1 %2 %3ms")
                    .arg(id, wrapUpStageName(progress_->stage))
                    .arg(d_.nowMs() - stageStartedAt_));
        runningId_.reset();
        runningToken_.reset();
        progress_.reset();
        Q_EMIT changed();
        if (failure)
            break;
    }
    if (!*alive)
        co_return;
    // Cleared before the promise is resolved, so whoever waited for the end finds the worker
    // stopped.
    workerRunning_ = false;
    workerDone_.resolve();
    Q_EMIT changed();
    if (failure)
        log(QStringLiteral("[WrapUp] worker ended: ") + typeNameOf(failure));
}

// A missing isMeetingActive counts as no recording, but a missing isLlmReady counts as not ready
// and blocks.
bool WrapUp::isBlocked() const
{
    return (d_.isMeetingActive && d_.isMeetingActive()) || !(d_.isLlmReady && d_.isLlmReady());
}

// The list is swapped for an empty one first, because a woken job that is still blocked adds a new
// promise to waiters_, which must not happen to the list being walked.
void WrapUp::conditionsChanged()
{
    for (auto& waiter : std::exchange(waiters_, {}))
        waiter.resolve();
}

// Returns at once when nothing blocks, without touching the stage. Otherwise it sleeps until woken
// and ends by returning, by ModelStopped, or by JobCancelled.
QCoro::Task<void> WrapUp::waitUntilUnblocked(QString meetingId, std::shared_ptr<JobToken> token)
{
    if (!isBlocked())
        co_return;
    setStage(meetingId, WrapUpStage::waiting);
    const auto alive = alive_;
    // Checked again after each wake-up, since one condition may have cleared while the other still
    // holds.
    while (*alive && isBlocked() && !(token && token->isCancelled())) {
        // A model that will not come back is not waited for.
        if (auto reason = modelStopped())
            throw ModelStopped(*reason);
        Promise<void> wake;
        waiters_.push_back(wake);
        // Cancelling wakes the job as well; otherwise a cancelled job would sleep until the
        // recording or model state changed.
        const int callback = token ? token->onCancelled([wake]() mutable { wake.resolve(); }) : 0;
        co_await wake;
        // Taken off again so that callbacks don't pile up over several rounds.
        if (token)
            token->removeCancelCallback(callback);
    }
    // After a wait, a token that no longer exists is treated like a cancelled one.
    if (!token || token->isCancelled() || !*alive)
        throw JobCancelled();
}

// Called through the token in the middle of a stage. Waiting replaces the shown stage, so the
// earlier progress, with its counts, is put back afterwards; setting it directly avoids logging a
// stage change.
QCoro::Task<void> WrapUp::gate(QString meetingId, std::shared_ptr<JobToken> token)
{
    const std::optional<WrapUpProgress> remembered = progress_;
    const auto alive = alive_;
    auto wait = waitUntilUnblocked(meetingId, token);
    co_await wait;
    if (*alive && progress_ != remembered) {
        progress_ = remembered;
        Q_EMIT changed();
    }
}

void WrapUp::setStage(const QString& meetingId, WrapUpStage stage, int done, int total)
{
    // Within the same stage only the counts move on. The start time stays, so the time logged
    // later covers the whole stage and not just its last chunk.
    if (progress_ && progress_->meetingId == meetingId && progress_->stage == stage) {
        progress_ = WrapUpProgress{meetingId, stage, done, total};
        Q_EMIT changed();
        return;
    }
    const qint64 now = d_.nowMs();
    if (progress_ && progress_->meetingId == meetingId)
        log(QStringLiteral("[WrapUp] %1 %2 %3ms").arg(meetingId, wrapUpStageName(progress_->stage)).arg(now - stageStartedAt_));
    stageStartedAt_ = now;
    progress_ = WrapUpProgress{meetingId, stage, done, total};
    Q_EMIT changed();
}

std::optional<QString> WrapUp::modelStopped() const
{
    return d_.modelStopped ? d_.modelStopped() : std::nullopt;
}

// Called after a step has failed, to tell a vanished model from a real failure. Cancellation is
// tested first, so a cancelled job isn't queued again just because the model is gone too.
void WrapUp::ensureLlmReady(const std::shared_ptr<JobToken>& token) const
{
    if (token && token->isCancelled())
        throw JobCancelled();
    if (!(d_.isLlmReady && d_.isLlmReady()))
        throw WrapUpLlmGone(QStringLiteral("model not ready"));
}

// Turns the way runSteps ended into a stored status. onFinished is told of failures here and of
// completed runs in runSteps, but not of cancelled or re-queued ones.
QCoro::Task<WrapUp::Outcome> WrapUp::run(QString meetingId, std::shared_ptr<JobToken> token)
{
    std::exception_ptr failure;
    try {
        auto steps = runSteps(meetingId, token);
        co_return co_await steps;
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler, and the cases
        // below store a status.
        failure = std::current_exception();
    }
    const bool cancelled = isJobCancelled(failure);
    const bool gone = holds<WrapUpLlmGone>(failure);
    // Any failure after a cancel counts as cancelled, except a vanished model: that goes on below,
    // and if it leads to a re-queue, the worker checks the token again.
    if (cancelled || (!gone && token->isCancelled())) {
        // When the app closes, the job isn't given up: stored as queued, it is found by attach at
        // the next start.
        const QString s = disposed_ ? kQueued : kCancelled;
        auto write = step(QStringLiteral("cancelled"), [this, meetingId, s]() { return status(meetingId, s); });
        co_await write;
        co_return Outcome::finished;
    }
    // The model went and its restarts failed: the run fails, saying why,
    // instead of being queued again for a model that is not coming.
    if (const auto reason = modelStopped(); reason && !(d_.isLlmReady && d_.isLlmReady())) {
        log(QStringLiteral("[WrapUp] model stopped, summary failed (") + meetingId + QLatin1Char(')'));
        const QString text = modelStoppedNotice(*reason);
        auto write = step(QStringLiteral("failed"), [this, meetingId, text]() { return status(meetingId, kFailed, text); });
        co_await write;
        if (onFinished)
            onFinished(meetingId, kFailed);
        co_return Outcome::finished;
    }
    // A failure while the model isn't ready is put down to the model, whatever was thrown. The
    // meeting goes back into the queue without an error.
    if (gone || !(d_.isLlmReady && d_.isLlmReady())) {
        if (gone)
            log(QStringLiteral("[WrapUp] LLM went away mid-summary, re-queued"));
        auto write = step(QStringLiteral("requeue"), [this, meetingId]() { return status(meetingId, kQueued); });
        co_await write;
        co_return Outcome::requeue;
    }
    log(QStringLiteral("[WrapUp] failed: ") + typeNameOf(failure) + QStringLiteral(" (") + meetingId + QLatin1Char(')'));
    auto write = step(QStringLiteral("failed"), [this, meetingId]() {
        return status(meetingId, kFailed, QStringLiteral("요약하지 못했습니다"));
    });
    co_await write;
    if (onFinished)
        onFinished(meetingId, kFailed);
    co_return Outcome::finished;
}

// The four stages mostly stand alone: a failure in one leaves a notice and the next goes on. Only
// the brief depends on another, as it is written from the notes.
QCoro::Task<WrapUp::Outcome> WrapUp::runSteps(QString meetingId, std::shared_ptr<JobToken> token)
{
    // Waiting comes before the reads, so the lines are fetched after the wait and not while a
    // recording still blocks the job.
    auto wait = waitUntilUnblocked(meetingId, token);
    co_await wait;
    auto getMeeting = d_.meetings->getMeeting(meetingId);
    const std::optional<MeetingRow> meeting = co_await getMeeting;
    // The meeting may have been deleted while it was queued; nothing is stored for it then.
    if (!meeting)
        co_return Outcome::finished;
    auto running = status(meetingId, kRunning, std::nullopt, true);
    co_await running;
    auto names = d_.meetings->speakerNames(meetingId);
    co_await names;
    auto getSegments = d_.meetings->getSegments(meetingId);
    const Segments segments = co_await getSegments;

    // Nothing was said: empty notes and no action items are stored, replacing what was there, and
    // the run counts as done with an explanation.
    if (segments.empty()) {
        auto save = d_.summaries->saveNotes(meetingId, QString(), false, 0, 0);
        co_await save;
        auto clear = d_.summaries->replaceActionItems(meetingId, {});
        co_await clear;
        auto done = status(meetingId, kDone, QStringLiteral("전사된 발화가 없어 요약할 내용이 없습니다"));
        co_await done;
        co_return Outcome::finished;
    }

    // Read before anything is saved, so the notice about empty notes can tell whether older ones
    // are still shown.
    auto getPrevious = d_.summaries->getSummary(meetingId);
    const std::optional<MeetingSummaryRow> previous = co_await getPrevious;
    auto language = d_.outputLanguage();
    const QString setting = co_await language;
    const QString code = resolveOutputLanguage(setting, meeting->language());
    NoteStyle style = NoteStyle::standard;
    if (d_.noteStyle) {
        auto styleSetting = d_.noteStyle();
        style = noteStyleNamed(co_await styleSetting);
    }
    const std::shared_ptr<ReplyMemo> memo = d_.prework ? d_.prework->memoFor(meetingId) : nullptr;
    QStringList notices;
    // Becomes true once notes or action items are stored, and decides between partial and failed
    // at the end.
    bool saved = false;
    QString notes;
    std::exception_ptr failure;

    // A failed step: cancellation and a vanished model end the run; any other
    // failure becomes a notice.
    auto failed = [&](const QString& logLine, const QString& notice) {
        // Both throws leave runSteps for run to handle. Only a failure with a ready model and no
        // cancel goes on to become a notice.
        if (isJobCancelled(failure))
            std::rethrow_exception(failure);
        ensureLlmReady(token);
        log(logLine + typeNameOf(failure) + QStringLiteral(" (") + meetingId + QLatin1Char(')'));
        if (!notice.isEmpty())
            notices << notice;
        // Reset so that the next stage's check doesn't see this failure again.
        failure = nullptr;
    };

    // Each chunk's action items are asked in its notes conversation, right
    // after its notes; they are read and stored in their own stage.
    const auto chunkActions = std::make_shared<ChunkActionAnswers>();
    setStage(meetingId, WrapUpStage::notes);
    try {
        auto summarize = d_.mapReduce->summarize(
            segments, token, code,
            [this, meetingId](MapReduceProgress p) { setStage(meetingId, WrapUpStage::notes, p.index, p.total); },
            style, memo, d_.actionItems->followUp(token, code, memo, chunkActions));
        const MapReduceResult result = co_await summarize;
        notes = result.notes.trimmed();
        // Empty notes aren't saved, so a run that yields nothing doesn't overwrite the meeting's
        // earlier notes.
        if (!notes.isEmpty()) {
            auto save = d_.summaries->saveNotes(meetingId, notes, result.usedMapReduce, result.chunkCount,
                                                qint64(segments.size()));
            co_await save;
            saved = true;
        } else {
            const bool hadNotes = previous && previous->notes() && !previous->notes()->trimmed().isEmpty();
            notices << (hadNotes ? QStringLiteral("노트가 비어 있습니다 (이전 노트와 브리프를 표시합니다)")
                                 : QStringLiteral("노트가 비어 있습니다"));
        }
        // The notes are kept although some chunks failed, but the notice makes the result partial:
        // 1 failed of 8 is shown as 1/8.
        if (result.failedChunks >= 1)
            notices << QStringLiteral("노트 조각 %1/%2개를 처리하지 못했습니다").arg(result.failedChunks).arg(result.chunkCount);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The text is set before it is saved, so a failed save would leave it filled. Clearing it
        // keeps the brief from being written for notes that were not stored.
        notes.clear();
        failed(QStringLiteral("[WrapUp] notes failed: "), QStringLiteral("노트를 만들지 못했습니다"));
    }

    setStage(meetingId, WrapUpStage::actions);
    try {
        auto extract = d_.actionItems->extract(
            segments, token, code,
            [this, meetingId](int done, int total) { setStage(meetingId, WrapUpStage::actions, done, total); }, memo,
            chunkActions, style);
        const ActionItemsResult result = co_await extract;
        // Replaces the old items even when none were found, so an earlier run's items don't
        // linger. This counts as saved too.
        auto replace = d_.summaries->replaceActionItems(meetingId, result.items);
        co_await replace;
        saved = true;
        if (result.failedChunks >= 1)
            notices << QStringLiteral("액션 아이템 조각 %1/%2개를 읽지 못했습니다").arg(result.failedChunks).arg(result.chunkCount);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failed(QStringLiteral("[WrapUp] action items failed: "), QStringLiteral("액션 아이템을 만들지 못했습니다"));

    if (!notes.isEmpty()) {
        setStage(meetingId, WrapUpStage::brief);
        try {
            auto write = d_.briefWriter->fromNotes(notes, token, code);
            const QString brief = (co_await write).trimmed();
            // An empty brief is dropped without a notice, and the stored one isn't touched.
            if (!brief.isEmpty()) {
                auto save = d_.summaries->saveBrief(meetingId, brief);
                co_await save;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            failed(QStringLiteral("[WrapUp] brief failed: "), QStringLiteral("브리프를 만들지 못했습니다"));
    }

    setStage(meetingId, WrapUpStage::keywords);
    try {
        auto extract = d_.keywordExtractor->extract(segments, token);
        const QStringList keywords = co_await extract;
        auto save = d_.summaries->saveKeywords(meetingId, keywords);
        co_await save;
    } catch (...) {
        failure = std::current_exception();
    }
    // Keywords are an extra: an empty notice means the failure is only logged, and the run can
    // still end as done.
    if (failure)
        failed(QStringLiteral("[WrapUp] keywords failed: "), QString());

    // Failed chunks may come from a model that went away without an exception reaching this point.
    // Then the meeting is queued again instead of being stored as partial or failed.
    if (!notices.isEmpty())
        ensureLlmReady(token);
    // If only the brief fails, the result is partial; if notes and action items both fail, nothing
    // was saved and it is failed.
    const QString outcome = notices.isEmpty() ? kDone : saved ? kPartial : kFailed;
    if (notices.isEmpty()) {
        auto write = status(meetingId, outcome, std::nullopt, true);
        co_await write;
    } else {
        auto write = status(meetingId, outcome, notices.join(QStringLiteral(" · ")));
        co_await write;
    }
    if (memo && memo->hits() > 0)
        log(QStringLiteral("[WrapUp] %1: %2 model calls made while the meeting ran").arg(meetingId).arg(memo->hits()));
    // Released only once a run gets this far. A run that ends by an exception leaves it alone, so
    // a re-queued one can ask for the memo again.
    if (d_.prework)
        d_.prework->release(meetingId);
    if (onFinished)
        onFinished(meetingId, outcome);
    co_return Outcome::finished;
}

// Queues what an earlier session left open, including jobs stored as running, which were cut off
// and start over. A failure is logged and doesn't reach the caller.
QCoro::Task<void> WrapUp::attach()
{
    std::exception_ptr failure;
    try {
        auto rows = d_.summaries->getSummariesByStatus({kQueued, kRunning});
        const std::vector<MeetingSummaryRow> unfinished = co_await rows;
        for (const auto& row : unfinished) {
            auto queued = enqueue(row.meetingId());
            co_await queued;
        }
        auto setting = d_.autoSummarize();
        const bool autoOn = co_await setting;
        if (autoOn) {
            auto since = d_.summaries->notesSince();
            const qint64 notesSince = co_await since;
            // The later of the two times wins, so at most the last 24 hours (86400000 ms) are
            // looked at: if notesSince lies three days back, the cutoff is one day ago.
            const qint64 cutoff = std::max(notesSince, d_.nowMs() - 86400000);
            auto recent = d_.meetings->recentEndedIds(cutoff);
            const QStringList ids = co_await recent;
            for (const QString& id : ids) {
                auto get = d_.summaries->getSummary(id);
                const std::optional<MeetingSummaryRow> row = co_await get;
                // Only meetings without a summary row, or with one still marked live, are added.
                // Failed and cancelled ones have a row with another status and aren't tried again
                // here.
                if (!row || row->status() == QLatin1String("live")) {
                    auto queued = enqueue(id);
                    co_await queued;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log(QStringLiteral("[WrapUp] attach failed: ") + typeNameOf(failure));
}

QCoro::Task<void> WrapUp::dispose()
{
    // Set before the token is cancelled, as run reads it to store queued instead of cancelled. The
    // queue is emptied without storing anything, so those meetings also stay queued for the next
    // attach.
    disposed_ = true;
    queue_.clear();
    if (runningToken_)
        runningToken_->cancel();
    // Wakes a job waiting for the recording or the model, so that it can notice the cancel and
    // end.
    conditionsChanged();
    if (!workerRunning_)
        co_return;
    // The wait has a limit, so a model call that is slow to stop can't hold up closing for longer
    // than kDisposeWait.
    auto wait = waitAtMost(workerDone_, kDisposeWait);
    co_await wait;
}

}  // namespace orv
