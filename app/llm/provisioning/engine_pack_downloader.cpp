/*
 * Fetches the speech-engine pack and swaps it in for the installed one as the last step.
 * download() asks the grant source for a new grant, takes the engine's address, size and digest
 * from it, and lets the file downloader fetch and check the bytes. The file passes through
 * engine.tpk.download.part and engine.tpk.download before it becomes engine.tpk, so a failure
 * before that last rename leaves the old pack untouched.
 */
#include "app/llm/provisioning/engine_pack_downloader.h"

#include "app/llm/provisioning/model_server_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orv {

EnginePackDownloader::EnginePackDownloader(GrantSource grantSource, const FileDownloader& downloader, QString speechDir)
    : grantSource_(std::move(grantSource)), downloader_(downloader), speechDir_(std::move(speechDir))
{
}

QString EnginePackDownloader::packFile() const { return speechDir_ + QStringLiteral("/engine.tpk"); }
QString EnginePackDownloader::partialFile() const { return packFile() + QStringLiteral(".download"); }
bool EnginePackDownloader::packExists() const { return QFileInfo(packFile()).isFile(); }

QCoro::Task<void> EnginePackDownloader::download(FileDownloader::ProgressFn progress, std::shared_ptr<JobToken> cancel) const
{
    auto granting = grantSource_();
    const DownloadGrant grant = co_await std::move(granting);
    const std::optional<ManifestEntry> entry = grant.engineEntry();
    if (!entry)
        throw ModelServerException(QStringLiteral("모델 서버에 음성 엔진이 없습니다."));
    if (!QDir().mkpath(speechDir_))
        throw DownloadException(QStringLiteral("write failed: cannot create ") + speechDir_);
    auto fetching = downloader_.fetch(DownloadRequest{entry->url, partialFile(), entry->sizeBytes, entry->sha256, grant.authHeaders()},
                                      progress, cancel);
    co_await std::move(fetching);
    // fetch() returns normally when the cancellation comes after its own rename, so the token is
    // looked at once more before the installed pack is replaced.
    if (cancel && cancel->isCancelled())
        throw JobCancelled();
    // One rename in the directory: a reader never sees half a pack.
    if (std::rename(QFile::encodeName(partialFile()).constData(), QFile::encodeName(packFile()).constData()) != 0)
        throw DownloadException(QStringLiteral("finalize failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace orv
