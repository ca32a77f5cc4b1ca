#pragma once

#include <QString>
#include <functional>

namespace orv {

// The local path of a "file:" URI, or the text itself when it is a path.
QString localPathOf(const QString& uriOrPath);

// Where a failed open is told, in Korean words a user can act on (the main
// window's snack bar); without one it is only logged.
void setOpenFailureNotice(std::function<void(const QString&)> notice);

// Opens the file or folder (a "file:" URI or a path) in its default
// application with xdg-open. A missing opener, or one that ends with an
// error (no program for the file, no file manager, no browser), is told
// through the notice.
void openPath(const QString& uriOrPath);

// Shows the item in the file manager: opens the folder that holds it.
void revealInFinder(const QString& uriOrPath);

// Opens an http or https link in the browser. Anything else (mailto, file,
// text that is no URI) is ignored and gives false.
bool openWebUrl(const QString& text);

}  // namespace orv
