#pragma once

#include "app/knowledge/helper/process_runner.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace orv {

// Copies the helper from the install's folder into the support directory
// whenever the shipped copy differs from the installed one (a checksum over
// every file), swapping a complete folder in place of the old one.
class HelperInstaller {
public:
    HelperInstaller(QString bundleHelperDir, QString installedHelperDir, ProcessRunner runner = runProcess);
    virtual ~HelperInstaller() = default;

    QString installedProgram() const { return installedDir_ + QStringLiteral("/bin/skylance_helper"); }
    QString checksumFile() const { return installedDir_ + QStringLiteral("/checksum.txt"); }

    // Throws HelperInstallException when the install has no helper folder.
    virtual QCoro::Task<QString> bundleChecksum();
    virtual QCoro::Task<bool> isInstalled();
    virtual QCoro::Task<void> install();

private:
    QString bundleDir_;
    QString installedDir_;
    ProcessRunner runner_;
};

// The checksum text of a folder (sorted "relative-path sha256\n" lines) and its
// digest; computed off the main thread by bundleChecksum.
QString helperFolderChecksum(const QString& folder);

} // namespace orv
