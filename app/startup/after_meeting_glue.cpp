// The work that follows a meeting (the speech live recognition could not
// take, refinement, correction, automatic notes, the precise pass), the
// notifications of background jobs and the background-work flag.

#include "app/database/meeting_titles.h"
#include "app/core/error_text.h"
#include "app/startup/service_locator.h"
#include "app/speech/whisper_file_transcriber.h"
#include "app/database/settings_store.h"
#include "app/database/meeting_repository.h"
#include "app/llm/llm_service.h"
#include "app/notes/wrap_up.h"

#include <QDateTime>
#include <QScopeGuard>

namespace orv {

namespace {

// Shared by the pack's refinement and whisper's pass, so it says nothing of speakers.
const QString kRefineFailed = QStringLiteral("정밀 회의록을 만들지 못했습니다");
const QString kRefineDone = QStringLiteral("화자별 정밀 회의록을 만들었습니다");
// Whisper's pass separates no speakers: its notice does not claim it.
const QString kPassDone = QStringLiteral("정밀 회의록을 만들었습니다");
// Only the opening of the failure notice: importRefiner adds the reason, if known, and where to
// try again, so it ends without a full stop.
const QString kUploadFailed = QStringLiteral("파일을 변환하지 못했습니다");
const QString kUploadDone = QStringLiteral("파일 변환이 끝났습니다");
// How long an ended meeting's last line may still come from the live recogniser.
constexpr std::chrono::milliseconds kLateLinePoll{200};
// At most 150 polls of 200 ms, 30 seconds in all; after that the gaps are recognised even if the
// live recogniser has not finished.
constexpr int kLateLinePolls = 150;

}  // namespace

// Runs the steps in the order their results are read: gaps or the pack's refinement first, then
// correction and notes, and the precise pass last. A step that fails is logged and the next one
// still runs; only a stopped or destroyed locator ends the chain early.
QCoro::Task<void> ServiceLocator::afterMeetingEnded(QString meetingId)
{
    // The locator may be gone after any co_await, so it is checked through this handle before a
    // member is touched again.
    const auto alive = life();
    auto refiner = ports_.refiner;
    // From the stop until its notes are written, the note says they are coming.
    auto pending = notesPending_;
    // Captures the set and the id, not this, so the mark is also taken off on the exits where the
    // locator no longer exists.
    const auto done = qScopeGuard([pending, meetingId] { pending->remove(meetingId); });
    auto whisper = ports_.fileTranscriber;
    // Kept for precisePassAfter: true makes the pass worthwhile even when no utterance was left
    // over.
    const bool liveModel = ports_.meetingController && ports_.meetingController->recognisedByLiveModel(meetingId);
    // A precise pass may follow: from here on, what the recognisers and the
    // correction write is noted, so that what the user changes stays theirs.
    if (whisper && whisper->canPass(meetingId))
        passPlanned_.insert(meetingId);
    // Both stay false when the settings cannot be loaded: the gaps are then recognised and no pass
    // follows. If only canRefine throws, refineOn is already true, so the catalog model's pass can
    // still stand in for the pack.
    bool packRefines = false;
    bool refineOn = false;
    try {
        auto load = settings_->load();
        const AppSettings settings = co_await load;
        if (settings.autoSummarize() && ports_.wrapUp)
            pending->insert(meetingId);
        refineOn = settings.refineTranscript();
        if (refineOn && refiner) {
            auto check = refiner->canRefine(meetingId);
            packRefines = co_await check;
        }
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] refine failed: ") + errorTextOf(std::current_exception()));
    }
    if (stopped(alive, this))
        co_return;
    // What live recognition could not take comes first: the notes read it.
    // A pack that refines recognises the whole tracks again anyway.
    int unheard = 0;
    if (!packRefines) {
        auto gaps = recogniseGaps(meetingId);
        unheard = co_await gaps;
        if (stopped(alive, this))
            co_return;
    }
    try {
        // A job that returns false gives the user a failure notice; one that throws is only
        // logged. Either way correction and notes go on with the lines that are there.
        if (packRefines) {
            auto job = refiner->enqueue(meetingId);
            const bool succeeded = co_await job;
            if (stopped(alive, this))
                co_return;
            auto notify = notifyJob(QStringLiteral("refine"), meetingId, kRefineFailed, succeeded, kRefineDone);
            co_await notify;
        }
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] refine failed: ") + errorTextOf(std::current_exception()));
    }
    if (stopped(alive, this))
        co_return;
    // passPlanned_ is looked up again, not remembered from above: a pass started through runRefine
    // while the gaps were recognised clears the entry, and a second pass is then not run.
    const bool pass = refineOn && !packRefines && passPlanned_.count(meetingId);
    // Done before correctAndSummarize, because runCorrection takes notes of its changes only while
    // the meeting is in passPlanned_. Without a pass nobody would read them.
    if (!pass) {
        passPlanned_.erase(meetingId);
        if (whisper)
            whisper->forgetMachineLines(meetingId);
    }
    auto rest = correctAndSummarize(meetingId);
    co_await rest;
    if (stopped(alive, this))
        co_return;
    // The notes are written; the precise pass that may follow is not theirs.
    pending->remove(meetingId);
    if (pass) {
        auto passing = precisePassAfter(meetingId, liveModel, unheard);
        co_await passing;
        if (stopped(alive, this))
            co_return;
        // runPrecisePass has cleared this already when it ran; here it covers a pass that
        // precisePassAfter skipped as needless.
        passPlanned_.erase(meetingId);
        if (whisper)
            whisper->forgetMachineLines(meetingId);
    }
}

// Returns how many utterances are still without a line, as the transcriber reports it, and 0 when
// there is no transcriber. Exceptions end here, so callers need no handler of their own.
QCoro::Task<int> ServiceLocator::recogniseGaps(QString meetingId)
{
    const auto alive = life();
    auto whisper = ports_.fileTranscriber;
    auto controller = ports_.meetingController;
    if (!whisper)
        co_return 0;
    // While this is above zero isMeetingActive() is true, which holds corrections back. It is a
    // count because calls nest: recoverGaps holds 1, its inner call makes it 2 and then 1 again,
    // and only the final 0 wakes the notes' queue.
    ++gapsRunning_;
    int left = 0;
    try {
        // A stop whose time ran out: the live recogniser's last line is awaited, not recognised twice.
        for (int i = 0; controller && i < kLateLinePolls && controller->recognisingEnded(meetingId); ++i) {
            auto pause = clock_->sleep(kLateLinePoll);
            co_await pause;
            if (stopped(alive, this))
                co_return 0;
        }
        // Noted before the gap job starts, so that an edit made while it runs differs from the
        // note and counts as the user's.
        if (passPlanned_.count(meetingId)) {
            auto noting = whisper->noteMachineLines(meetingId);
            co_await noting;
        }
        auto job = whisper->recogniseGaps(meetingId);
        left = co_await job;
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] gaps failed: ") + errorTextOf(std::current_exception()));
        // The real number is unknown after a failure. Any value above zero keeps precisePassAfter
        // from concluding that there is nothing to gain.
        left = 1;
    }
    // The count is a member, so it may be touched only while the locator exists. It has to come
    // down after a failed job as well, or corrections would wait on it.
    if (alive.expired())
        co_return left;
    --gapsRunning_;
    // The notes' queue waits while gaps are recognised: it looks again.
    if (gapsRunning_ == 0)
        if (auto wrapUp = services_.find<WrapUp>())
            wrapUp->conditionsChanged();
    co_return left;
}

// Takes meetings whose stored status is still recording or paused as interrupted. The status alone
// does not tell them from a meeting under way, so this has to run before a new recording can
// start.
QCoro::Task<void> ServiceLocator::recoverGaps()
{
    const auto alive = life();
    auto meetings = services_.find<MeetingRepository>();
    if (!ports_.fileTranscriber || !meetings)
        co_return;
    // Counted from the start, so the notes made at start-up wait for it.
    ++gapsRunning_;
    QStringList interrupted;
    try {
        auto reading = meetings->getAllMeetings();
        const auto rows = co_await reading;
        for (const auto& row : rows)
            if (row.status() == QLatin1String("recording") || row.status() == QLatin1String("paused"))
                interrupted << row.id();
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] gaps failed: ") + errorTextOf(std::current_exception()));
    }
    // One meeting after another. recogniseGaps swallows its own failures, so one damaged meeting
    // does not keep the rest from their turn.
    for (const QString& id : interrupted) {
        if (stopped(alive, this))
            co_return;
        auto gaps = recogniseGaps(id);
        co_await gaps;
    }
    if (alive.expired())
        co_return;
    // The calls above brought the count back to this method's own 1, so none of them woke the
    // notes' queue by itself; this step does, unless another gap job is still running.
    --gapsRunning_;
    if (gapsRunning_ == 0)
        if (auto wrapUp = services_.find<WrapUp>())
            wrapUp->conditionsChanged();
}

// Example: liveModel false with unheard 0 returns at once; liveModel false with unheard 3, or
// liveModel true with unheard 0, goes on to the pass.
QCoro::Task<void> ServiceLocator::precisePassAfter(QString meetingId, bool liveModel, int unheard)
{
    // Recognised live by the catalog model itself and nothing left over: nothing to gain.
    if (!liveModel && unheard <= 0)
        co_return;
    // The notes are written from the live transcript first: the pass follows
    // them, unless they wait for a model that is not there to write them.
    const auto alive = life();
    auto wrapUp = services_.find<WrapUp>();
    auto llm = services_.find<LlmService>();
    // Notes already being written count as coming whatever the model's status. Queued ones count
    // only while the language model is ready or busy; otherwise the pass could wait without end.
    // Asked anew at each poll, so a model that goes away ends the wait.
    auto notesComing = [&] {
        if (!wrapUp || !wrapUp->isQueuedOrRunning(meetingId))
            return false;
        if (wrapUp->runningId() == meetingId)
            return true;
        return llm && (llm->status() == LlmStatus::ready || llm->status() == LlmStatus::busy);
    };
    // stopped() has to be tested first: notesComing uses services that belong to the locator.
    while (!stopped(alive, this) && notesComing()) {
        auto pause = clock_->sleep(kMeetingPoll);
        co_await pause;
    }
    if (stopped(alive, this))
        co_return;
    auto passing = runPrecisePass(meetingId);
    co_await passing;
}

// Used by the automatic pass and by runRefine. An exception is logged and then treated like a
// false result, so the user gets the failure notice in both cases.
QCoro::Task<bool> ServiceLocator::runPrecisePass(QString meetingId)
{
    const auto alive = life();
    auto whisper = ports_.fileTranscriber;
    if (!whisper)
        co_return false;
    bool succeeded = false;
    try {
        auto job = whisper->precisePass(meetingId);
        succeeded = co_await job;
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] precise pass failed: ") + errorTextOf(std::current_exception()));
    }
    if (stopped(alive, this))
        co_return succeeded;
    // Cleared before refinementDone, whose correction then takes no notes: the pass that would
    // have read them is over.
    passPlanned_.erase(meetingId);
    auto finishing = refinementDone(meetingId, succeeded, kPassDone);
    co_await finishing;
    co_return succeeded;
}

// Sends the notice first, so it does not wait for the correction. Only the correction is repeated;
// the notes are not queued again here.
QCoro::Task<void> ServiceLocator::refinementDone(QString meetingId, bool succeeded, QString successText)
{
    const auto alive = life();
    auto notify = notifyJob(QStringLiteral("refine"), meetingId, kRefineFailed, succeeded, successText);
    co_await notify;
    // The new lines are corrected again.
    if (succeeded && !stopped(alive, this)) {
        auto correction = runCorrection(meetingId);
        co_await correction;
    }
}

// Unlike the automatic path, exceptions are not caught here: a failing refiner job, or the
// logic_error when nothing can refine, reaches the caller when it awaits the task.
QCoro::Task<void> ServiceLocator::runRefine(QString meetingId)
{
    const auto alive = life();
    auto refiner = ports_.refiner;
    // Without a pack that refines, the catalog model recognises the tracks again.
    if ((!refiner || !refiner->engineAvailable()) && ports_.fileTranscriber
        && ports_.fileTranscriber->canPass(meetingId)) {
        auto passing = runPrecisePass(meetingId);
        co_await passing;
        co_return;
    }
    if (!refiner)
        throw std::logic_error("no transcript refiner in this build");
    // Also reached when the refiner's engine is unavailable and the catalog model cannot pass
    // either; the job's own result then decides the notice.
    auto job = refiner->enqueue(meetingId);
    const bool succeeded = co_await job;
    if (stopped(alive, this))
        co_return;
    auto finishing = refinementDone(meetingId, succeeded, kRefineDone);
    co_await finishing;
}

// Returns the number of corrected lines. correctTranscript and noteCorrection let no exception
// out, so the raised count is lowered again as long as the locator lives.
QCoro::Task<int> ServiceLocator::runCorrection(QString meetingId)
{
    const auto alive = life();
    ++correctionsRunning_;
    updateBackgroundWork();
    // The correction's texts are the machine's too: the precise pass replaces them.
    const bool noting = passPlanned_.count(meetingId) && ports_.fileTranscriber;
    // The flag was read once, so the note before and the note after stay a pair even if
    // passPlanned_ changes while the correction runs.
    if (noting) {
        auto before = noteCorrection(meetingId, false);
        co_await before;
    }
    auto task = correctTranscript(meetingId);
    const int corrected = co_await task;
    if (alive.expired())
        co_return corrected;
    if (noting) {
        auto after = noteCorrection(meetingId, true);
        co_await after;
        if (alive.expired())
            co_return corrected;
    }
    --correctionsRunning_;
    updateBackgroundWork();
    co_return corrected;
}

// Called with false before the correction and with true after it; the transcriber learns from the
// two which texts the correction changed.
QCoro::Task<void> ServiceLocator::noteCorrection(QString meetingId, bool finished)
{
    auto whisper = ports_.fileTranscriber;
    try {
        if (whisper) {
            auto noting = whisper->noteCorrection(meetingId, finished);
            co_await noting;
        }
    } catch (...) {
        // Without the note the corrected lines count as the user's and stay.
    }
}

// A failure is logged and counts as 0 corrected lines, so the notes that follow are still made.
QCoro::Task<int> ServiceLocator::correctTranscript(QString meetingId)
{
    const auto alive = life();
    auto corrector = ports_.corrector;
    try {
        auto load = settings_->load();
        const AppSettings settings = co_await load;
        if (!corrector || stopped(alive, this))
            co_return 0;
        // The gate holds the correction while a meeting is recorded or gaps are recognised, and
        // pauseTest tells it that such a time has come. Both lambdas carry their own alive, since
        // the shared token may be kept longer than this call. Once stopped, the gate opens at once
        // and pauseTest is false, so nothing is left waiting.
        auto token = std::make_shared<JobToken>(JobToken::Options{
            .gate = [this, alive]() -> QCoro::Task<void> { return stopped(alive, this) ? noWait() : waitWhileMeetingActive(); },
            .pauseTest = [this, alive] { return !stopped(alive, this) && isMeetingActive(); },
        });
        auto correct = corrector->correct(meetingId, token, settings.aiCorrection());
        const int corrected = co_await correct;
        co_return corrected;
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] correction failed: ") + errorTextOf(std::current_exception()));
    }
    co_return 0;
}

QCoro::Task<void> ServiceLocator::noWait()
{
    co_return;
}

// Queues the standard notes first and then, if one is chosen, the template's summary. The settings
// are loaded again here, so switching automatic notes off while the correction ran still takes
// effect.
QCoro::Task<void> ServiceLocator::autoSummarize(QString meetingId)
{
    const auto alive = life();
    auto wrapUp = ports_.wrapUp;
    auto templateSummary = ports_.templateSummary;
    try {
        auto load = settings_->load();
        const AppSettings settings = co_await load;
        if (!settings.autoSummarize() || !wrapUp || stopped(alive, this))
            co_return;
        auto queued = wrapUp->enqueue(meetingId);
        co_await queued;
        if (stopped(alive, this))
            co_return;
        auto find = findSummaryTemplate(settings.autoSummaryTemplate());
        const std::optional<SummaryTemplate> found = co_await find;
        // An empty template id, or one that no longer exists, gives no value: the standard notes
        // are then the only ones.
        if (found && templateSummary && !stopped(alive, this)) {
            auto create = templateSummary->create(meetingId, *found);
            co_await create;
        }
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] auto summarize failed: ") + errorTextOf(std::current_exception()));
    }
}

// Built-in templates are searched first, so a stored template with the same id is never reached.
QCoro::Task<std::optional<SummaryTemplate>> ServiceLocator::findSummaryTemplate(QString templateId)
{
    if (templateId.isEmpty())
        co_return std::nullopt;
    for (const auto& t : builtInSummaryTemplates())
        if (t.id == templateId) {
            SummaryTemplate copy = t;
            co_return copy;
        }
    auto templates = ports_.templates;
    if (!templates)
        co_return std::nullopt;
    auto get = templates->getTemplate(templateId);
    std::optional<SummaryTemplate> found = co_await get;
    co_return found;
}

// Takes both texts and picks by succeeded, so callers can prepare them without a branch. Its own
// failures are only logged: a notice that cannot be stored does not turn a finished job into a
// failed one.
QCoro::Task<void> ServiceLocator::notifyJob(QString kind, QString meetingId, QString failureText, bool succeeded,
                                            QString successText)
{
    const auto alive = life();
    auto meetings = ports_.meetings;
    auto notifications = ports_.notifications;
    try {
        if (!meetings || !notifications)
            co_return;
        auto get = meetings->getMeeting(meetingId);
        const std::optional<MeetingHeadline> meeting = co_await get;
        // A meeting deleted while its job ran gets no notice.
        if (!meeting || stopped(alive, this))
            co_return;
        // The last field marks the notice as a failure, hence the negation.
        AppNotice notice{kind, meetingId, succeeded ? successText : failureText,
                         displayMeetingTitle(meeting->title, QDateTime::fromMSecsSinceEpoch(meeting->startedAtMs)),
                         !succeeded};
        auto add = notifications->add(std::move(notice));
        co_await add;
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] notify failed: ") + errorTextOf(std::current_exception()));
    }
}

// Call after each change of correctionsRunning_ or of a job queue. The port hears only of changes:
// with two overlapping corrections and nothing else at work, the count goes 1, 2, 1, 0 and the
// port gets one true and one false.
void ServiceLocator::updateBackgroundWork()
{
    const bool active = (ports_.refiner && ports_.refiner->hasWork()) || (ports_.wrapUp && ports_.wrapUp->hasWork())
                        || (ports_.fileTranscriber && ports_.fileTranscriber->hasWork()) || correctionsRunning_ > 0;
    if (active == backgroundWorkActive_)
        return;
    // Stored before the call, which is not awaited. A call that fails is logged and not repeated
    // until the state changes again.
    backgroundWorkActive_ = active;
    if (ports_.backgroundWork)
        sendBackgroundWork(ports_.backgroundWork, active, console_);
}

// Nobody awaits this task, so it takes the port and the log function by value and uses no member
// of the locator.
QCoro::Task<void> ServiceLocator::sendBackgroundWork(std::shared_ptr<BackgroundWorkPort> port, bool active, LogFn log)
{
    try {
        auto call = port->setBackgroundWork(active);
        co_await call;
    } catch (...) {
        if (log)
            log(QStringLiteral("[ServiceLocator] background work: ") + errorTextOf(std::current_exception()));
    }
}

bool ServiceLocator::isRecording() const
{
    return ports_.meetingController && ports_.meetingController->isActive();
}

// Gap recognition counts as part of the meeting, so a correction does not start on a transcript
// that is still getting lines.
bool ServiceLocator::isMeetingActive() const
{
    return isRecording() || gapsRunning_ > 0;
}

// Work inside a gap job must wait with this one. waitWhileMeetingActive would wait for
// gapsRunning_ to fall, which happens only after that same job has ended.
QCoro::Task<void> ServiceLocator::waitWhileRecording()
{
    const auto alive = life();
    while (!stopped(alive, this) && isRecording()) {
        auto pause = clock_->sleep(kMeetingPoll);
        co_await pause;
    }
}

QCoro::Task<void> ServiceLocator::waitWhileMeetingActive()
{
    const auto alive = life();
    // Also ends when the locator stops, so returning does not prove that the meeting is over.
    while (!stopped(alive, this) && isMeetingActive()) {
        auto pause = clock_->sleep(kMeetingPoll);
        co_await pause;
    }
}

QCoro::Task<void> ServiceLocator::summaryNotifier(QString meetingId, QString outcome, std::optional<QString> reason)
{
    // Three cases: "failed" is a failure, "done" a full summary, and any other outcome a partial
    // one, which is still announced as a success.
    const bool succeeded = outcome != QLatin1String("failed");
    const QString success = outcome == QLatin1String("done") ? QStringLiteral("AI 요약을 만들었습니다")
                                                             : QStringLiteral("AI 요약을 일부만 만들었습니다");
    QString failure = QStringLiteral("AI 요약을 만들지 못했습니다");
    // The reason goes into the failure text only; with a successful outcome notifyJob leaves that
    // text unused.
    if (reason && !reason->isEmpty())
        failure += QStringLiteral(": ") + *reason;
    auto notify = notifyJob(QStringLiteral("summary"), meetingId, failure, succeeded, success);
    co_await notify;
}

QCoro::Task<void> ServiceLocator::templateNotifier(QString meetingId, QString templateTitle, bool succeeded)
{
    const QString quoted = QLatin1Char('"') + templateTitle + QLatin1Char('"');
    auto notify = notifyJob(QStringLiteral("template"), meetingId, quoted + QStringLiteral(" 요약을 만들지 못했습니다"),
                            succeeded, quoted + QStringLiteral(" 요약을 만들었습니다"));
    co_await notify;
}

bool ServiceLocator::refineAvailable() const
{
    return ports_.refiner && ports_.refiner->engineAvailable();
}

// The transcriber's presence is enough: its models are not asked for, since they can be downloaded
// on first use.
bool ServiceLocator::importTranscribable() const
{
    return refineAvailable() || ports_.fileTranscriber;
}

// The choice is made once: when the pack's refiner fails, whisper does not try the file as well.
// An exception from either job goes to the caller without a notice.
QCoro::Task<bool> ServiceLocator::importRefiner(QString meetingId)
{
    // The pack's refiner when it can; else whisper transcribes the file.
    auto refiner = refineAvailable() ? ports_.refiner : nullptr;
    auto whisper = ports_.fileTranscriber;
    if (!refiner && !whisper)
        co_return false;
    bool succeeded = false;
    if (refiner) {
        auto job = refiner->enqueue(meetingId);
        succeeded = co_await job;
    } else {
        auto job = whisper->transcribe(meetingId);
        succeeded = co_await job;
    }
    // Why, when whisper can say, and where to try again.
    QString failure = kUploadFailed;
    // Only whisper's transcriber keeps a reason for its failures; after a refiner's failure the
    // notice goes without one.
    if (!succeeded && !refiner)
        if (auto transcriber = services_.find<WhisperFileTranscriber>())
            if (const auto why = transcriber->failureOf(meetingId))
                failure += QStringLiteral(": ") + *why;
    failure += QStringLiteral(". 노트를 열어 음성 기록의 \"다시 시도\"를 누르세요");
    auto notify = notifyJob(QStringLiteral("upload"), meetingId, failure, succeeded, kUploadDone);
    co_await notify;
    co_return succeeded;
}

// Not a coroutine itself: it hands on the task of correctAndSummarize, so an imported file gets
// the same ending as a recorded meeting.
QCoro::Task<void> ServiceLocator::importFinisher(QString meetingId)
{
    return correctAndSummarize(std::move(meetingId));
}

// The correction is awaited first so that the notes are made from corrected lines. Its count is
// not looked at: 0, whether from failure or from nothing to correct, does not hold the notes back.
QCoro::Task<void> ServiceLocator::correctAndSummarize(QString meetingId)
{
    const auto alive = life();
    auto correction = runCorrection(meetingId);
    co_await correction;
    if (stopped(alive, this))
        co_return;
    auto summary = autoSummarize(meetingId);
    co_await summary;
}

}  // namespace orv
