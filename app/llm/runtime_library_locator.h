#pragma once

#include "app/core/app_exception.h"

#include <QString>
#include <QStringList>

namespace orv {

// No runtime library anywhere; text form "Bad state: ...".
class RuntimeLibraryNotFound : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("Bad state"); }
};

// Where the language-model runtime and the stream shim are looked for:
// $SK_LITERTLM_LIB, then the install's library folder (lib beside the
// executable's bin), then, in development builds only, the build's lib folder.
// Never a folder found from the working directory.
QStringList runtimeLibraryCandidates();
QString locateLiteRtLmLibrary();
// The shim beside the runtime library, else in the same folders as above.
QString locateStreamShimLibrary(const QString& runtimeLibrary);

}  // namespace orv
