#pragma once

#include "app/core/job_token.h"
#include "app/llm/provisioning/file_downloader.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/provisioning_exception.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace orv {

struct SpeechModelPaths {
    QString whisperModelPath;  // "" when whisper is not needed
    QString vadModelPath;
    bool operator==(const SpeechModelPaths&) const = default;
};

// Makes sure the voice-activity model, and the whisper model when whisper
// recognises the meeting, are on disk, downloading what is missing.
class SpeechModelProvisioner {
public:
    SpeechModelProvisioner(const ModelCatalog& catalog, const ModelFiles& files, const FileDownloader& downloader);

    // cancel may be null; a cancellation ends it with SpeechModelPrepCancelled
    // and keeps a partial download for the next call.
    QCoro::Task<SpeechModelPaths> prepare(std::shared_ptr<JobToken> cancel, FileDownloader::ProgressFn progress,
                                          bool whisperNeeded);
    QCoro::Task<QString> ensureModel(CatalogModel model, FileDownloader::ProgressFn progress,
                                     std::shared_ptr<JobToken> cancel);
    // The faster live whisper model, downloaded when missing; its path.
    QCoro::Task<QString> prepareLive(std::shared_ptr<JobToken> cancel, FileDownloader::ProgressFn progress);
    // The catalog whisper model's id, "" when the catalog has none.
    QString asrModelId() const;
    QString liveModelId() const;
    // Where the catalog and the live whisper models lie; none without one.
    std::optional<QString> asrPath() const;
    std::optional<QString> livePath() const;
    bool liveInstalled() const;

private:
    const ModelCatalog& catalog_;
    const ModelFiles& files_;
    const FileDownloader& downloader_;
};

}  // namespace orv
