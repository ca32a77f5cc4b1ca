#pragma once

#include <QObject>
#include <QVariant>
#include <functional>
#include <optional>

namespace orv {

// Whether the desktop asks for reduced motion, read once from the settings
// portal (org.gnome.desktop.interface "enable-animations") without blocking;
// anything unavailable counts as not reduced. `done` runs at once when the
// answer is known, else once it arrives, unless `context` is gone by then.
void whenDesktopReducedMotion(QObject* context, std::function<void(bool)> done);

// Replaces the desktop's answer (tests); nullopt reads the desktop again on
// the next use.
void setDesktopReducedMotion(std::optional<bool> value);

// The portal's reply value (possibly wrapped in variants, as "Read" does):
// reduced when it is the boolean false; anything else is not reduced.
bool reducedMotionFromPortalValue(const QVariant& value);

}  // namespace orv
