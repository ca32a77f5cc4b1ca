/*
 * Empties the model cache folder except for one kept child. clearModelCache() reads both paths,
 * hands the blocking disk work to a pool thread and awaits it; the worker reports a failure as
 * text, which becomes a ModelCacheException after the await.
 */
#include "app/llm/provisioning/model_cache.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

namespace orv {

namespace {

// The failure's text, or none.
std::optional<QString> clearSync(const QString& cacheDir, const QString& keep)
{
    QDir dir(cacheDir);
    if (!dir.exists() && !QDir().mkpath(cacheDir))
        return QStringLiteral("캐시 폴더를 만들지 못했습니다: ") + cacheDir;
    // Hidden and System entries are listed too, so dot files, broken links and sockets do not
    // survive the clearing.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.absoluteFilePath() == QFileInfo(keep).absoluteFilePath())
            continue;
        // A link is removed as the link, never followed into what it names.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                                  : QFile::remove(entry.absoluteFilePath());
        // Stops at the first entry that will not go: those before it are already deleted, those
        // after it remain.
        if (!removed)
            return QStringLiteral("지우지 못했습니다: ") + entry.absoluteFilePath();
    }
    return std::nullopt;
}

}  // namespace

QCoro::Task<void> clearModelCache(AppPaths paths)
{
    const QString cacheDir = paths.modelCacheDir();
    const QString keep = paths.embeddingModelDir();
    QFuture<std::optional<QString>> clearing = QtConcurrent::run([cacheDir, keep] { return clearSync(cacheDir, keep); });
    const std::optional<QString> failure = co_await clearing;
    if (failure)
        throw ModelCacheException(*failure);
}

}  // namespace orv
