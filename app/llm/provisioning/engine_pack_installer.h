#pragma once

#include "app/core/app_exception.h"
#include "app/llm/provisioning/pack_verifier.h"
#include "app/llm/provisioning/picked_file.h"

#include <QCoro/QCoroTask>
#include <functional>

namespace orv {

// A picked file that cannot become the speech-engine pack; the message is for the user.
ORV_DECLARE_EXCEPTION(PackInstallException, AppException)

// Installs a speech-engine pack file the user picked as "engine.tpk".
class EnginePackInstaller {
public:
    using CopyProgress = std::function<void(qint64 copied, qint64 total)>;

    // `freeSpace` defaults to the file system's own figure.
    EnginePackInstaller(QString speechDir, const PackVerifier& verifier, FreeSpaceProbe freeSpace = {});

    QString packFile() const;
    // Copies the file to packFile + ".part" on a worker thread, has the
    // verifier check that copy, then renames it over the pack. Any failure
    // keeps the installed pack and removes the copy. `progress` is called on
    // the caller's thread.
    QCoro::Task<void> installFromFile(QString pickedFile, CopyProgress progress = {}) const;

private:
    QString speechDir_;
    const PackVerifier& verifier_;
    FreeSpaceProbe freeSpace_;
};

}  // namespace orv
