// The Wayland path of the hot key against a stand-in desktop portal on a
// private bus.
#include "host/services/portal_shortcut.h"
#include "host/services/global_hot_key.h"
#include "tests/support/wait_until.h"
#include "tests/support/run_task.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

using orv::test::waitUntil;

namespace {

// Answers CreateSession and BindShortcuts as the portal does: a request path
// at once, the outcome later as that request's Response signal.
class FakePortal : public QDBusVirtualObject {
public:
    explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}
    QString introspect(const QString&) const override { return {}; }
    // Qt hands over each call made to the registered path. Returning true says it has been
    // answered; returning false leaves the error reply to Qt. The name is recorded before the
    // choice, so a call that is not handled shows up in calls too.
    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& connection) override
    {
        calls << msg.member();
        if (msg.member() == QLatin1String("Get")) {
            // A property read answers with a variant, so the number is wrapped in QDBusVariant; a
            // bare uint would give the reply another signature. The same value is returned
            // whichever property is asked for.
            connection.send(msg.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            return true;
        }
        QVariantMap options;
        if (msg.member() == QLatin1String("CreateSession"))
            options = qdbus_cast<QVariantMap>(msg.arguments().value(0));
        else if (msg.member() == QLatin1String("BindShortcuts")) {
            // The options sit at a different place in each call: first for CreateSession, fourth
            // for BindShortcuts, where the session comes first.
            options = qdbus_cast<QVariantMap>(msg.arguments().value(3));
            boundSession = msg.arguments().value(0).value<QDBusObjectPath>().path();
        } else
            return false;
        // The request path is built from the caller's bus name and its token, so the caller can
        // work it out beforehand and listen in time. Sender ":1.42" loses its colon and becomes
        // "1_42"; with token "t" the path ends in "request/1_42/t".
        QString sender = msg.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // The reply goes out before the Response signal, so the caller learns the request path
        // first and the outcome second.
        connection.send(msg.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QVariantMap results;
        if (msg.member() == QLatin1String("CreateSession"))
            results[QStringLiteral("session_handle")] = QStringLiteral("/org/freedesktop/portal/desktop/session/x/s1");
        QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        // Code 0 means granted, anything else refused. With refuse set, CreateSession is already
        // turned down.
        response << uint(refuse ? 1 : 0) << results;
        bus_.send(response);
        return true;
    }
    void activate(const QString& session, const QString& id)
    {
        QDBusMessage s = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                    QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                    QStringLiteral("Activated"));
        // The argument types form the signal's signature, so the timestamp has to be a 64-bit
        // unsigned value and the session an object path; a receiver connected for those types
        // would not match others.
        s << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1) << QVariantMap();
        bus_.send(s);
    }
    QDBusConnection bus_;
    QStringList calls;
    QString boundSession;
    // Read when a request arrives, so set it before making the call it should affect.
    bool refuse = false;
};

// Gives each test its own dbus-daemon with a FakePortal on it. Two named connections lead to that
// bus: "portal", used on portalThread, and "app", handed to the object under test. The fake is
// created and destroyed on portalThread through blocking calls to portalContext.
class PortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        // The daemon prints its address to standard output, where it is read below. Staying in the
        // foreground keeps it our direct child, so TearDown's kill reaches it.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(daemon.waitForReadyRead(5000));
        address = QString::fromUtf8(daemon.readLine().trimmed());
        // The portal answers from its own thread, as a separate process would.
        portalThread.start();
        bool ok = false;
        // The blocking call makes sure that ok and fake are set before SetUp goes on, and that the
        // references to locals stay valid. It would deadlock if portalContext lived in the calling
        // thread.
        QMetaObject::invokeMethod(
            &portalContext,
            [&] {
                QDBusConnection portalBus = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
                fake = std::make_unique<FakePortal>(portalBus);
                // The object is registered before the service name is claimed, so a client that
                // sees the name can already get answers.
                ok = portalBus.isConnected()
                    && portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), fake.get())
                    && portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
            },
            Qt::BlockingQueuedConnection);
        ASSERT_TRUE(ok);
    }
    void TearDown() override
    {
        // TearDown also runs after SetUp has skipped or failed early. The thread may then never
        // have started, and a blocking call to it would wait forever.
        if (portalThread.isRunning()) {
            QMetaObject::invokeMethod(
                &portalContext,
                [&] {
                    fake.reset();
                    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
                },
                Qt::BlockingQueuedConnection);
            portalThread.quit();
            // A QThread must have finished before it is destroyed, so quit alone is not enough.
            portalThread.wait();
        }
        // Connection names are shared by the whole process. If "app" stayed registered, the next
        // test's appBus would get this old connection back instead of one to its own daemon.
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        daemon.kill();
        daemon.waitForFinished(3000);
    }
    QDBusConnection appBus() { return QDBusConnection::connectToBus(address, QStringLiteral("app")); }

    // The context moves before the thread starts; calls queued to it then run once the thread's
    // event loop is up.
    PortalTest() { portalContext.moveToThread(&portalThread); }
    // Sends the signal from the portal's thread. It returns when the signal has been sent, not
    // when the app side has received it, so callers still have to run their event loop.
    void activate(const QString& session, const QString& id)
    {
        QMetaObject::invokeMethod(&portalContext, [=] { fake->activate(session, id); }, Qt::BlockingQueuedConnection);
    }

    QProcess daemon;
    QString address;
    QThread portalThread;
    QObject portalContext;
    std::unique_ptr<FakePortal> fake;
};

TEST_F(PortalTest, BindsAndFiresOnActivation)
{
    orv::host::PortalShortcut shortcut(appBus());
    EXPECT_TRUE(shortcut.available());
    QSignalSpy fired(&shortcut, &orv::host::PortalShortcut::activated);
    // True from bind says that the request is on its way. The shortcut counts as bound only once
    // the portal's answers have come in through the event loop.
    ASSERT_TRUE(shortcut.bind(QStringLiteral("CTRL+ALT+j"), QStringLiteral("card")));
    ASSERT_TRUE(waitUntil([&] { return shortcut.bound(); }));
    EXPECT_EQ(fake->calls, (QStringList{"Get", "CreateSession", "BindShortcuts"}));
    // The fake stores the session passed to BindShortcuts, so this shows that the handle from the
    // CreateSession response was passed on.
    EXPECT_EQ(fake->boundSession, QStringLiteral("/org/freedesktop/portal/desktop/session/x/s1"));

    // The foreign id goes first on the same connection, so it arrives before the right one. If it
    // fired too, the count after the extra event processing would be 2.
    activate(fake->boundSession, QStringLiteral("other"));
    activate(fake->boundSession, QString::fromLatin1(orv::host::PortalShortcut::kShortcutId));
    ASSERT_TRUE(waitUntil([&] { return fired.count() >= 1; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(fired.count(), 1);

    shortcut.release();
    EXPECT_FALSE(shortcut.bound());
    activate(fake->boundSession, QString::fromLatin1(orv::host::PortalShortcut::kShortcutId));
    // There is no event to wait for when nothing should happen, so the loop runs for 200 ms to
    // give a stray activation time to arrive.
    QDeadlineTimer settle(200);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(fired.count(), 1);
}

TEST_F(PortalTest, ARefusalIsReported)
{
    fake->refuse = true;
    orv::host::PortalShortcut shortcut(appBus());
    QSignalSpy failed(&shortcut, &orv::host::PortalShortcut::failed);
    ASSERT_TRUE(shortcut.bind(QStringLiteral("CTRL+ALT+m"), QStringLiteral("card")));
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    EXPECT_FALSE(shortcut.bound());
}

// Without an X11 display the key goes through the session bus's portal; the
// registration's status is the desktop's answer, so a refusal reaches the app.
TEST_F(PortalTest, TheHotKeysStatusIsTheDesktopsAnswer)
{
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Both variables are changed before the key object is made, so it finds no X11 display and
    // reaches the private daemon as its session bus.
    qunsetenv("DISPLAY");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    {
        // The inner scope destroys the key while the environment still points at the private bus.
        orv::host::GlobalHotKey key;
        EXPECT_EQ(key.registerKey(38, 2304), 0);
        // registerKey returns 0 before the desktop has decided; settledStatus waits for the
        // decision, here for at most five seconds.
        EXPECT_EQ(orv::test::runTask(key.settledStatus(std::chrono::seconds(5))), 0);
        EXPECT_TRUE(key.isRegistered());

        fake->refuse = true;
        // The same object registers again and is refused this time. Its first, granted
        // registration does not keep isRegistered true.
        EXPECT_EQ(key.registerKey(46, 2304), 0);
        EXPECT_EQ(orv::test::runTask(key.settledStatus(std::chrono::seconds(5))), orv::host::GlobalHotKey::kRefused);
        EXPECT_FALSE(key.isRegistered());
    }
    qputenv("DISPLAY", display);
    qputenv("DBUS_SESSION_BUS_ADDRESS", session);
}

TEST(PortalTrigger, NamesFollowTheModifierMapping)
{
    using orv::host::PortalShortcut;
    // The modifiers are added bits: 256 is CTRL, 2304 is 256 + 2048 and adds ALT, 6400 is 2304 +
    // 4096 and adds SHIFT.
    EXPECT_EQ(PortalShortcut::triggerText('j', 2304), QStringLiteral("CTRL+ALT+j"));
    EXPECT_EQ(PortalShortcut::triggerText('j', 6400), QStringLiteral("CTRL+ALT+SHIFT+j"));
    EXPECT_EQ(PortalShortcut::triggerText('m', 256), QStringLiteral("CTRL+m"));
}

TEST(PortalAbsent, NoPortalOnAPrivateBusIsUnavailable)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "no dbus-daemon";
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine().trimmed());
    {
        // The bus itself works, but no one owns the portal's name on it, so availability has to
        // come from the portal and not from the connection.
        orv::host::PortalShortcut shortcut(QDBusConnection::connectToBus(address, QStringLiteral("bare")));
        EXPECT_FALSE(shortcut.available());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bare"));
    daemon.kill();
    daemon.waitForFinished(3000);
}

}  // namespace
