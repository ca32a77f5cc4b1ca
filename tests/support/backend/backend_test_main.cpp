// One PostgreSQL server and one front for the whole binary: starting the
// server per case would cost seconds each.

#include "tests/support/backend/backend_env.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/backend/test_keyring.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

namespace orv::test {

namespace {
PgCluster* gCluster = nullptr;
TestBackend* gBackend = nullptr;
}  // namespace

TestBackend& backend()
{
    return *gBackend;
}

std::shared_ptr<BackendClient> signedInClient(const QString& email)
{
    auto client = std::make_shared<BackendClient>(backend().baseUrl(), TestBackend::publicKey(),
                                                  std::make_shared<MemorySessionStore>());
    runTask(client->verifyTokenHash(backend().tokenHashFor(email)));
    return client;
}

}  // namespace orv::test

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A home of its own: the preferences, the secret store's files and
    // the session bus live there.
    QTemporaryDir home;
    orv::test::useHome(home.path());
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane"));
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<orv::test::PgCluster> cluster;
    std::unique_ptr<orv::test::TestBackend> front;
    std::unique_ptr<orv::test::TestKeyring> keyring;
    try {
        keyring = std::make_unique<orv::test::TestKeyring>();
        cluster = std::make_unique<orv::test::PgCluster>();
        front = std::make_unique<orv::test::TestBackend>(*cluster);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAILED to start the test backend: %s\n", e.what());
        return 1;
    }
    orv::test::gCluster = cluster.get();
    orv::test::gBackend = front.get();
    const int rc = RUN_ALL_TESTS();
    front.reset();
    cluster.reset();
    keyring.reset();
    return rc;
}
