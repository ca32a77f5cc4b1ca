/*
 * Gives the account screen tests an account service wired to the test backend and a sync port that
 * records calls instead of syncing. TestAccount creates its user on construction; memberships
 * added through join before signIn are in place when the account loads, and signIn waits for that
 * load. FakeCloudSync completes its calls at once and emits changed when its state is replaced or
 * the switch is set, so a listening model follows.
 */
#pragma once

// A signed-in or signed-out account over the test backend, and a sync
// stand-in for the cloud-sync section.

#include "app/screens/account/models/cloud_sync_section_model.h"
#include "app/sync/account_service.h"
#include "tests/support/backend/backend_env.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QUuid>

namespace orv::test {

struct TestAccount {
    // A fresh UUID keeps accounts apart on the shared backend.
    QString email = QStringLiteral("screen-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    QString userId;
    std::shared_ptr<BackendClient> client = std::make_shared<BackendClient>(
        backend().baseUrl(), TestBackend::publicKey(), std::make_shared<MemorySessionStore>());
    std::shared_ptr<AccountService> account = std::make_shared<AccountService>(
        std::make_shared<BackendSession>(client), std::make_shared<MemoryPreferences>());

    explicit TestAccount(const QString& displayName = QString()) { userId = backend().createUser(email, displayName); }
    QString join(const QString& name, const QString& kind, const QString& role)
    {
        const QString id = backend().createWorkspace(name, kind);
        backend().addMember(id, userId, role);
        return id;
    }
    bool signIn()
    {
        // Verifying the token signs the client in; the account loads afterwards, hence the wait.
        runTask(client->verifyTokenHash(backend().tokenHashFor(email)));
        return waitUntil([&] { return account->loaded(); });
    }
};

class FakeCloudSync : public CloudSyncPort {
public:
    CloudSyncState state() const override { return current; }
    QCoro::Task<void> sync() override
    {
        ++syncs;
        co_return;
    }
    QCoro::Task<void> setAutoSync(bool on) override
    {
        autoCalls << on;
        // Set before the signal, so a slot that calls state() reads the new value.
        current.syncEnabled = on;
        Q_EMIT changed();
        co_return;
    }
    QCoro::Task<void> adoptLegacyNotes() override
    {
        ++adoptions;
        co_return;
    }
    QCoro::Task<int> countLegacyNotes() override { co_return legacy; }
    void set(CloudSyncState s)
    {
        current = std::move(s);
        Q_EMIT changed();
    }

    CloudSyncState current;
    int legacy = 0;
    int syncs = 0;
    int adoptions = 0;
    QList<bool> autoCalls;
};

}  // namespace orv::test
