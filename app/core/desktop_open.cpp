#include "app/core/desktop_open.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace orv {

namespace {

void runOpener(const QString& argument)
{
    // An argument vector, never a shell line.
    const QString program = QStringLiteral("xdg-open");
    if (!QProcess::startDetached(program, {argument}))
        throw OpenCommandException(QStringLiteral("could not start %1").arg(program));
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

void openPath(const QString& uriOrPath)
{
    runOpener(absoluteLocalPath(uriOrPath));
}

void revealInFinder(const QString& uriOrPath)
{
    // xdg-open cannot select an item; the holding folder is the nearest.
    runOpener(QFileInfo(absoluteLocalPath(uriOrPath)).absolutePath());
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
    runOpener(url.toString(QUrl::FullyEncoded));
    return true;
}

}  // namespace orv
