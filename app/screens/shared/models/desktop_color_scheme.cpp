#include "app/screens/shared/models/desktop_color_scheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace orv {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
// A hung portal leaves the light theme, it does not hold the start.
constexpr int kPortalTimeoutMs = 1000;

}  // namespace

bool prefersDarkFromPortalValue(const QVariant& value)
{
    QVariant v = value;
    for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    return ok && scheme == 1;
}

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus))
{
    if (!bus_.isConnected())
        return;
    // The message itself, not (QString, QString, QDBusVariant): Qt 6.4 looks a
    // slot's parameter types up by name, and QDBusVariant has none registered
    // until it is first used, so that slot was refused and no change arrived.
    bus_.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QDBusMessage)));
    read(QStringLiteral("ReadOne"));
}

// ReadOne is the newer call; older portals only have Read.
void DesktopColorScheme::read(const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << kGroup << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kPortalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            if (!announced_)
                setDark(prefersDarkFromPortalValue(reply.arguments().constFirst()));
        } else if (method == QLatin1String("ReadOne")) {
            read(QStringLiteral("Read"));
        }
    });
}

void DesktopColorScheme::onSettingChanged(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 3 || args.at(0).toString() != kGroup || args.at(1).toString() != kKey)
        return;
    announced_ = true;
    setDark(prefersDarkFromPortalValue(args.at(2)));
}

void DesktopColorScheme::setDark(bool dark)
{
    if (dark == dark_)
        return;
    dark_ = dark;
    Q_EMIT darkChanged();
}

}  // namespace orv
