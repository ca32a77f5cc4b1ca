/*
 * Finds the worker program, preferring a non-empty environment setting, which is returned as it
 * stands without a check that the file exists.
 */
#include "app/core/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace orv {

QString workerExecutablePath()
{
    const QString fromEnv = qEnvironmentVariable("ORVANE_WORKER_EXE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // applicationDirPath() needs an application object; without one, the Linux link to the running
    // executable supplies the directory.
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (dir.isEmpty())
        dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
    return QDir(dir).filePath(QStringLiteral("orvane-worker"));
}

}  // namespace orv
