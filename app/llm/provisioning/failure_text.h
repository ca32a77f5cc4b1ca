#pragma once

#include <QString>

namespace orv {

// What a download or import failure means for the user, in Korean, with what
// to do about it. Takes the message of a DownloadException or a
// ModelImportException; a message it does not know is kept as it is, behind
// a general sentence.
QString downloadFailureText(const QString& message);
QString importFailureText(const QString& message);

}  // namespace orv
