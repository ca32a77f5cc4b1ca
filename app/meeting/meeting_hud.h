#pragma once

#include "app/core/timeout.h"
#include "app/meeting/hud_presenter.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_phase.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// The floating card and the global hot key of the meeting: what the card
// shows for a phase, whether the user hid it, the key's registration and the
// notice when it fails. The host's key presses and card buttons come out as
// signals for the controller to act on.
class MeetingHud : public QObject {
    Q_OBJECT
public:
    MeetingHud(MeetingChannel* channel, LogFn log, QObject* parent = nullptr);
    ~MeetingHud() override;

    static std::optional<HudState> stateFor(MeetingPhase phase, std::chrono::milliseconds elapsed);
    // The notice for a registration the host refused with `status`.
    static QString hotkeyFailureText(const QString& label, int status);
    // Shows the state, or hides the card without one or while the user hid it.
    void update(const std::optional<HudState>& state);
    QCoro::Task<void> hide();
    bool visible() const { return visible_; }
    void toggleVisible() { visible_ = !visible_; }

    // Follows the host's key presses and card buttons.
    void listen();
    // Stops following them; true when it was.
    bool stopListening();
    // Registers the key ("off" none); a failure becomes the setup notice.
    QCoro::Task<void> applyHotkey(HotkeyOption option);
    const std::optional<QString>& setupNotice() const { return setupNotice_; }
    void setSetupNotice(std::optional<QString> text) { setupNotice_ = std::move(text); }
    void dispose();

Q_SIGNALS:
    void hotkeyPressed();
    void action(orv::HudAction action);

private:
    MeetingChannel* channel_;
    HudPresenter presenter_;
    bool visible_ = true;
    std::optional<QString> setupNotice_;
    QMetaObject::Connection hotkey_;
    QMetaObject::Connection actions_;
    bool disposed_ = false;
};

}  // namespace orv
