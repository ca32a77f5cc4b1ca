/*
 * Keeps the account state in step with the backend's sign-in state. A sign-in signal starts a
 * refresh, which reads the display name and the workspaces, picks the current workspace and then
 * announces the change; a sign-out signal clears everything. Reads overlap with sign-outs and
 * newer reads, so each refresh carries a generation number and drops its result when that number
 * has moved on. The workspace choice is stored per user and read back on the first load for that
 * user. CurrentWorkspaceId sits on top and bridges the times when no current workspace is loaded.
 */
#include "app/sync/account_service.h"
#include "app/core/task_helpers.h"

#include <QJsonArray>

#include <algorithm>
#include <QPointer>
#include <QSettings>
#include <QCoro/QCoroTask>

namespace orv {

namespace {

// The status is 200 because the request itself succeeded and just its content is unusable. The
// code is left empty, as the server reported no error.
BackendRequestError badRow(const QString& what)
{
    return BackendRequestError(QString(), QStringLiteral("my_workspaces: ") + what, 200);
}

// A missing key gives an undefined value, which is not a string and so throws too. An empty string
// is accepted.
QString requiredText(const QJsonObject& row, const char* key)
{
    const QJsonValue v = row.value(QLatin1String(key));
    if (!v.isString())
        throw badRow(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return v.toString();
}

// Absent and null both mean the fallback, but a wrong type is still an error: a null role becomes
// "member", while a role of 3 throws.
QString optionalText(const QJsonObject& row, const char* key, const QString& fallback)
{
    const QJsonValue v = row.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isString())
        throw badRow(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return v.toString();
}

// First the personal workspace, else the first one, else none.
std::optional<QString> fallbackChoice(const std::vector<Workspace>& list)
{
    for (const Workspace& w : list)
        if (w.kind == QLatin1String("personal"))
            return w.id;
    if (!list.empty())
        return list.front().id;
    return std::nullopt;
}

bool listed(const std::vector<Workspace>& list, const std::optional<QString>& id)
{
    return id && std::any_of(list.begin(), list.end(), [&](const Workspace& w) { return w.id == *id; });
}

}  // namespace

// Kind, role and status are not compared with known values. A status other than "suspended" later
// counts as usable in AccountService::refresh().
Workspace parseWorkspace(const QJsonObject& row)
{
    Workspace w;
    w.id = requiredText(row, "id");
    w.name = requiredText(row, "name");
    w.kind = requiredText(row, "kind");
    w.role = optionalText(row, "role", QStringLiteral("member"));
    w.status = optionalText(row, "status", QStringLiteral("active"));
    const QJsonValue mfa = row.value(QStringLiteral("mfa_required"));
    if (!mfa.isUndefined() && !mfa.isNull() && !mfa.isBool())
        throw badRow(QStringLiteral("\"mfa_required\" is not a bool"));
    w.mfaRequired = mfa.toBool(false);
    // Called for its type check alone; the plan is not kept. The seats below are treated the same
    // way.
    optionalText(row, "plan", {});
    const QJsonValue seats = row.value(QStringLiteral("seats"));
    if (!seats.isUndefined() && !seats.isNull() && !seats.isDouble())
        throw badRow(QStringLiteral("\"seats\" is not a number"));
    return w;
}

QString workspaceKey(const QString& userId)
{
    return QStringLiteral("ws.current.") + userId;
}

QCoro::Task<std::optional<QString>> SettingsWorkspacePreferences::read(QString key)
{
    QSettings settings;
    const QVariant v = settings.value(key);
    // An empty stored value counts as no choice, just like a missing key.
    if (!v.isValid() || v.toString().isEmpty())
        co_return std::nullopt;
    co_return v.toString();
}

QCoro::Task<void> SettingsWorkspacePreferences::write(QString key, QString value)
{
    QSettings settings;
    settings.setValue(key, value);
    // Writes the value out now instead of leaving it to a later pass of the event loop.
    settings.sync();
    co_return;
}

// ---------------------------------------------------------------- session

BackendSession::BackendSession(std::shared_ptr<BackendClient> client, QObject* parent)
    : QObject(parent), client_(std::move(client))
{
    connect(client_.get(), &BackendClient::signedInChanged, this, &BackendSession::signedInChanged);
    connect(client_.get(), &BackendClient::signInStateFailed, this, &BackendSession::signedInFailed);
}

QCoro::Task<void> BackendSession::signOut()
{
    auto client = client_;
    auto out = client->signOut();
    co_await out;
}

// Throws when nobody is signed in, before any request is made. A null display_name reads as an
// empty string, the same as a missing row.
QCoro::Task<QString> BackendSession::displayName()
{
    auto client = client_;
    const auto user = client->userId();
    if (!user)
        throw BackendAuthError(QStringLiteral("로그인되어 있지 않아요."));
    QList<QPair<QString, QString>> filter{{QStringLiteral("user_id"), *user}};
    auto query = client->select(QStringLiteral("profiles"), QStringLiteral("display_name"), filter, 1);
    const QJsonArray rows = co_await query;
    if (rows.isEmpty())
        co_return QString();
    co_return rows.first().toObject().value(QStringLiteral("display_name")).toString();
}

QCoro::Task<std::vector<Workspace>> BackendSession::workspaces()
{
    auto client = client_;
    auto call = client->rpc(QStringLiteral("my_workspaces"), QJsonObject());
    const QJsonValue result = co_await call;
    if (!result.isArray())
        throw badRow(QStringLiteral("the result is not a list"));
    std::vector<Workspace> out;
    // One malformed row fails the whole call, so callers don't get a partial list. In
    // AccountService::refresh() this ends as kLoadFailed.
    for (const QJsonValue& row : result.toArray()) {
        if (!row.isObject())
            throw badRow(QStringLiteral("a row is not an object"));
        out.push_back(parseWorkspace(row.toObject()));
    }
    co_return out;
}

// ---------------------------------------------------------------- account

AccountService::AccountService(std::shared_ptr<BackendSession> backend,
                               std::shared_ptr<WorkspacePreferences> preferences, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), preferences_(std::move(preferences))
{
    // The signal also comes with true when one user replaces another, so the refresh has to cope
    // with data of a previous user.
    changes_ = connect(backend_.get(), &BackendSession::signedInChanged, this, [this](bool signedIn) {
        if (signedIn)
            detach(refresh());
        else
            clear();
    });
    // Sets the error but leaves the loaded account data as it is.
    failures_ = connect(backend_.get(), &BackendSession::signedInFailed, this, [this](const QString&) {
        if (disposed_)
            return;
        error_ = kSignInStateFailed;
        notify();
    });
    // A session that existed before the connections above were made sends no signal, so its
    // account is loaded here.
    if (backend_->userId())
        detach(refresh());
}

AccountService::~AccountService()
{
    dispose();
}

std::optional<Workspace> AccountService::currentWorkspace() const
{
    if (!currentWorkspaceId_)
        return std::nullopt;
    for (const Workspace& w : workspaces_)
        if (w.id == *currentWorkspaceId_)
            return w;
    return std::nullopt;
}

void AccountService::notify()
{
    if (!disposed_)
        Q_EMIT changed();
}

// Reads into locals and touches the members again only after the checks that follow the awaits.
// For example, a refresh started as generation 1 is still waiting when a sign-out raises the
// number to 2; its late answer finds 2 instead of 1 and is dropped.
QCoro::Task<void> AccountService::refresh()
{
    QPointer<AccountService> self(this);
    const std::optional<QString> user = backend_->userId();
    if (!user) {
        clear();
        co_return;
    }
    const QString u = *user;
    const int g = ++generation_;
    auto backend = backend_;
    auto preferences = preferences_;
    // The saved choice matters just for the first load of a user; later refreshes keep the choice
    // held in memory.
    const bool firstLoad = loadedForUser_ != u;

    QString name;
    std::vector<Workspace> fetched;
    std::optional<QString> saved;
    bool failed = false;
    try {
        auto readName = backend->displayName();
        name = co_await readName;
        auto readList = backend->workspaces();
        fetched = co_await readList;
    } catch (const std::exception&) {
        failed = true;
    }
    if (!failed && firstLoad) {
        try {
            auto readSaved = preferences->read(workspaceKey(u));
            saved = co_await readSaved;
        } catch (const std::exception&) {
            saved.reset();  // a failed read means no saved choice
        }
    }
    // The pointer test must come first, because the object may have been destroyed during an await
    // and its members are then gone. The check also precedes the failure branch, so an outdated
    // failure cannot wipe a newer result.
    if (!self || disposed_ || generation_ != g)
        co_return;
    if (failed) {
        loaded_ = false;
        displayName_.clear();
        workspaces_.clear();
        suspended_.clear();
        currentWorkspaceId_.reset();
        error_ = kLoadFailed;
        notify();
        co_return;
    }
    if (backend_->userId() != u)
        co_return;

    displayName_ = name;
    workspaces_.clear();
    suspended_.clear();
    for (Workspace& w : fetched)
        (w.status == QLatin1String("suspended") ? suspended_ : workspaces_).push_back(std::move(w));
    // The saved workspace may have been left or suspended since. With "w2" saved but just a
    // personal "w1" in the list, the choice becomes "w1"; with an empty list it becomes none.
    if (firstLoad)
        currentWorkspaceId_ = listed(workspaces_, saved) ? saved : fallbackChoice(workspaces_);
    else if (!listed(workspaces_, currentWorkspaceId_))
        currentWorkspaceId_ = fallbackChoice(workspaces_);
    loadedForUser_ = u;
    error_.reset();
    loaded_ = true;
    notify();
}

// Suspended workspaces are not in the list and so cannot be chosen. Choosing the current one again
// causes no write and no signal.
void AccountService::selectWorkspace(const std::optional<QString>& id)
{
    if (!id || !listed(workspaces_, id) || currentWorkspaceId_ == id)
        return;
    currentWorkspaceId_ = id;
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine frame. Captures would die with the temporary lambda while the write is still
    // running.
    if (const auto user = backend_->userId()) {
        // Without waiting; a failed write is ignored.
        detach([](std::shared_ptr<WorkspacePreferences> prefs, QString key, QString value) -> QCoro::Task<void> {
            try {
                auto write = prefs->write(key, value);
                co_await write;
            } catch (const std::exception&) {
            }
        }(preferences_, workspaceKey(*user), *id));
    }
    notify();
}

// Clears nothing itself: the session's signedInChanged(false) leads to clear().
QCoro::Task<void> AccountService::signOut()
{
    auto backend = backend_;
    auto out = backend->signOut();
    co_await out;
}

void AccountService::clear()
{
    // Makes a refresh that is still waiting discard its result, so it cannot bring back the data
    // of a signed-out user.
    ++generation_;
    loaded_ = false;
    displayName_.clear();
    error_.reset();
    loadedForUser_.reset();
    workspaces_.clear();
    suspended_.clear();
    currentWorkspaceId_.reset();
    notify();
}

void AccountService::dispose()
{
    if (disposed_)
        return;
    // Set before disconnecting so that a waiting refresh stops at its check and notify() stays
    // silent.
    disposed_ = true;
    disconnect(changes_);
    disconnect(failures_);
}

// Suppose "u1" was last seen with "w1" and a refresh then fails, which empties the current
// workspace: the answer is still "w1". Once "u2" signs in, that entry is dropped and the answer is
// none until a workspace of "u2" is loaded.
std::optional<QString> CurrentWorkspaceId::call()
{
    const std::optional<QString> user = account_->backend().userId();
    if (!user) {
        cache_.reset();
        return std::nullopt;
    }
    if (cache_ && cache_->first != *user)
        cache_.reset();
    if (const auto current = account_->currentWorkspace()) {
        cache_ = std::make_pair(*user, current->id);
        return current->id;
    }
    if (cache_)
        return cache_->second;
    return std::nullopt;
}

}  // namespace orv
