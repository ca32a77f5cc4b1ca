#include "app/llm/provisioning/engine_pack_installer.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orv {

namespace {

// Lets the event loop run between chunks of a large copy.
QCoro::Task<void> yieldToEventLoop()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

}  // namespace

EnginePackInstaller::EnginePackInstaller(QString speechDir, const PackVerifier& verifier)
    : speechDir_(std::move(speechDir)), verifier_(verifier)
{
}

QString EnginePackInstaller::packFile() const { return speechDir_ + QStringLiteral("/engine.tpk"); }

QCoro::Task<void> EnginePackInstaller::installFromFile(QString pickedFile, CopyProgress progress) const
{
    if (!QDir().mkpath(speechDir_))
        throw PackInstallException(QStringLiteral("음성 엔진 폴더를 만들지 못했습니다: ") + speechDir_);
    QFile in(pickedFile);
    if (!in.open(QIODevice::ReadOnly))
        throw PackInstallException(QStringLiteral("파일을 열지 못했습니다: ") + in.errorString());
    const qint64 total = in.size();
    const QString temp = packFile() + QStringLiteral(".part");
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw PackInstallException(QStringLiteral("음성 엔진 파일을 쓰지 못했습니다: ") + out.errorString());
    qint64 copied = 0;
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (true) {
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0)
            throw PackInstallException(QStringLiteral("파일을 읽지 못했습니다: ") + in.errorString());
        if (n == 0)
            break;
        if (out.write(block.constData(), n) != n)
            throw PackInstallException(QStringLiteral("음성 엔진 파일을 쓰지 못했습니다: ") + out.errorString());
        copied += n;
        if (progress)
            progress(copied, total);
        co_await yieldToEventLoop();
    }
    if (!out.flush())
        throw PackInstallException(QStringLiteral("음성 엔진 파일을 쓰지 못했습니다: ") + out.errorString());
    out.close();
    // The copy, not the picked file, is what gets installed, so it is the one checked.
    if (!verifier_.hasRecognizer(temp)) {
        QFile::remove(temp);
        throw PackInstallException(QStringLiteral("음성 엔진 파일이 아닙니다: 인식 모델이 들어 있지 않습니다"));
    }
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(packFile()).constData()) != 0)
        throw PackInstallException(QStringLiteral("음성 엔진을 설치하지 못했습니다: ") + QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace orv
