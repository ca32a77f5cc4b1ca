// The work that follows a meeting (refinement, correction, automatic notes),
// the notifications of background jobs and the background-work flag.

#include "app/database/meeting_titles.h"
#include "app/core/error_text.h"
#include "app/startup/service_locator.h"
#include "app/speech/whisper_file_transcriber.h"
#include "app/database/settings_store.h"

#include <QDateTime>
#include <QScopeGuard>

namespace orv {

namespace {

const QString kRefineFailed = QStringLiteral("정밀 회의록을 만들지 못했습니다");
const QString kRefineDone = QStringLiteral("화자별 정밀 회의록을 만들었습니다");
const QString kUploadFailed = QStringLiteral("파일을 변환하지 못했습니다");
const QString kUploadDone = QStringLiteral("파일 변환이 끝났습니다");

}  // namespace

QCoro::Task<void> ServiceLocator::afterMeetingEnded(QString meetingId)
{
    const auto alive = life();
    auto refiner = ports_.refiner;
    // From the stop until this work ends, the note says its notes are coming.
    auto pending = notesPending_;
    const auto done = qScopeGuard([pending, meetingId] { pending->remove(meetingId); });
    try {
        auto load = settings_->load();
        const AppSettings settings = co_await load;
        if (settings.autoSummarize() && ports_.wrapUp)
            pending->insert(meetingId);
        if (settings.refineTranscript() && refiner) {
            auto check = refiner->canRefine(meetingId);
            const bool can = co_await check;
            if (can) {
                auto job = refiner->enqueue(meetingId);
                const bool succeeded = co_await job;
                if (stopped(alive, this))
                    co_return;
                auto notify = notifyJob(QStringLiteral("refine"), meetingId, kRefineFailed, succeeded, kRefineDone);
                co_await notify;
            }
        }
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] refine failed: ") + errorTextOf(std::current_exception()));
    }
    if (stopped(alive, this))
        co_return;
    auto rest = correctAndSummarize(meetingId);
    co_await rest;
}

QCoro::Task<void> ServiceLocator::runRefine(QString meetingId)
{
    const auto alive = life();
    auto refiner = ports_.refiner;
    if (!refiner)
        throw std::logic_error("no transcript refiner in this build");
    auto job = refiner->enqueue(meetingId);
    const bool succeeded = co_await job;
    if (stopped(alive, this))
        co_return;
    auto notify = notifyJob(QStringLiteral("refine"), meetingId, kRefineFailed, succeeded, kRefineDone);
    co_await notify;
    if (succeeded && !stopped(alive, this)) {
        auto correction = runCorrection(meetingId);
        co_await correction;
    }
}

QCoro::Task<int> ServiceLocator::runCorrection(QString meetingId)
{
    const auto alive = life();
    ++correctionsRunning_;
    updateBackgroundWork();
    auto task = correctTranscript(meetingId);
    const int corrected = co_await task;
    if (alive.expired())
        co_return corrected;
    --correctionsRunning_;
    updateBackgroundWork();
    co_return corrected;
}

QCoro::Task<int> ServiceLocator::correctTranscript(QString meetingId)
{
    const auto alive = life();
    auto corrector = ports_.corrector;
    try {
        auto load = settings_->load();
        const AppSettings settings = co_await load;
        if (!corrector || stopped(alive, this))
            co_return 0;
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
        if (found && templateSummary && !stopped(alive, this)) {
            auto create = templateSummary->create(meetingId, *found);
            co_await create;
        }
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] auto summarize failed: ") + errorTextOf(std::current_exception()));
    }
}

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

void ServiceLocator::updateBackgroundWork()
{
    const bool active = (ports_.refiner && ports_.refiner->hasWork()) || (ports_.wrapUp && ports_.wrapUp->hasWork())
                        || (ports_.fileTranscriber && ports_.fileTranscriber->hasWork()) || correctionsRunning_ > 0;
    if (active == backgroundWorkActive_)
        return;
    backgroundWorkActive_ = active;
    if (ports_.backgroundWork)
        sendBackgroundWork(ports_.backgroundWork, active, console_);
}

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

bool ServiceLocator::isMeetingActive() const
{
    return ports_.meetingController && ports_.meetingController->isActive();
}

QCoro::Task<void> ServiceLocator::waitWhileMeetingActive()
{
    const auto alive = life();
    while (!stopped(alive, this) && isMeetingActive()) {
        auto pause = clock_->sleep(kMeetingPoll);
        co_await pause;
    }
}

QCoro::Task<void> ServiceLocator::summaryNotifier(QString meetingId, QString outcome, std::optional<QString> reason)
{
    const bool succeeded = outcome != QLatin1String("failed");
    const QString success = outcome == QLatin1String("done") ? QStringLiteral("AI 요약을 만들었습니다")
                                                             : QStringLiteral("AI 요약을 일부만 만들었습니다");
    QString failure = QStringLiteral("AI 요약을 만들지 못했습니다");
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

bool ServiceLocator::importTranscribable() const
{
    return refineAvailable() || ports_.fileTranscriber;
}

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
    if (!succeeded && !refiner)
        if (auto transcriber = services_.find<WhisperFileTranscriber>())
            if (const auto why = transcriber->failureOf(meetingId))
                failure += QStringLiteral(": ") + *why;
    failure += QStringLiteral(". 노트를 열어 음성 기록의 \"다시 시도\"를 누르세요");
    auto notify = notifyJob(QStringLiteral("upload"), meetingId, failure, succeeded, kUploadDone);
    co_await notify;
    co_return succeeded;
}

QCoro::Task<void> ServiceLocator::importFinisher(QString meetingId)
{
    return correctAndSummarize(std::move(meetingId));
}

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
