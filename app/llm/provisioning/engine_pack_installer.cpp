/*
 * Installs a user-picked pack file by copying it beside the installed pack, checking the copy and
 * renaming it over the old one. installFromFile() runs on the calling thread and waits there
 * without blocking it, while the copy runs on a pool thread. The failure branches after the copy
 * delete the .part file before they throw.
 */
#include "app/llm/provisioning/engine_pack_installer.h"

#include "app/llm/provisioning/system_probe.h"

#include <QCoro/QCoroFuture>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orv {

namespace {

const QString kNoSpace = QStringLiteral("디스크 공간이 부족합니다");

}  // namespace

EnginePackInstaller::EnginePackInstaller(QString speechDir, const PackVerifier& verifier, FreeSpaceProbe freeSpace)
    : speechDir_(std::move(speechDir)), verifier_(verifier), freeSpace_(std::move(freeSpace))
{
    if (!freeSpace_)
        freeSpace_ = [](const QString& dir) { return SystemProbe::freeDiskBytes(dir); };
}

QString EnginePackInstaller::packFile() const { return speechDir_ + QStringLiteral("/engine.tpk"); }

QCoro::Task<void> EnginePackInstaller::installFromFile(QString pickedFile, CopyProgress progress) const
{
    if (!QDir().mkpath(speechDir_))
        throw PackInstallException(QStringLiteral("음성 엔진 폴더를 만들지 못했습니다: ") + speechDir_);
    // Shared with the worker's lambda, so the opened file lives until the copy is over even if
    // this coroutine's frame goes first.
    auto source = std::make_shared<PickedFile>(PickedFile::open(pickedFile));
    // These problems are told apart before the worker starts, when this call has not yet written a
    // .part file to clean up.
    switch (source->problem()) {
    case PickedFile::Problem::none:
        break;
    case PickedFile::Problem::missing:
        throw PackInstallException(QStringLiteral("파일이 없습니다: ") + pickedFile);
    case PickedFile::Problem::notRegular:
        throw PackInstallException(QStringLiteral("일반 파일이 아닙니다: ") + pickedFile);
    case PickedFile::Problem::unreadable:
        throw PackInstallException(QStringLiteral("파일을 열지 못했습니다: ") + source->osError());
    }

    const QString temp = packFile() + QStringLiteral(".part");
    // Progress is handed back to this thread through `receiver`.
    auto receiver = std::make_unique<QObject>();
    // Called on the worker thread; it queues the numbers for the receiver, on whose thread
    // progress is then called.
    auto report = [to = receiver.get(), progress](qint64 copied, qint64 total) {
        if (progress)
            QMetaObject::invokeMethod(to, [progress, copied, total] { progress(copied, total); }, Qt::QueuedConnection);
    };
    QFuture<std::optional<CopyFailure>> copying = QtConcurrent::run(
        [source, temp, freeSpace = freeSpace_, report] { return copyPickedFile(*source, temp, freeSpace, report); });
    const std::optional<CopyFailure> failed = co_await copying;
    // The copy may have ended before its reports were delivered.
    QCoreApplication::sendPostedEvents(receiver.get());
    if (failed) {
        QFile::remove(temp);
        throw PackInstallException(failed->noSpace ? kNoSpace
                                                   : QStringLiteral("음성 엔진 파일을 복사하지 못했습니다: ") + failed->osError);
    }

    // The copy, not the picked file, is what gets installed, so it is the one checked.
    std::optional<QString> refused;
    // An exception from the verifier, as opposed to a refusal, passes on unchanged, but not before
    // the copy is removed.
    try {
        auto checking = verifier_.problem(temp);
        refused = co_await std::move(checking);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    if (refused) {
        QFile::remove(temp);
        throw PackInstallException(QStringLiteral("음성 엔진 파일이 아닙니다: ") + *refused);
    }
    // std::rename replaces an existing engine.tpk in one step, which QFile::rename would refuse to
    // do.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(packFile()).constData()) != 0) {
        // Read before the removal below, which may overwrite errno.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        throw PackInstallException(QStringLiteral("음성 엔진을 설치하지 못했습니다: ") + why);
    }
}

}  // namespace orv
