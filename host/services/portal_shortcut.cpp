/*
 * Binds a system-wide shortcut through two D-Bus calls to the desktop portal, whose answers arrive
 * later as Response signals on request objects. bind() asks for a session, onSessionResponse()
 * keeps its handle and asks for the shortcut, and onBindResponse() turns the pending handle into
 * the bound one. Until then onActivated() drops key presses. There is one Response subscription at
 * a time, and its path doubles as the mark that an answer is awaited. release() drops that
 * subscription and closes the session it knows of, which is why bind() starts with it.
 */
#include "host/services/portal_shortcut.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QtDebug>

namespace {

// Travels as the D-Bus structure (sa{sv}); a list of these is the a(sa{sv}) argument of
// BindShortcuts.
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};
using ShortcutList = QList<ShortcutEntry>;

// The order of the fields is the wire order, so it has to stay the same as in operator>>.
QDBusArgument& operator<<(QDBusArgument& arg, const ShortcutEntry& s)
{
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ShortcutEntry& s)
{
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}

}  // namespace

Q_DECLARE_METATYPE(ShortcutEntry)

namespace orv::host {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Accepts a handle as an object path or as plain text, so that the one from the session response
// and the one in Activated compare equal as strings.
QString pathText(const QVariant& v)
{
    if (v.canConvert<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

}  // namespace

PortalShortcut::PortalShortcut(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus))
{
    // Both types must be registered before onSessionResponse() puts the list into a message;
    // QtDBus cannot marshal an unregistered type.
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<ShortcutList>();
    if (!bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                      SLOT(onActivated(QDBusMessage))))
        qWarning().noquote() << "[MeetingNative] cannot follow the shortcut portal:" << bus_.lastError().message();
}

PortalShortcut::~PortalShortcut()
{
    release();
}

bool PortalShortcut::available() const
{
    if (!bus_.isConnected())
        return false;
    // Reading a property of the interface is the test: an error reply means it is not offered. The
    // version itself is not looked at. The caller is blocked for up to 2 seconds.
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    const QDBusMessage reply = bus_.call(get, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Keysym 0x6a with modifiers 256 | 2048 gives "CTRL+ALT+j". Outside printable ASCII the keysym is
// written in hex, so 0xffbe gives "0xffbe".
QString PortalShortcut::triggerText(uint32_t keysym, uint32_t modifiers)
{
    QStringList parts;
    if (modifiers & 256)
        parts << QStringLiteral("CTRL");
    if (modifiers & 2048)
        parts << QStringLiteral("ALT");
    if (modifiers & (512 | 4096))
        parts << QStringLiteral("SHIFT");
    QString key;
    if (keysym >= 0x20 && keysym < 0x7f)
        key = QChar(char16_t(keysym));
    else
        key = QStringLiteral("0x%1").arg(keysym, 0, 16);
    parts << key;
    return parts.join(QLatin1Char('+'));
}

// With the bus name ":1.42" and the token "orvane_1" the path ends in "/request/1_42/orvane_1".
QString PortalShortcut::requestPath(const QString& token) const
{
    // The portal names its request objects after our unique bus name.
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Has to run before the call is sent, or a quick answer could arrive with nobody subscribed. The
// slot pointer is stored, not its text, so it must outlive the subscription, as a SLOT() literal
// does.
void PortalShortcut::listenForResponse(const QString& path, const char* slot)
{
    stopListening();
    listeningPath_ = path;
    listeningSlot_ = slot;
    bus_.connect(kService, path, kRequest, QStringLiteral("Response"), this, slot);
}

void PortalShortcut::stopListening()
{
    if (!listeningPath_.isEmpty())
        bus_.disconnect(kService, listeningPath_, kRequest, QStringLiteral("Response"), this, listeningSlot_);
    listeningPath_.clear();
    listeningSlot_ = nullptr;
}

bool PortalShortcut::bind(const QString& trigger, const QString& description)
{
    release();
    pendingTrigger_ = trigger;
    pendingDescription_ = description;
    // The serial also advances for the BindShortcuts request, so a first bind uses orvane_1 and
    // orvane_2 and a late answer to an old request finds no listener.
    const QString token = QStringLiteral("orvane_%1").arg(++serial_);
    listenForResponse(requestPath(token), SLOT(onSessionResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateSession"));
    call << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), QStringLiteral("orvane_session_%1").arg(serial_)}};
    if (!bus_.send(call)) {
        stopListening();
        return false;
    }
    return true;
}

void PortalShortcut::onSessionResponse(uint response, const QVariantMap& results)
{
    stopListening();
    if (response != 0) {
        Q_EMIT failed(QStringLiteral("the desktop refused a shortcut session"));
        Q_EMIT settled(false);
        return;
    }
    // Kept apart from session_ so that bound() stays false until the shortcut itself is granted.
    pendingSession_ = pathText(results.value(QStringLiteral("session_handle")));
    const QString token = QStringLiteral("orvane_%1").arg(++serial_);
    listenForResponse(requestPath(token), SLOT(onBindResponse(uint, QVariantMap)));
    ShortcutList shortcuts{{QString::fromLatin1(kShortcutId),
                            QVariantMap{{QStringLiteral("description"), pendingDescription_},
                                        {QStringLiteral("preferred_trigger"), pendingTrigger_}}}};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("BindShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(pendingSession_)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    if (!bus_.send(call)) {
        stopListening();
        Q_EMIT failed(QStringLiteral("the shortcut could not be sent to the desktop"));
        Q_EMIT settled(false);
    }
}

// A refusal leaves pendingSession_ set, so the next release() still closes that session.
void PortalShortcut::onBindResponse(uint response, const QVariantMap& results)
{
    Q_UNUSED(results);
    stopListening();
    if (response != 0) {
        Q_EMIT failed(QStringLiteral("the desktop did not bind the shortcut"));
        Q_EMIT settled(false);
        return;
    }
    session_ = pendingSession_;
    Q_EMIT settled(true);
}

void PortalShortcut::onActivated(const QDBusMessage& message)
{
    // (o session_handle, s shortcut_id, t timestamp, a{sv} options)
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    const QString session = pathText(args.at(0));
    const QString id = args.at(1).toString();
    // An empty session_ must not match, and the handle check keeps out activations of other
    // sessions.
    if (!session_.isEmpty() && session == session_ && id == QLatin1String(kShortcutId))
        Q_EMIT activated();
}

void PortalShortcut::release()
{
    stopListening();
    // Before the bind is answered, or after a refusal, the pending handle is the one to close.
    // Close is sent without waiting for a reply.
    const QString session = !session_.isEmpty() ? session_ : pendingSession_;
    if (!session.isEmpty()) {
        QDBusMessage close = QDBusMessage::createMethodCall(kService, session, QStringLiteral("org.freedesktop.portal.Session"),
                                                            QStringLiteral("Close"));
        bus_.send(close);
    }
    session_.clear();
    pendingSession_.clear();
}

}  // namespace orv::host
