/*
 * Exercises the start-up move away from an older application identity: its data directory, its
 * systemd user unit and its settings file. Each test lays out files under a temporary home, builds
 * a LegacyMigration from paths inside it, and runs either the whole migration or a single step.
 * Commands go to fakeRun, which records them and plays back exit codes, so no real systemctl is
 * started. Results are read from the disk, the recorded commands, the log lines and the steps'
 * return values.
 */
#include "app/startup/legacy_migration.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// ASSERT_TRUE returns from the function it stands in, so this has to return void, and a failed
// open ends only the helper while the calling test goes on. The parent directories are made first
// because QFile::open does not create them.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A missing file and an empty one both give an empty array, so the tests compare with non-empty
// contents to prove that a file is there.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A temporary HOME with the usual layout under it.
class LegacyMigrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    QString share() const { return home.path() + "/.local/share"; }
    QString support() const { return share() + "/net.kestrin.orvane"; }
    QString old() const { return share() + "/dev.skylance.app"; }
    QString unitFile() const { return home.path() + "/.config/systemd/user/dev.skylance.app.helper.service"; }

    // Without a home the configuration directory is unset too, while supportDir is given either
    // way. The callbacks capture the fixture. In runTask(make(...).run()) the temporary migration
    // lives until the end of the full expression, so it is still there while its task runs.
    LegacyMigration make(std::optional<QString> homeDir)
    {
        LegacyMigration::Deps d;
        d.supportDir = support();
        d.home = homeDir;
        d.configDir = homeDir ? std::optional<QString>(*homeDir + "/.config") : std::nullopt;
        d.run = [this](QString program, QStringList args) { return fakeRun(program, args); };
        d.log = [this](const QString& l) { logLines << l; };
        d.stopPoll = std::chrono::milliseconds(1);
        d.stopWait = std::chrono::milliseconds(500);
        return LegacyMigration(std::move(d));
    }

    QCoro::Task<LegacyCommandResult> fakeRun(QString program, QStringList args)
    {
        // Recorded before the failure check, so a command that throws is still in the list.
        commands << program + " " + args.join(' ');
        if (failCommands)
            throw std::runtime_error("no systemctl");
        // Exit code 0 means active and 3 means not active. With activeAnswers at 2 the queries get
        // 0, 0 and then 3; the count goes on falling below zero, which still gives 3.
        if (args.contains("is-active"))
            co_return LegacyCommandResult{activeAnswers-- > 0 ? 0 : 3, {}, {}};
        co_return LegacyCommandResult{0, {}, {}};
    }

    QTemporaryDir home;
    QStringList commands;
    QStringList logLines;
    // How many is-active queries are still answered with active; at 0 the unit looks stopped from
    // the first one.
    int activeAnswers = 0;
    bool failCommands = false;
};

TEST_F(LegacyMigrationTest, OldDirectoryBecomesTheSupportDirectoryWhenThereIsNone)
{
    writeFile(old() + "/app.db", "old database");
    writeFile(old() + "/recordings/m1/mic.wav", "pcm");
    runTask(make(home.path()).run());
    EXPECT_EQ(readFile(support() + "/app.db"), QByteArray("old database"));
    EXPECT_EQ(readFile(support() + "/recordings/m1/mic.wav"), QByteArray("pcm"));
    EXPECT_FALSE(QFileInfo::exists(old()));
}

TEST_F(LegacyMigrationTest, EntriesMoveOneByOneIntoASupportDirectoryWithoutDatabase)
{
    struct Case {
        const char* name;
        bool takenName;
    };
    for (const Case c : {Case{"all free", false}, Case{"one name taken", true}}) {
        SCOPED_TRACE(c.name);
        // Both cases share one home, so what the first left behind has to go before the second is
        // laid out.
        QDir(support()).removeRecursively();
        QDir(old()).removeRecursively();
        writeFile(old() + "/app.db", "old database");
        writeFile(old() + "/models/m.bin", "weights");
        QDir().mkpath(support());
        // Puts a models entry on both sides. The old one is then left whole instead of being
        // merged, so m.bin stays and keeps the old directory in place, while app.db still moves.
        if (c.takenName)
            writeFile(support() + "/models/new.bin", "new");
        // True is expected even when a taken name holds part of the data back.
        EXPECT_TRUE(make(home.path()).moveLegacySupportDir());
        EXPECT_EQ(readFile(support() + "/app.db"), QByteArray("old database"));
        EXPECT_EQ(QFileInfo::exists(old()), c.takenName);
        EXPECT_EQ(QFileInfo::exists(old() + "/models/m.bin"), c.takenName);
        EXPECT_EQ(QFileInfo::exists(support() + "/models/m.bin"), !c.takenName);
    }
}

// A database in the support directory decides for all entries: extra.txt stays behind although its
// name is free there.
TEST_F(LegacyMigrationTest, SupportDirectoryWithADatabaseLeavesTheOldOneAlone)
{
    writeFile(old() + "/app.db", "old database");
    writeFile(old() + "/extra.txt", "x");
    writeFile(support() + "/app.db", "current");
    runTask(make(home.path()).run());
    EXPECT_EQ(readFile(support() + "/app.db"), QByteArray("current"));
    EXPECT_FALSE(QFileInfo::exists(support() + "/extra.txt"));
    EXPECT_TRUE(QFileInfo::exists(old() + "/extra.txt"));
}

// The unit file does exist, so an empty command list shows that the step was skipped. The old
// directory has to be found from supportDir alone.
TEST_F(LegacyMigrationTest, WithoutHomeTheUnitIsNotLookedForAndTheDataStillMoves)
{
    writeFile(unitFile(), "[Unit]\n");
    writeFile(old() + "/app.db", "old database");
    runTask(make(std::nullopt).run());
    EXPECT_TRUE(commands.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(unitFile()));
    EXPECT_EQ(readFile(support() + "/app.db"), QByteArray("old database"));
}

TEST_F(LegacyMigrationTest, RunningOldHelperUnitIsStoppedAndItsFileDeleted)
{
    writeFile(unitFile(), "[Unit]\n");
    activeAnswers = 2;  // active at the probe and at the first poll
    runTask(make(home.path()).run());
    EXPECT_FALSE(QFileInfo::exists(unitFile()));
    // The order is part of the check. The first query takes the count from 2 to 1, the first one
    // after stop and disable from 1 to 0, and the last gets 3, which ends the polling before the
    // reload.
    EXPECT_EQ(commands, (QStringList{
                            "systemctl --user --quiet is-active dev.skylance.app.helper.service",
                            "systemctl --user stop dev.skylance.app.helper.service",
                            "systemctl --user disable dev.skylance.app.helper.service",
                            "systemctl --user --quiet is-active dev.skylance.app.helper.service",
                            "systemctl --user --quiet is-active dev.skylance.app.helper.service",
                            "systemctl --user daemon-reload",
                        }));
}

// The unit is found through configDir, not through home plus .config. activeAnswers is 0, so the
// unit counts as stopped, yet the reload must still be the last command.
TEST_F(LegacyMigrationTest, UnitUnderAMovedConfigurationDirectoryIsRemovedToo)
{
    const QString moved = home.path() + "/xdg/systemd/user/dev.skylance.app.helper.service";
    writeFile(moved, "[Unit]\n");
    LegacyMigration::Deps d;
    d.supportDir = support();
    d.home = home.path();
    d.configDir = home.path() + "/xdg";
    d.run = [this](QString program, QStringList args) { return fakeRun(program, args); };
    runTask(LegacyMigration(std::move(d)).removeLegacyHelperUnit());
    EXPECT_FALSE(QFileInfo::exists(moved));
    EXPECT_EQ(commands.last(), QStringLiteral("systemctl --user daemon-reload"));
}

TEST_F(LegacyMigrationTest, FailingStepIsLoggedAndTheOthersRun)
{
    writeFile(unitFile(), "[Unit]\n");
    writeFile(old() + "/app.db", "old database");
    failCommands = true;
    runTask(make(home.path()).run());
    // Fatal because logLines[0] is read next. A count of exactly one also shows that no other step
    // logged anything.
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].startsWith("[main] legacy migration helper unit failed: ")) << logLines[0].toStdString();
    EXPECT_EQ(readFile(support() + "/app.db"), QByteArray("old database"));
}

TEST_F(LegacyMigrationTest, OldSettingsAreCopiedDirectlyOnlyWhileTheNewOnesAreEmpty)
{
    const QString oldConf = home.path() + "/.config/Skylance/Skylance.conf";
    const QString newConf = home.path() + "/.config/Kestrin/Orvane.conf";
    {
        // QSettings writes pending values when it is destroyed, so the closing brace puts them on
        // disk before the migration reads the file.
        QSettings s(oldConf, QSettings::IniFormat);
        s.setValue("window/width", 1400);
        s.setValue("lastFolder", "기본폴더");
    }
    EXPECT_TRUE(make(home.path()).migrateLegacySettings());
    {
        QSettings s(newConf, QSettings::IniFormat);
        EXPECT_EQ(s.value("window/width").toInt(), 1400);
        EXPECT_EQ(s.value("lastFolder").toString(), QStringLiteral("기본폴더"));
    }
    // Nothing but the two stores was left behind.
    EXPECT_EQ(QDir(home.path() + "/.config/Kestrin").entryList(QDir::Files | QDir::Hidden),
              QStringList{"Orvane.conf"});
    {
        QSettings s(oldConf, QSettings::IniFormat);
        s.setValue("window/width", 900);
    }
    // The new store has keys by now, so the second run must copy nothing: the old width is 900 and
    // the new one stays 1400.
    EXPECT_FALSE(make(home.path()).migrateLegacySettings());
    QSettings s(newConf, QSettings::IniFormat);
    EXPECT_EQ(s.value("window/width").toInt(), 1400);
}

// There is no app.db here, which is when entries would otherwise move, so it is the equal paths
// that must stop the step.
TEST_F(LegacyMigrationTest, OldDirectoryTheSameAsTheSupportDirectoryIsNoMove)
{
    LegacyMigration::Deps d;
    d.supportDir = old();
    writeFile(old() + "/a.txt", "a");
    EXPECT_FALSE(LegacyMigration(d).moveLegacySupportDir());
    EXPECT_TRUE(QFileInfo::exists(old() + "/a.txt"));
}

}  // namespace
}  // namespace orv::test
