#pragma once

#include "app/core/timeout.h"
#include "app/meeting/meeting_channel.h"

#include <QElapsedTimer>
#include <QTimer>
#include <optional>

namespace orv {

// Sends the card's state to the host at most once per interval, skipping
// unchanged states while shown.
class HudPresenter {
public:
    HudPresenter(MeetingChannel* channel, std::chrono::milliseconds minInterval, LogFn log);
    ~HudPresenter();

    void show(const HudState& state);
    QCoro::Task<void> hide();
    void dispose();
    bool shown() const { return shown_; }

private:
    void flush();

    MeetingChannel* channel_;
    std::chrono::milliseconds interval_;
    LogFn log_;
    std::optional<HudState> last_;
    std::optional<HudState> pending_;
    QTimer timer_;
    QElapsedTimer sinceSend_;
    bool shown_ = false;
    bool disposed_ = false;
};

}  // namespace orv
