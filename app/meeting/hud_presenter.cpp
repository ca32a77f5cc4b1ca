/*
 * Limits how often the card's state is sent: show either sends at once or leaves the newest state
 * in pending_ until the single-shot timer runs flush. last_ and shown_ remember what was sent so
 * that repeats are skipped; hide clears both, so the next show sends even an identical state.
 */
#include "app/meeting/hud_presenter.h"

#include "app/core/error_text.h"

namespace orv {

namespace {

QCoro::Task<void> sendHud(MeetingChannel* channel, HudState state, LogFn log)
{
    try {
        auto call = channel->showHud(std::move(state));
        co_await call;
    } catch (const std::exception& e) {
        if (log)
            log(QStringLiteral("[HudPresenter] showHud failed: ") + typeNameOf(e));
    }
}

}  // namespace

HudPresenter::HudPresenter(MeetingChannel* channel, std::chrono::milliseconds minInterval, LogFn log)
    : channel_(channel), interval_(minInterval), log_(std::move(log))
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { flush(); });
}

HudPresenter::~HudPresenter() = default;

void HudPresenter::show(const HudState& state)
{
    if (disposed_)
        return;
    // A waiting state is compared before the last sent one, because it is what the card would show
    // next.
    const std::optional<HudState>& compare = pending_ ? pending_ : last_;
    if (shown_ && compare && *compare == state)
        return;
    if (!shown_ && pending_ && *pending_ == state)
        return;
    pending_ = state;
    if (timer_.isActive())
        return;
    // With an interval of 500 ms and 200 ms elapsed, the timer waits 300. Before the first send
    // the interval counts as elapsed, so that state goes out at once.
    const qint64 since = sinceSend_.isValid() ? sinceSend_.elapsed() : interval_.count();
    if (since < interval_.count())
        timer_.start(std::chrono::milliseconds(interval_.count() - since));
    else
        flush();
}

void HudPresenter::flush()
{
    timer_.stop();
    if (!pending_)
        return;
    HudState state = std::move(*pending_);
    pending_.reset();
    last_ = state;
    shown_ = true;
    sinceSend_.start();
    // The task is not awaited here, so sendHud has to catch and log a failed call itself.
    sendHud(channel_, std::move(state), log_);
}

QCoro::Task<void> HudPresenter::hide()
{
    timer_.stop();
    pending_.reset();
    last_.reset();
    if (!shown_)
        co_return;
    // Cleared before the await, so a show that arrives while the host is hiding the card is not
    // skipped as a repeat.
    shown_ = false;
    try {
        auto call = channel_->hideHud();
        co_await call;
    } catch (const std::exception& e) {
        if (log_)
            log_(QStringLiteral("[HudPresenter] hideHud failed: ") + typeNameOf(e));
    }
}

void HudPresenter::dispose()
{
    disposed_ = true;
    pending_.reset();
    timer_.stop();
}

}  // namespace orv
