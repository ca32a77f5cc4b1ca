/*
 * Tests opening files, folders and web links through xdg-open, with a shell script at the front of
 * PATH standing in for the real program. The fixture's script appends its arguments to a file, and
 * waitForCall polls that file because the script runs as a separate process. Failures are provoked
 * by a PATH without an opener or by a script that exits with an error code, and the resulting text
 * is collected through setOpenFailureNotice. PATH and the notice outlast a single test, so they
 * are reset at the end.
 */
#include "app/core/desktop_open.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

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
        // printf puts each argument on its own line as it stands, even one that starts with a
        // dash. A call with the arguments a and b is recorded as three lines: a, b and --end.
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                QFile::encodeName(record_) + "'; done\necho --end >> '" +
                QFile::encodeName(record_) + "'\n");
        f.close();
        // Without the owner's execute bit the script couldn't be started through PATH.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath_ = qgetenv("PATH");
        // The first match on PATH wins, so the fake hides an installed xdg-open while the other
        // programs stay reachable.
        qputenv("PATH", QFile::encodeName(dir_.path()) + ":" + oldPath_);
    }
    void TearDown() override { qputenv("PATH", oldPath_); }

    // The arguments of the next finished call.
    QStringList waitForCall(int index = 0)
    {
        // Gives up after ten seconds with a test failure and an empty list, so a call that never
        // comes can't hang the run.
        QDeadlineTimer deadline(10'000);
        while (!deadline.hasExpired()) {
            QFile f(record_);
            if (f.open(QIODevice::ReadOnly)) {
                const QStringList calls =
                    QString::fromUtf8(f.readAll()).split(QStringLiteral("--end\n"));
                // Splitting gives one piece more than there are finished calls. After one call
                // there are two, its text and an empty tail, so 2 > 0 + 1 accepts index 0. A call
                // still being written has no --end yet and is not returned.
                if (calls.size() > index + 1) {
                    QStringList args = calls[index].split(u'\n');
                    // The newline after the last argument leaves an empty piece. Dropping empty
                    // pieces also means that an empty argument would not show up here.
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
    // Handed over unchanged, this name would be read by xdg-open as an option. Run from /work, the
    // expected argument is /work/--help.
    orv::openPath(QStringLiteral("--help"));
    EXPECT_EQ(waitForCall(), QStringList{QDir::currentPath() + QStringLiteral("/--help")});
}

TEST_F(FakeOpener, RevealOpensTheHoldingFolder)
{
    orv::revealInFinder(QStringLiteral("/srv/notes/a.md"));
    EXPECT_EQ(waitForCall(0), QStringList{"/srv/notes"});
    // The trailing slash must not count as an empty last name, so the holding folder is still
    // /srv/notes. Index 1 picks the second recorded call.
    orv::revealInFinder(QStringLiteral("file:///srv/notes/folder/"));
    EXPECT_EQ(waitForCall(1), QStringList{"/srv/notes"});
}

TEST_F(FakeOpener, OpenWebUrlOnlyOpensHttpLinks)
{
    // The refused rows cover other schemes, text without a scheme, an https link without a host
    // and one with a raw space.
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
    // The scheme and host are accepted in upper case and handed over in lower case, while the
    // percent-encoded path stays as it was.
    EXPECT_TRUE(orv::openWebUrl(QStringLiteral("HTTP://Example.com/%ED%9A%8C%EC%9D%98")));
    EXPECT_EQ(waitForCall(1), QStringList{"http://example.com/%ED%9A%8C%EC%9D%98"});
}

TEST(DesktopOpen, MissingOpenerIsTold)
{
    QStringList told;
    orv::setOpenFailureNotice([&](const QString& text) { told << text; });
    // An empty directory as the whole PATH hides the opener even on a machine that has one.
    QTemporaryDir empty;
    const QByteArray old = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    orv::openPath(QStringLiteral("/tmp"));
    qputenv("PATH", old);
    orv::setOpenFailureNotice({});
    // No event loop runs in between, so the notice must have been given before openPath returned.
    EXPECT_EQ(told, QStringList{QStringLiteral("열지 못했습니다: 이 컴퓨터에 xdg-open(xdg-utils)이 없습니다")});
}

// An opener that fails (no program for the file, no file manager, no
// browser) is told in words a user can act on; one that succeeds says nothing.
TEST_F(FakeOpener, AFailedOpenIsToldByWhatWasOpened)
{
    QStringList told;
    orv::setOpenFailureNotice([&](const QString& text) { told << text; });
    const QString script = dir_.path() + QStringLiteral("/xdg-open");
    // One row: the code the opener exits with, the action to start and the expected notice. Code 3
    // appears twice with different texts, because the wording depends on what was opened as well
    // as on the code.
    struct Case {
        int exitCode;
        std::function<void()> open;
        QString text;
    };
    const std::vector<Case> cases = {
        {3, [] { orv::openPath(QStringLiteral("/tmp/a.pdf")); }, QStringLiteral("파일을 열지 못했습니다: 이 파일을 열 프로그램이 설정되어 있지 않습니다")},
        {3, [] { orv::revealInFinder(QStringLiteral("/tmp/a.pdf")); }, QStringLiteral("폴더를 열지 못했습니다: 파일 관리자가 설정되어 있지 않습니다")},
        {4, [] { orv::openWebUrl(QStringLiteral("https://example.com/")); }, QStringLiteral("링크를 열지 못했습니다: 기본 브라우저가 설정되어 있지 않습니다")},
        {2, [] { orv::openPath(QStringLiteral("/nowhere/a.txt")); }, QStringLiteral("열지 못했습니다: 파일이나 폴더가 없습니다")},
        {0, [] { orv::openPath(QStringLiteral("/tmp/a.pdf")); }, QString()},
    };
    for (const Case& c : cases) {
        told.clear();
        // Truncating replaces the recording script but keeps the file's execute permission from
        // SetUp.
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\nexit " + QByteArray::number(c.exitCode) + "\n");
        f.close();
        c.open();
        QDeadlineTimer deadline(10'000);
        // The exit code is known only after the process ends, so events are handled until the
        // notice arrives or ten seconds pass. A zero code skips this wait, since no notice is
        // expected.
        while (told.isEmpty() && !deadline.hasExpired() && c.exitCode != 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (c.exitCode == 0) {
            // Long enough for the opener to have ended.
            QDeadlineTimer settle(500);
            while (!settle.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            EXPECT_TRUE(told.isEmpty()) << told.join(u'|').toStdString();
        } else {
            EXPECT_EQ(told, QStringList{c.text}) << c.exitCode;
        }
    }
    // The notice refers to the local list, so it must be removed before that list goes out of
    // scope.
    orv::setOpenFailureNotice({});
}
