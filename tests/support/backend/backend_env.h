#pragma once

// The PostgreSQL server and the HTTP front shared by every case of the
// backend test binary (started once in its main).

#include "app/sync/backend_client.h"
#include "tests/support/backend/test_backend.h"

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

// A client of the test backend, signed in as the account with this e-mail.
std::shared_ptr<BackendClient> signedInClient(const QString& email);

}  // namespace orv::test
