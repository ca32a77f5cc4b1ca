#pragma once

#include "app/core/method_channel.h"

#include <QString>
#include <QStringList>

namespace orv::host {

// The plain text of every page of a PDF file, in page order; a page without
// text gives the empty text. Throws PlatformException "pdf_open_failed" or
// "pdf_locked" with the path as details.
QStringList extractPdfText(const QString& path);

}  // namespace orv::host
