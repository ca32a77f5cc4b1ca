#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace orv {

// "0KB", "1024KB", "1MB", "1.5GB": KB below 1 MiB, MB below 1 GiB, then GB
// with one decimal; whole units round half away from zero.
QString formatStorageSize(qint64 bytes);

// The total length of the regular files under the directory. Symbolic links
// are counted as neither files nor folders, so a link never leads outside
// the tree or around in a loop. A missing directory or any failure gives 0.
qint64 recordingsSizeBytes(const QString& directory);

// recordingsSizeBytes on a worker thread.
QCoro::Task<qint64> measureRecordings(QString directory);

}  // namespace orv
