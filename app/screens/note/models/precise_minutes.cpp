/*
 * Derives the refinement card and the keywords-row button from two sources that can disagree: the
 * stored status handed to setRefineStatus() and the live progress read from the source. Two free
 * functions do the mapping and keep no state. The model's update() gathers the inputs, runs both
 * functions and signals only on a difference; the status setter, the listener and the asynchronous
 * canRefine answer all end there. That answer is asked for again when the status changes or a job
 * ends.
 */
#include "app/screens/note/models/precise_minutes.h"

#include "app/core/task_helpers.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace orv {

PreciseMinutesCardView preciseMinutesCard(const std::optional<QString>& refineStatus, std::optional<double> progress,
                                          bool canRefine, bool noSpeech, bool separates)
{
    const bool inRefiner = progress.has_value();
    // While the refiner holds the job its progress says more than a row that may be stale.
    std::optional<QString> status = refineStatus;
    // A stored "done" or "failed" reads as queued while a job is live, so a repeated run neither
    // hides the card nor shows the old failure.
    if (inRefiner)
        status = refineStatus == QStringLiteral("running") ? QStringLiteral("running") : QStringLiteral("queued");
    PreciseMinutesCardView v;
    if (!inRefiner && (!status || *status == QLatin1String("done")))
        return v;
    v.visible = true;
    const QString s = status.value_or(QString());
    if (s == QLatin1String("queued")) {
        v.text = separates ? QStringLiteral("정밀 회의록 대기 중") : QStringLiteral("Whisper 받아쓰기 대기 중");
    } else if (s == QLatin1String("running")) {
        v.text = separates ? QStringLiteral("정밀 회의록 만드는 중") : QStringLiteral("Whisper로 받아 적는 중");
        // Rounded to a whole percent: 0.426 becomes 42.6 and shows as 43%. A row that says running
        // without a live job gets the text alone.
        if (progress)
            v.text += QLatin1Char(' ') + QString::number(std::lround(*progress * 100)) + QLatin1Char('%');
    } else if (s == QLatin1String("failed")) {
        v.text = separates ? QStringLiteral("정밀 회의록을 만들지 못했습니다") : QStringLiteral("Whisper로 받아 적지 못했습니다");
        if (noSpeech)
            v.text += QStringLiteral(": 녹음에서 말소리를 찾지 못했습니다. 음성 기록은 그대로 둡니다.");
    } else if (s == QLatin1String("skipped")) {
        v.text = QStringLiteral("정밀 회의록 없음");
    }
    v.failed = s == QLatin1String("failed");
    // The bar also shows while the job is queued, but progressValue then stays empty.
    v.progressShown = inRefiner;
    if (inRefiner && refineStatus == QStringLiteral("running"))
        v.progressValue = std::clamp(*progress, 0.0, 1.0);
    // Over the same silent recording a new run would only fail again.
    v.runShown = !inRefiner && canRefine && !(s == QLatin1String("failed") && noSpeech);
    return v;
}

QString preciseMinutesButtonLabel(const std::optional<QString>& refineStatus, std::optional<double> progress,
                                  bool canRefine)
{
    // After a failure the card offers the retry, unless the recording held no speech. No status
    // and "skipped" both fall through to the first-time label.
    if (refineStatus == QStringLiteral("failed") || progress || !canRefine)
        return {};
    return refineStatus == QStringLiteral("done") ? QStringLiteral("다시 만들기") : QStringLiteral("정밀 회의록 만들기");
}

PreciseMinutesModel::PreciseMinutesModel(QString meetingId, RefineSource source, QObject* parent)
    : QObject(parent), meetingId_(std::move(meetingId)), source_(std::move(source))
{
    if (source_.listen) {
        QPointer<PreciseMinutesModel> self(this);
        // The guarded pointer makes a call that arrives after the model's destruction do nothing.
        stopListening_ = source_.listen([self] {
            if (self)
                self->update();
        });
    }
    // Seeded here so that a job already running is seen to end, even when it ends before the first
    // update().
    held_ = source_.progressOf && source_.progressOf(meetingId_).has_value();
    refreshCanRefine();
}

PreciseMinutesModel::~PreciseMinutesModel()
{
    dispose();
}

void PreciseMinutesModel::dispose()
{
    *alive_ = false;
    // The cancel is moved out before it is called, so a second dispose(), such as the
    // destructor's, finds nothing to stop.
    if (auto stop = std::exchange(stopListening_, {}))
        stop();
}

void PreciseMinutesModel::setRefineStatus(const std::optional<QString>& status, bool upload)
{
    // Without statusKnown_ a first call with no status would equal the initial fields and return
    // before anything was computed.
    if (statusKnown_ && status == status_ && upload == upload_)
        return;
    statusKnown_ = true;
    status_ = status;
    upload_ = upload;
    refreshCanRefine();
    update();
}

void PreciseMinutesModel::run()
{
    if (!*alive_ || !source_.enqueue || !view_.runShown)
        return;
    // view_ dates from the last update(), so the refiner itself is asked once more before
    // queueing.
    if (source_.progressOf && source_.progressOf(meetingId_))
        return;  // the refiner already holds the meeting
    source_.enqueue(meetingId_);
    update();
}

void PreciseMinutesModel::runRefine()
{
    if (!*alive_ || !source_.runRefine || buttonLabel_.isEmpty())
        return;
    if (source_.progressOf && source_.progressOf(meetingId_))
        return;
    source_.runRefine(meetingId_);
    update();
}

void PreciseMinutesModel::update()
{
    if (!*alive_)
        return;
    const std::optional<double> progress = source_.progressOf ? source_.progressOf(meetingId_) : std::nullopt;
    // A job that ended may have removed the recording: ask again.
    if (held_ != progress.has_value()) {
        held_ = progress.has_value();
        // Only the end of a job asks again; its start changes held_ alone.
        if (!held_)
            refreshCanRefine();
    }
    // A live job makes the previous failure irrelevant, so it is looked up only without progress.
    const bool noSpeech = !progress && source_.foundNoSpeech && source_.foundNoSpeech(meetingId_);
    const bool separates = !source_.separatesSpeakers || source_.separatesSpeakers();
    auto next = preciseMinutesCard(status_, progress, canRefine_, noSpeech, separates);
    // An uploaded file that never became a transcript: its retry is the upload's.
    if (upload_ && next.failed && !noSpeech)
        next.text = QStringLiteral("파일을 음성 기록으로 바꾸지 못했습니다");
    QString label = preciseMinutesButtonLabel(status_, progress, canRefine_);
    // The listener can fire without a visible change, for instance when progress moves within a
    // queued job; QML is then left alone.
    if (next == view_ && label == buttonLabel_)
        return;
    view_ = std::move(next);
    buttonLabel_ = std::move(label);
    Q_EMIT changed();
}

void PreciseMinutesModel::refreshCanRefine()
{
    if (source_.canRefine)
        detach(askCanRefine());
}

QCoro::Task<void> PreciseMinutesModel::askCanRefine()
{
    // This copy lives in the coroutine, so it can still be read after the model is destroyed. It
    // must be checked before any member is touched.
    auto alive = alive_;
    QPointer<PreciseMinutesModel> self(this);
    // Answers may come out of order. If ask 3 returns after ask 4 was made, 3 differs from asks_
    // and is dropped.
    const int ask = ++asks_;
    auto asking = source_.canRefine(meetingId_);
    bool can = false;
    try {
        can = co_await asking;
    } catch (...) {
        // A failed check counts as "cannot refine", which hides both buttons.
        can = false;
    }
    if (!*alive || !self || ask != asks_)
        co_return;  // gone, or a later answer counts
    canRefine_ = can;
    update();
}

}  // namespace orv
