// "Show in the file manager" as the host does it, over a private session bus:
// a stand-in org.freedesktop.FileManager1 that answers, one that never
// answers, none at all, and a stand-in xdg-open that opens or fails.
#include "host/services/meeting_services.h"

#include "tests/support/file_portal_session.h"
#include "tests/support/run_task.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using orv::host::MeetingServices;

namespace {

// Owns the file manager's name on its own connection and records ShowItems;
// answers it only when told to.
class StandInFileManager : public QDBusVirtualObject {
public:
    explicit StandInFileManager(const QString& address, bool answers)
        : bus_(QDBusConnection::connectToBus(address, QStringLiteral("stand-in-file-manager"))), answers_(answers)
    {
        ok_ = bus_.isConnected() && bus_.registerService(QStringLiteral("org.freedesktop.FileManager1"))
              && bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this);
    }
    ~StandInFileManager() override
    {
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        bus_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-file-manager"));
    }
    bool ok() const { return ok_; }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("ShowItems"))
            return false;
        // Recorded before the decision to answer, so a silent manager still shows that it was
        // asked.
        shown << message.arguments().value(0).toStringList();
        if (answers_)
            connection.send(message.createReply());
        // True even when no reply was sent: the message then counts as handled and QtDBus sends no
        // error reply, which leaves the caller waiting as with a hung file manager.
        return true;
    }
    QStringList shown;

private:
    QDBusConnection bus_;
    bool answers_;
    bool ok_ = false;
};

class FileManagerShare : public ::testing::Test {
protected:
    // One private bus for every case: the process's session bus connection is
    // made once, at its first use.
    static void SetUpTestSuite()
    {
        session = new test::FilePortalSession;
        if (session->start(false))
            session->exportAddress();
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(session->address().isEmpty()) << session->error().toStdString();
        ASSERT_TRUE(dir.isValid());
        // The space and the Korean letters make the file name one that has to survive being turned
        // into a URL.
        file = dir.filePath(QStringLiteral("share/회의 노트.sknote"));
        QDir().mkpath(dir.filePath(QStringLiteral("share")));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A stand-in xdg-open that logs its arguments and ends with the code.
    void opener(int code)
    {
        const QString path = dir.filePath(QStringLiteral("bin/xdg-open"));
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Each argument goes on its own line, so a path split in two would show up as two entries.
        // The log is appended to, so runs in the same folder add up until it is removed.
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + QFile::encodeName(dir.filePath(QStringLiteral("opened"))) +
                "\"\nexit " + QByteArray::number(code) + "\n");
        // Closed before it can be run: this flushes the script, and Linux refuses to execute a
        // file that is still open for writing.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        openerPath = path;
    }
    // A missing log reads as an empty list, which is how a test sees that the opener never ran.
    QStringList opened() const
    {
        QFile f(dir.filePath(QStringLiteral("opened")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    std::unique_ptr<MeetingServices> services()
    {
        MeetingServices::Deps deps;
        deps.window = [this]() -> QWindow* { return reinterpret_cast<QWindow*>(this); };
        // Reads openerPath at the time of the lookup, and an empty path stands for a program that
        // is not installed. The lambda holds the fixture, so the services must not outlive it.
        deps.findProgram = [this](const QString& p) { return p == u"xdg-open" ? openerPath : QString(); };
        // Kept short so that the case with a silent manager does not hold up the suite.
        deps.fileManagerAnswer = std::chrono::milliseconds(500);
        return std::make_unique<MeetingServices>(std::move(deps));
    }
    // Runs the call to its end and returns its value; a failed share comes out as the
    // PlatformException that the last test catches.
    Value share(MeetingServices& s)
    {
        return test::runTask(
            s.handle(MethodCall{QStringLiteral("shareFile"),
                                Value(ValueMap{{"path", Value(file)}, {"mode", Value(QStringLiteral("picker"))}})}),
            20'000);
    }

    static inline test::FilePortalSession* session = nullptr;
    QTemporaryDir dir;
    QString file;
    QString openerPath;
};

TEST_F(FileManagerShare, AFileManagerThatAnswersShowsTheFileAndNothingElseRuns)
{
    StandInFileManager manager(session->address(), true);
    ASSERT_TRUE(manager.ok());
    // This opener would succeed, so an empty log proves that it was not tried, rather than that it
    // was not there.
    opener(0);
    auto s = services();
    EXPECT_EQ(share(*s), Value(true));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
    EXPECT_TRUE(opened().isEmpty());
}

// No file manager on the bus, or one that takes the call and never answers:
// the folder is opened with the opener, given as one argument.
TEST_F(FileManagerShare, WithoutAnAnswerTheFolderIsOpenedWithTheDesktopsOpener)
{
    for (const bool silentManager : {false, true}) {
        SCOPED_TRACE(silentManager ? "a file manager that never answers" : "no file manager");
        // Lives for one turn of the loop, so its bus name is released at the end of the turn.
        std::unique_ptr<StandInFileManager> manager;
        if (silentManager) {
            manager = std::make_unique<StandInFileManager>(session->address(), false);
            ASSERT_TRUE(manager->ok());
        }
        // Both turns share one folder and the log only grows, so an entry from the first turn
        // would break the comparison in the second.
        QFile::remove(dir.filePath(QStringLiteral("opened")));
        opener(0);
        auto s = services();
        EXPECT_EQ(share(*s), Value(true));
        EXPECT_EQ(opened(), QStringList{dir.filePath(QStringLiteral("share"))});
        // The silent manager was asked exactly once, so the folder was opened as a fallback and
        // not in place of the call.
        if (manager)
            EXPECT_EQ(manager->shown.size(), 1);
    }
}

TEST_F(FileManagerShare, WhenNeitherWorksTheShareFailsSayingWhereTheFileIs)
{
    for (const bool haveOpener : {true, false}) {
        SCOPED_TRACE(haveOpener ? "an opener that fails" : "no opener");
        // The first turn leaves its opener's path behind; without clearing it the second turn
        // would still find a program.
        openerPath.clear();
        if (haveOpener)
            opener(3);  // xdg-open: no program for it
        auto s = services();
        try {
            share(*s);
            ADD_FAILURE() << "no failure";
        } catch (const PlatformException& e) {
            // A failing opener and a missing one must end in the same code and a message that
            // names the folder, so the user can still find the file by hand.
            EXPECT_EQ(e.code(), QStringLiteral("no_file_manager"));
            EXPECT_TRUE(e.platformMessage().contains(dir.filePath(QStringLiteral("share")))) << e.platformMessage().toStdString();
            EXPECT_TRUE(e.platformMessage().startsWith(QStringLiteral("파일 관리자도 폴더를 여는 프로그램도")));
        }
    }
}

}  // namespace
