#pragma once

#include "app/core/app_exception.h"

#include <QString>

namespace orv {

// The desktop's opener ("xdg-open") could not be started.
ORV_DECLARE_EXCEPTION(OpenCommandException, AppException)

// The local path of a "file:" URI, or the text itself when it is a path.
QString localPathOf(const QString& uriOrPath);

// Opens the file or folder (a "file:" URI or a path) in its default
// application with xdg-open. The opener's exit code is not waited for; a
// failure to start it throws OpenCommandException.
void openPath(const QString& uriOrPath);

// Shows the item in the file manager: opens the folder that holds it.
void revealInFinder(const QString& uriOrPath);

// Opens an http or https link in the browser. Anything else (mailto, file,
// text that is no URI) is ignored and gives false.
bool openWebUrl(const QString& text);

}  // namespace orv
