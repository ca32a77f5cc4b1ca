/*
 * Exercises HelperInstaller on temporary folders with small text files in place of real programs.
 * The installer computes a checksum over the source, copies the source to the target and stores
 * the checksum there; isInstalled later compares the two and also wants the program to be present.
 * The tests change one side at a time, by editing the source, removing an installed file or making
 * the copy fail, and check the answer after each step. The source may be a whole folder or a
 * single program file.
 */
#include "app/knowledge/helper/helper_installer.h"
#include "app/knowledge/knowledge_exceptions.h"

#include "tests/support/run_task.h"
#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utime.h>

using namespace orv;

namespace {

// Makes missing parent folders and replaces the whole content of an existing file. The ASSERT ends
// just this function, so the calling test goes on after a failed open.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << f.errorString().toStdString() << " " << path.toStdString();
    f.write(bytes);
}

// A file that cannot be opened reads as empty bytes, so the comparison with the expected content
// is what fails.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bundle = dir.filePath(QStringLiteral("install/helper"));
        installed = dir.filePath(QStringLiteral("support/helper"));
        writeFile(bundle + QStringLiteral("/bin/skylance_helper"), "program");
        writeFile(bundle + QStringLiteral("/lib/vec0.so"), "extension");
        writeFile(bundle + QStringLiteral("/lib/llama/libllama.so"), "engine");
    }
    QTemporaryDir dir;
    QString bundle;
    QString installed;
};

} // namespace

TEST_F(InstallerTest, ChecksumCoversContentNotTimes)
{
    HelperInstaller installer(bundle, installed);
    const QString first = test::runTask(installer.bundleChecksum());
    EXPECT_EQ(first.size(), 64);
    utimbuf times { 1000, 1000 };
    ::utime(QFile::encodeName(bundle + QStringLiteral("/lib/vec0.so")).constData(), &times);
    EXPECT_EQ(test::runTask(installer.bundleChecksum()), first);
    // Same length with one letter changed, so a comparison of sizes would miss it.
    writeFile(bundle + QStringLiteral("/lib/vec0.so"), "extensioN");
    EXPECT_NE(test::runTask(installer.bundleChecksum()), first);
    // The same files under another folder give the same checksum.
    const QString copy = dir.filePath(QStringLiteral("copy"));
    // The target does not exist yet, so cp makes it the copy itself instead of putting a helper
    // folder inside it, and the paths below the root stay equal.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-R"), bundle, copy }), 0);
    EXPECT_EQ(helperFolderChecksum(copy), test::runTask(installer.bundleChecksum()));
}

TEST_F(InstallerTest, InstallSwapsInACompleteCopy)
{
    HelperInstaller installer(bundle, installed);
    EXPECT_FALSE(test::runTask(installer.isInstalled()));
    test::runTask(installer.install());
    EXPECT_TRUE(test::runTask(installer.isInstalled()));
    EXPECT_EQ(readFile(installed + QStringLiteral("/lib/llama/libllama.so")), QByteArray("engine"));
    EXPECT_EQ(
        QString::fromUtf8(readFile(installer.checksumFile())), test::runTask(installer.bundleChecksum()));

    // A trailing line end still matches; a missing checksum or program does not.
    writeFile(installer.checksumFile(), readFile(installer.checksumFile()) + "\n");
    EXPECT_TRUE(test::runTask(installer.isInstalled()));
    // The checksum file still matches at this point; the missing program alone makes the answer
    // false.
    QFile::remove(installer.installedProgram());
    EXPECT_FALSE(test::runTask(installer.isInstalled()));
    // Brings the program back, so that the checksum file is the one thing missing in the next
    // check.
    test::runTask(installer.install());
    QFile::remove(installer.checksumFile());
    EXPECT_FALSE(test::runTask(installer.isInstalled()));
}

TEST_F(InstallerTest, FailedCopyLeavesThePreviousInstallAlone)
{
    HelperInstaller good(bundle, installed);
    test::runTask(good.install());
    const QByteArray before = readFile(good.checksumFile());
    // Makes the bundle differ from the installed copy; otherwise the checks below could not tell
    // an untouched install from a replaced one.
    writeFile(bundle + QStringLiteral("/bin/skylance_helper"), "new program");

    // The third argument takes the place of running a process: the copy ends with exit code 1 and
    // an error text, which the exception quotes, and nothing is written.
    HelperInstaller failing(bundle, installed, [](QString, QStringList) -> QCoro::Task<ProcessResult> {
        co_return ProcessResult { 1, {}, QStringLiteral("cp: disk full") };
    });
    try {
        test::runTask(failing.install());
        FAIL();
    } catch (const HelperInstallException& e) {
        EXPECT_EQ(e.toString(), QStringLiteral("HelperInstallException: 헬퍼 복사 실패: cp: disk full"));
    }
    EXPECT_EQ(readFile(good.checksumFile()), before);
    EXPECT_EQ(readFile(good.installedProgram()), QByteArray("program"));
    // The parent folder lists no second directory, so the failed copy leaves no visible half-made
    // folder behind.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("support"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("helper") });

    HelperInstaller missing(dir.filePath(QStringLiteral("nowhere")), installed);
    try {
        // A source that is not there raises an exception; false is the answer for a helper that is
        // missing from the target or out of date.
        test::runTask(missing.isInstalled());
        FAIL();
    } catch (const HelperInstallException& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral("번들에 헬퍼가 없습니다: ") + dir.filePath(QStringLiteral("nowhere")));
    }
}

namespace {

void makeExecutable(const QString& path, const QByteArray& bytes)
{
    writeFile(path, bytes);
    // Adds the owner's execute bit to the bits already there. HelperInstaller refuses a lone
    // program file without it, as the end of the next test shows.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

} // namespace

// The build and an installed bin/ put the program itself beside the app's
// executable, its engines in the neighbouring lib/: installed as one folder,
// with or without those engines.
TEST_F(InstallerTest, TheProgramBesideTheAppIsInstalledWithItsNeighbouringEngines)
{
    struct Case {
        const char* name;
        bool withEngines;
        QStringList installedFiles;
    };
    const Case cases[] = {
        { "with lib/", true,
            { QStringLiteral("bin/skylance_helper"), QStringLiteral("checksum.txt"),
                QStringLiteral("lib/llama/libllama.so"), QStringLiteral("lib/vec0.so") } },
        { "program only", false, { QStringLiteral("bin/skylance_helper"), QStringLiteral("checksum.txt") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root per case keeps the engines of the first case out of the second.
        QTemporaryDir root;
        const QString program = root.filePath(QStringLiteral("build/bin/skylance_helper"));
        makeExecutable(program, "program");
        // The app sits in the same bin/ but must not be taken along; the expected file lists leave
        // it out.
        writeFile(root.filePath(QStringLiteral("build/bin/orvane")), "app");
        if (c.withEngines) {
            writeFile(root.filePath(QStringLiteral("build/lib/vec0.so")), "extension");
            writeFile(root.filePath(QStringLiteral("build/lib/llama/libllama.so")), "engine");
        }
        const QString target = root.filePath(QStringLiteral("support/helper"));
        HelperInstaller installer(program, target);
        EXPECT_FALSE(test::runTask(installer.isInstalled()));
        test::runTask(installer.install());
        EXPECT_TRUE(test::runTask(installer.isInstalled()));
        EXPECT_TRUE(QFileInfo(installer.installedProgram()).isExecutable());
        EXPECT_EQ(readFile(installer.installedProgram()), QByteArray("program"));
        QStringList files;
        QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(target.size() + 1);
        // QDirIterator promises no order, so the list is sorted to match the expected one.
        files.sort();
        EXPECT_EQ(files, c.installedFiles);

        // A rebuilt program is a different helper.
        makeExecutable(program, "program 2");
        EXPECT_FALSE(test::runTask(installer.isInstalled()));
    }

    // A file that cannot run is not a helper.
    QTemporaryDir root;
    const QString plain = root.filePath(QStringLiteral("bin/skylance_helper"));
    writeFile(plain, "not a program");
    HelperInstaller installer(plain, root.filePath(QStringLiteral("support/helper")));
    try {
        test::runTask(installer.isInstalled());
        FAIL();
    } catch (const HelperInstallException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("번들에 헬퍼가 없습니다: ") + plain);
    }
}
