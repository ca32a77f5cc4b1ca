#pragma once

#include "app/meeting/meeting_channel.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv::host {

class PortalShortcut;

// The one system-wide key combination of the app. Key codes and modifier masks
// arrive in the Carbon convention the app keeps in its settings (38 = J,
// command 256, shift 512, option 2048, control 4096) and are mapped to X11:
// command → Ctrl, option → Alt, shift and control → Shift (the same labels the
// settings show on this platform). On X11 the combination is grabbed on the root
// window through xcb; on Wayland it is bound through the desktop portal's
// GlobalShortcuts where the desktop offers it (the desktop may ask the user),
// else registration reports kUnavailable.
class GlobalHotKey : public QObject {
    Q_OBJECT
public:
    // Registration statuses other than 0.
    static constexpr int kUnavailable = kHotkeyUnavailable;  // no X11 display and no shortcut portal
    static constexpr int kRefused = kHotkeyRefused;          // the portal did not bind it
    static constexpr int kUnknownKey = kHotkeyUnknownKey;    // key code not on this keyboard
    static constexpr int kAlreadyTaken = kHotkeyTaken;       // another client holds the combination

    explicit GlobalHotKey(QObject* parent = nullptr);
    ~GlobalHotKey() override;

    // Replaces any earlier registration, also when the new one fails. 0 on success.
    int registerKey(uint32_t keyCode, uint32_t modifiers);
    // Does nothing when nothing is registered.
    void unregisterKey();
    bool isRegistered() const;
    // After a registration through the desktop portal: waits for the desktop's
    // answer (it may ask the user) and gives the final status; 0 at once when
    // nothing is waiting. A desktop that has not answered within the limit
    // counts as having bound it; a later refusal is logged.
    QCoro::Task<int> settledStatus(std::chrono::milliseconds limit);
    // Why the last registration failed, for the log.
    QString lastError() const { return lastError_; }

    // Mapping from the Carbon key codes to X keysyms; nullopt for unknown codes.
    static std::optional<uint32_t> keysymFor(uint32_t keyCode);
    // X modifier mask (ShiftMask 1, ControlMask 4, Mod1Mask 8) for a Carbon mask.
    static uint16_t x11ModifiersFor(uint32_t modifiers);

Q_SIGNALS:
    // One per key press of the registered combination, in a later turn of the
    // main loop; releases and other keys send nothing.
    void fired();

private:
    void readEvents();
    int registerWithPortal(uint32_t keysym, uint32_t modifiers);
    struct X11;
    std::unique_ptr<X11> x11_;
    PortalShortcut* portal_ = nullptr;
    QString lastError_;
};

}  // namespace orv::host
