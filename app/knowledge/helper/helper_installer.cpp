/*
 * Detects whether the shipped helper differs from the installed one, and replaces the installed
 * folder when asked. The bundle is broken into pieces, a source and its place in the installed
 * folder, and these drive both the checksum and the copy, so the two describe the same layout.
 * install() stores the bundle's digest in checksum.txt inside the new folder; isInstalled() later
 * compares that text with a fresh digest of the bundle.
 */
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

namespace {

// Every regular file under `folder` (links are not followed), sorted.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // QDir::System also lists sockets, pipes and dangling links; they have no contents to
        // hash, and opening a pipe could block.
        if (info.isSymLink() || !info.isFile())
            continue;
        files.append(path);
    }
    std::sort(files.begin(), files.end()); // code unit order
    return files;
}

// One shipped piece of the helper and where it goes in the installed folder.
struct HelperPiece {
    QString source;
    // Empty when the source is a whole helper folder, which then becomes the installed folder
    // itself.
    QString relative;
};

bool isExecutableFile(const QFileInfo& info)
{
    return info.isFile() && info.isExecutable();
}

// A helper folder (bin/skylance_helper with its lib/) as a bundle ships it,
// or the program itself beside the app's executable, as the build and an
// installed bin/ have it; its engines then sit in the neighbouring lib/.
QList<HelperPiece> helperPieces(const QString& source)
{
    const QFileInfo info(source);
    QList<HelperPiece> pieces;
    if (info.isDir()) {
        pieces.append({ QDir(source).absolutePath(), QString() });
        return pieces;
    }
    if (!isExecutableFile(info))
        throw HelperInstallException(QString::fromUtf8("번들에 헬퍼가 없습니다: ") + source);
    pieces.append({ info.absoluteFilePath(), QStringLiteral("bin/skylance_helper") });
    const QString lib = info.absoluteDir().absoluteFilePath(QStringLiteral("../lib"));
    // The engines are optional: a missing one is left out of both checksum and copy. For
    // /opt/x/bin/helper the cleaned path is /opt/x/lib/vec0.so.
    if (QFileInfo(lib + QStringLiteral("/vec0.so")).isFile())
        pieces.append({ QDir::cleanPath(lib + QStringLiteral("/vec0.so")), QStringLiteral("lib/vec0.so") });
    if (QFileInfo(lib + QStringLiteral("/llama")).isDir())
        pieces.append({ QDir::cleanPath(lib + QStringLiteral("/llama")), QStringLiteral("lib/llama") });
    return pieces;
}

// Hashes a list with one line per file: relative path, space, SHA-256 in hex. Renaming a file
// therefore changes the digest just as editing it does. Callers must pass the files sorted, since
// another order gives another digest.
QString checksumOf(const QList<QPair<QString, QString>>& files)
{
    QByteArray list;
    for (const auto& [path, relative] : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw HelperInstallException(QString::fromUtf8("헬퍼 파일을 읽을 수 없습니다: ") + path);
        QCryptographicHash h(QCryptographicHash::Sha256);
        h.addData(&f);
        list += relative.toUtf8() + ' ' + h.result().toHex() + '\n';
    }
    return QString::fromLatin1(QCryptographicHash::hash(list, QCryptographicHash::Sha256).toHex());
}

// The files of the pieces as they will lie in the installed folder, sorted
// by that relative path.
QList<QPair<QString, QString>> installedFiles(const QList<HelperPiece>& pieces)
{
    QList<QPair<QString, QString>> files;
    for (const auto& piece : pieces) {
        if (QFileInfo(piece.source).isDir()) {
            const QString prefix = piece.relative.isEmpty() ? QString() : piece.relative + QLatin1Char('/');
            // Cuts off the folder and its slash: with source /opt/h (6 characters), /opt/h/bin/a
            // loses 7 and leaves bin/a. This needs a source without a trailing slash, as
            // helperPieces() delivers it.
            for (const QString& path : filesUnder(piece.source))
                files.append({ path, prefix + path.mid(piece.source.size() + 1) });
        } else {
            files.append({ piece.source, piece.relative });
        }
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return files;
}

} // namespace

QString helperFolderChecksum(const QString& folder)
{
    const QString dir = QDir(folder).absolutePath();
    QList<QPair<QString, QString>> files;
    // The paths share one prefix, so the order from filesUnder() holds for the relative parts too,
    // and a bundle folder gets the same digest here as from bundleChecksum().
    for (const QString& path : filesUnder(dir))
        files.append({ path, path.mid(dir.size() + 1) });
    return checksumOf(files);
}

HelperInstaller::HelperInstaller(QString bundleHelperDir, QString installedHelperDir, ProcessRunner runner)
    : bundleDir_(std::move(bundleHelperDir))
    , installedDir_(std::move(installedHelperDir))
    , runner_(std::move(runner))
{
}

QCoro::Task<QString> HelperInstaller::bundleChecksum()
{
    // Done before the thread starts, so a missing helper throws without any hashing; the worker
    // gets its own copy of the list.
    const QList<HelperPiece> pieces = helperPieces(bundleDir_);
    // Hashing may take a while; keep it off the main thread.
    QFuture<QString> future = QtConcurrent::run([pieces] { return checksumOf(installedFiles(pieces)); });
    const QString checksum = co_await future;
    co_return checksum;
}

QCoro::Task<bool> HelperInstaller::isInstalled()
{
    const QString expected = co_await bundleChecksum();
    // The installed files are not hashed again: the program must exist and the recorded digest
    // must match. An unreadable checksum.txt counts as not installed.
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
    // A sibling of the final folder, so the closing rename normally stays within one file system;
    // the pid keeps two running apps apart.
    const QString tmp
        = installedDir_ + QString::fromUtf8(".tmp-") + QString::number(QCoreApplication::applicationPid());
    // cp -R onto an existing folder would put the copy inside it, so leftovers under this name go
    // first.
    if (QFileInfo::exists(tmp))
        QDir(tmp).removeRecursively();

    // A failed step is kept as text from here on, so the temporary folder is removed in one place
    // before the throw.
    QString failure;
    for (const HelperPiece& piece : helperPieces(bundleDir_)) {
        const QString target = piece.relative.isEmpty() ? tmp : tmp + QLatin1Char('/') + piece.relative;
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            failure = QString::fromUtf8("폴더를 만들 수 없습니다: ") + QFileInfo(target).absolutePath();
            break;
        }
        const QStringList args { QString::fromUtf8("-R"), piece.source, target };
        const auto r = co_await runner_(QString::fromUtf8("cp"), args);
        if (r.exitCode != 0) {
            failure = QString::fromUtf8("헬퍼 복사 실패: ") + r.standardError;
            break;
        }
    }
    if (failure.isEmpty() && !QFileInfo::exists(tmp + QString::fromUtf8("/bin/skylance_helper"))) {
        failure = QString::fromUtf8("설치 후 실행 파일이 없습니다: ") + installedProgram();
    } else if (failure.isEmpty()) {
        // The order matters: the old helper is deleted only once the new folder is complete,
        // checksum included, and the rename needs the old folder gone.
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
