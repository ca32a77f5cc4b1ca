#pragma once

#include "app/core/job_token.h"
#include "app/llm/provisioning/download_grant.h"
#include "app/llm/provisioning/file_downloader.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

namespace orv {

// Downloads the speech-engine pack "engine.tpk" with a fresh grant from the
// model server for every download.
class EnginePackDownloader {
public:
    using GrantSource = std::function<QCoro::Task<DownloadGrant>()>;

    EnginePackDownloader(GrantSource grantSource, const FileDownloader& downloader, QString speechDir);

    QString packFile() const;
    QString partialFile() const;  // packFile + ".download"
    bool packExists() const;

    // Completes when the pack is in place. A cancelled token throws JobCancelled
    // and keeps the partial file; the installed pack is only replaced at the end.
    QCoro::Task<void> download(FileDownloader::ProgressFn progress = {}, std::shared_ptr<JobToken> cancel = {}) const;

private:
    GrantSource grantSource_;
    const FileDownloader& downloader_;
    QString speechDir_;
};

}  // namespace orv
