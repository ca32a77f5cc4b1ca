/*
 * Hands local paths and web links to the desktop by running xdg-open as a child process. Each
 * public opener first makes its path absolute or checks its link, then calls runOpener with a kind
 * that picks the wording of a failure. The exit result arrives later through the process's signals
 * and goes through tell to the log and to one process-wide notice. A QCoreApplication must exist,
 * because it owns the opener processes.
 */
#include "app/core/desktop_open.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace orv {

namespace {

std::function<void(const QString&)>& failureNotice()
{
    static std::function<void(const QString&)> notice;
    return notice;
}

enum class Opened { file, folder, link };

// xdg-open's exit codes: 2 the file is missing, 3 no program for it, 4 the
// program failed.
QString failureText(Opened what, int exitCode)
{
    if (exitCode == 2)
        return QStringLiteral("열지 못했습니다: 파일이나 폴더가 없습니다");
    switch (what) {
    case Opened::folder:
        return QStringLiteral("폴더를 열지 못했습니다: 파일 관리자가 설정되어 있지 않습니다");
    case Opened::link:
        return QStringLiteral("링크를 열지 못했습니다: 기본 브라우저가 설정되어 있지 않습니다");
    case Opened::file:
        break;
    }
    return QStringLiteral("파일을 열지 못했습니다: 이 파일을 열 프로그램이 설정되어 있지 않습니다");
}

void tell(const QString& text)
{
    qWarning().noquote() << "[open]" << text;
    if (failureNotice())
        failureNotice()(text);
}

void runOpener(const QString& argument, Opened what)
{
    // An argument vector, never a shell line.
    const QString program = QStringLiteral("xdg-open");
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        tell(QStringLiteral("열지 못했습니다: 이 컴퓨터에 xdg-open(xdg-utils)이 없습니다"));
        return;
    }
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(program);
    opener->setArguments({argument});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::finished, opener, [opener, what](int code, QProcess::ExitStatus status) {
        // A crashed opener has no usable exit code, so it counts as 4 and gets the wording for its
        // kind.
        if (status != QProcess::NormalExit || code != 0)
            tell(failureText(what, status == QProcess::NormalExit ? code : 4));
        opener->deleteLater();
    });
    // QProcess does not emit finished when the program cannot start, so this handler reports and
    // deletes in that case alone. A crash reaches both signals and is left to the finished
    // handler, which keeps it to one notice.
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        tell(QStringLiteral("열지 못했습니다: 이 컴퓨터에 xdg-open(xdg-utils)이 없습니다"));
        opener->deleteLater();
    });
    // An opener that runs its program in the foreground outlives the app
    // rather than being killed with it.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, opener, [opener] {
        // The application deletes its children, and a QProcess being deleted kills its running
        // program. Clearing the parent prevents that, and disconnecting first keeps the handlers
        // from sending notices during shutdown.
        opener->disconnect();
        opener->setParent(nullptr);
    });
    opener->start();
}

// Absolute, so a name that starts with "-" cannot pass for an option.
QString absoluteLocalPath(const QString& uriOrPath)
{
    return QDir::cleanPath(QFileInfo(localPathOf(uriOrPath)).absoluteFilePath());
}

}  // namespace

QString localPathOf(const QString& uriOrPath)
{
    if (uriOrPath.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const QUrl url(uriOrPath);
        if (url.isValid() && url.isLocalFile())
            return url.toLocalFile();
    }
    return uriOrPath;
}

void setOpenFailureNotice(std::function<void(const QString&)> notice)
{
    failureNotice() = std::move(notice);
}

void openPath(const QString& uriOrPath)
{
    const QString path = absoluteLocalPath(uriOrPath);
    // isDir() is false for a path that does not exist, so it goes out as a file and xdg-open's
    // code 2 picks the message.
    runOpener(path, QFileInfo(path).isDir() ? Opened::folder : Opened::file);
}

void revealInFinder(const QString& uriOrPath)
{
    // xdg-open cannot select an item; the holding folder is the nearest.
    runOpener(QFileInfo(absoluteLocalPath(uriOrPath)).absolutePath(), Opened::folder);
}

bool openWebUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && scheme != u"http")
        return false;
    if (url.host().isEmpty())
        return false;
    // The result true means the link was accepted and handed on; a missing opener or browser is
    // reported only through the notice.
    runOpener(url.toString(QUrl::FullyEncoded), Opened::link);
    return true;
}

}  // namespace orv
