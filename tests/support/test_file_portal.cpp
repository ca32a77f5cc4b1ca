// A stand-in desktop file chooser for tests: it owns
// org.freedesktop.portal.Desktop on the session bus of $DBUS_SESSION_BUS_ADDRESS
// and answers org.freedesktop.portal.FileChooser's OpenFile and SaveFile as
// the real portal does (a Request handle at once, its Response signal after).
//
//   test_file_portal --answers FILE [--log FILE]
//
// Each request takes the next line of the answers file, read afresh each time
// so a test can append while it runs: absolute paths separated by tabs are
// chosen; "accept" takes a save's proposal (current_folder/current_name);
// "cancel" (or no line left) cancels. Each request is appended to the log as
// one JSON line: method, title, parent_window and the options (byte strings
// as text, filters as nested lists). "ready" on stdout once the name is ours.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace {

// Declared early because the two decoders call each other: variants can hold containers, and
// containers hold variants.
QJsonValue decode(const QVariant& value);

// Reading moves the argument's position forward even though it is const, so each begin call needs
// its matching end call and elements must be taken in order. Arrays and structures both become
// JSON arrays, and an a{sv} map becomes an object.
QJsonValue decodeArgument(const QDBusArgument& arg)
{
    switch (arg.currentType()) {
    case QDBusArgument::VariantType: {
        QDBusVariant v;
        arg >> v;
        return decode(v.variant());
    }
    case QDBusArgument::ArrayType: {
        QJsonArray out;
        arg.beginArray();
        while (!arg.atEnd())
            out << decodeArgument(arg);
        arg.endArray();
        return out;
    }
    case QDBusArgument::StructureType: {
        QJsonArray out;
        arg.beginStructure();
        while (!arg.atEnd())
            out << decodeArgument(arg);
        arg.endStructure();
        return out;
    }
    case QDBusArgument::MapType: {
        QJsonObject out;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            const QJsonValue key = decodeArgument(arg);
            const QJsonValue value = decodeArgument(arg);
            arg.endMapEntry();
            // JSON keys are text, so a numeric key such as 3 is stored as "3".
            out[key.toVariant().toString()] = value;
        }
        arg.endMap();
        return out;
    }
    default:
        return decode(arg.asVariant());
    }
}

// Unwraps the D-Bus types that QJsonValue::fromVariant does not know, and leaves plain strings,
// numbers and booleans to it.
QJsonValue decode(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return decodeArgument(value.value<QDBusArgument>());
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return decode(value.value<QDBusVariant>().variant());
    if (value.metaType() == QMetaType::fromType<QByteArray>()) {
        QByteArray bytes = value.toByteArray();
        // Portal paths travel as byte arrays with a closing NUL: the five bytes of "/tmp" and its
        // NUL give "/tmp". Without the chop the NUL would end up in the file name built from it.
        if (bytes.endsWith('\0'))
            bytes.chop(1);
        return QString::fromLocal8Bit(bytes);
    }
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return QJsonValue::fromVariant(value);
}

// Serves requests one after another, with served_ as both the number of requests answered and the
// index of the next answer line.
class Portal : public QDBusVirtualObject {
public:
    Portal(QString answers, QString log) : answers_(std::move(answers)), log_(std::move(log)) {}

    QString introspect(const QString&) const override
    {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.FileChooser\">"
            "<method name=\"OpenFile\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"o\" direction=\"out\"/></method>"
            "<method name=\"SaveFile\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"o\" direction=\"out\"/></method>"
            "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
    }

    // Returning false tells Qt that the message was not handled, and the caller then gets an error
    // reply.
    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& connection) override
    {
        if (msg.interface() == QLatin1String("org.freedesktop.DBus.Properties") && msg.member() == QLatin1String("Get")) {
            if (msg.arguments().value(0).toString() != QLatin1String("org.freedesktop.portal.FileChooser"))
                return false;
            // Properties.Get returns a variant, hence the QDBusVariant; the uint matches the type
            // "u" declared in introspect().
            connection.send(msg.createReply(QVariant::fromValue(QDBusVariant(uint(3)))));
            return true;
        }
        const bool open = msg.member() == QLatin1String("OpenFile");
        if (msg.interface() != QLatin1String("org.freedesktop.portal.FileChooser")
            || (!open && msg.member() != QLatin1String("SaveFile")) || msg.arguments().size() != 3)
            return false;
        const QJsonObject options = decode(msg.arguments().at(2)).toObject();
        // Logged before any reply goes out, so a test that has seen the response also finds the
        // request in the log.
        logRequest(msg, options);

        // The handle follows the portal's naming rule, by which a client can subscribe before it
        // calls: sender ":1.42" with token "abc" gives ".../request/1_42/abc". Without a token
        // served_ is used, not yet raised at this point, so the first request gets "t0".
        QString sender = msg.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                   .arg(sender, token.isEmpty() ? QStringLiteral("t%1").arg(served_) : token);
        connection.send(msg.createReply(QVariant::fromValue(QDBusObjectPath(handle))));

        // In the portal protocol 0 means success and 1 means that the user cancelled. The code
        // stays 1 for "cancel", for no answer, and for "accept" on OpenFile, which has no proposal
        // to take.
        uint code = 1;
        QStringList uris;
        const QString answer = nextAnswer();
        if (answer == QLatin1String("accept") && !open) {
            code = 0;
            uris << QUrl::fromLocalFile(QDir(options.value(QStringLiteral("current_folder")).toString())
                                            .filePath(options.value(QStringLiteral("current_name")).toString()))
                        .toString();
        } else if (!answer.isEmpty() && answer != QLatin1String("cancel") && answer != QLatin1String("accept")) {
            code = 0;
            for (const QString& path : answer.split(QLatin1Char('\t'), Qt::SkipEmptyParts))
                uris << QUrl::fromLocalFile(path).toString();
        }
        QDBusConnection bus = connection;
        // The delay puts the signal after the method reply, so a client that subscribes only once
        // it has the handle has time to do so. Everything is captured by value because the
        // callback runs after this method has returned.
        QTimer::singleShot(20, [bus, handle, code, uris]() mutable {
            QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            QVariantMap results;
            if (code == 0)
                results[QStringLiteral("uris")] = uris;
            // The signal carries the code and a map in that order; the map is empty on a cancel.
            response << code << results;
            bus.send(response);
        });
        return true;
    }

private:
    QString nextAnswer()
    {
        QFile file(answers_);
        QStringList lines;
        if (file.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The index rises even when no line is left, so line N belongs to request N and has to be
        // in the file before that request arrives. Blank lines are dropped first and do not count.
        const int at = served_++;
        return at < lines.size() ? lines.at(at).trimmed() : QString();
    }

    void logRequest(const QDBusMessage& msg, const QJsonObject& options) const
    {
        if (log_.isEmpty())
            return;
        QJsonObject entry{{QStringLiteral("method"), msg.member()},
                          {QStringLiteral("parent_window"), msg.arguments().at(0).toString()},
                          {QStringLiteral("title"), msg.arguments().at(1).toString()},
                          {QStringLiteral("options"), options}};
        QFile file(log_);
        // Compact JSON escapes line breaks inside strings, so an entry always fits on one line and
        // a reader can split the log at newlines.
        if (file.open(QIODevice::Append))
            file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }

    QString answers_;
    QString log_;
    int served_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString answers;
    QString log;
    const QStringList args = app.arguments();
    // Stops one short of the end, so an option without a value is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--answers"))
            answers = args.at(++i);
        else if (args.at(i) == QLatin1String("--log"))
            log = args.at(++i);
    }
    if (answers.isEmpty()) {
        std::fprintf(stderr, "usage: test_file_portal --answers FILE [--log FILE]\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    Portal portal(answers, log);
    // The object is registered before the name, so a client that sees the name appear can call it
    // at once.
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "test_file_portal: cannot serve on the session bus\n");
        return 1;
    }
    std::printf("ready\n");
    // Stdout to a pipe is buffered, and the process that waits for this line would not see it
    // without the flush.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
