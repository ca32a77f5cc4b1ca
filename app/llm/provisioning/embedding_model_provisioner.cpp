/*
 * Turns the catalog's embedding model into a file on disk and hands back its path. ensure() looks
 * the model up, returns at once when it is installed, and otherwise checks free space, downloads
 * and looks again. Failures found here leave as ProvisioningException, while what the downloader
 * throws passes through unchanged.
 */
#include "app/llm/provisioning/embedding_model_provisioner.h"

#include "app/llm/provisioning/speech_model_provisioner.h"
#include "app/core/size_text.h"

namespace orv {

EmbeddingModelProvisioner::EmbeddingModelProvisioner(const ModelCatalog& catalog, const ModelFiles& files,
                                                     const FileDownloader& downloader)
    : catalog_(catalog), files_(files), downloader_(downloader)
{
}

QCoro::Task<QString> EmbeddingModelProvisioner::ensure(FileDownloader::ProgressFn progress)
{
    const std::optional<CatalogModel> model = catalog_.embeddingModel();
    if (!model)
        throw ProvisioningException(QStringLiteral("카탈로그에 임베딩 모델이 없습니다"));
    const QString path = files_.pathOf(*model);
    if (files_.isInstalled(*model))
        co_return path;
    // Asks for room for the whole model plus a margin, even when part of it is already on disk.
    auto checking = files_.hasFreeSpace(model->sizeBytes + kDownloadSpaceMargin);
    const bool room = co_await std::move(checking);
    if (!room)
        throw ProvisioningException(QStringLiteral("디스크 공간이 부족합니다 (임베딩 모델 %1MB)").arg(megabytesNumber(model->sizeBytes)));
    auto fetching = downloader_.fetch(DownloadRequest{model->url, path, model->sizeBytes, model->sha256, {}}, progress);
    co_await std::move(fetching);
    if (!files_.isInstalled(*model))
        throw ProvisioningException(QStringLiteral("임베딩 모델 다운로드가 끝나지 않았습니다"));
    co_return path;
}

}  // namespace orv
