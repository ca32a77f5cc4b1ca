/*
 * Builds ordered lists of places for two shared libraries and returns the first that is an
 * existing file. If none is, the exception lists each path tried.
 */
#include "app/llm/runtime_library_locator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace orv {

namespace {

const char* kRuntimeFile = "liblm_runtime.so";
const char* kShimFile = "libsk_shim.so";

QStringList libraryFolders() {
    QStringList out;
    // For an executable in /app/bin this becomes /app/lib.
    out << QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../lib");
#ifdef ORVANE_DEV_LIB_DIR
    out << QStringLiteral(ORVANE_DEV_LIB_DIR);
#endif
    return out;
}

}  // namespace

QStringList runtimeLibraryCandidates() {
    QStringList out;
    const QByteArray env = qgetenv("SK_LITERTLM_LIB");
    // The variable names the library file itself, not a folder. If that file does not exist, the
    // search goes on with the folders.
    if (!env.isEmpty())
        out << QString::fromLocal8Bit(env);
    for (const QString& dir : libraryFolders()) {
        // The same path can come from two sources; it is listed once, at its earlier place.
        const QString path = dir + "/" + kRuntimeFile;
        if (!out.contains(path))
            out << path;
    }
    return out;
}

QString locateLiteRtLmLibrary() {
    const QStringList candidates = runtimeLibraryCandidates();
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile())
            return c;
    throw RuntimeLibraryNotFound("LiteRT-LM library not found. Tried:\n" + candidates.join("\n") +
                                 "\nRun scripts/build.sh or set SK_LITERTLM_LIB.");
}

QString locateStreamShimLibrary(const QString& runtimeLibrary) {
    // The runtime's own folder comes first: /opt/x/liblm_runtime.so leads to /opt/x/libsk_shim.so,
    // which keeps the two libraries from one place together.
    QStringList candidates{QFileInfo(runtimeLibrary).absolutePath() + "/" + kShimFile};
    for (const QString& dir : libraryFolders())
        candidates << dir + "/" + kShimFile;
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile())
            return c;
    throw RuntimeLibraryNotFound("stream shim not found. Tried:\n" + candidates.join("\n"));
}

}  // namespace orv
