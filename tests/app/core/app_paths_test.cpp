/*
 * Exercises path derivation and directory creation, using temporary directories wherever something
 * is written. The first tests only compare strings; the later ones run the coroutine tasks to
 * completion through runTask and then read the outcome back from the file system. The umask and
 * XDG_DATA_HOME belong to the whole process, so the tests that change them put the old value back.
 */
#include "app/core/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Returns the permission bits, including setuid, setgid and sticky, or mode_t(-1) when stat fails.
// A successful result is at most 07777, so a failure can't be mistaken for an expected mode such
// as 0700.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// Sets the process umask for one scope. The destructor restores the previous mask, so an ASSERT
// that leaves the test early doesn't leak the changed one into later tests.
struct Umask {
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

}  // namespace

TEST(AppPaths, DerivedPathsHangOffTheSupportDirectory)
{
    const orv::AppPaths p(QStringLiteral("/data/orv"));
    const std::vector<std::pair<QString, QString>> cases = {
        {p.supportDir(), "/data/orv"},
        {p.databaseFile(), "/data/orv/app.db"},
        {p.recordingsDir(), "/data/orv/recordings"},
        {p.modelsDir(), "/data/orv/models"},
        {p.speechModelsDir(), "/data/orv/models/speech"},
        {p.modelCacheDir(), "/data/orv/model_cache"},
        {p.embeddingModelDir(), "/data/orv/model_cache/embedding"},
        {p.logsDir(), "/data/orv/logs"},
        {p.helperDir(), "/data/orv/helper"},
        {p.helperDataDir(), "/data/orv/helper_data"},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);
}

TEST(AppPaths, HelperSourceSitsBesideTheRunningExecutable)
{
    EXPECT_EQ(orv::AppPaths::helperSourceDir(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/skylance_helper"));
}

TEST(AppPaths, PlatformDirectoryFollowsXdgDataHome)
{
    QTemporaryDir home;
    // An unset variable gives a null array, one set to nothing an empty array. The isNull test
    // below keeps them apart, so an unset variable is removed again instead of being left empty.
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString dir = orv::AppPaths::forPlatform().supportDir();
    if (old.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", old);
    EXPECT_EQ(dir, home.path() + QStringLiteral("/net.kestrin.orvane"));
}

TEST(AppPaths, EnsureDirectoriesCreatesOnlyItsOwnDirectories)
{
    QTemporaryDir tmp;
    // The parents a and b don't exist yet, so the call has to create the whole chain.
    const orv::AppPaths p(tmp.path() + QStringLiteral("/a/b/net.kestrin.orvane"));
    QStringList logged;
    orv::test::runTask(p.ensureDirectories([&](const QString& l) { logged << l; }));
    for (const QString& made : {p.supportDir(), p.modelsDir(), p.modelCacheDir(), p.helperDataDir(),
                                p.logsDir()})
        EXPECT_TRUE(QFileInfo(made).isDir()) << made.toStdString();
    // models and model_cache exist by now, but the speech and embedding directories below them
    // must not.
    for (const QString& left : {p.recordingsDir(), p.helperDir(), p.speechModelsDir(),
                                p.embeddingModelDir()})
        EXPECT_FALSE(QFileInfo::exists(left)) << left.toStdString();
    EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
}

// Even with a permissive umask a new support directory is never readable by
// others, and existing ones end up owner-only whatever they were.
TEST(AppPaths, SupportDirectoryEndsOwnerOnly)
{
    // With a mask of 0 nothing is taken away from the mode given to mkdir, so a directory made
    // with a wide mode would show it in full.
    Umask open(0);
    const std::vector<int> before = {-1 /* absent */, 0777, 0755, 0750, 0500, 0000, 0700};
    for (int mode : before) {
        QTemporaryDir tmp;
        const orv::AppPaths p(tmp.path() + QStringLiteral("/support"));
        // Making the logs directory also makes the support directory, which then gets its starting
        // mode. With 0500 or 0000 an ordinary user can't create entries in it, so the
        // helperDataDir check below passes only if the mode is repaired before the missing
        // sub-directories are made.
        if (mode >= 0) {
            ASSERT_TRUE(QDir().mkpath(p.logsDir()));
            ASSERT_EQ(::chmod(QFile::encodeName(p.supportDir()).constData(), mode_t(mode)), 0);
        }
        orv::test::runTask(p.ensureDirectories());
        EXPECT_EQ(modeOf(p.supportDir()), mode_t(0700)) << "before: " << std::oct << mode;
        EXPECT_TRUE(QFileInfo(p.helperDataDir()).isDir());
        if (mode < 0) {
            // Directories are made owner-only by mkdir itself, not only by the
            // later chmod: the sub-directories, never chmod-ed, show it.
            for (const QString& sub : {p.modelsDir(), p.modelCacheDir(), p.helperDataDir(), p.logsDir()})
                EXPECT_EQ(modeOf(sub), mode_t(0700)) << sub.toStdString();
        }
        // Second start: still fine, still owner only.
        ::chmod(QFile::encodeName(p.supportDir()).constData(), 0755);
        orv::test::runTask(p.ensureDirectories());
        EXPECT_EQ(modeOf(p.supportDir()), mode_t(0700));
    }
}

TEST(AppPaths, SupportPathThatIsAFileFails)
{
    QTemporaryDir tmp;
    // A regular file takes the place of the support directory, so no directory can be made there.
    const QString path = tmp.path() + QStringLiteral("/support");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const orv::AppPaths p(path);
    EXPECT_THROW(orv::test::runTask(p.ensureDirectories()), orv::FileSystemException);
}

TEST(AppPaths, RestrictPermissionsLogsAFailureInsteadOfThrowing)
{
    QTemporaryDir tmp;
    // This directory is never created, so chmod has nothing to act on and fails.
    const orv::AppPaths p(tmp.path() + QStringLiteral("/missing"));
    QStringList logged;
    EXPECT_NO_THROW(orv::test::runTask(p.restrictPermissions([&](const QString& l) { logged << l; })));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("[AppPaths] chmod 700 "))) << logged[0].toStdString();
    EXPECT_TRUE(logged[0].contains(p.supportDir()));
}
