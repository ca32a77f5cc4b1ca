#pragma once

#include <QVariant>
#include <optional>

namespace orv {

// Whether the desktop asks for reduced motion. Read once, on first use, from
// the settings portal (org.gnome.desktop.interface "enable-animations");
// anything unavailable counts as not reduced.
bool desktopReducedMotion();

// Replaces the desktop's answer (tests); nullopt reads the desktop again on
// the next use.
void setDesktopReducedMotion(std::optional<bool> value);

// The portal's reply value (possibly wrapped in variants, as "Read" does):
// reduced when it is the boolean false; anything else is not reduced.
bool reducedMotionFromPortalValue(const QVariant& value);

}  // namespace orv
