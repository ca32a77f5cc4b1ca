#include "tests/support/test_env.h"

#include <QProcessEnvironment>

namespace orv::test {

static QString fromEnv(const char* name)
{
    return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name));
}

QString binDir() { return fromEnv("ORVANE_BIN_DIR"); }
QString prebuiltDir() { return fromEnv("ORVANE_PREBUILT_DIR"); }
QString testdataDir() { return fromEnv("ORVANE_TESTDATA_DIR"); }
QString sourceDir() { return fromEnv("ORVANE_SOURCE_DIR"); }

}  // namespace orv::test
