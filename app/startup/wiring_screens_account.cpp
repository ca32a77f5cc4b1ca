/*
 * Builds the account and cloud-sync screens on top of the locator's services. The screens reach
 * the sync service through an adapter that forwards its change signal, copies its state into a
 * plain value on request and passes commands straight through. Account and web sign-in are both
 * required, while sync is optional and leaves the screens with a null port.
 */
#include "app/startup/wiring_screens.h"
#include "app/startup/service_locator.h"
#include "app/core/task_helpers.h"
#include "app/screens/account/models/account_screens.h"
#include "app/sync/account_service.h"
#include "app/sync/sync_service.h"
#include "app/sync/web_login.h"

namespace orv {

namespace {

// The cloud-sync section's view of the sync service.
class SyncServicePort : public CloudSyncPort {
public:
    SyncServicePort(std::shared_ptr<SyncService> sync, QObject* parent) : CloudSyncPort(parent), sync_(std::move(sync))
    {
        // Signal to signal: each change of the service is re-emitted as the port's own, and the
        // listener then reads state() again.
        connect(sync_.get(), &SyncService::changed, this, &CloudSyncPort::changed);
    }
    CloudSyncState state() const override
    {
        const SyncService& s = *sync_;
        CloudSyncState out;
        out.running = s.running();
        out.lastAt = s.lastAt();
        out.pendingCount = s.pendingCount();
        out.syncEnabled = s.syncEnabled();
        out.forcedByPolicy = s.forcedByPolicy();
        out.mfaBlocked = s.mfaBlocked();
        out.localOnlyCount = s.localOnlyCount();
        out.pcDownloadBlocked = s.isPcDownloadBlocked();
        out.legacyUploadPending = s.legacyUploadPending();
        out.legacyCount = s.legacyCount();
        out.heldCount = s.heldCount();
        // A missing error becomes an empty string, so the state carries no optional.
        out.errorText = s.errorText().value_or(QString());
        return out;
    }
    QCoro::Task<void> sync() override { return sync_->sync(); }
    QCoro::Task<void> setAutoSync(bool on) override { return sync_->setAutoSync(on); }
    QCoro::Task<void> adoptLegacyNotes() override { return sync_->adoptLegacyNotes(); }
    QCoro::Task<int> countLegacyNotes() override { return sync_->countLegacyNotes(); }

private:
    std::shared_ptr<SyncService> sync_;
};

}  // namespace

AccountScreens* makeAccountScreens(ServiceLocator& locator, QObject* parent)
{
    auto& services = locator.services();
    auto account = services.find<AccountService>();
    auto login = services.find<WebLoginService>();
    if (!account || !login)
        return nullptr;  // no backend in this build: no account sections
    auto sync = services.find<SyncService>();
    // The port is made before the screens that need it in their constructor, so it starts without
    // a parent and is handed to them below, which ties its lifetime to theirs.
    auto* port = sync ? new SyncServicePort(sync, nullptr) : nullptr;
    auto* screens = new AccountScreens(*account, [login] { return login->signIn(); }, port, parent);
    if (port)
        port->setParent(screens);
    return screens;
}

}  // namespace orv
