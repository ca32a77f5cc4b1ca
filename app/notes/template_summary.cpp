/*
 * Writes extra summaries of a meeting from a user's template, one at a time, with the state of
 * each kept in its database row. create() and attach() feed a queue of row ids; a single worker
 * coroutine takes them in order and run() carries each through waiting, prompt fitting, generation
 * and the final status. Every job has a token whose gate is waitTurn(), so the model call gives
 * way on the same conditions as the start. Coroutines hold a copy of the shared alive flag and
 * check it after waits, because the object may be destroyed meanwhile.
 */
#include "app/notes/template_summary.h"

#include "app/core/error_text.h"
#include "app/core/task_helpers.h"
#include "app/notes/note_prompts.h"

#include <QCoro/QCoroTimer>
#include <chrono>

namespace orv {

TemplateSummary::TemplateSummary(Deps deps, QObject* parent) : QObject(parent), d_(std::move(deps)) {}

// The flag is cleared before the cancel, so a coroutine that wakes because of it already sees that
// the object is going away.
TemplateSummary::~TemplateSummary()
{
    *alive_ = false;
    if (runningToken_)
        runningToken_->cancel();
}

// The row is stored before the job is queued, so an unfinished summary can be found again by
// attach().
QCoro::Task<QString> TemplateSummary::create(QString meetingId, SummaryTemplate summaryTemplate)
{
    auto insert = d_.summaries->createExtraSummary(meetingId, summaryTemplate.body, summaryTemplate.title);
    const QString id = co_await insert;
    enqueue(id);
    co_return id;
}

void TemplateSummary::enqueue(const QString& id)
{
    // An id already queued or running is ignored, so attach() and create() can't start the same
    // summary twice.
    if (disposed_ || isQueuedOrRunning(id))
        return;
    queue_ << id;
    Q_EMIT changed();
    if (!workerRunning_) {
        workerRunning_ = true;
        // Each worker run gets a new promise, as the last one is already resolved; dispose() waits
        // on it.
        workerDone_ = Promise<void>();
        detach(worker());
    }
}

// A queued job just leaves the queue. A running one is only asked to stop: run() sees the
// cancellation later and writes the row's status itself.
void TemplateSummary::cancel(const QString& id)
{
    if (queue_.removeAll(id) > 0) {
        Q_EMIT changed();
        return;
    }
    if (runningId_ == id && runningToken_)
        runningToken_->cancel();
}

QCoro::Task<void> TemplateSummary::attach()
{
    // A row still marked running belongs to a job that was interrupted, so it starts over just
    // like a queued one.
    auto rows = d_.summaries->getExtraSummariesByStatus({QStringLiteral("queued"), QStringLiteral("running")});
    const std::vector<ExtraSummaryRow> unfinished = co_await rows;
    for (const auto& row : unfinished)
        enqueue(row.id());
}

QCoro::Task<void> TemplateSummary::worker()
{
    const auto alive = alive_;
    std::exception_ptr failure;
    while (*alive && !queue_.isEmpty() && !disposed_) {
        const QString id = queue_.takeFirst();
        runningId_ = id;
        Q_EMIT changed();
        try {
            auto running = run(id);
            co_await running;
        } catch (...) {
            // run() handles the failures of the summary itself; what arrives here comes from
            // outside that handling, such as a failed status write, and ends the worker.
            failure = std::current_exception();
        }
        // Nothing of the object may be touched once the flag is down, not even to clear the
        // running job.
        if (!*alive)
            co_return;
        runningId_.reset();
        runningToken_.reset();
        if (!disposed_)
            Q_EMIT changed();
        if (failure)
            break;
    }
    if (!*alive)
        co_return;
    workerRunning_ = false;
    workerDone_.resolve();
    if (failure && d_.log)
        d_.log(QStringLiteral("[TemplateSummary] worker ended: ") + typeNameOf(failure));
}

// Serves both as the wait before a job starts and as the token's gate while it runs. It returns
// only when the job may go on; cancellation and destruction come out as JobCancelled.
QCoro::Task<void> TemplateSummary::waitTurn(QString meetingId, std::shared_ptr<JobToken> token)
{
    const auto alive = alive_;
    while (*alive && !(token && token->isCancelled()) && (d_.shouldWait() || d_.wrapUpBusy(meetingId))) {
        // A model that will not come back is not waited for.
        if (auto reason = d_.modelStopped ? d_.modelStopped() : std::nullopt; reason && d_.shouldWait())
            throw ModelStopped(*reason);
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(kPollMs));
        co_await pause;
    }
    if (!*alive || (token && token->isCancelled()))
        throw JobCancelled();
}

QCoro::Task<void> TemplateSummary::write(QString id, QString status, std::optional<QString> error,
                                         std::optional<QString> content)
{
    auto update = d_.summaries->updateExtraSummary(id, status, error, content);
    co_await update;
}

QCoro::Task<void> TemplateSummary::run(QString id)
{
    // The token exists before the first wait, so a cancel can always reach it.
    auto meeting = std::make_shared<QString>();
    // The gate needs the token, but the token owns the gate; a strong pointer here would be a
    // cycle that keeps both alive. The meeting id is shared for a like reason: it is filled in
    // once the row has been read.
    auto holder = std::make_shared<std::weak_ptr<JobToken>>();
    auto token = std::make_shared<JobToken>(JobToken::Options{
        .gate = [this, meeting, holder]() -> QCoro::Task<void> { return waitTurn(*meeting, holder->lock()); },
        .pauseTest = [this] { return d_.shouldWait(); },
    });
    *holder = token;
    runningToken_ = token;
    auto getRow = d_.summaries->getExtraSummary(id);
    const std::optional<ExtraSummaryRow> row = co_await getRow;
    if (!row)
        co_return;
    const QString meetingId = row->meetingId();
    *meeting = meetingId;
    const auto alive = alive_;

    std::exception_ptr failure;
    try {
        // Waiting comes before the reads, so the transcript and notes are taken as they stand
        // after the meeting's wrap-up.
        auto turn = waitTurn(meetingId, token);
        co_await turn;
        auto getMeeting = d_.meetings->getMeeting(meetingId);
        const std::optional<MeetingRow> meeting = co_await getMeeting;
        if (!meeting)
            co_return;
        auto started = write(id, QStringLiteral("running"));
        co_await started;
        auto names = d_.meetings->speakerNames(meetingId);
        co_await names;
        auto getSegments = d_.meetings->getSegments(meetingId);
        const std::vector<TranscriptSegmentRow> segments = co_await getSegments;
        if (segments.empty()) {
            auto none = write(id, QStringLiteral("failed"), QStringLiteral("음성 기록이 없어 요약할 내용이 없습니다"));
            co_await none;
            co_return;
        }
        auto language = d_.outputLanguage();
        const QString setting = co_await language;
        const QString code = resolveOutputLanguage(setting, meeting->language());
        const QString lines = promptTranscriptLines(segments);
        const QString body = row->body();
        auto fit = d_.llm->fitPrompt(
            notes_system::notes, lines, [body, code](const QString& t) { return templatePrompt(t, body, code); }, token);
        FittedPrompt fitted = co_await fit;
        auto getSummary = d_.summaries->getSummary(meetingId);
        const std::optional<MeetingSummaryRow> summary = co_await getSummary;
        const QString notes = summary && summary->notes() ? summary->notes()->trimmed() : QString();
        // If the full transcript is no longer in the prompt, it was cut and the end of the meeting
        // is lost. Notes, when there are any, then replace it; they are fitted in turn and may be
        // cut too.
        if (!fitted.prompt.contains(lines) && !notes.isEmpty()) {
            auto fromNotes = d_.llm->fitPrompt(
                notes_system::notes, notes,
                [body, code](const QString& t) { return templatePrompt(t, body, code, true); }, token);
            fitted = co_await fromNotes;
        }
        NotesLlm::Options options;
        options.token = token;
        // The total from the fitting saves generate() from counting the same prompt again.
        options.promptTokens = fitted.tokens;
        auto generate = d_.llm->generate(fitted.prompt, notes_system::notes, options);
        const QString content = (co_await generate).trimmed();
        auto done = write(id, QStringLiteral("done"), std::nullopt, content);
        co_await done;
        if (onFinished)
            onFinished(meetingId, row->title(), true);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    // A stop through dispose() puts the row back to queued, so attach() can resume it later; a
    // cancel by itself marks it failed with a short notice.
    if (isJobCancelled(failure)) {
        auto stopped = disposed_ ? write(id, QStringLiteral("queued")) : write(id, QStringLiteral("failed"), QStringLiteral("멈췄습니다"));
        co_await stopped;
        co_return;
    }
    if (d_.log)
        d_.log(QStringLiteral("[TemplateSummary] ") + id + QStringLiteral(" failed: ") + typeNameOf(failure));
    QString error = QStringLiteral("요약하지 못했습니다");
    // Rethrown to tell the types apart: a model that is down for good gives its reason in the row,
    // any other failure keeps the general message and leaves its type to the log.
    try {
        std::rethrow_exception(failure);
    } catch (const ModelStopped& stopped) {
        error = modelStoppedNotice(stopped.message());
    } catch (...) {
    }
    auto failedWrite = write(id, QStringLiteral("failed"), error);
    co_await failedWrite;
    if (onFinished)
        onFinished(meetingId, row->title(), false);
}

QCoro::Task<void> TemplateSummary::dispose()
{
    // Set before the cancel, since run() reads it to choose between queued and failed. The wait
    // lets that last write finish, but for three seconds at most, so a stuck job can't block the
    // shutdown.
    disposed_ = true;
    queue_.clear();
    if (runningToken_)
        runningToken_->cancel();
    if (!workerRunning_)
        co_return;
    auto wait = waitAtMost(workerDone_, std::chrono::seconds(3));
    co_await wait;
}

}  // namespace orv
