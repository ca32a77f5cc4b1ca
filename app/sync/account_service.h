#pragma once

// The signed-in account: the user, the profile's display name, the
// workspaces and the current one, remembered per user in the preferences.

#include "app/sync/backend_client.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

struct Workspace {
    QString id;
    QString name;
    QString kind;  // "personal" or "business"
    QString role = QStringLiteral("member");
    QString status = QStringLiteral("active");
    bool mfaRequired = false;
    bool operator==(const Workspace&) const = default;
};

// Throws BackendRequestError for a row without a text id, name or kind, or
// with a value of the wrong type.
Workspace parseWorkspace(const QJsonObject& row);

// "ws.current." followed by the user id.
QString workspaceKey(const QString& userId);

// The key-value preferences that hold the workspace choice.
class WorkspacePreferences {
public:
    virtual ~WorkspacePreferences() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
};

// The application's QSettings.
class SettingsWorkspacePreferences : public WorkspacePreferences {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
};

// What the account reads of the backend client.
class BackendSession : public QObject {
    Q_OBJECT
public:
    explicit BackendSession(std::shared_ptr<BackendClient> client, QObject* parent = nullptr);

    std::optional<QString> userId() const { return client_->userId(); }
    QString email() const { return client_->email(); }
    QCoro::Task<void> signOut();
    // "display_name" of the user's "profiles" row; empty without one.
    QCoro::Task<QString> displayName();
    // "my_workspaces", every row read by parseWorkspace.
    QCoro::Task<std::vector<Workspace>> workspaces();
    BackendClient& client() const { return *client_; }

Q_SIGNALS:
    // Every change of the sign-in state: whether a user is signed in now.
    void signedInChanged(bool signedIn);
    void signedInFailed(QString message);

private:
    std::shared_ptr<BackendClient> client_;
};

class AccountService : public QObject {
    Q_OBJECT
public:
    static inline const QString kLoadFailed = QStringLiteral("계정 정보를 불러오지 못했어요.");
    static inline const QString kSignInStateFailed = QStringLiteral("로그인 상태를 확인하지 못했어요. 다시 로그인해 주세요.");

    AccountService(std::shared_ptr<BackendSession> backend, std::shared_ptr<WorkspacePreferences> preferences,
                   QObject* parent = nullptr);
    ~AccountService() override;

    BackendSession& backend() const { return *backend_; }
    bool loaded() const { return loaded_; }
    const QString& displayName() const { return displayName_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& loadedForUser() const { return loadedForUser_; }
    const std::vector<Workspace>& workspaces() const { return workspaces_; }
    // The suspended workspaces of the last load, kept apart from the usable ones.
    const std::vector<Workspace>& suspendedWorkspaces() const { return suspended_; }
    const std::optional<QString>& currentWorkspaceId() const { return currentWorkspaceId_; }
    std::optional<Workspace> currentWorkspace() const;
    int generation() const { return generation_; }
    bool disposed() const { return disposed_; }

    // Never fails: a failure becomes error().
    QCoro::Task<void> refresh();
    void selectWorkspace(const std::optional<QString>& id);
    QCoro::Task<void> signOut();
    void clear();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void notify();

    std::shared_ptr<BackendSession> backend_;
    std::shared_ptr<WorkspacePreferences> preferences_;
    bool loaded_ = false;
    QString displayName_;
    std::optional<QString> error_;
    std::optional<QString> loadedForUser_;
    std::vector<Workspace> workspaces_;
    std::vector<Workspace> suspended_;
    std::optional<QString> currentWorkspaceId_;
    int generation_ = 0;
    bool disposed_ = false;
    QMetaObject::Connection changes_;
    QMetaObject::Connection failures_;
};

// The workspace that new meetings and folders are stamped with: the current
// one, else the last one known for the same user.
class CurrentWorkspaceId {
public:
    explicit CurrentWorkspaceId(std::shared_ptr<AccountService> account) : account_(std::move(account)) {}
    std::optional<QString> call();

private:
    std::shared_ptr<AccountService> account_;
    std::optional<std::pair<QString, QString>> cache_;
};

}  // namespace orv
