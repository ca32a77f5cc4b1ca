#pragma once

#include "app/core/app_exception.h"
#include "app/core/timeout.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace orv {

// A directory that could not be created or protected.
ORV_DECLARE_EXCEPTION(FileSystemException, AppException)

// Where the application keeps its files: the support directory and every
// path derived from it. Paths are plain texts joined with "/"; nothing is
// checked for existence except by ensureDirectories.
class AppPaths {
public:
    explicit AppPaths(QString supportDir);

    // The platform default: "net.kestrin.orvane" under the user's data
    // directory ($XDG_DATA_HOME, usually ~/.local/share).
    static AppPaths forPlatform();
    static QString platformSupportDir();

    const QString& supportDir() const { return supportDir_; }
    QString databaseFile() const;       // "/app.db"
    QString recordingsDir() const;      // "/recordings", made per meeting by the recorder
    QString modelsDir() const;          // "/models"
    QString speechModelsDir() const;    // models + "/speech"
    QString modelCacheDir() const;      // "/model_cache"
    QString embeddingModelDir() const;  // model cache + "/embedding"
    QString logsDir() const;            // "/logs"
    QString helperDir() const;          // "/helper"
    QString helperDataDir() const;      // "/helper_data"

    // The knowledge helper executable shipped with the install. It is built
    // next to the host executable, so it is the running executable's
    // directory followed by "/skylance_helper"; it does not depend on the
    // support directory.
    static QString helperSourceDir();

    // Creates the support directory (mode 0700 from the start) and restricts
    // it, then creates "models", "model_cache", "helper_data" and "logs",
    // with missing parents, and restricts it again. A directory that cannot
    // be created fails with FileSystemException.
    QCoro::Task<void> ensureDirectories(LogFn log = {}) const;

    // Sets the support directory to mode 0700 (owner only), whatever it was.
    // Never fails; a failure is logged.
    QCoro::Task<void> restrictPermissions(LogFn log = {}) const;

private:
    QString supportDir_;
};

}  // namespace orv
