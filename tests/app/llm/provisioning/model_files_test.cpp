#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/system_probe.h"

#include "provisioning_test_support.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orv;
using namespace orv::test;

namespace {

class ModelFilesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QByteArray bytes = randomBytes(300'000, 3);
    CatalogModel model{QStringLiteral("gemma-4-e2b"), QStringLiteral("G"), QStringLiteral("2026-05"), 6,
                       QUrl(QStringLiteral("https://hub.example/r/resolve/abc/g.gguf")), 300'000, sha256Hex(bytes), ModelKind::llm};
    QString support() const { return dir.path() + QStringLiteral("/support"); }
    QString source() const { return dir.path() + QStringLiteral("/picked.gguf"); }
    QString importError(const ModelFiles& files, const QString& from)
    {
        try {
            runTask(files.importFile(model, from));
        } catch (const ModelImportException& e) {
            return e.toString();
        }
        return {};
    }
};

TEST_F(ModelFilesTest, PathsFollowIdVersionAndFileName)
{
    const ModelFiles files(support());
    EXPECT_EQ(files.pathOf(model), support() + "/models/gemma-4-e2b/2026-05/g.gguf");
    const CatalogModel vad = *ModelCatalog::builtIn().vadModel();
    EXPECT_EQ(files.pathOf(vad), support() + "/models/silero-vad-v6.2.0/2026-10/ggml-silero-v6.2.0.bin");
}

TEST_F(ModelFilesTest, InstalledMeansTheRightSizeOnly)
{
    const ModelFiles files(support());
    EXPECT_FALSE(files.isInstalled(model));
    QDir().mkpath(QFileInfo(files.pathOf(model)).absolutePath());
    writeFile(files.pathOf(model), bytes.left(bytes.size() - 1));
    EXPECT_FALSE(files.isInstalled(model));
    QByteArray wrong = bytes;
    wrong[0] = char(wrong[0] ^ 1);
    writeFile(files.pathOf(model), wrong);
    EXPECT_TRUE(files.isInstalled(model));  // the digest is checked by downloads and imports
}

TEST_F(ModelFilesTest, ImportOnTheSameFileSystemIsAHardLink)
{
    writeFile(source(), bytes);
    const ModelFiles files(support());
    const QString placed = runTask(files.importFile(model, source()));
    EXPECT_EQ(placed, files.pathOf(model));
    EXPECT_EQ(readFile(placed), bytes);
    struct stat a {}, b {};
    ASSERT_EQ(::stat(QFile::encodeName(source()).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(placed).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_FALSE(QFileInfo::exists(placed + ".importing"));

    // Importing the model's own file returns at once.
    EXPECT_EQ(runTask(files.importFile(model, placed)), placed);
    EXPECT_EQ(readFile(placed), bytes);
}

TEST_F(ModelFilesTest, ImportRefusesWrongFilesAndLeavesNoTemporary)
{
    const ModelFiles files(support());
    EXPECT_EQ(importError(files, source()), "ModelImportException: file not found: " + source());
    writeFile(source(), bytes.left(bytes.size() - 1));
    EXPECT_EQ(importError(files, source()), "ModelImportException: size mismatch: expected 300000, got 299999");
    QByteArray wrong = bytes;
    wrong[100] = char(wrong[100] ^ 1);
    writeFile(source(), wrong);
    EXPECT_EQ(importError(files, source()), "ModelImportException: sha256 mismatch");
    EXPECT_FALSE(QFileInfo::exists(files.pathOf(model)));
    EXPECT_EQ(readFile(source()), wrong);  // the user's file is never changed
}

TEST_F(ModelFilesTest, ALeftoverImportingFileIsReplaced)
{
    const ModelFiles files(support());
    const QString temp = files.pathOf(model) + ".importing";
    QDir().mkpath(QFileInfo(temp).absolutePath());
    writeFile(temp, "stale");
    writeFile(source(), bytes);
    EXPECT_EQ(readFile(runTask(files.importFile(model, source()))), bytes);
    EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(ModelFilesTest, FreeSpaceComparesWithTheProbe)
{
    QString probed;
    const ModelFiles files(support(), [&](const QString& d) {
        probed = d;
        return qint64(1000);
    });
    EXPECT_TRUE(runTask(files.hasFreeSpace(1000)));
    EXPECT_FALSE(runTask(files.hasFreeSpace(1001)));
    EXPECT_EQ(probed, support());
    EXPECT_TRUE(QFileInfo(support()).isDir());
    // The real probe on the real disk.
    const ModelFiles real(support());
    EXPECT_TRUE(runTask(real.hasFreeSpace(1)));
    EXPECT_FALSE(runTask(real.hasFreeSpace(std::numeric_limits<qint64>::max())));
}

TEST(SystemProbeTest, MemTotalIsReadInBytes)
{
    EXPECT_EQ(SystemProbe::parseMemTotal("MemFree: 5 kB\nMemTotal:       16384 kB\nSwap: 0 kB\n"), 16384 * 1024);
    EXPECT_THROW(SystemProbe::parseMemTotal("MemFree: 5 kB\n"), SystemProbeException);
    EXPECT_THROW(SystemProbe::parseMemTotal("MemTotal: lots kB\n"), SystemProbeException);
    EXPECT_GT(SystemProbe::physicalMemoryBytes(), qint64(64) << 20);
    EXPECT_THROW(SystemProbe::physicalMemoryBytes("/nonexistent/meminfo"), SystemProbeException);
    EXPECT_THROW(SystemProbe::freeDiskBytes("/nonexistent/dir"), SystemProbeException);
}

}  // namespace
