/*
 * Generates a GGUF embedding model for tests by running a Python script, and returns the path the
 * script was told to write.
 */
#include "tests/helper/embedding_fixture.h"

#include "tests/support/test_env.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace orv::test {

QString makeEmbeddingGguf(const QString& folder, const QString& pooling, int embd)
{
    // Pooling and size are part of the name, so variants can share a folder.
    const QString out = folder + QStringLiteral("/embedding-%1-%2.gguf").arg(pooling).arg(embd);
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_PREBUILT_DIR"), prebuiltDir());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"),
        { sourceDir() + QStringLiteral("/scripts/fixtures/make_gguf.py"), out, QStringLiteral("--pooling"),
            pooling, QStringLiteral("--embd"), QString::number(embd), QStringLiteral("--context"),
            QStringLiteral("1024"), QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--name"),
            QStringLiteral("test-embedding") });
    const bool finished = p.waitForFinished(120000);
    // EXPECT does not stop the function, so the path is returned even when the script fails or
    // exceeds two minutes.
    EXPECT_TRUE(finished && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    return out;
}

} // namespace orv::test
