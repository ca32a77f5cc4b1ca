/*
 * Runs the language model's work one job at a time on top of a worker host, and brings the worker
 * back when it dies. Replies, prefills, token counts, the warm-up prompt and the unload are jobs;
 * pump takes the front one and runJob moves on once its body has ended. Opening, disposing and
 * measuring a conversation go straight to the host. A death after a successful load starts
 * restartLoop, which load and unload stop by raising restartEpoch_. A reply or prefill that ends
 * turns the status from busy to ready if no other job is pending.
 */
#include "app/llm/llm_service.h"

#include "app/core/task_helpers.h"
#include "app/llm/llm_exception.h"
#include "app/llm/llm_worker_host.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

namespace orv {

// The host becomes a child of the service and is deleted with it. Each of its status signals is
// taken as the news of a death.
LlmService::LlmService(LlmWorkerHost* host, QObject* parent) : QObject(parent), host_(host) {
    host_->setParent(this);
    connect(host_, &LlmWorkerHost::status, this, &LlmService::onWorkerDied);
}

// restartLoop holds its own share of this flag, so after a pause it can tell that the service is
// gone without touching a member.
LlmService::~LlmService() { *alive_ = false; }

void LlmService::log(const QString& line) const
{
    if (log_)
        log_(QStringLiteral("[LlmService] ") + line);
}

// Makes a running restartLoop stop at its next check, since its epoch no longer matches, and gives
// later deaths the full number of attempts.
void LlmService::takeOverFromRestart()
{
    ++restartEpoch_;
    restarting_ = false;
    gaveUp_ = false;
    restarts_ = 0;
}

// The error status is set in every case. A restart follows only for an engine that load had
// brought up and that has not been asked to unload since.
void LlmService::onWorkerDied(const QString& message)
{
    setStatus(LlmStatus::error, message);
    // A death during a restart's own load is that attempt's failure.
    if (restarting_ || !loaded_ || restartPolicy_.attempts <= 0)
        return;
    restarting_ = true;
    gaveUp_ = false;
    log(QStringLiteral("worker died (") + message + QStringLiteral("), restarting it"));
    detach(restartLoop(restartEpoch_));
}

QCoro::Task<void> LlmService::restartLoop(uint64_t epoch)
{
    const auto alive = alive_;
    // Copied before the first pause, because load or unload can clear loaded_ while the loop
    // sleeps.
    const EngineLoadConfig config = *loaded_;
    // To be asked after each await. The alive flag is tested first, so restartEpoch_ is not read
    // from a destroyed service.
    auto current = [this, alive, epoch] { return *alive && epoch == restartEpoch_; };
    std::optional<QString> failure;
    while (restarts_ < restartPolicy_.attempts) {
        // The wait doubles with each attempt: a firstDelay of 1 s gives 1 s, 2 s, 4 s. A
        // successful restart does not clear restarts_; a reply or prefill without failure does. A
        // worker that dies again before answering therefore continues the count instead of
        // restarting forever.
        const auto delay = restartPolicy_.firstDelay * (int64_t(1) << restarts_);
        ++restarts_;
        auto pause = QCoro::sleepFor(delay);
        co_await pause;
        if (!current())
            co_return;
        // Without its file the engine cannot come back; trying again would only wait longer.
        if (!QFileInfo::exists(config.modelPath)) {
            failure = QString::fromLatin1(kModelFileMissing);
            break;
        }
        log(QStringLiteral("restart attempt %1 of %2").arg(restarts_).arg(restartPolicy_.attempts));
        setStatus(LlmStatus::loading);
        std::exception_ptr error;
        try {
            auto loading = host_->loadEngine(config);
            co_await loading;
        } catch (...) {
            // Kept for later, because C++ allows no co_await inside a catch block and the failed
            // worker still has to be disposed of below.
            error = std::current_exception();
        }
        if (!current())
            co_return;
        if (!error) {
            restarting_ = false;
            log(QStringLiteral("worker restarted"));
            // Jobs may have been queued while the worker was down, and then the service is not
            // idle yet.
            setStatus(pendingJobs_ != 0 ? LlmStatus::busy : LlmStatus::ready);
            co_return;
        }
        failure = llmErrorText(error);
        log(QStringLiteral("restart failed: ") + *failure);
        // A worker that started but could not load is not left holding nothing.
        auto dropping = host_->dispose();
        co_await dropping;
        if (!current())
            co_return;
        setStatus(LlmStatus::error, failure);
    }
    restarting_ = false;
    gaveUp_ = true;
    log(QStringLiteral("gave up restarting the worker: ") + failure.value_or(QString()));
    // failure is still empty when earlier deaths had used up the attempts and the loop body never
    // ran.
    setStatus(LlmStatus::error, failure.value_or(errorTextOrEmpty()));
}

// Signals on every call, even without a change. Both fields are set first, so a slot reads a
// status and a text that belong together.
void LlmService::setStatus(LlmStatus status, std::optional<QString> errorText) {
    status_ = status;
    errorText_ = std::move(errorText);
    Q_EMIT statusChanged();
}

// Called from inside a job, which still counts itself because runJob lowers pendingJobs_ after the
// body: 1 means that no other job waits. Any status but busy, such as the error of a death, is
// left alone.
void LlmService::readyIfLastJob() {
    if (status_ == LlmStatus::busy && pendingJobs_ == 1)
        setStatus(LlmStatus::ready);
}

// Inserts before the first job of lower priority, so equal ones keep their order of arrival: a
// normal job added to [normal, background] lands between the two.
void LlmService::enqueue(LlmPriority priority, std::function<QCoro::Task<void>()> body) {
    ++pendingJobs_;
    auto at = std::find_if(queue_.begin(), queue_.end(), [&](const Job& j) { return j.priority < priority; });
    queue_.insert(at, Job{priority, std::move(body)});
    pump();
}

void LlmService::pump() {
    if (running_ || queue_.empty())
        return;
    // Set before the timer fires, so a second enqueue in the same turn of the event loop does not
    // start another job.
    running_ = true;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Each job starts in its own turn of the event loop, never inside the caller.
    QTimer::singleShot(0, this, [this, job = std::move(job)]() mutable { runJob(std::move(job)); });
}

QCoro::Task<void> LlmService::runJob(Job job) {
    try {
        co_await job.body();
    } catch (...) {
        // Bodies hand their failures to their callers; nothing should get here.
    }
    // Reached after a failed body too; otherwise running_ would stay set and the queue would stand
    // still.
    --pendingJobs_;
    running_ = false;
    pump();
}

// Sees waiting jobs only, since pump has already taken the running one out of the queue.
bool LlmService::hasWaitingHigherPriority(LlmPriority priority) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const Job& j) { return j.priority > priority; });
}

QList<LlmPriority> LlmService::queuedPriorities() const {
    QList<LlmPriority> out;
    for (const auto& j : queue_)
        out << j.priority;
    return out;
}

QCoro::Task<void> LlmService::load(EngineLoadConfig config) {
    // Read first, because takeOverFromRestart clears the flag.
    const bool wasRestarting = restarting_;
    takeOverFromRestart();
    // Stays empty until the load has succeeded, so a death in the meantime starts no restart.
    loaded_.reset();
    setStatus(LlmStatus::loading);
    try {
        // A restart's half-done load is dropped for this one.
        if (wasRestarting)
            co_await host_->dispose();
        co_await host_->loadEngine(config);
    } catch (...) {
        setStatus(LlmStatus::error, llmErrorText(std::current_exception()));
        throw;
    }
    loaded_ = config;
    setStatus(LlmStatus::ready);
}

QCoro::Task<void> LlmService::warmUp() {
    setStatus(LlmStatus::warmingUp);
    std::exception_ptr failure;
    try {
        LlmConversation conversation = co_await host_->openConversation();
        // The conversation is disposed of whether or not the reply succeeded, and the first
        // failure is the one reported.
        try {
            co_await schedule<void>([conversation]() { return readReply(conversation); });
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            co_await conversation.dispose();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setStatus(LlmStatus::error, llmErrorText(failure));
        std::rethrow_exception(failure);
    }
    setStatus(pendingJobs_ != 0 ? LlmStatus::busy : LlmStatus::ready);
}

QCoro::Task<void> LlmService::readReply(LlmConversation conversation) {
    auto stream = conversation.send(QString::fromUtf8(kWarmUpPrompt));
    co_await stream->readAll();
}

QCoro::Task<void> LlmService::unload() {
    // Asked to go: a death from here on is not answered with a restart.
    takeOverFromRestart();
    loaded_.reset();
    return schedule<void>([this]() { return unloadJob(); });
}

QCoro::Task<void> LlmService::unloadJob() {
    // Repeated because load does not go through the queue: one that finished while this job waited
    // has set loaded_ again.
    takeOverFromRestart();
    loaded_.reset();
    std::exception_ptr failure;
    try {
        co_await host_->dispose();
    } catch (...) {
        failure = std::current_exception();
    }
    setStatus(LlmStatus::unloaded);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<LlmConversation> LlmService::openConversation(SamplingParams sampling, std::optional<QString> systemPrompt,
                                                          QList<ChatTurn> history) {
    co_return co_await host_->openConversation(std::move(systemPrompt), std::move(history), sampling);
}

// Coroutines, so the conversation lives in the frame while its task runs.
QCoro::Task<void> LlmService::disposeConversation(LlmConversation conversation) {
    auto disposing = conversation.dispose();
    co_await disposing;
}

QCoro::Task<int64_t> LlmService::conversationTokenCount(LlmConversation conversation) {
    auto counting = conversation.tokenCount();
    co_return co_await counting;
}

ReplyStreamPtr LlmService::streamReply(LlmConversation conversation, QString text,
                                       std::function<void(GenerationStats)> onStats, LlmPriority priority) {
    auto stream = ReplyStream::create();
    auto flags = std::make_shared<ReplyFlags>();
    // Before the job starts, a cancel only sets the flag: cancelling the conversation then could
    // stop the turn of another stream that uses it.
    stream->setCancelHook([flags, conversation] {
        flags->cancelled = true;
        if (flags->started)
            conversation.cancel();
    });
    // The job holds the stream weakly. If the reader drops it before the job's turn, startsJob
    // finds nothing to serve and the model is not asked.
    std::weak_ptr<ReplyStream> weak = stream;
    QCoro::Task<void> task = schedule<void>(
        [this, weak, flags, conversation, text, onStats]() { return runReply(weak, flags, conversation, text, onStats); },
        priority);
    Q_UNUSED(task);
    return stream;
}

// Hands the failure to the reader unless the stream was cancelled or closed. It returns true even
// when the failure is swallowed, so the caller reports no figures.
bool LlmService::endsInFailure(const std::exception_ptr& failure, const ReplyFlags& flags, const ReplyStreamPtr& out)
{
    if (failure) {
        if (!flags.cancelled && !out->isClosed())
            out->fail(failure);
        return true;
    }
    restarts_ = 0;  // the worker answers: a later death gets its attempts again
    return false;
}

// On false the caller returns at once and skips its own ending, so the status and the stream are
// settled here. The stream is finished so that a reader waiting on it comes to an end.
bool LlmService::startsJob(const ReplyFlags& flags, const ReplyStreamPtr& out)
{
    if (!flags.cancelled && out)
        return true;
    readyIfLastJob();
    if (out)
        out->finish();
    return false;
}

QCoro::Task<void> LlmService::runReply(std::weak_ptr<ReplyStream> weak, std::shared_ptr<ReplyFlags> flags,
                                       LlmConversation conversation, QString text,
                                       std::function<void(GenerationStats)> onStats) {
    auto out = weak.lock();
    if (!startsJob(*flags, out))
        co_return;
    flags->started = true;
    // Loading, warming up and error stay visible while a job runs; only an idle or busy service
    // shows busy.
    if (status_ == LlmStatus::ready || status_ == LlmStatus::busy)
        setStatus(LlmStatus::busy);
    QElapsedTimer clock;
    clock.start();
    std::optional<int64_t> firstMs;
    int64_t count = 0;
    std::exception_ptr failure;
    ReplyStreamPtr pieces;
    try {
        pieces = conversation.send(text);
        // Reads on to the end even after a cancel and drops the pieces, so the job lasts as long
        // as the turn and the next one does not overlap it.
        while (true) {
            std::optional<QString> piece = co_await pieces->next();
            if (!piece)
                break;
            if (!firstMs)
                firstMs = clock.elapsed();
            ++count;
            if (!flags->cancelled && !out->isClosed())
                out->push(*piece);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!endsInFailure(failure, *flags, out)) {
        if (onStats) {
            // Without a failure, send has returned, so pieces is set here.
            GenerationStats stats = pieces->tokenFigures();
            stats.firstChunkMs = firstMs.value_or(clock.elapsed());
            stats.chunkCount = count;
            onStats(stats);
        }
    }
    readyIfLastJob();
    out->finish();
}

ReplyStreamPtr LlmService::streamPrefill(SamplingParams sampling, std::optional<QString> systemPrompt, QString text,
                                         std::function<void(GenerationStats)> onStats, LlmPriority priority) {
    auto stream = ReplyStream::create();
    auto flags = std::make_shared<ReplyFlags>();
    // The job opens the conversation itself, so the hook finds it through flags, which hold it
    // only from the opening until the reading has ended.
    stream->setCancelHook([flags] {
        flags->cancelled = true;
        if (flags->conversation)
            flags->conversation->cancel();
    });
    queuePrefill(stream, flags, sampling, std::move(systemPrompt), std::move(text), std::move(onStats), priority);
    return stream;
}

void LlmService::queuePrefill(std::weak_ptr<ReplyStream> weak, std::shared_ptr<ReplyFlags> flags,
                              SamplingParams sampling, std::optional<QString> systemPrompt, QString text,
                              std::function<void(GenerationStats)> onStats, LlmPriority priority) {
    QCoro::Task<void> task = schedule<void>(
        [this, weak, flags, sampling, systemPrompt, text, onStats, priority]() {
            return runPrefill(weak, flags, sampling, systemPrompt, text, onStats, priority);
        },
        priority);
    Q_UNUSED(task);
}

QCoro::Task<void> LlmService::runPrefill(std::weak_ptr<ReplyStream> weak, std::shared_ptr<ReplyFlags> flags,
                                         SamplingParams sampling, std::optional<QString> systemPrompt, QString text,
                                         std::function<void(GenerationStats)> onStats, LlmPriority priority) {
    auto out = weak.lock();
    if (!startsJob(*flags, out))
        co_return;
    if (status_ == LlmStatus::ready || status_ == LlmStatus::busy)
        setStatus(LlmStatus::busy);
    QElapsedTimer clock;
    clock.start();
    std::exception_ptr failure;
    const QList<ChatTurn> noHistory;
    const std::shared_ptr<ReplyFlags> shared = flags;
    const LlmPriority level = priority;
    // All runs of one prefill share these flags. The mark of an earlier yield has to go, or this
    // run would queue itself again.
    flags->preempted = false;
    try {
        LlmConversation conversation = co_await host_->openConversation(systemPrompt, noHistory, sampling);
        flags->conversation = conversation;
        if (flags->cancelled)
            conversation.cancel();
        ReplyStreamPtr done = host_->prefillMessage(conversation, text);
        // Gives way to a job of higher priority: stopped, what it decoded
        // stays cached, and it is queued again behind that job.
        QTimer poll;
        // A waiting job is noticed after about 50 ms. Once the prefill has yielded kPrefillYields
        // times it is no longer stopped for others, so a steady flow of them cannot hold it up
        // forever.
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, this, [this, shared, level, conversation] {
            if (!shared->preempted && shared->yields < kPrefillYields && hasWaitingHigherPriority(level)) {
                shared->preempted = true;
                conversation.cancel();
            }
        });
        poll.start();
        std::exception_ptr streamFailure;
        try {
            co_await done->readAll();
        } catch (...) {
            streamFailure = std::current_exception();
        }
        // Stopped before the next await, where a tick could otherwise cancel a conversation that
        // is being disposed of.
        poll.stop();
        flags->conversation.reset();
        try {
            co_await conversation.dispose();
        } catch (...) {
            // Gone with its worker, or the worker is going: nothing is left to free.
        }
        if (streamFailure)
            std::rethrow_exception(streamFailure);
        const GenerationStats& run = done->tokenFigures();
        // Suppose the first run finds 300 tokens cached, decodes 200 and yields, and the second
        // finds 500 cached and decodes 400. The sum is 600 decoded, and cachedTokens stays at 300.
        flags->figures.promptTokens += run.promptTokens;
        if (flags->yields == 0)  // later runs find the earlier runs' tokens cached: counted as decoded already
            flags->figures.cachedTokens = run.cachedTokens;
        // Adds up the working time of the runs, without the waits in the queue between them.
        flags->figures.firstChunkMs += clock.elapsed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!endsInFailure(failure, *flags, out)) {
        if (flags->preempted && !flags->cancelled) {
            ++flags->yields;
            log(QStringLiteral("prefill gave way to a job of higher priority after %1 tokens")
                    .arg(flags->figures.promptTokens));
            // The stream stays open for the next run. Queued while this job still counts as
            // pending, it keeps pendingJobs_ above zero and the status busy.
            queuePrefill(weak, flags, sampling, systemPrompt, text, onStats, priority);
            co_return;
        }
        log(QStringLiteral("prefill: %1 prompt tokens decoded, %2 cached, in %3 ms")
                .arg(flags->figures.promptTokens)
                .arg(flags->figures.cachedTokens)
                .arg(flags->figures.firstChunkMs));
        if (onStats)
            onStats(flags->figures);
    }
    readyIfLastJob();
    out->finish();
}

QCoro::Task<int64_t> LlmService::countTokens(QString text, LlmPriority priority) {
    // Not a coroutine itself: g++ 12 destroys a coroutine parameter twice when
    // a lambda inside the coroutine captures it.
    return schedule<int64_t>([this, text]() { return tokenizeJob(text); }, priority);
}

// Does not set busy itself, but may have to end it: a reply with this job queued behind it sees
// pendingJobs_ at 2 and leaves the status busy, then this job sees 1 and turns it ready. That
// happens before the rethrow, so a failed count does not leave the service busy.
QCoro::Task<int64_t> LlmService::tokenizeJob(QString text) {
    std::exception_ptr failure;
    int64_t n = 0;
    try {
        n = co_await host_->tokenize(text);
    } catch (...) {
        failure = std::current_exception();
    }
    readyIfLastJob();
    if (failure)
        std::rethrow_exception(failure);
    co_return n;
}

}  // namespace orv
