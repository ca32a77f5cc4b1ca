/*
 * Runs model imports against real files in a temporary folder and checks what ends up on disk, not
 * just the returned path. A picked file goes through checks of its type, size, header and digest,
 * and reaches its final place by way of a temporary name ending in ".importing". The tests follow
 * that path with good files, stopped imports and files that fail at one particular check, then
 * look for leftovers. The free-space probe can be replaced by a function, which lets a full disk
 * be simulated. A last test covers the readings of memory and disk space themselves.
 */
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/system_probe.h"

#include "provisioning_test_support.h"
#include "tests/lm_runtime/gguf_fixture.h"
#include "tests/support/run_task.h"

#include <QElapsedTimer>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orv;
using namespace orv::test;

namespace {

// Each test gets a fresh temporary folder, a valid model file's content and a catalog entry that
// matches it. The support folder does not exist at the start, so the code under test or the test
// itself has to create it.
class ModelFilesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A GGUF header without metadata or tensors, then noise: the header check
    // of an import passes it.
    QByteArray bytes = ggufHeaderOnly() + randomBytes(300'000 - 24, 3);
    // Must stay below the bytes member: members are initialised in declaration order, and the
    // digest here is computed from those bytes. The size matches too, 24 bytes of header plus
    // 299,976 of noise.
    CatalogModel model{QStringLiteral("gemma-4-e2b"), QStringLiteral("G"), QStringLiteral("2026-05"), 6,
                       QUrl(QStringLiteral("https://hub.example/r/resolve/abc/g.gguf")), 300'000, sha256Hex(bytes), ModelKind::llm};
    QString support() const { return dir.path() + QStringLiteral("/support"); }
    QString source() const { return dir.path() + QStringLiteral("/picked.gguf"); }
    // Returns the text of the import's failure, or an empty string when the import succeeds, so an
    // unexpected success fails the comparison.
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
    // The path is built from id, version and the last part of the url; the display name plays no
    // part.
    EXPECT_EQ(files.pathOf(model), support() + "/models/gemma-4-e2b/2026-05/g.gguf");
    const CatalogModel vad = *ModelCatalog::builtIn().vadModel();
    EXPECT_EQ(files.pathOf(vad), support() + "/models/silero-vad-v6.2.0/2026-10/ggml-silero-v6.2.0.bin");
}

TEST_F(ModelFilesTest, InstalledMeansTheRightSizeOnly)
{
    const ModelFiles files(support());
    EXPECT_FALSE(files.isInstalled(model));
    QDir().mkpath(QFileInfo(files.pathOf(model)).absolutePath());
    // One byte short, 299,999 of 300,000, is not installed.
    writeFile(files.pathOf(model), bytes.left(bytes.size() - 1));
    EXPECT_FALSE(files.isInstalled(model));
    QByteArray wrong = bytes;
    // Flipping one bit keeps the size but changes the digest, and the file still counts as
    // installed. This check therefore says nothing about the content.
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
    // The same inode number under both names proves that no data was copied, and the link count of
    // 2 stands for the picked name and the placed one. Both paths lie below the same temporary
    // folder, as a hard link cannot cross file systems.
    struct stat a {}, b {};
    ASSERT_EQ(::stat(QFile::encodeName(source()).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(placed).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_FALSE(QFileInfo::exists(placed + ".importing"));

    // The digest reports the bytes it checked, up to the whole file.
    QList<qint64> checked;
    // A second file with equal content but its own inode, so the import does not meet the model's
    // own file and has to run the digest, although the model is already in place.
    const QString again = dir.path() + QStringLiteral("/again.gguf");
    writeFile(again, bytes);
    runTask(files.importFile(model, again, [&](qint64 n, qint64 total) {
        EXPECT_EQ(total, model.sizeBytes);
        checked << n;
    }));
    ASSERT_FALSE(checked.isEmpty());
    EXPECT_EQ(checked.last(), model.sizeBytes);

    // Importing the model's own file returns at once.
    EXPECT_EQ(runTask(files.importFile(model, placed)), placed);
    EXPECT_EQ(readFile(placed), bytes);
}

// A check stopped before it ends places nothing.
TEST_F(ModelFilesTest, AStoppedImportPlacesNothing)
{
    writeFile(source(), bytes);
    const ModelFiles files(support());
    // The flag is raised before the import starts, so the outcome does not depend on how fast the
    // digest runs.
    DigestStop stop = makeDigestStop();
    *stop = true;
    try {
        runTask(files.importFile(model, source(), {}, stop));
        ADD_FAILURE() << "no exception";
    } catch (const ModelImportException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("cancelled"));
    }
    EXPECT_FALSE(files.isInstalled(model));
    EXPECT_FALSE(QFileInfo::exists(files.pathOf(model)));
}

TEST_F(ModelFilesTest, ImportRefusesWrongFilesAndLeavesNoTemporary)
{
    const ModelFiles files(support());
    // The three refusals show the order of the checks: a missing file, then a wrong size, then a
    // wrong digest. The short file would fail the digest as well, but its size is reported.
    EXPECT_EQ(importError(files, source()), "ModelImportException: file not found: " + source());
    writeFile(source(), bytes.left(bytes.size() - 1));
    EXPECT_EQ(importError(files, source()), "ModelImportException: size mismatch: expected 300000, got 299999");
    QByteArray wrong = bytes;
    // Byte 100 lies past the 24-byte header, so the header still passes and the digest is what
    // refuses the file.
    wrong[100] = char(wrong[100] ^ 1);
    writeFile(source(), wrong);
    EXPECT_EQ(importError(files, source()), "ModelImportException: sha256 mismatch");
    EXPECT_FALSE(QFileInfo::exists(files.pathOf(model)));
    EXPECT_EQ(readFile(source()), wrong);  // the user's file is never changed
}

TEST_F(ModelFilesTest, ALeftoverImportingFileIsReplaced)
{
    const ModelFiles files(support());
    // A link cannot be created over an existing name, so a temporary file left behind would block
    // later imports unless it is cleared first.
    const QString temp = files.pathOf(model) + ".importing";
    QDir().mkpath(QFileInfo(temp).absolutePath());
    writeFile(temp, "stale");
    writeFile(source(), bytes);
    EXPECT_EQ(readFile(runTask(files.importFile(model, source()))), bytes);
    EXPECT_FALSE(QFileInfo::exists(temp));
}

// Picked paths that are no model file: each is refused before anything is
// read from it (a FIFO without a writer would block for ever), and no
// temporary file is left.
TEST_F(ModelFilesTest, PickedFilesThatAreNoModelAreRefusedWithoutBlocking)
{
    const QString fifo = dir.path() + "/pipe.gguf";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.path() + "/folder.gguf";
    QDir().mkpath(folder);
    // A readable header with an impossible value: a block count of 0, outside the range of 1 to
    // 512.
    const QString damaged = ggufFixture({"--embd", "16", "--heads", "2", "--set", "llama.block_count=0"});
    struct Case {
        QString path;
        QString error;
    };
    const Case cases[] = {
        {fifo, "ModelImportException: not a regular file: " + fifo},
        {folder, "ModelImportException: not a regular file: " + folder},
        {"/dev/zero", "ModelImportException: not a regular file: /dev/zero"},
        {damaged, "ModelImportException: not a usable model file: block count 0 is out of range (1 to 512)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        CatalogModel m = model;
        // The damaged file's entry takes the real size, so the size check lets it through to the
        // header check. Its digest still belongs to other bytes, so the expected message also
        // shows that the header is judged before the digest.
        m.sizeBytes = QFileInfo(c.path).isFile() ? QFileInfo(c.path).size() : 0;
        const ModelFiles files(support());
        QElapsedTimer clock;
        clock.start();
        try {
            runTask(files.importFile(m, c.path));
            ADD_FAILURE() << "imported";
        } catch (const ModelImportException& e) {
            EXPECT_EQ(e.toString(), c.error);
        }
        // The bound catches an attempt that reads on for a while, as /dev/zero has no end, before
        // it gives up.
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_FALSE(QFileInfo::exists(files.pathOf(m)));
        EXPECT_FALSE(QFileInfo::exists(files.pathOf(m) + ".importing"));
    }
}

// From another file system the file is copied: only with room for it, and a
// failed copy leaves no temporary file.
TEST_F(ModelFilesTest, ACopyFromAnotherFileSystemNeedsRoomAndLeavesNothingOnFailure)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/orvane-import-XXXXXX"));
    if (!other.isValid())
        GTEST_SKIP() << "no second file system at /dev/shm";
    const QString from = other.path() + "/picked.gguf";
    writeFile(from, bytes);
    // This probe reports 1000 bytes free for a file of 300,000.
    const ModelFiles full(support(), [](const QString&) { return qint64(1000); });
    const QString temp = full.pathOf(model) + ".importing";
    try {
        runTask(full.importFile(model, from));
        ADD_FAILURE() << "imported without room";
    } catch (const ModelImportException& e) {
        // The text wraps the lack of disk space in an import failure and names the temporary path,
        // which is where the copy would have gone.
        EXPECT_EQ(e.toString(), "ModelImportException: import failed: 디스크 공간이 부족합니다 (" + temp + ")");
    }
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_FALSE(QFileInfo::exists(full.pathOf(model)));

    const ModelFiles files(support());
    const QString placed = runTask(files.importFile(model, from));
    EXPECT_EQ(readFile(placed), bytes);
    // The picked file stays where it was; an import does not move it.
    EXPECT_EQ(readFile(from), bytes);
    EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(ModelFilesTest, FreeSpaceComparesWithTheProbe)
{
    QString probed;
    const ModelFiles files(support(), [&](const QString& d) {
        probed = d;
        return qint64(1000);
    });
    // The comparison is inclusive: 1000 bytes fit into 1000, 1001 do not.
    EXPECT_TRUE(runTask(files.hasFreeSpace(1000)));
    EXPECT_FALSE(runTask(files.hasFreeSpace(1001)));
    EXPECT_EQ(probed, support());
    // Nothing else in this test creates the support folder, so the check itself does. The real
    // probe needs that, as it throws for a folder that does not exist.
    EXPECT_TRUE(QFileInfo(support()).isDir());
    // The real probe on the real disk.
    const ModelFiles real(support());
    EXPECT_TRUE(runTask(real.hasFreeSpace(1)));
    EXPECT_FALSE(runTask(real.hasFreeSpace(std::numeric_limits<qint64>::max())));
}

TEST(SystemProbeTest, MemTotalIsReadInBytes)
{
    // The value is found by its label, not by position: MemFree stands first and is passed over.
    // 16384 kB become 16384 × 1024 = 16,777,216 bytes.
    EXPECT_EQ(SystemProbe::parseMemTotal("MemFree: 5 kB\nMemTotal:       16384 kB\nSwap: 0 kB\n"), 16384 * 1024);
    EXPECT_THROW(SystemProbe::parseMemTotal("MemFree: 5 kB\n"), SystemProbeException);
    EXPECT_THROW(SystemProbe::parseMemTotal("MemTotal: lots kB\n"), SystemProbeException);
    EXPECT_GT(SystemProbe::physicalMemoryBytes(), qint64(64) << 20);
    EXPECT_THROW(SystemProbe::physicalMemoryBytes("/nonexistent/meminfo"), SystemProbeException);
    // A path that cannot be read is an exception, not a size of 0, which would look like a full
    // disk.
    EXPECT_THROW(SystemProbe::freeDiskBytes("/nonexistent/dir"), SystemProbeException);
}

}  // namespace
