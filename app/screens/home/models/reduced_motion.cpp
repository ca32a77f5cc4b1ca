/*
 * Asks the settings portal once over D-Bus and shares the answer with all callers. The first
 * caller starts the read, later ones join the waiting list, and answer() stores the result and
 * calls them back. The cache and the list are plain statics without a lock, so the functions
 * belong on one thread.
 */
#include "app/screens/home/models/reduced_motion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <utility>
#include <vector>

namespace orv {

namespace {

std::optional<bool>& cached()
{
    static std::optional<bool> value;
    return value;
}

// Callers waiting for the portal's answer.
std::vector<std::pair<QPointer<QObject>, std::function<void(bool)>>>& waiting()
{
    static std::vector<std::pair<QPointer<QObject>, std::function<void(bool)>>> list;
    return list;
}

// A hung portal must not keep the banners waiting long.
constexpr int kPortalTimeoutMs = 1000;

void answer(bool reduced)
{
    cached() = reduced;
    // The list is emptied before the callbacks run, so one that asks again gets the cached answer
    // and cannot disturb this loop.
    for (auto& [context, done] : std::exchange(waiting(), {}))
        if (context)
            done(reduced);
}

// ReadOne is the newer call; older portals only have Read.
void readPortal(const QString& method)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answer(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), method);
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kPortalTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [method](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // An error or a timeout on ReadOne leads to one more try with Read, so a hung portal can
        // take about two timeouts, 2 seconds, before the answer falls back to false.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            answer(reducedMotionFromPortalValue(reply.arguments().constFirst()));
        else if (method == QLatin1String("ReadOne"))
            readPortal(QStringLiteral("Read"));
        else
            answer(false);
    });
}

}  // namespace

bool reducedMotionFromPortalValue(const QVariant& value)
{
    QVariant v = value;
    // Peels nested variants, at most four deep; a value still wrapped after that fails the bool
    // test below.
    for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    if (v.metaType() != QMetaType::fromType<bool>())
        return false;
    return !v.toBool();
}

void whenDesktopReducedMotion(QObject* context, std::function<void(bool)> done)
{
    if (cached()) {
        done(*cached());
        return;
    }
    // Taken before the caller is added, so only the first one starts a read. The caller must be
    // queued before readPortal, which answers at once when there is no session bus.
    const bool first = waiting().empty();
    waiting().emplace_back(context, std::move(done));
    if (first)
        readPortal(QStringLiteral("ReadOne"));
}

void setDesktopReducedMotion(std::optional<bool> value) { cached() = value; }

}  // namespace orv
