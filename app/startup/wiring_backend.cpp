/*
 * Settles the backend configuration and registers the steps that build the account, login and sync
 * services over it. Each step puts its service into the locator's registry, and later steps fetch
 * it from there, so the session must come before the account, and the account and the RPC client
 * before the sync. The sync step is the knot: it ties the account's state, the RPC steps and the
 * audio upload together through callbacks. Services built later still, such as the recorder, are
 * looked up only when a recording is encoded.
 */
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/core/desktop_open.h"
#include "app/core/file_logger.h"
#include "app/core/task_helpers.h"
#include "app/database/meeting_repository.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_recorder.h"
#include "app/sync/account_service.h"
#include "app/sync/backend_client.h"
#include "app/sync/sync_audio.h"
#include "app/sync/sync_rpc_client.h"
#include "app/sync/sync_service.h"
#include "app/sync/web_login.h"

#include <QFileInfo>

#ifndef ORVANE_BACKEND_URL
#define ORVANE_BACKEND_URL ""
#endif
#ifndef ORVANE_BACKEND_PUBLIC_KEY
#define ORVANE_BACKEND_PUBLIC_KEY ""
#endif
#ifndef ORVANE_API_BASE
#define ORVANE_API_BASE ""
#endif
#ifndef ORVANE_WEB_BASE
#define ORVANE_WEB_BASE ""
#endif

namespace orv {

// One refused address drops the whole configuration, even when the other two pass, so no service
// starts with part of a backend. The public key is not an address and is not checked here. An
// empty log is allowed.
std::optional<CloudConfig> checkedCloudConfig(std::optional<CloudConfig> config, const LogFn& log)
{
    if (!config)
        return std::nullopt;
    for (const QString& url : {config->backendUrl, config->apiBase, config->webBase}) {
        if (!isAllowedBackendUrl(url)) {
            if (log)
                log(QStringLiteral("[account] backend address is not https, cloud features are off: ") + url);
            return std::nullopt;
        }
    }
    return config;
}

std::optional<CloudConfig> loadCloudConfig(const LogFn& log)
{
    return checkedCloudConfig(CloudConfig::fromTexts(QStringLiteral(ORVANE_BACKEND_URL),
                                                     QStringLiteral(ORVANE_BACKEND_PUBLIC_KEY),
                                                     QStringLiteral(ORVANE_API_BASE), QStringLiteral(ORVANE_WEB_BASE)),
                              log);
}

namespace {

// Encoded copies stay in a folder only this user can read.
QString privateTempDir(const AppPaths& paths)
{
    // The variable counts only when it names an existing directory: /run/user/1000 gives
    // /run/user/1000/orvane, while an unset or stale value falls back to tmp under the support
    // directory. Only the path is built here; nothing is created.
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/orvane");
    return paths.supportDir() + QStringLiteral("/tmp");
}

// The recorder and the channel are built after the sync; they are looked up
// when a recording is encoded.
QCoro::Task<std::optional<UploadFile>> encodeWithServices(const ServiceRegistry* services, QString meetingId,
                                                          const QString& tempDir)
{
    // This is a plain function that returns the encoder's task, not a coroutine: tempDir is copied
    // before it returns, so the reference need not outlive the call.
    UploadEncoder encoder;
    encoder.tempDir = tempDir;
    // A service that is not registered leaves its callback unset. Those found are captured by
    // shared pointer, so they stay alive for as long as the encoder keeps the callback.
    if (auto recorder = services->find<MeetingRecorder>())
        encoder.playableFile = [recorder](QString id) { return recorder->playableFile(std::move(id)); };
    if (auto channel = services->find<MeetingChannel>())
        encoder.encodeAudio = [channel](QString in, QString out) {
            return channel->encodeAudio(std::move(in), std::move(out));
        };
    return encodeMeetingAudioForUpload(std::move(meetingId), std::move(encoder));
}

QCoro::Task<void> uploadStep(std::weak_ptr<SyncAudio> weak, QString workspaceId, bool autoOn, bool download)
{
    // The locked pointer keeps the SyncAudio alive across the await. When it is already gone, the
    // step finishes normally with nothing uploaded.
    auto audio = weak.lock();
    if (!audio)
        co_return;
    auto step = audio->uploadAudio(std::move(workspaceId), autoOn, download);
    co_await step;
}

}  // namespace

void addBackendSteps(ServiceCatalog& catalog)
{
    catalog.add(QStringLiteral("BackendSession"), [](ServiceLocator& l) {
        // Dereferenced unchecked: this step must run only when the locator has a backend
        // configuration.
        const CloudConfig& cloud = *l.cloud();
        auto client = std::make_shared<BackendClient>(cloud.backendUrl, cloud.publicKey,
                                                      std::make_shared<KeychainSessionStore>(cloud.backendUrl));
        l.services().put(client);
        l.services().put(std::make_shared<BackendSession>(client));
        // The saved session is taken up in the background; the account loads
        // when it is there.
        detach(client->restore());
    });
    catalog.add(QStringLiteral("AccountService"), [](ServiceLocator& l) {
        auto account = std::make_shared<AccountService>(l.services().get<BackendSession>(),
                                                        std::make_shared<SettingsWorkspacePreferences>());
        l.services().put(account);
        // The callback shares ownership, so the account still exists when the locator prepares to
        // dispose.
        l.addDisposePreparation(QStringLiteral("account"), [account] { account->dispose(); });
    });
    catalog.add(QStringLiteral("WebLoginService"), [](ServiceLocator& l) {
        const CloudConfig& cloud = *l.cloud();
        auto client = l.services().get<BackendClient>();
        l.services().put(std::make_shared<WebLoginService>(
            cloud.apiBase, cloud.webBase, [client](QString tokenHash) { return client->verifyTokenHash(tokenHash); },
            [](const QString& url) { return openWebUrl(url); }));
    });
    catalog.add(QStringLiteral("CurrentWorkspaceId"), [](ServiceLocator& l) {
        auto stamp = std::make_shared<CurrentWorkspaceId>(l.services().get<AccountService>());
        // The repository must already be registered when this step runs, since the getter is set
        // on it at once. The getter asks the stamp at each call, so a later change of workspace
        // needs no new wiring.
        l.services().put(stamp);
        // New meetings and folders go into the current workspace.
        l.services().get<MeetingRepository>()->setWorkspaceGetter([stamp] { return stamp->call(); });
    });
    catalog.add(QStringLiteral("SyncRpcClient"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<SyncRpcClient>(l.services().get<BackendClient>()));
    });
    catalog.add(QStringLiteral("SyncService"), [](ServiceLocator& l) {
        auto account = l.services().get<AccountService>();
        // The callbacks below capture this raw pointer, so they rely on the registry keeping the
        // account alive while the sync can call them.
        AccountService* a = account.get();
        auto findWorkspace = [a](const QString& id) -> const Workspace* {
            for (const Workspace& w : a->workspaces())
                if (w.id == id)
                    return &w;
            return nullptr;
        };
        SyncServiceDeps deps;
        // Kept in a local as well as in deps, because its upload step can be filled in only after
        // the service and the SyncAudio exist.
        auto steps = std::make_shared<RpcSyncSteps>(l.services().get<SyncRpcClient>());
        deps.steps = steps;
        // An id that is not in the account's list counts as not business.
        deps.isBusinessWorkspace = [findWorkspace](const QString& id) {
            const Workspace* w = findWorkspace(id);
            return w && w->kind == QLatin1String("business");
        };
        // An empty workspace list rules nothing out, so any id is accessible then. With only A in
        // the list, A passes and B does not.
        deps.isAccessible = [a, findWorkspace](const QString& id) {
            return a->workspaces().empty() || findWorkspace(id) != nullptr;
        };
        const LogFn syncLog = FileLogger::syncLog(l.paths()).asLogFn();
        deps.log = syncLog;
        deps.mfaRequired = [a] {
            const auto w = a->currentWorkspace();
            return w && w->mfaRequired;
        };
        deps.refreshAccount = [a] { return a->refresh(); };
        deps.currentWorkspaceId = [a]() -> std::optional<QString> { return a->currentWorkspaceId(); };
        auto sync = std::make_shared<SyncService>(l.database(), std::move(deps));
        l.services().put(sync);
        // The recordings' step, reported to the service made just above.
        SyncAudio::Deps audioDeps;
        // The registry's address is captured rather than the services themselves, so the lookup at
        // encoding time sees what was added after this step. The temporary folder, by contrast, is
        // worked out once, here.
        const ServiceRegistry* services = &l.services();
        audioDeps.encodeForUpload = [services, tempDir = privateTempDir(l.paths())](QString id) {
            return encodeWithServices(services, std::move(id), tempDir);
        };
        audioDeps.log = syncLog;
        audioDeps.recordingsRoot = l.paths().recordingsDir();
        auto audio = std::make_shared<SyncAudio>(l.database(), *sync, l.services().get<SyncRpcClient>(),
                                                 std::move(audioDeps));
        l.services().put(audio);
        // A weak pointer, because the SyncAudio was given a reference to the sync service that
        // received these steps; a strong one would let the steps keep it alive.
        steps->uploadAudioStep = [weak = std::weak_ptr<SyncAudio>(audio)](QString ws, bool autoOn, bool download) {
            return uploadStep(weak, std::move(ws), autoOn, download);
        };
        // A new current workspace gets its own run; the pending count follows
        // the account's workspace list.
        auto lastWorkspace = std::make_shared<std::optional<QString>>(a->currentWorkspaceId());
        // The sync is the connection's context object, so Qt drops the connection when it is
        // destroyed and the raw s is not used afterwards.
        QObject::connect(a, &AccountService::changed, sync.get(), [a, s = sync.get(), lastWorkspace] {
            detach(s->refreshPendingCount());
            // From A, a signal still at A only refreshes the count; a move to B stores B and
            // syncs. The value is stored before the sync starts, so another signal at B does not
            // start a second one. Having no workspace is stored too, without a sync, so a return
            // to B syncs again.
            if (a->currentWorkspaceId() != *lastWorkspace) {
                *lastWorkspace = a->currentWorkspaceId();
                if (*lastWorkspace)
                    detach(s->sync());
            }
        });
        // Only registered here: the attach runs when the locator starts its attaches, after the
        // root is shown.
        l.addAttach(QStringLiteral("SyncService"), [sync] { return sync->attach(); });
        l.addDisposePreparation(QStringLiteral("sync"), [sync] { sync->dispose(); });
    });
}

}  // namespace orv
