/*
 * Runs Xvfb as a child process and learns its display number from what it prints. A successful
 * start fills in the display name that exportDisplay and xdotool use, so it has to come first;
 * startAsDisplay does both steps for a main function. The destructor stops the server again.
 */
#include "tests/host/services/xvfb_server.h"

#include <cstdio>

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace orv::test {

XvfbServer::~XvfbServer()
{
    // process_ stays null when Xvfb was not found. Terminating first lets the server remove its
    // lock and socket files; after three seconds it is killed.
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(3000))
            process_->kill();
        process_->waitForFinished(1000);
    }
}

bool XvfbServer::start(int width, int height)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return false;
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                           QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("+extension"),
                           QStringLiteral("GLX"), QStringLiteral("-noreset")});
    if (!process_->waitForStarted(5000))
        return false;
    QByteArray out;
    QDeadlineTimer deadline(10000);
    // The number can arrive in pieces, so reading goes on to the newline. The deadline limits the
    // whole wait to ten seconds, not each read.
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (!process_->waitForReadyRead(int(deadline.remainingTime())))
            break;
        out += process_->readAllStandardOutput();
    }
    bool ok = false;
    // "99\n" gives 99 and then ":99". If the server exits early or stays silent, the empty text
    // does not convert and start fails here.
    const int number = out.trimmed().toInt(&ok);
    if (!ok)
        return false;
    display_ = QStringLiteral(":%1").arg(number);
    return true;
}

void XvfbServer::exportDisplay() const
{
    qputenv("DISPLAY", display_.toUtf8());
    // Toolkits that prefer Wayland would otherwise bypass this server.
    qunsetenv("WAYLAND_DISPLAY");
}

bool XvfbServer::xdotool(const QStringList& arguments) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Passed to the child only, so this works without exportDisplay.
    env.insert(QStringLiteral("DISPLAY"), display_);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool XvfbServer::startAsDisplay(int width, int height)
{
    if (!start(width, height)) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return false;
    }
    exportDisplay();
    return true;
}

}  // namespace orv::test
