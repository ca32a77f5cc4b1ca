/*
 * Builds the text of the floating card from the meeting phase, shows or hides the card through a
 * presenter, and re-emits the channel's key presses and card buttons as signals of its own.
 * Registering the key with the host and following its presses are separate steps: applyHotkey does
 * the first, listen and stopListening the second. A failed registration ends as the setup notice
 * and does not stop the meeting code. After dispose, update no longer reaches the presenter.
 */
#include "app/meeting/meeting_hud.h"

#include "app/core/task_helpers.h"
#include "app/core/time_text.h"
#include "app/meeting/meeting_user_text.h"

namespace orv {

MeetingHud::MeetingHud(MeetingChannel* channel, LogFn log, QObject* parent)
    : QObject(parent), channel_(channel), presenter_(channel, std::chrono::milliseconds(50), std::move(log))
{
}

MeetingHud::~MeetingHud()
{
    dispose();
}

std::optional<HudState> MeetingHud::stateFor(MeetingPhase phase, std::chrono::milliseconds elapsed)
{
    HudState s;
    switch (phase) {
    case MeetingPhase::recording:
        s.status = QStringLiteral("듣는 중 · ") + formatDuration(elapsed.count());
        return s;
    case MeetingPhase::paused:
        s.status = QStringLiteral("일시정지 · ") + formatDuration(elapsed.count());
        return s;
    case MeetingPhase::stopping:
        s.status = QStringLiteral("정리 중");
        return s;
    // The remaining phases have no card; update hides it when it gets no state.
    default:
        return std::nullopt;
    }
}

void MeetingHud::update(const std::optional<HudState>& state)
{
    if (disposed_)
        return;
    // toggleVisible only flips the flag, so its effect reaches the card with the next update.
    if (!state || !visible_)
        detach(presenter_.hide());
    else
        presenter_.show(*state);
}

QCoro::Task<void> MeetingHud::hide()
{
    auto hiding = presenter_.hide();
    co_await hiding;
}

void MeetingHud::listen()
{
    // Connecting only while the handle is empty keeps a second call from delivering one press
    // twice.
    if (!hotkey_)
        hotkey_ = connect(channel_, &MeetingChannel::hotkeyPressed, this, &MeetingHud::hotkeyPressed);
    if (!actions_)
        actions_ = connect(channel_, &MeetingChannel::hudAction, this, &MeetingHud::action);
}

QString MeetingHud::hotkeyFailureText(const QString& label, int status)
{
    const QString choose = QStringLiteral(" 설정 > HUD 단축키에서 다른 조합을 고르세요");
    switch (status) {
    case -9878:  // another client holds the combination
        return QStringLiteral("단축키 ") + label + QStringLiteral("는 다른 앱이 쓰고 있어 등록하지 못했습니다.") + choose;
    case -50:  // the key is not on this keyboard
        return QStringLiteral("단축키 ") + label + QStringLiteral("의 키가 이 키보드에 없어 등록하지 못했습니다.") + choose;
    case -1:  // no X11 display and no shortcut portal
        return QStringLiteral("이 데스크톱에서는 전역 단축키를 쓸 수 없습니다. 설정 > HUD 단축키를 끄고 창의 버튼을 쓰세요");
    default:
        return QStringLiteral("단축키 ") + label + QStringLiteral("를 등록하지 못했습니다 (코드 ") + QString::number(status) +
               QStringLiteral(").") + choose;
    }
}

bool MeetingHud::stopListening()
{
    // Read before the disconnect, since the handle tests false afterwards. Only the key's
    // connection decides the result.
    const bool was = bool(hotkey_);
    disconnect(hotkey_);
    disconnect(actions_);
    hotkey_ = {};
    actions_ = {};
    return was;
}

QCoro::Task<void> MeetingHud::applyHotkey(HotkeyOption option)
{
    std::optional<QString> failure;
    try {
        // The former key is released first, also for "off". If this throws, no new key is
        // registered and the error's text becomes the notice.
        auto unregistering = channel_->unregisterHotkey();
        co_await unregistering;
        if (option.id == QLatin1String("off")) {
            setupNotice_.reset();
        } else {
            auto registering = channel_->registerHotkey(option);
            const int status = co_await registering;
            if (status != 0)
                setupNotice_ = hotkeyFailureText(option.label, status);
            else
                setupNotice_.reset();
        }
    } catch (const std::exception& e) {
        failure = meetingUserText(e);
    }
    if (failure)
        setupNotice_ = failure;
}

void MeetingHud::dispose()
{
    // The destructor calls this again after an explicit dispose; the flag makes the second call do
    // nothing.
    if (disposed_)
        return;
    disposed_ = true;
    presenter_.dispose();
    disconnect(hotkey_);
    disconnect(actions_);
}

}  // namespace orv
