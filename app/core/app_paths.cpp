/*
 * Derives the application's paths from one support directory and creates the directories needed at
 * start. ensureDirectories fails when a directory can't be made, while a failed permission change
 * is just reported, to the given log or else as a Qt warning.
 */
#include "app/core/app_paths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace orv {

namespace {

constexpr mode_t kOwnerOnly = 0700;

void report(const LogFn& log, const QString& line)
{
    if (log)
        log(line);
    else
        qWarning().noquote() << line;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// mkdir -p, the last component created with the given mode.
void makeDir(const QString& path, mode_t mode)
{
    const QFileInfo info(path);
    // Follows links, so a link to a directory is accepted; an existing directory keeps its mode.
    if (info.isDir())
        return;
    // exists() is false for a link with a missing target, hence the separate link test.
    if (info.exists() || info.isSymLink())
        throw FileSystemException(QStringLiteral("not a directory: %1").arg(path));
    // Missing parents get the default permissions; the given mode applies to the last component.
    const QString parent = info.absolutePath();
    if (parent != path && !QDir().mkpath(parent))
        throw FileSystemException(QStringLiteral("cannot create directory %1").arg(parent));
    if (::mkdir(QFile::encodeName(path).constData(), mode) != 0) {
        // Saved at once, since the calls that follow may overwrite errno.
        const int error = errno;
        // Someone else made it meanwhile.
        if (error == EEXIST && QFileInfo(path).isDir())
            return;
        throw FileSystemException(
            QStringLiteral("cannot create directory %1: %2").arg(path, errnoText(error)));
    }
}

}  // namespace

AppPaths::AppPaths(QString supportDir) : supportDir_(std::move(supportDir)) {}

QString AppPaths::platformSupportDir()
{
    // Not AppDataLocation: that one depends on the organisation and
    // application names set at run time; the directory must not move.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/net.kestrin.orvane");
}

AppPaths AppPaths::forPlatform()
{
    return AppPaths(platformSupportDir());
}

QString AppPaths::databaseFile() const { return supportDir_ + QStringLiteral("/app.db"); }
QString AppPaths::recordingsDir() const { return supportDir_ + QStringLiteral("/recordings"); }
QString AppPaths::modelsDir() const { return supportDir_ + QStringLiteral("/models"); }
QString AppPaths::speechModelsDir() const { return modelsDir() + QStringLiteral("/speech"); }
QString AppPaths::modelCacheDir() const { return supportDir_ + QStringLiteral("/model_cache"); }
QString AppPaths::embeddingModelDir() const { return modelCacheDir() + QStringLiteral("/embedding"); }
QString AppPaths::logsDir() const { return supportDir_ + QStringLiteral("/logs"); }
QString AppPaths::helperDir() const { return supportDir_ + QStringLiteral("/helper"); }
QString AppPaths::helperDataDir() const { return supportDir_ + QStringLiteral("/helper_data"); }

QString AppPaths::helperSourceDir()
{
    QString dir;
    // applicationDirPath needs an application object; before one exists, the Linux link to the
    // running executable gives the same directory.
    if (QCoreApplication::instance()) {
        dir = QCoreApplication::applicationDirPath();
    } else {
        dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())
                  .absolutePath();
    }
    return dir + QStringLiteral("/skylance_helper");
}

QCoro::Task<void> AppPaths::ensureDirectories(LogFn log) const
{
    makeDir(supportDir_, kOwnerOnly);
    // Owner only before anything is put inside, and so that a directory left
    // without owner rights can still be filled.
    co_await restrictPermissions(log);
    // The speech, embedding, recordings and helper directories are not made here.
    for (const QString& dir : {modelsDir(), modelCacheDir(), helperDataDir(), logsDir()})
        makeDir(dir, kOwnerOnly);
    // Repeated in case the mode changed while the subdirectories were being made.
    co_await restrictPermissions(std::move(log));
}

QCoro::Task<void> AppPaths::restrictPermissions(LogFn log) const
{
    // chmod ignores the umask, unlike the mode passed to mkdir, so this sets exactly 0700.
    if (::chmod(QFile::encodeName(supportDir_).constData(), kOwnerOnly) != 0) {
        const int error = errno;
        report(log, QStringLiteral("[AppPaths] chmod 700 %1 failed: %2")
                      .arg(supportDir_, errnoText(error)));
    }
    co_return;
}

}  // namespace orv
