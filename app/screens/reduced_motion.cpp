/*
 * Asks the desktop's settings portal over D-Bus whether animations are enabled and keeps the
 * inverted answer for the life of the process. The first desktopReducedMotion call blocks on the
 * bus, and later ones use the cached value.
 */
#include "app/screens/reduced_motion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDebug>

namespace orv {

namespace {

// Empty means not read yet, which differs from a stored false.
std::optional<bool>& cached()
{
    static std::optional<bool> value;
    return value;
}

// A missing portal answers at once; a hung one must not hold up start-up long.
constexpr int kPortalTimeoutMs = 1000;

std::optional<QVariant> readPortal(const QString& method)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), method);
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst();
}

bool readDesktop()
{
    // ReadOne is the newer call; older portals only have Read.
    std::optional<QVariant> value = readPortal(QStringLiteral("ReadOne"));
    // Any failure leads here, a timeout included, so a portal that never answers can cost both
    // waits, about 2000 ms.
    if (!value)
        value = readPortal(QStringLiteral("Read"));
    return value && reducedMotionFromPortalValue(*value);
}

}  // namespace

bool reducedMotionFromPortalValue(const QVariant& value)
{
    QVariant v = value;
    // Unwraps at most four nested variants, so the loop is bounded whatever the reply holds.
    for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    // The type must be exactly bool; a string such as "false" is not converted.
    if (v.metaType() != QMetaType::fromType<bool>())
        return false;
    return !v.toBool();
}

bool desktopReducedMotion()
{
    if (!cached())
        cached() = readDesktop();
    return *cached();
}

void setDesktopReducedMotion(std::optional<bool> value) { cached() = value; }

}  // namespace orv
