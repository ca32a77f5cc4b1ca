#include "app/knowledge/helper/helper_installer.h"
#include "app/knowledge/knowledge_exceptions.h"

#include "tests/support/run_task.h"
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utime.h>

using namespace orv;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << f.errorString().toStdString() << " " << path.toStdString();
    f.write(bytes);
}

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
    writeFile(bundle + QStringLiteral("/lib/vec0.so"), "extensioN");
    EXPECT_NE(test::runTask(installer.bundleChecksum()), first);
    // The same files under another folder give the same checksum.
    const QString copy = dir.filePath(QStringLiteral("copy"));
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
    QFile::remove(installer.installedProgram());
    EXPECT_FALSE(test::runTask(installer.isInstalled()));
    test::runTask(installer.install());
    QFile::remove(installer.checksumFile());
    EXPECT_FALSE(test::runTask(installer.isInstalled()));
}

TEST_F(InstallerTest, FailedCopyLeavesThePreviousInstallAlone)
{
    HelperInstaller good(bundle, installed);
    test::runTask(good.install());
    const QByteArray before = readFile(good.checksumFile());
    writeFile(bundle + QStringLiteral("/bin/skylance_helper"), "new program");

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
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("support"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("helper") });

    HelperInstaller missing(dir.filePath(QStringLiteral("nowhere")), installed);
    try {
        test::runTask(missing.isInstalled());
        FAIL();
    } catch (const HelperInstallException& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral("번들에 헬퍼가 없습니다: ") + dir.filePath(QStringLiteral("nowhere")));
    }
}
