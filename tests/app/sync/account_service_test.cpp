// The account over the test backend: workspace choice per user, suspended
// workspaces apart, sign-out, stale loads dropped, the workspace stamp.

#include "app/sync/account_service.h"
#include "app/core/worker_promise.h"
#include "tests/support/backend/backend_env.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QUuid>
#include <gtest/gtest.h>
#include <map>

namespace orv::test {
namespace {

// One test user with its own backend account, client, in-memory session and preferences. The calls
// have an order: join() the workspaces and seed prefs first, then start(), then signIn(), which
// needs the account that start() makes and sets off its first load.
struct Person {
    // A random address for each instance keeps users apart on the shared backend, so a test can
    // create several without a clash.
    QString email = QStringLiteral("acc-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    QString userId;
    std::shared_ptr<BackendClient> client;
    std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
    std::shared_ptr<AccountService> account;

    explicit Person(const QString& name = QStringLiteral("홍길동"))
    {
        userId = backend().createUser(email, name);
        client = std::make_shared<BackendClient>(backend().baseUrl(), TestBackend::publicKey(),
                                                 std::make_shared<MemorySessionStore>());
    }
    // Creates the workspace and makes this user a member in one step. The id is returned for later
    // comparisons; the status belongs to the workspace, the role to the membership.
    QString join(const QString& name, const QString& kind, const QString& role = QStringLiteral("member"),
                 const QString& status = QStringLiteral("active"))
    {
        const QString id = backend().createWorkspace(name, kind, status);
        backend().addMember(id, userId, role);
        return id;
    }
    // The account gets the same client and preferences that the test holds, so signing in on the
    // client reaches the account and a test can watch its reads and writes.
    void start()
    {
        account = std::make_shared<AccountService>(std::make_shared<BackendSession>(client), prefs);
    }
    void signIn()
    {
        runTask(client->verifyTokenHash(backend().tokenHashFor(email)));
        // Verifying the token may finish before the account has loaded. An error ends the wait
        // too, so a test that needs a good load checks loaded() itself. A failed assertion leaves
        // only this helper, not the calling test.
        ASSERT_TRUE(waitUntil([&] { return account->loaded() || account->error(); }));
    }
    std::optional<QString> current() const { return account->currentWorkspaceId(); }
};

TEST(AccountServiceTest, FirstLoadTakesTheSavedChoiceThenPersonalThenFirst)
{
    {
        Person p;
        const QString personal = p.join(QStringLiteral("개인"), QStringLiteral("personal"), QStringLiteral("owner"));
        const QString biz = p.join(QStringLiteral("회사"), QStringLiteral("business"), QStringLiteral("admin"));
        // Saved before start() so the first load finds it. The personal workspace is also
        // available, so getting biz shows that the saved choice ranks above it.
        p.prefs->values[workspaceKey(p.userId)] = biz;
        p.start();
        p.signIn();
        EXPECT_TRUE(p.account->loaded());
        EXPECT_EQ(p.account->displayName(), QStringLiteral("홍길동"));
        EXPECT_EQ(p.current(), biz);
        ASSERT_EQ(p.account->workspaces().size(), 2u);
        EXPECT_EQ(p.account->workspaces()[0].id, personal);
        EXPECT_EQ(p.account->workspaces()[1].role, QStringLiteral("admin"));
        EXPECT_EQ(p.prefs->writes, 0);  // the choice is not written back
    }
    {
        // A saved workspace that is suspended (or gone) falls back to the
        // personal one; the suspended workspace is listed apart.
        Person p;
        // This one is joined first and its name also sorts first, so a plain "take the first" rule
        // would pick it. Getting the personal workspace shows that the kind decides.
        const QString biz = p.join(QStringLiteral("가 회사"), QStringLiteral("business"));
        const QString personal = p.join(QStringLiteral("개인"), QStringLiteral("personal"));
        const QString frozen = p.join(QStringLiteral("멈춘 곳"), QStringLiteral("business"), QStringLiteral("member"),
                                      QStringLiteral("suspended"));
        p.prefs->values[workspaceKey(p.userId)] = frozen;
        p.start();
        p.signIn();
        EXPECT_EQ(p.current(), personal);
        EXPECT_EQ(p.account->workspaces().size(), 2u);
        ASSERT_EQ(p.account->suspendedWorkspaces().size(), 1u);
        EXPECT_EQ(p.account->suspendedWorkspaces()[0].id, frozen);
        // Asks the backend function directly, to compare the account's suspended list with what
        // the server itself reports for this user.
        const QJsonValue listed = runTask(p.client->rpc(QStringLiteral("my_suspended_workspaces"), {}));
        ASSERT_EQ(listed.toArray().size(), 1);
        EXPECT_EQ(listed.toArray()[0].toObject().value("id").toString(), frozen);
        (void)biz;
    }
    {
        // No personal workspace and no saved choice: the first one.
        Person p{QString()};
        // First both by name and by joining, so the expected result holds whichever of the two
        // orders the list follows.
        const QString b = p.join(QStringLiteral("나 회사"), QStringLiteral("business"));
        p.join(QStringLiteral("다 회사"), QStringLiteral("business"));
        p.start();
        p.signIn();
        EXPECT_EQ(p.current(), b);
        EXPECT_EQ(p.account->displayName(), QString());  // no display name
    }
    {
        // Every workspace suspended: loaded, empty, nothing current.
        Person p;
        // Even a personal workspace owned by the user is not chosen while suspended. loaded() is
        // what tells this empty result from a load that has not finished.
        p.join(QStringLiteral("멈춤"), QStringLiteral("personal"), QStringLiteral("owner"), QStringLiteral("suspended"));
        p.start();
        p.signIn();
        EXPECT_TRUE(p.account->loaded());
        EXPECT_TRUE(p.account->workspaces().empty());
        EXPECT_FALSE(p.current().has_value());
    }
}

TEST(AccountServiceTest, SelectingRemembersAndAReloadKeepsTheCurrentOne)
{
    Person p;
    const QString personal = p.join(QStringLiteral("개인"), QStringLiteral("personal"));
    const QString biz = p.join(QStringLiteral("회사"), QStringLiteral("business"));
    p.start();
    p.signIn();
    EXPECT_EQ(p.current(), personal);
    // Attached after the first load, so only signals caused by selecting are counted.
    QSignalSpy changes(p.account.get(), &AccountService::changed);
    p.account->selectWorkspace(biz);
    EXPECT_EQ(p.current(), biz);
    EXPECT_EQ(changes.size(), 1);
    // The choice and its signal are there as soon as selectWorkspace() returns, but the preference
    // may be written later, so the write is waited for.
    ASSERT_TRUE(waitUntil([&] { return p.prefs->writes == 1; }));
    EXPECT_EQ(p.prefs->values[workspaceKey(p.userId)], biz);
    // Again, none, or an unknown id: nothing happens.
    p.account->selectWorkspace(biz);
    p.account->selectWorkspace(std::nullopt);
    p.account->selectWorkspace(QStringLiteral("nope"));
    // Gives a late write or signal the chance to arrive; without it the unchanged counts below
    // would prove little.
    pumpEvents();
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(p.prefs->writes, 1);

    // A reload keeps the current one even though the preference names another.
    p.prefs->values[workspaceKey(p.userId)] = personal;
    // The first load has already read the preference, so the count is compared with this value and
    // not with zero.
    const int reads = p.prefs->reads;
    runTask(p.account->refresh());
    EXPECT_EQ(p.current(), biz);
    EXPECT_EQ(p.prefs->reads, reads);  // a reload does not read the choice
}

TEST(AccountServiceTest, SignOutClearsAndTheStampFollowsTheUser)
{
    Person p;
    const QString personal = p.join(QStringLiteral("개인"), QStringLiteral("personal"));
    p.start();
    // Made once, before sign-in, and asked again after each change: every call has to reflect the
    // account's state at that moment.
    CurrentWorkspaceId stamp(p.account);
    EXPECT_FALSE(stamp.call().has_value());
    p.signIn();
    EXPECT_EQ(stamp.call(), personal);

    // A failed reload keeps the last workspace known for this user.
    backend().pg().exec(QStringLiteral("alter function public.my_workspaces() rename to my_workspaces_away"));
    // Renaming the function makes the reload fail on the server while the session stays signed in.
    // The name is put back before the checks, since other tests use the same backend.
    runTask(p.account->refresh());
    backend().pg().exec(QStringLiteral("alter function public.my_workspaces_away() rename to my_workspaces"));
    EXPECT_FALSE(p.account->loaded());
    EXPECT_EQ(p.account->error(), QStringLiteral("계정 정보를 불러오지 못했어요."));
    EXPECT_TRUE(p.account->workspaces().empty());
    EXPECT_EQ(stamp.call(), personal);

    // A good reload first, so that the empty state checked below comes from signing out and not
    // from the failed load.
    runTask(p.account->refresh());
    EXPECT_TRUE(p.account->loaded());
    runTask(p.account->signOut());
    EXPECT_FALSE(p.account->loaded());
    EXPECT_TRUE(p.account->workspaces().empty());
    EXPECT_FALSE(p.account->loadedForUser().has_value());
    EXPECT_FALSE(stamp.call().has_value());

    // Another user on the same computer never gets the first one's workspace.
    Person q;
    // The second user's only workspace is suspended, so the right stamp is empty and any id at all
    // would be a wrong one.
    q.join(QStringLiteral("멈춤"), QStringLiteral("personal"), QStringLiteral("owner"), QStringLiteral("suspended"));
    p.client = q.client;
    auto account = std::make_shared<AccountService>(std::make_shared<BackendSession>(q.client), q.prefs);
    CurrentWorkspaceId other(account);
    runTask(q.client->verifyTokenHash(backend().tokenHashFor(q.email)));
    // Waits for loaded() alone: an empty stamp before the load ends would say nothing.
    ASSERT_TRUE(waitUntil([&] { return account->loaded(); }));
    EXPECT_FALSE(other.call().has_value());
}

TEST(AccountServiceTest, AStaleLoadIsDropped)
{
    Person p;
    p.join(QStringLiteral("개인"), QStringLiteral("personal"));
    p.start();
    // The closed gate holds the load at its preference read. It has to be in place before sign-in
    // starts that load.
    p.prefs->gate.emplace();
    // signIn() is not used here, because it waits for a loaded account and the gate keeps the load
    // from finishing.
    runTask(p.client->verifyTokenHash(backend().tokenHashFor(p.email)));
    // The load waits on the preferences; a clear overtakes it.
    ASSERT_TRUE(waitUntil([&] { return p.prefs->reads == 1; }));
    p.account->clear();
    // Attached after clear(), so a signal from the clearing itself is not counted and any signal
    // seen would come from the stale load.
    QSignalSpy changes(p.account.get(), &AccountService::changed);
    p.prefs->gate->resolve();
    // The load is now past the gate; pumping events then lets the rest of it run, so silence means
    // its result was dropped.
    ASSERT_TRUE(waitUntil([&] { return p.prefs->passed == 1; }));
    pumpEvents();
    EXPECT_EQ(changes.size(), 0);
    EXPECT_FALSE(p.account->loaded());
    EXPECT_TRUE(p.account->workspaces().empty());

    // Disposed: a running load's results are dropped too.
    p.prefs->gate.emplace();
    // A second gate is needed as the first is resolved. The task is kept, not awaited, since it
    // cannot end while the gate is closed. With no current workspace after clear(), this reload
    // reads the preference again.
    auto load = p.account->refresh();
    ASSERT_TRUE(waitUntil([&] { return p.prefs->reads == 2; }));
    p.account->dispose();
    p.prefs->gate->resolve();
    // A disposed account's load must still run to its end; only its results are thrown away.
    runTask(std::move(load));
    EXPECT_EQ(changes.size(), 0);
    EXPECT_FALSE(p.account->loaded());
}

TEST(AccountServiceTest, ASignInStateFailureIsShown)
{
    // A session store that cannot be read, so restoring the session fails before any user is
    // known.
    class Broken : public SessionStore {
    public:
        QCoro::Task<std::optional<BackendSessionData>> load() override
        {
            // The co_return below is never reached, but it makes this function a coroutine, so the
            // exception is kept in the task and appears when it is awaited.
            throw BackendAuthError(QStringLiteral("locked"));
            co_return std::nullopt;
        }
        QCoro::Task<void> save(BackendSessionData) override { co_return; }
        QCoro::Task<void> clear() override { co_return; }
    };
    auto client = std::make_shared<BackendClient>(backend().baseUrl(), TestBackend::publicKey(), std::make_shared<Broken>());
    // Built before restore() runs, so the account is already there when the failure happens.
    AccountService account(std::make_shared<BackendSession>(client), std::make_shared<MemoryPreferences>());
    runTask(client->restore());
    EXPECT_EQ(account.error(), QStringLiteral("로그인 상태를 확인하지 못했어요. 다시 로그인해 주세요."));
}

TEST(AccountServiceTest, WorkspaceRowsAreCheckedWhole)
{
    const auto parse = [](const char* json) {
        return parseWorkspace(QJsonDocument::fromJson(QByteArray(json)).object());
    };
    // Null in an optional field means its default: role becomes "member", status "active" and
    // mfa_required false. The unknown key "policy" does no harm.
    const Workspace w = parse(R"({"id":"a","name":"n","kind":"business","role":null,"status":null,"mfa_required":null,
                                  "plan":null,"policy":"ignored","seats":null})");
    EXPECT_EQ(w.role, QStringLiteral("member"));
    EXPECT_EQ(w.status, QStringLiteral("active"));
    EXPECT_FALSE(w.mfaRequired);
    // Each row has one fault: id missing, id a number, then a wrong type for role, mfa_required,
    // plan and seats. Null is accepted but a wrong type rejects the whole row. The row is printed
    // on failure.
    for (const char* bad : {R"({"name":"n","kind":"k"})", R"({"id":1,"name":"n","kind":"k"})",
                            R"({"id":"a","name":"n","kind":"k","role":3})", R"({"id":"a","name":"n","kind":"k","mfa_required":"yes"})",
                            R"({"id":"a","name":"n","kind":"k","plan":5})", R"({"id":"a","name":"n","kind":"k","seats":"ten"})"})
        EXPECT_THROW(parse(bad), BackendRequestError) << bad;
}

}  // namespace
}  // namespace orv::test
