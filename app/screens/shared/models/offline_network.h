#pragma once

// The QML engine's network access: refused. Every screen draws what is
// stored on this computer; a text from a note file, sync or a model that
// names a remote image or page (rich text, an image source) must make no
// request, whichever view shows it.

class QQmlEngine;

namespace orv {

// From now on every network request of the engine's views fails at once
// without leaving the process. Call before the engine loads any view.
void keepQmlOffline(QQmlEngine& engine);

}  // namespace orv
