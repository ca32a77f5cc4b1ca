#include "app/knowledge/helper/helper_installer.h"

#include "app/knowledge/knowledge_exceptions.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace orv {

QString helperFolderChecksum(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile())
            continue;
        files.append(path);
    }
    std::sort(files.begin(), files.end()); // code unit order
    QByteArray list;
    for (const QString& path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw HelperInstallException(QString::fromUtf8("헬퍼 파일을 읽을 수 없습니다: ") + path);
        QCryptographicHash h(QCryptographicHash::Sha256);
        h.addData(&f);
        list += path.mid(folder.size() + 1).toUtf8() + ' ' + h.result().toHex() + '\n';
    }
    return QString::fromLatin1(QCryptographicHash::hash(list, QCryptographicHash::Sha256).toHex());
}

HelperInstaller::HelperInstaller(QString bundleHelperDir, QString installedHelperDir, ProcessRunner runner)
    : bundleDir_(std::move(bundleHelperDir))
    , installedDir_(std::move(installedHelperDir))
    , runner_(std::move(runner))
{
}

QCoro::Task<QString> HelperInstaller::bundleChecksum()
{
    if (!QFileInfo(bundleDir_).isDir())
        throw HelperInstallException(QString::fromUtf8("번들에 헬퍼가 없습니다: ") + bundleDir_);
    const QString dir = QDir(bundleDir_).absolutePath();
    // Hashing may take a while; keep it off the main thread.
    QFuture<QString> future = QtConcurrent::run([dir] { return helperFolderChecksum(dir); });
    const QString checksum = co_await future;
    co_return checksum;
}

QCoro::Task<bool> HelperInstaller::isInstalled()
{
    const QString expected = co_await bundleChecksum();
    if (!QFileInfo::exists(installedProgram()))
        co_return false;
    QFile f(checksumFile());
    if (!f.open(QIODevice::ReadOnly))
        co_return false;
    co_return QString::fromUtf8(f.readAll()).trimmed() == expected;
}

QCoro::Task<void> HelperInstaller::install()
{
    const QString checksum = co_await bundleChecksum();
    const QFileInfo installed(installedDir_);
    if (!QDir().mkpath(installed.absolutePath()))
        throw HelperInstallException(
            QString::fromUtf8("폴더를 만들 수 없습니다: ") + installed.absolutePath());
    const QString tmp
        = installedDir_ + QString::fromUtf8(".tmp-") + QString::number(QCoreApplication::applicationPid());
    if (QFileInfo::exists(tmp))
        QDir(tmp).removeRecursively();

    QString failure;
    const QStringList args { QString::fromUtf8("-R"), bundleDir_, tmp };
    const auto r = co_await runner_(QString::fromUtf8("cp"), args);
    if (r.exitCode != 0) {
        failure = QString::fromUtf8("헬퍼 복사 실패: ") + r.standardError;
    } else if (!QFileInfo::exists(tmp + QString::fromUtf8("/bin/skylance_helper"))) {
        failure = QString::fromUtf8("설치 후 실행 파일이 없습니다: ") + installedProgram();
    } else {
        QSaveFile sum(tmp + QString::fromUtf8("/checksum.txt"));
        if (!sum.open(QIODevice::WriteOnly) || sum.write(checksum.toUtf8()) < 0 || !sum.commit())
            failure = QString::fromUtf8("체크섬을 쓸 수 없습니다: ") + sum.fileName();
        else if (QFileInfo::exists(installedDir_) && !QDir(installedDir_).removeRecursively())
            failure = QString::fromUtf8("이전 헬퍼를 지울 수 없습니다: ") + installedDir_;
        else if (!QDir().rename(tmp, installedDir_))
            failure = QString::fromUtf8("헬퍼를 제자리에 옮길 수 없습니다: ") + installedDir_;
    }
    if (!failure.isEmpty()) {
        if (QFileInfo::exists(tmp))
            QDir(tmp).removeRecursively();
        throw HelperInstallException(failure);
    }
}

} // namespace orv
