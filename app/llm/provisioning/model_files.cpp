/*
 * Maps catalog models to paths under the support directory and brings in files the user already
 * has. importFile() goes from cheap checks to costly ones: file type, size, GGUF structure, then
 * the digest. After that it links or copies the file to a ".importing" name beside the target and
 * renames it into place. isInstalled() looks at the size and not the digest, so it relies on this
 * order having been kept.
 */
#include "app/llm/provisioning/model_files.h"

#include "app/llm/provisioning/file_digest.h"
#include "app/llm/provisioning/picked_file.h"
#include "app/llm/provisioning/system_probe.h"
#include "lm_runtime/gguf_check.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace orv {

namespace {

[[noreturn]] void fsFailure(const QString& message, const QString& path)
{
    throw ModelImportException(QStringLiteral("import failed: %1 (%2)").arg(message, path));
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

void removeQuietly(const QString& path) { QFile::remove(path); }

}  // namespace

ModelFiles::ModelFiles(QString supportDir, FreeSpaceProbe freeSpace)
    : supportDir_(std::move(supportDir)), freeSpace_(std::move(freeSpace))
{
    if (!freeSpace_)
        freeSpace_ = [](const QString& dir) { return SystemProbe::freeDiskBytes(dir); };
}

QString ModelFiles::modelsDir() const { return supportDir_ + QStringLiteral("/models"); }

// For example models/gemma-4-e2b/2026-05/gemma-4-E2B-it-Q4_K_M.gguf. Another version gets its own
// directory, so it does not overwrite this one.
QString ModelFiles::pathOf(const CatalogModel& model) const
{
    return modelsDir() + QLatin1Char('/') + model.id + QLatin1Char('/') + model.version + QLatin1Char('/') + model.fileName();
}

bool ModelFiles::isInstalled(const CatalogModel& model) const
{
    const QFileInfo info(pathOf(model));
    return info.isFile() && info.size() == model.sizeBytes;
}

QCoro::Task<bool> ModelFiles::hasFreeSpace(qint64 bytesNeeded) const
{
    // Made first, so that the probe is asked about a directory that exists.
    if (!QDir().mkpath(supportDir_))
        throw SystemProbeException(QStringLiteral("cannot create ") + supportDir_);
    co_return freeSpace_(supportDir_) >= bytesNeeded;
}

// model is held by reference and read again after the waits, so the caller keeps it and this
// object alive until the task ends.
QCoro::Task<QString> ModelFiles::importFile(const CatalogModel& model, QString sourcePath, VerifiedFn onVerified,
                                             DigestStop stop) const
{
    // Shared, because the copy on the worker thread needs the picked file as well.
    auto picked = std::make_shared<PickedFile>(PickedFile::open(sourcePath));
    switch (picked->problem()) {
    case PickedFile::Problem::none:
        break;
    case PickedFile::Problem::missing:
        throw ModelImportException(QStringLiteral("file not found: ") + sourcePath);
    case PickedFile::Problem::notRegular:
        throw ModelImportException(QStringLiteral("not a regular file: ") + sourcePath);
    case PickedFile::Problem::unreadable:
        fsFailure(picked->osError(), sourcePath);
    }
    const QFileInfo source(sourcePath);
    const QString target = pathOf(model);
    const QString temp = target + QStringLiteral(".importing");
    try {
        // Comes before the digest, since comparing sizes is quick and hashing can read gigabytes.
        if (picked->size() != model.sizeBytes)
            throw ModelImportException(QStringLiteral("size mismatch: expected %1, got %2").arg(model.sizeBytes).arg(picked->size()));
        // A damaged language model would fail the engine's load, or abort it.
        if (model.fileName().endsWith(QStringLiteral(".gguf"), Qt::CaseInsensitive)) {
            const std::string why = llama::checkGgufFile(QFile::encodeName(sourcePath).toStdString());
            if (!why.empty())
                throw ModelImportException(QStringLiteral("not a usable model file: ") + QString::fromStdString(why));
        }
        std::optional<QString> digest;
        try {
            HashedFn hashed;
            if (onVerified)
                hashed = [onVerified, total = model.sizeBytes](qint64 read) { onVerified(read, total); };
            auto hashing = sha256OfFile(sourcePath, stop, std::move(hashed));
            digest = co_await std::move(hashing);
        } catch (const DigestException& e) {
            fsFailure(e.message(), sourcePath);
        }
        // Tested before the digest, so a cancelled check is not reported as a mismatch. A stop set
        // after this point no longer ends the import.
        if (stop && *stop)
            throw ModelImportException(QStringLiteral("cancelled"));
        if (!digest || *digest != model.sha256)
            throw ModelImportException(QStringLiteral("sha256 mismatch"));
        const QFileInfo targetInfo(target);
        // The user picked the installed file itself: it has just been verified and stays where it
        // is.
        if (targetInfo.exists() && targetInfo.canonicalFilePath() == source.canonicalFilePath())
            co_return target;
        const QString dir = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(dir))
            fsFailure(QStringLiteral("cannot create directory"), dir);
        // A leftover from an interrupted import would make link() fail with EEXIST.
        if (QFileInfo::exists(temp) && !QFile::remove(temp))
            fsFailure(QStringLiteral("cannot remove"), temp);
        // A hard link costs no space; any refusal (another file system, no
        // link support) falls back to a copy.
        if (::link(QFile::encodeName(sourcePath).constData(), QFile::encodeName(temp).constData()) != 0) {
            QFuture<std::optional<CopyFailure>> copying = QtConcurrent::run(
                [picked, temp, freeSpace = freeSpace_] { return copyPickedFile(*picked, temp, freeSpace, {}); });
            const std::optional<CopyFailure> failed = co_await copying;
            if (failed)
                fsFailure(failed->noSpace ? QStringLiteral("디스크 공간이 부족합니다") : failed->osError, temp);
        }
        // Covers a copy that came out short and a source that changed size after it was hashed.
        const qint64 copied = QFileInfo(temp).size();
        if (copied != model.sizeBytes)
            throw ModelImportException(QStringLiteral("size mismatch after copy: expected %1, got %2").arg(model.sizeBytes).arg(copied));
        // Both names are in the same directory, so the rename replaces the target in one step: a
        // reader finds the former file or the complete new one, never a part.
        if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0)
            fsFailure(errnoText(), target);
        co_return target;
    } catch (...) {
        // The temporary file may not exist yet, which removeQuietly() ignores; the original
        // exception goes on with its type.
        removeQuietly(temp);
        throw;
    }
}

}  // namespace orv
