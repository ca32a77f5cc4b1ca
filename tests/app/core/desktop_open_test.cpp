#include "app/core/desktop_open.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Puts a fake xdg-open first on PATH that records its arguments, one per
// line, followed by "--end".
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        record_ = dir_.path() + QStringLiteral("/calls.txt");
        const QString script = dir_.path() + QStringLiteral("/xdg-open");
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                QFile::encodeName(record_) + "'; done\necho --end >> '" +
                QFile::encodeName(record_) + "'\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir_.path()) + ":" + oldPath_);
    }
    void TearDown() override { qputenv("PATH", oldPath_); }

    // The arguments of the next finished call.
    QStringList waitForCall(int index = 0)
    {
        QDeadlineTimer deadline(10'000);
        while (!deadline.hasExpired()) {
            QFile f(record_);
            if (f.open(QIODevice::ReadOnly)) {
                const QStringList calls =
                    QString::fromUtf8(f.readAll()).split(QStringLiteral("--end\n"));
                if (calls.size() > index + 1) {
                    QStringList args = calls[index].split(u'\n');
                    args.removeAll(QString());
                    return args;
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        ADD_FAILURE() << "xdg-open was not run";
        return {};
    }

    QTemporaryDir dir_;
    QString record_;
    QByteArray oldPath_;
};

}  // namespace

TEST(DesktopOpen, LocalPathOf)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
        {"/tmp/plain path", "/tmp/plain path"},
        {"relative/x", "relative/x"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(orv::localPathOf(in), want) << in.toStdString();
}

TEST_F(FakeOpener, OpenPathPassesTheFileSystemPath)
{
    orv::openPath(QStringLiteral("file:///tmp/%ED%9A%8C%EC%9D%98%20%EB%85%B8%ED%8A%B8.wav"));
    EXPECT_EQ(waitForCall(), QStringList{"/tmp/회의 노트.wav"});
}

TEST_F(FakeOpener, OptionLikeNamesBecomeAbsolutePaths)
{
    orv::openPath(QStringLiteral("--help"));
    EXPECT_EQ(waitForCall(), QStringList{QDir::currentPath() + QStringLiteral("/--help")});
}

TEST_F(FakeOpener, RevealOpensTheHoldingFolder)
{
    orv::revealInFinder(QStringLiteral("/srv/notes/a.md"));
    EXPECT_EQ(waitForCall(0), QStringList{"/srv/notes"});
    orv::revealInFinder(QStringLiteral("file:///srv/notes/folder/"));
    EXPECT_EQ(waitForCall(1), QStringList{"/srv/notes"});
}

TEST_F(FakeOpener, OpenWebUrlOnlyOpensHttpLinks)
{
    const std::vector<std::pair<QString, bool>> cases = {
        {"mailto:someone@example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/x", false},
        {"not a link at all", false},
        {"", false},
        {"https:", false},
        {"https://example.com/a b", false},
        {"https://example.com/a?b=c&d=e", true},
    };
    for (const auto& [url, opened] : cases)
        EXPECT_EQ(orv::openWebUrl(url), opened) << url.toStdString();
    // Only the one https link reached the opener.
    EXPECT_EQ(waitForCall(0), QStringList{"https://example.com/a?b=c&d=e"});
    EXPECT_TRUE(orv::openWebUrl(QStringLiteral("HTTP://Example.com/%ED%9A%8C%EC%9D%98")));
    EXPECT_EQ(waitForCall(1), QStringList{"http://example.com/%ED%9A%8C%EC%9D%98"});
}

TEST(DesktopOpen, MissingOpenerReachesTheCaller)
{
    QTemporaryDir empty;
    const QByteArray old = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    EXPECT_THROW(orv::openPath(QStringLiteral("/tmp")), orv::OpenCommandException);
    qputenv("PATH", old);
}
