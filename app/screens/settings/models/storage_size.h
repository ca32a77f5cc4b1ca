#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/size_text.h"

namespace orv {

// The total length of the regular files under the directory. Symbolic links
// are counted as neither files nor folders, so a link never leads outside
// the tree or around in a loop. A missing directory or any failure gives 0.
qint64 recordingsSizeBytes(const QString& directory);

// recordingsSizeBytes on a worker thread.
QCoro::Task<qint64> measureRecordings(QString directory);

}  // namespace orv
