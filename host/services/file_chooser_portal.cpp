/*
 * Asks the desktop's file chooser for paths over D-Bus. open and save turn their request into an
 * option map and hand it to ask, which makes the call and waits twice: first for the reply naming
 * the request object, then for that object's Response signal. An empty list means the user chose
 * nothing, while nullopt means the portal failed, and callers rely on that difference. The structs
 * at the top exist to marshal file filters, and their types must be registered before a filter is
 * sent.
 */
#include "host/services/file_chooser_portal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QUrl>
#include <QtDebug>

#include <QCoro/QCoroSignal>

namespace {

// The portal's filter type, a(sa(us)): a label and its (0 glob | 1 mime, pattern) rules.
struct PortalRule {
    uint kind = 0;
    QString pattern;
};
struct PortalFilter {
    QString label;
    QList<PortalRule> rules;
};
using PortalFilterList = QList<PortalFilter>;

// The begin and end calls make the two fields one D-Bus structure, (us). The reading operator must
// take them in the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const PortalRule& r)
{
    arg.beginStructure();
    arg << r.kind << r.pattern;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalRule& r)
{
    arg.beginStructure();
    arg >> r.kind >> r.pattern;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const PortalFilter& f)
{
    arg.beginStructure();
    // Streaming the rules writes an array of structures, which is why QList<PortalRule> is
    // registered as a type of its own in the constructor.
    arg << f.label << f.rules;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalFilter& f)
{
    arg.beginStructure();
    arg >> f.label >> f.rules;
    arg.endStructure();
    return arg;
}

}  // namespace

// The macro has to stand outside any namespace, so it comes before orv::host is opened.
Q_DECLARE_METATYPE(PortalRule)
Q_DECLARE_METATYPE(PortalFilter)

namespace orv::host {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Holds the Request's Response, which may come before the call's own reply.
class PendingResponse : public QObject {
    Q_OBJECT
public:
    // Empty until the Response arrives. This lets ask notice an answer that came before it began
    // to wait.
    std::optional<uint> code;
    QVariantMap results;
    Q_SLOT void respond(uint response, const QVariantMap& values)
    {
        // Only the first answer counts; a later one cannot change results already being read.
        if (code)
            return;
        code = response;
        results = values;
        // Emitted last, because the waiting coroutine reads code and results once it resumes.
        Q_EMIT answered();
    }
    Q_SIGNAL void answered();
};

// The portal wants the folder as a NUL-terminated byte string.
QByteArray folderBytes(const QString& folder)
{
    QByteArray bytes = folder.toLocal8Bit();
    // A QByteArray is sent with its explicit length, which leaves out its implicit terminator, so
    // the NUL has to be part of the data.
    bytes.append('\0');
    return bytes;
}

QStringList localPaths(const QVariant& uris)
{
    QStringList out;
    for (const QString& uri : uris.toStringList()) {
        const QUrl url(uri);
        if (url.isLocalFile())
            out << url.toLocalFile();
    }
    return out;
}

}  // namespace

PortalFilePanels::PortalFilePanels(QDBusConnection bus, std::function<QWindow*()> window)
    : bus_(std::move(bus)), window_(std::move(window))
{
    qDBusRegisterMetaType<PortalRule>();
    qDBusRegisterMetaType<QList<PortalRule>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<PortalFilterList>();
}

QString PortalFilePanels::parentWindow() const
{
    QWindow* window = window_ ? window_() : nullptr;
    // The portal takes an X11 parent as a hexadecimal window id: id 255 becomes "x11:ff". On other
    // platforms, or without a window, the empty string means no parent.
    if (window && QGuiApplication::platformName() == QLatin1String("xcb"))
        return QStringLiteral("x11:%1").arg(window->winId(), 0, 16);
    return {};
}

// Reads the version property of the chooser interface, which succeeds only if the portal offers
// that interface and not merely a service on the bus. The outcome is cached either way, so a
// failure also holds for the life of this object.
QCoro::Task<bool> PortalFilePanels::available()
{
    if (available_)
        co_return *available_;
    if (!bus_.isConnected()) {
        available_ = false;
        co_return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    // The desktop may start its portal on this first call.
    QDBusPendingCallWatcher watcher(bus_.asyncCall(get, 25000));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    available_ = !watcher.isError();
    if (!*available_)
        qInfo().noquote() << "[MeetingNative] no file chooser portal, using the app's own dialog:"
                          << watcher.error().message();
    co_return *available_;
}

// Builds the options for OpenFile. Label, folder and filters are left out when empty, so the
// portal uses its own defaults for them.
QCoro::Task<std::optional<QStringList>> PortalFilePanels::open(Open request)
{
    QVariantMap options{{QStringLiteral("multiple"), request.multiple},
                        {QStringLiteral("directory"), request.directory},
                        {QStringLiteral("modal"), true}};
    if (!request.acceptLabel.isEmpty())
        options[QStringLiteral("accept_label")] = request.acceptLabel;
    if (!request.folder.isEmpty())
        options[QStringLiteral("current_folder")] = folderBytes(request.folder);
    if (!request.filters.isEmpty()) {
        PortalFilterList filters;
        for (const NameFilter& f : request.filters) {
            PortalFilter filter{f.label, {}};
            // The desktop's chooser matches globs by case; "REPORT.PDF" is a PDF too.
            for (const QString& glob : f.globs) {
                filter.rules << PortalRule{0, glob};
                // A glob that uppercasing changes is added twice: "*.pdf" also yields "*.PDF",
                // while a plain "*" stays single.
                if (glob.toUpper() != glob)
                    filter.rules << PortalRule{0, glob.toUpper()};
            }
            // The app's own dialog reads an empty glob list as all files; here the same meaning is
            // spelled out as a rule.
            if (f.globs.isEmpty())
                filter.rules << PortalRule{0, QStringLiteral("*")};
            filters << filter;
        }
        // The first filter is preselected, as in the app's own dialog, where the index starts at
        // 0.
        options[QStringLiteral("current_filter")] = QVariant::fromValue(filters.front());
        options[QStringLiteral("filters")] = QVariant::fromValue(filters);
    }
    auto asking = ask(QStringLiteral("OpenFile"), request.title, options);
    co_return co_await asking;
}

QCoro::Task<std::optional<QStringList>> PortalFilePanels::save(Save request)
{
    QVariantMap options{{QStringLiteral("modal"), true}, {QStringLiteral("current_name"), request.name}};
    if (!request.acceptLabel.isEmpty())
        options[QStringLiteral("accept_label")] = request.acceptLabel;
    if (!request.folder.isEmpty())
        options[QStringLiteral("current_folder")] = folderBytes(request.folder);
    auto asking = ask(QStringLiteral("SaveFile"), request.title, options);
    co_return co_await asking;
}

QCoro::Task<std::optional<QStringList>> PortalFilePanels::ask(QString method, QString title, QVariantMap options)
{
    if (!bus_.isConnected())
        co_return std::nullopt;
    // The request object is named after our bus name and the token; follow it
    // before asking, so a quick Response is not missed.
    const QString token = QStringLiteral("orvane_files_%1").arg(++serial_);
    // The serial grows with each request, so two requests from this object never share a token or
    // an object path.
    options[QStringLiteral("handle_token")] = token;
    // The path is built from the bus name without its colon and with dots replaced: ":1.42" and
    // the first token give ".../request/1_42/orvane_files_1".
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    PendingResponse pending;
    // The receiver is a local of this coroutine, so it lives in the frame across both waits. Each
    // way out below disconnects it first.
    bus_.connect(kService, path, kRequest, QStringLiteral("Response"), &pending, SLOT(respond(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << parentWindow() << title << options;
    QDBusPendingCallWatcher watcher(bus_.asyncCall(call, 25000));
    // This reply carries just the request's handle; the user's choice arrives later with the
    // Response.
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusObjectPath> reply = watcher;
    if (reply.isError()) {
        qWarning().noquote() << "[MeetingNative] the file chooser portal failed:" << reply.error().message();
        bus_.disconnect(kService, path, kRequest, QStringLiteral("Response"), &pending,
                        SLOT(respond(uint, QVariantMap)));
        co_return std::nullopt;
    }
    const QString handle = reply.value().path();
    if (handle != path) {
        // An older portal names the request itself.
        bus_.disconnect(kService, path, kRequest, QStringLiteral("Response"), &pending,
                        SLOT(respond(uint, QVariantMap)));
        path = handle;
        bus_.connect(kService, path, kRequest, QStringLiteral("Response"), &pending, SLOT(respond(uint, QVariantMap)));
    }
    // Waiting after the signal has already been sent would never end, hence the check. This wait
    // has no timeout, as the user may leave the dialog open for any length of time.
    if (!pending.code)
        co_await qCoro(&pending, &PendingResponse::answered);
    bus_.disconnect(kService, path, kRequest, QStringLiteral("Response"), &pending, SLOT(respond(uint, QVariantMap)));
    // 0 chosen, 1 cancelled, 2 ended otherwise: only 0 chooses anything.
    if (*pending.code != 0)
        co_return QStringList{};
    co_return localPaths(pending.results.value(QStringLiteral("uris")));
}

}  // namespace orv::host

#include "file_chooser_portal.moc"
