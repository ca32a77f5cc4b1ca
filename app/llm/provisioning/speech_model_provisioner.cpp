/*
 * Turns catalog entries for speech models into files on disk and hands back their paths. prepare()
 * and prepareLive() pick the entries and pass each to ensureModel(), which returns at once for an
 * installed model and otherwise checks space, downloads and checks again. The remaining methods
 * only look things up and start no download. The catalog, files and downloader are held by
 * reference, so they must outlive this object and its running tasks.
 */
#include "app/llm/provisioning/speech_model_provisioner.h"

#include "app/core/size_text.h"

namespace orv {

SpeechModelProvisioner::SpeechModelProvisioner(const ModelCatalog& catalog, const ModelFiles& files,
                                               const FileDownloader& downloader)
    : catalog_(catalog), files_(files), downloader_(downloader)
{
}

// The two models are fetched one after the other with one shared token, so a single cancel stops
// whichever step is under way and the one after it.
QCoro::Task<SpeechModelPaths> SpeechModelProvisioner::prepare(std::shared_ptr<JobToken> cancel,
                                                              FileDownloader::ProgressFn progress, bool whisperNeeded)
{
    // Both entries are looked up before the first download, so a gap in the catalog ends the call
    // with nothing fetched.
    const std::optional<CatalogModel> asr = catalog_.asrModel();
    if (!asr)
        throw ProvisioningException(QStringLiteral("카탈로그에 음성 인식 모델이 없습니다"));
    const std::optional<CatalogModel> vad = catalog_.vadModel();
    if (!vad)
        throw ProvisioningException(QStringLiteral("카탈로그에 VAD 모델이 없습니다"));
    if (!cancel)
        cancel = std::make_shared<JobToken>();
    // The small voice-activity file reports progress only when it is all there is.
    auto vadStep = ensureModel(*vad, whisperNeeded ? FileDownloader::ProgressFn() : progress, cancel);
    SpeechModelPaths paths;
    paths.vadModelPath = co_await std::move(vadStep);
    // When whisper is not needed, the whisper path stays empty and that model is neither checked
    // nor downloaded.
    if (whisperNeeded) {
        auto asrStep = ensureModel(*asr, progress, cancel);
        paths.whisperModelPath = co_await std::move(asrStep);
    }
    co_return paths;
}

QCoro::Task<QString> SpeechModelProvisioner::prepareLive(std::shared_ptr<JobToken> cancel,
                                                         FileDownloader::ProgressFn progress)
{
    const std::optional<CatalogModel> live = catalog_.liveAsrModel();
    if (!live)
        throw ProvisioningException(QStringLiteral("카탈로그에 실시간 음성 인식 모델이 없습니다"));
    auto ensuring = ensureModel(*live, std::move(progress), std::move(cancel));
    co_return co_await std::move(ensuring);
}

QString SpeechModelProvisioner::asrModelId() const
{
    const std::optional<CatalogModel> asr = catalog_.asrModel();
    return asr ? asr->id : QString();
}

QString SpeechModelProvisioner::liveModelId() const
{
    const std::optional<CatalogModel> live = catalog_.liveAsrModel();
    return live ? live->id : QString();
}

// The path is where the file belongs, whether or not it is there yet; liveInstalled() is the test
// for presence of the live model.
std::optional<QString> SpeechModelProvisioner::asrPath() const
{
    const std::optional<CatalogModel> asr = catalog_.asrModel();
    return asr ? std::optional<QString>(files_.pathOf(*asr)) : std::nullopt;
}

std::optional<QString> SpeechModelProvisioner::livePath() const
{
    const std::optional<CatalogModel> live = catalog_.liveAsrModel();
    return live ? std::optional<QString>(files_.pathOf(*live)) : std::nullopt;
}

bool SpeechModelProvisioner::liveInstalled() const
{
    const std::optional<CatalogModel> live = catalog_.liveAsrModel();
    return live && files_.isInstalled(*live);
}

// The model is taken by value because the coroutine suspends, and a reference to a caller's
// temporary could be dead when it resumes.
QCoro::Task<QString> SpeechModelProvisioner::ensureModel(CatalogModel model, FileDownloader::ProgressFn progress,
                                                         std::shared_ptr<JobToken> cancel)
{
    // Checked before the installed test, so a cancelled token ends the call even when the file is
    // already there.
    if (cancel && cancel->isCancelled())
        throw SpeechModelPrepCancelled();
    const QString path = files_.pathOf(model);
    if (files_.isInstalled(model))
        co_return path;
    // The margin is 64 MiB, so a model of 100 MiB asks for 164 MiB of free space. The message
    // below names the model's size without the margin.
    auto checking = files_.hasFreeSpace(model.sizeBytes + kDownloadSpaceMargin);
    const bool room = co_await std::move(checking);
    if (!room)
        throw ProvisioningException(
            QStringLiteral("디스크 공간이 부족합니다 (%1 %2MB)").arg(model.name).arg(megabytesNumber(model.sizeBytes)));
    // The token is tested again because the user may have cancelled while the space check was
    // awaited.
    if (cancel && cancel->isCancelled())
        throw SpeechModelPrepCancelled();
    try {
        auto fetching = downloader_.fetch(DownloadRequest{model.url, path, model.sizeBytes, model.sha256, {}}, progress, cancel);
        co_await std::move(fetching);
    } catch (const JobCancelled&) {
        throw SpeechModelPrepCancelled();
    }
    // The path is returned only once the file passes the same test that would let the next call
    // skip the download.
    if (!files_.isInstalled(model))
        throw ProvisioningException(model.name + QStringLiteral(" 다운로드가 끝나지 않았습니다"));
    co_return path;
}

}  // namespace orv
