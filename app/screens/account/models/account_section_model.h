#pragma once

// The account section of the settings: sign-in through the browser, who is
// signed in, the workspace this computer synchronises with, sign-out. It only
// shows AccountService and calls its operations.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

namespace orv {

class AccountService;
struct Workspace;

class AccountSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app")
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString introText READ introText CONSTANT)
    Q_PROPERTY(QString signInLabel READ signInLabel NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QVariantList workspaces READ workspaces NOTIFY changed)
    Q_PROPERTY(QString currentWorkspaceId READ currentWorkspaceId NOTIFY changed)
    Q_PROPERTY(bool workspaceChanged READ workspaceChanged NOTIFY changed)
    Q_PROPERTY(QString workspaceChangedText READ workspaceChangedText CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    using SignIn = std::function<QCoro::Task<void>()>;

    AccountSectionModel(AccountService& account, SignIn onSignIn, QObject* parent = nullptr);

    bool loaded() const;
    bool busy() const { return busy_; }
    QString introText() const;
    QString signInLabel() const;
    QString displayName() const;
    QString email() const;
    QVariantList workspaces() const;
    QString currentWorkspaceId() const;
    bool workspaceChanged() const;
    QString workspaceChangedText() const { return QStringLiteral("이 PC에서 동기화할 작업공간이 바뀌어요"); }
    // The sign-in failure, else the account's own error; empty when none.
    QString errorText() const;

    // "개인"/"Business" · "소유자"/"관리자"/"멤버".
    static QString workspaceSubtitle(const Workspace& workspace);

    Q_INVOKABLE void signIn();
    Q_INVOKABLE void selectWorkspace(const QString& id);
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runSignIn(AccountSectionModel* self);
    void follow();

    AccountService& account_;
    SignIn onSignIn_;
    bool busy_ = false;
    std::optional<QString> signInError_;
    // The current workspace when a loaded account was first shown.
    bool firstRecorded_ = false;
    std::optional<QString> firstWorkspaceId_;
};

}  // namespace orv
