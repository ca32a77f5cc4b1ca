/*
 * Resolves the folders the tests use, each from an environment variable or else a path compiled in
 * by the build, and redirects the home and XDG variables of the process.
 */
#include "tests/support/test_env.h"

#include <QDir>
#include <QProcessEnvironment>

namespace orv::test {

// The build compiles the folders in; the environment may point elsewhere.
static QString folder(const char* envName, const char* builtIn)
{
    // An empty variable counts as unset.
    const QString fromEnv = QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(envName));
    return QDir::cleanPath(fromEnv.isEmpty() ? QString::fromUtf8(builtIn) : fromEnv);
}

QString binDir() { return folder("ORVANE_BIN_DIR", ORVANE_DEFAULT_BIN_DIR); }
QString prebuiltDir() { return folder("ORVANE_PREBUILT_DIR", ORVANE_DEFAULT_PREBUILT_DIR); }
QString testdataDir() { return folder("ORVANE_TESTDATA_DIR", ORVANE_DEFAULT_TESTDATA_DIR); }
QString sourceDir() { return folder("ORVANE_SOURCE_DIR", ORVANE_DEFAULT_SOURCE_DIR); }

// Sets variables only and creates no folders. Call it before starting child processes, which
// inherit the values as they are at their start.
void useHome(const QString& home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/run")).toUtf8());
}

}  // namespace orv::test
