/*
 * Runs a private D-Bus daemon and, on request, the test_file_portal program as children, and talks
 * to the latter through two files in a temporary folder. Tests append lines to "answers", which
 * the portal reads at each request, and read back "log", where it writes one JSON object per
 * request. start() must succeed before address() or exportAddress() are of use.
 */
#include "tests/support/file_portal_session.h"

#include "tests/support/test_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace orv::test {

FilePortalSession::~FilePortalSession()
{
    // The portal is stopped before the bus it is connected to.
    for (auto* p : {portal_.get(), daemon_.get()}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
}

bool FilePortalSession::start(bool withPortal)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        error_ = QStringLiteral("no dbus-daemon");
        return false;
    }
    daemon_ = std::make_unique<QProcess>();
    daemon_->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_->waitForStarted(5000) || !daemon_->waitForReadyRead(5000)) {
        error_ = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    address_ = QString::fromUtf8(daemon_->readLine().trimmed());
    if (!withPortal)
        return true;
    // Creates the file empty, so the portal starts with no queued answers.
    QFile(dir_.filePath(QStringLiteral("answers"))).open(QIODevice::WriteOnly);
    portal_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child sees the private bus here; this process keeps its own setting until
    // exportAddress().
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    portal_->setProcessEnvironment(env);
    portal_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    portal_->start(binDir() + QStringLiteral("/test_file_portal"),
                   {QStringLiteral("--answers"), dir_.filePath(QStringLiteral("answers")), QStringLiteral("--log"),
                    dir_.filePath(QStringLiteral("log"))});
    // The portal prints "ready" once it owns its bus name, so a client started after this finds
    // it.
    if (!portal_->waitForStarted(5000) || !portal_->waitForReadyRead(10000)
        || portal_->readLine().trimmed() != "ready") {
        error_ = QStringLiteral("test_file_portal did not start");
        return false;
    }
    return true;
}

void FilePortalSession::answer(const QStringList& paths)
{
    // Tabs separate the paths on one line: "/a" and "/b" become one answer, not two. An empty list
    // gives a blank line, which the portal skips; use "cancel" to queue a cancel.
    answer(paths.join(QLatin1Char('\t')));
}

void FilePortalSession::answer(const QString& word)
{
    // Appends, since the portal picks lines by position and earlier ones must stay in place.
    QFile file(dir_.filePath(QStringLiteral("answers")));
    if (file.open(QIODevice::Append))
        file.write(word.toUtf8() + '\n');
}

QList<QJsonObject> FilePortalSession::requests() const
{
    QList<QJsonObject> out;
    QFile file(dir_.filePath(QStringLiteral("log")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

void FilePortalSession::exportAddress() const
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
}

}  // namespace orv::test
