#pragma once

// The PostgreSQL server and the HTTP front shared by every case of the
// backend test binary (started once in its main).

#include "app/core/worker_promise.h"
#include "app/sync/account_service.h"
#include "app/sync/backend_client.h"
#include "tests/support/backend/test_backend.h"

#include <map>
#include <memory>

namespace orv::test {

TestBackend& backend();

// A session kept in memory, for cases about something other than the store.
class MemorySessionStore : public SessionStore {
public:
    QCoro::Task<std::optional<BackendSessionData>> load() override { co_return saved; }
    QCoro::Task<void> save(BackendSessionData s) override
    {
        saved = std::move(s);
        co_return;
    }
    QCoro::Task<void> clear() override
    {
        saved.reset();
        co_return;
    }
    std::optional<BackendSessionData> saved;
};

// The workspace choice kept in memory; a read can be held at a gate.
class MemoryPreferences : public WorkspacePreferences {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads;
        if (gate) {
            Promise<void> wait = *gate;
            co_await wait;
        }
        ++passed;
        auto it = values.find(key);
        if (it == values.end())
            co_return std::nullopt;
        co_return it->second;
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        values[key] = value;
        ++writes;
        co_return;
    }
    std::map<QString, QString> values;
    int reads = 0;
    int passed = 0;
    int writes = 0;
    std::optional<Promise<void>> gate;
};

// A client of the test backend, signed in as the account with this e-mail.
std::shared_ptr<BackendClient> signedInClient(const QString& email);

}  // namespace orv::test
