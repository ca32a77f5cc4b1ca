#pragma once

#include "app/core/app_exception.h"
#include "app/llm/provisioning/file_digest.h"
#include "app/llm/provisioning/model_catalog.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace orv {

ORV_DECLARE_EXCEPTION(ModelImportException, AppException)

// Where every catalog model lives on disk: models/<id>/<version>/<file name>
// under the support directory.
class ModelFiles {
public:
    // Bytes free on the file system holding the given directory.
    using FreeSpaceProbe = std::function<qint64(const QString& dir)>;

    explicit ModelFiles(QString supportDir, FreeSpaceProbe freeSpace = {});

    const QString& supportDir() const { return supportDir_; }
    QString modelsDir() const;
    // Pure; touches no disk.
    QString pathOf(const CatalogModel& model) const;
    // The file exists with exactly the catalog size; the digest is not read.
    bool isInstalled(const CatalogModel& model) const;
    // Whether the support directory's file system has that many bytes free.
    // Creates the support directory; fails when the figure cannot be read.
    QCoro::Task<bool> hasFreeSpace(qint64 bytesNeeded) const;
    // Brings a file the user already has into place after checking its size
    // and digest: a hard link on the same file system, else a copy. Returns
    // the model's path. Fails with ModelImportException; the source is never
    // changed. onVerified hears the bytes checked so far while the digest runs.
    using VerifiedFn = std::function<void(qint64 checked, qint64 total)>;
    // A set `stop` ends the check early with ModelImportException("cancelled").
    QCoro::Task<QString> importFile(const CatalogModel& model, QString sourcePath, VerifiedFn onVerified = {},
                                    DigestStop stop = makeDigestStop()) const;

private:
    QString supportDir_;
    FreeSpaceProbe freeSpace_;
};

}  // namespace orv
