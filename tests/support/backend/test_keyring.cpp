/*
 * Starts two child processes in the constructor, a D-Bus daemon and then gnome-keyring on the bus
 * it opens, and returns once the Secret Service name has an owner. The bus address goes into this
 * process's environment in between, because both the keyring daemon and the dbus-send probe find
 * the bus by inheriting it. Failures become exceptions that carry the output of the daemon
 * concerned, where there is some. The destructor stops the children in reverse order.
 */
#include "tests/support/backend/test_keyring.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QDebug>
#include <stdexcept>

namespace orv::test {

namespace {

[[noreturn]] void fail(const QString& what)
{
    throw std::runtime_error(("test keyring: " + what).toStdString());
}

// One probe without retries; the constructor calls it in a loop. A name without an owner still
// gives exit code 0, with "boolean false" in the reply, so the text has to be checked as well as
// the code.
bool secretsOnBus()
{
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
               QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:org.freedesktop.secrets")});
    if (!ask.waitForFinished(5000))
        return false;
    if (qEnvironmentVariableIsSet("ORVANE_DEBUG_KEYRING"))
        qWarning() << ask.readAllStandardError() << ask.exitCode();
    return ask.exitCode() == 0 && ask.readAllStandardOutput().contains("boolean true");
}

}  // namespace

TestKeyring::TestKeyring()
{
    // The runtime folder gets mode 0700, as the XDG rules ask for a folder only its owner can use.
    QDir().mkpath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    bus_ = std::make_unique<QProcess>();
    bus_->start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                 QStringLiteral("--address=unix:dir=") + QDir::tempPath()});
    if (!bus_->waitForStarted(5000))
        fail(QStringLiteral("dbus-daemon not found; install the Debian package \"dbus-daemon\""));
    QDeadlineTimer deadline(10000);
    // The address is the first line on stdout. A dead daemon ends the wait at once instead of
    // using up the 10 seconds.
    while (!bus_->canReadLine()) {
        if (deadline.hasExpired() || bus_->state() != QProcess::Running)
            fail(QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(bus_->readAllStandardError()));
        bus_->waitForReadyRead(100);
    }
    address_ = QString::fromUtf8(bus_->readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());

    keyring_ = std::make_unique<QProcess>();
    const QString log = qEnvironmentVariable("HOME") + QStringLiteral("/keyring.log");
    keyring_->setStandardOutputFile(log);
    keyring_->setStandardErrorFile(log);
    keyring_->start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!keyring_->waitForStarted(5000))
        fail(QStringLiteral("gnome-keyring-daemon not found; install the Debian package \"gnome-keyring\""));
    keyring_->write("orvane-test\n");
    keyring_->waitForBytesWritten(5000);
    // With --unlock the daemon reads the password from stdin up to its end, so the channel must be
    // closed.
    keyring_->closeWriteChannel();
    QDeadlineTimer ready(20000);
    while (!secretsOnBus()) {
        if (ready.hasExpired() || keyring_->state() != QProcess::Running)
        {
            QFile f(log);
            f.open(QIODevice::ReadOnly);
            fail(QStringLiteral("the Secret Service did not appear on the session bus: ") + QString::fromUtf8(f.readAll()));
        }
        QThread::msleep(50);
    }
}

TestKeyring::~TestKeyring()
{
    // The keyring goes first, while its bus still runs. Each process gets 5 seconds to end by
    // itself before it is killed.
    for (auto* p : {keyring_.get(), bus_.get()}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
    }
}

}  // namespace orv::test
