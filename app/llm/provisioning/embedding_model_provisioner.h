#pragma once

#include "app/llm/provisioning/file_downloader.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/provisioning_exception.h"

#include <QCoro/QCoroTask>

namespace orv {

// Makes sure the knowledge helper's embedding model is on disk.
class EmbeddingModelProvisioner {
public:
    EmbeddingModelProvisioner(const ModelCatalog& catalog, const ModelFiles& files, const FileDownloader& downloader);

    // The model's path; every progress value goes to progress (required).
    QCoro::Task<QString> ensure(FileDownloader::ProgressFn progress);

private:
    const ModelCatalog& catalog_;
    const ModelFiles& files_;
    const FileDownloader& downloader_;
};

}  // namespace orv
