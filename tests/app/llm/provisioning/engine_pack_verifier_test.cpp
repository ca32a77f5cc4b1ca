#include "app/llm/provisioning/engine_pack_installer.h"
#include "app/llm/provisioning/engine_pack_verifier.h"
#include "app/speech/engine/engine_pack.h"

#include "provisioning_test_support.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Real packs written with the speech engine's own writer.
TEST(EnginePackVerifierTest, OnlyAPackWithARecogniserReplacesTheInstalledOne)
{
    QTemporaryDir dir;
    const QString speech = dir.path() + "/models/speech";
    QDir().mkpath(speech);
    auto makePack = [&](const QString& name, const QStringList& entries) {
        std::vector<std::pair<QString, QByteArray>> content;
        for (const QString& e : entries)
            content.emplace_back(e, QByteArray("data of ") + e.toUtf8());
        const QString path = dir.path() + "/" + name;
        engine_pack::write(path, content);
        return path;
    };
    const QString good = makePack("good.tpk", {"a/1", "a/2", "a/5", "a/6", "d/0"});
    const QString noJoiner = makePack("nojoiner.tpk", {"a/1", "a/4", "a/6"});
    writeFile(dir.path() + "/text.tpk", "not a pack at all");

    const EnginePackVerifier verifier;
    EXPECT_TRUE(verifier.hasRecognizer(good));
    EXPECT_FALSE(verifier.hasRecognizer(noJoiner));
    EXPECT_FALSE(verifier.hasRecognizer(dir.path() + "/text.tpk"));
    EXPECT_FALSE(verifier.hasRecognizer(dir.path() + "/missing.tpk"));

    EnginePackInstaller installer(speech, verifier);
    runTask(installer.installFromFile(good));
    const QByteArray installed = readFile(installer.packFile());
    EXPECT_EQ(installed, readFile(good));
    for (const QString& bad : {noJoiner, dir.path() + "/text.tpk"}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(runTask(installer.installFromFile(bad)), PackInstallException);
        EXPECT_EQ(readFile(installer.packFile()), installed);
    }
}

}  // namespace
