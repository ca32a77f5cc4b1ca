/*
 * Presents the account service to the settings page: its getters read the service afresh on each
 * call, and the service's change signal passes through follow() so that bound views read them
 * again. The model itself keeps just the sign-in progress, the last sign-in failure and the
 * workspace first seen after loading. Sign-in and sign-out run detached, so their callers return
 * without waiting for the result.
 */
#include "account_section_model.h"

#include "app/core/app_exception.h"
#include "app/core/task_helpers.h"
#include "app/sync/account_service.h"

#include <QPointer>
#include <QVariantMap>

namespace orv {

AccountSectionModel::AccountSectionModel(AccountService& account, SignIn onSignIn, QObject* parent)
    : QObject(parent), account_(account), onSignIn_(std::move(onSignIn))
{
    connect(&account_, &AccountService::changed, this, &AccountSectionModel::follow);
    // An account that was loaded before this model existed may send no further signal, so the
    // first workspace is recorded here too.
    follow();
}

void AccountSectionModel::follow()
{
    // Recorded once, and not before loading: an earlier reading would make the loaded workspace
    // look like a change.
    if (account_.loaded() && !firstRecorded_) {
        firstRecorded_ = true;
        firstWorkspaceId_ = account_.currentWorkspaceId();
    }
    Q_EMIT changed();
}

bool AccountSectionModel::loaded() const
{
    return account_.loaded();
}

QString AccountSectionModel::introText() const
{
    return QStringLiteral("Orvane 계정으로 로그인하면 PC·휴대폰·웹에서 같은 노트를 볼 수 있어요. 로그인하지 않아도 PC 기능은 "
                          "모두 쓸 수 있어요.");
}

QString AccountSectionModel::signInLabel() const
{
    return busy_ ? QStringLiteral("브라우저에서 로그인 중…") : QStringLiteral("Orvane 계정으로 로그인");
}

QString AccountSectionModel::displayName() const
{
    const QString name = account_.displayName();
    return name.isEmpty() ? QStringLiteral("이름 없음") : name;
}

QString AccountSectionModel::email() const
{
    return account_.backend().email();
}

QString AccountSectionModel::workspaceSubtitle(const Workspace& w)
{
    // A kind or role not tested for falls to the last label: kind "team" with role "viewer" gives
    // "Business · 멤버".
    const QString kind = w.kind == QLatin1String("personal") ? QStringLiteral("개인") : QStringLiteral("Business");
    const QString role = w.role == QLatin1String("owner")   ? QStringLiteral("소유자")
                         : w.role == QLatin1String("admin") ? QStringLiteral("관리자")
                                                            : QStringLiteral("멤버");
    return kind + QStringLiteral(" · ") + role;
}

QVariantList AccountSectionModel::workspaces() const
{
    QVariantList rows;
    const auto current = account_.currentWorkspaceId();
    for (const Workspace& w : account_.workspaces())
        rows << QVariantMap{{QStringLiteral("id"), w.id},
                            {QStringLiteral("name"), w.name},
                            {QStringLiteral("subtitle"), workspaceSubtitle(w)},
                            {QStringLiteral("current"), current == w.id}};
    return rows;
}

QString AccountSectionModel::currentWorkspaceId() const
{
    return account_.currentWorkspaceId().value_or(QString());
}

bool AccountSectionModel::workspaceChanged() const
{
    // Compares with the first workspace, not the previous one: from A to B gives true, and back to
    // A gives false again.
    return account_.loaded() && firstRecorded_ && account_.currentWorkspaceId() != firstWorkspaceId_;
}

QString AccountSectionModel::errorText() const
{
    // A sign-in failure hides the account's own error until the next attempt clears it.
    if (signInError_)
        return *signInError_;
    return account_.error().value_or(QString());
}

void AccountSectionModel::signIn()
{
    if (busy_)
        return;
    // The coroutine runs up to its first suspension within this call, so busy_ is already set on
    // return and a second click stops at the check above.
    detach(runSignIn(this));
}

QCoro::Task<void> AccountSectionModel::runSignIn(AccountSectionModel* raw)
{
    // The section can be destroyed while the browser sign-in is pending; the QPointer then turns
    // null, which a raw pointer would not show.
    QPointer<AccountSectionModel> self(raw);
    self->busy_ = true;
    self->signInError_.reset();
    Q_EMIT self->changed();
    // Held in the coroutine, not in the model, because the model may be gone by the time the
    // sign-in fails.
    std::optional<QString> failure;
    try {
        auto run = self->onSignIn_();
        co_await run;
    } catch (const AppException& e) {
        failure = e.toString();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;  // the section is no longer shown
    if (failure)
        self->signInError_ = QStringLiteral("로그인하지 못했어요: ") + *failure;
    self->busy_ = false;
    Q_EMIT self->changed();
}

void AccountSectionModel::selectWorkspace(const QString& id)
{
    if (id.isEmpty())
        return;
    account_.selectWorkspace(id);
}

void AccountSectionModel::signOut()
{
    detach(account_.signOut());
}

}  // namespace orv
