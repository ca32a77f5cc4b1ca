/*
 * Asks the login manager to block idling and keeps the file descriptor it answers with. The
 * inhibition lasts as long as that descriptor is open, so destroying the returned object ends it.
 */
#include "host/audio/process_activity.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace orv::host {

namespace {

class IdleInhibitor : public ProcessActivity {
public:
    explicit IdleInhibitor(int fd) : fd_(fd) {}
    ~IdleInhibitor() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<ProcessActivity> beginIdleInhibitor(const QString& reason)
{
    // Stays -1 when the bus, the call or the descriptor fails; the destructor then has nothing to
    // close.
    int fd = -1;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("idle") << QStringLiteral("Orvane") << reason << QStringLiteral("block");
        const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
            // The reply's descriptor is closed with its Qt wrapper at the end of this block, so a
            // duplicate is kept.
            if (descriptor.isValid())
                fd = ::dup(descriptor.fileDescriptor());
        }
    }
    return std::make_unique<IdleInhibitor>(fd);
}

}  // namespace orv::host
