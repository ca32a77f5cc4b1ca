#pragma once

#include "app/core/app_exception.h"
#include "app/llm/provisioning/pack_verifier.h"

#include <QCoro/QCoroTask>
#include <functional>

namespace orv {

// A picked file that cannot become the speech-engine pack; the message is for the user.
ORV_DECLARE_EXCEPTION(PackInstallException, AppException)

// Installs a speech-engine pack file the user picked as "engine.tpk".
class EnginePackInstaller {
public:
    using CopyProgress = std::function<void(qint64 copied, qint64 total)>;

    EnginePackInstaller(QString speechDir, const PackVerifier& verifier);

    QString packFile() const;
    // Copies the file to packFile + ".part", checks that the copy opens as a
    // pack with a recogniser, then renames it over the pack. A failure keeps
    // the installed pack.
    QCoro::Task<void> installFromFile(QString pickedFile, CopyProgress progress = {}) const;

private:
    QString speechDir_;
    const PackVerifier& verifier_;
};

}  // namespace orv
