#pragma once

#include <QString>

namespace orv::host {

// Whether a console line is noise the app drops: the line Qt's FFmpeg media
// plugin prints at the first player use, and nothing else.
bool isConsoleNoise(const QString& text);

// Puts a handler in front of the current one that drops those lines and
// passes every other message on unchanged.
void installConsoleFilter();

}  // namespace orv::host
