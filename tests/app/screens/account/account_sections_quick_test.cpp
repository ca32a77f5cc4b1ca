// The account and cloud-sync sections in an offscreen window, driven by
// their keys.

#include "app/screens/account/models/account_section_model.h"
#include "app/screens/account/models/cloud_sync_section_model.h"
#include "app/core/task_helpers.h"
#include "app/sync/web_login.h"
#include "tests/app/screens/account/account_fixtures.h"
#include "tests/app/sync/browser_double.h"
#include "tests/app/screens/home/quick_harness.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// A null item gives "(missing)", so a comparison fails with readable text instead of crashing the
// test on a null pointer.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("(missing)");
}

// Screenshots for a look by eye, when a folder is named.
void shoot(ScreenHarness& h, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    // Creates the folder and its parents first, so the variable may name one that does not exist
    // yet.
    QDir().mkpath(dir);
    h.grab(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

TEST(AccountSectionsQuickTest, SignedOutThenSignedInRows)
{
    TestAccount a(QStringLiteral("김하늘"));
    const QString personal = a.join(QStringLiteral("내 노트"), QStringLiteral("personal"), QStringLiteral("owner"));
    const QString team = a.join(QStringLiteral("우리 팀"), QStringLiteral("business"), QStringLiteral("member"));
    int signIns = 0;
    // The callback only counts and completes. It signs nobody in, so a click on the button leaves
    // the account signed out and the login row stays until a.signIn() below.
    AccountSectionModel model(*a.account, [&signIns]() -> QCoro::Task<void> {
        ++signIns;
        return noopAsync();
    });
    ScreenHarness h(720, 480);
    // The families' modules are found in the resources, as the app does it.
    h.view().engine()->addImportPath(QStringLiteral("qrc:/"));
    ASSERT_TRUE(h.load(QStringLiteral("Account/AccountSection"), {{QStringLiteral("model"), QVariant::fromValue(&model)}}))
        << h.errors().join('\n').toStdString();
    EXPECT_EQ(textOf(h.find(QStringLiteral("account-login"))), QStringLiteral("Orvane 계정으로 로그인"));
    EXPECT_FALSE(h.find(QStringLiteral("account-logout")));
    shoot(h, QStringLiteral("account-signed-out"));
    ASSERT_TRUE(h.click(QStringLiteral("account-login")));
    // Waits for both: the count shows that the click reached the callback, and busy falling shows
    // that the model saw the task finish.
    ASSERT_TRUE(waitUntil([&] { return signIns == 1 && !model.busy(); }));

    // Signs in through the client, not through the model, so the section has to follow the
    // account's own change to swap its rows.
    ASSERT_TRUE(a.signIn());
    h.settle();
    EXPECT_FALSE(h.find(QStringLiteral("account-login")));
    EXPECT_EQ(textOf(h.find(QStringLiteral("account-name"))), QStringLiteral("김하늘"));
    EXPECT_EQ(textOf(h.find(QStringLiteral("account-email"))), a.email);
    QQuickItem* mine = h.find(QStringLiteral("ws-radio-") + personal);
    QQuickItem* theirs = h.find(QStringLiteral("ws-radio-") + team);
    // Both radios are checked here because the lines below dereference them.
    ASSERT_TRUE(mine && theirs);
    // Of the two memberships the personal workspace is the current one after the first load, so no
    // change notice is due yet.
    EXPECT_TRUE(mine->property("checked").toBool());
    EXPECT_FALSE(h.find(QStringLiteral("account-workspace-changed")));
    ASSERT_TRUE(h.click(QStringLiteral("ws-radio-") + team));
    h.settle();
    // The click changes the account itself, not just the radio. The notice appears because the
    // team differs from the workspace that was current at the start.
    EXPECT_EQ(a.account->currentWorkspaceId(), team);
    EXPECT_EQ(textOf(h.find(QStringLiteral("account-workspace-changed"))),
              QStringLiteral("이 PC에서 동기화할 작업공간이 바뀌어요"));
    shoot(h, QStringLiteral("account-signed-in"));

    ASSERT_TRUE(h.click(QStringLiteral("account-logout")));
    // Signing out is asynchronous, so the login row's return is the sign that it is done.
    ASSERT_TRUE(waitUntil([&] { return h.find(QStringLiteral("account-login")) != nullptr; }));
    EXPECT_FALSE(a.account->loaded());
}

TEST(AccountSectionsQuickTest, TheSignInButtonRunsTheBrowserSignIn)
{
    TestAccount a(QStringLiteral("브라우저"));
    const QString ws = a.join(QStringLiteral("내 노트"), QStringLiteral("personal"), QStringLiteral("owner"));
    // The override lives in the shared backend, so one left by another test would spoil the
    // successful sign-in checked first.
    backend().clearRedeemOverride();
    backend().setLoginEmail(a.email);
    BrowserDouble browser;
    // A shared_ptr copy for the lambda to capture by value, so the token callback holds the client
    // on its own.
    auto client = a.client;
    // The sign-in is real apart from the browser: the URL goes to the double, and the token hash
    // that comes back goes to the client, which signs in the same account the section shows.
    WebLoginService login(backend().baseUrl(), backend().baseUrl(),
                          [client](QString hash) { return client->verifyTokenHash(hash); },
                          [&browser](const QString& url) { return browser.open(url); });
    AccountSectionModel model(*a.account, [&login] { return login.signIn(); });
    ScreenHarness h(720, 480);
    h.view().engine()->addImportPath(QStringLiteral("qrc:/"));
    ASSERT_TRUE(h.load(QStringLiteral("Account/AccountSection"), {{QStringLiteral("model"), QVariant::fromValue(&model)}}))
        << h.errors().join('\n').toStdString();
    ASSERT_TRUE(h.click(QStringLiteral("account-login")));
    // The workspace radio appears only after the whole round trip and the account load, so this
    // wait gets 20 seconds instead of the default.
    ASSERT_TRUE(waitUntil([&] { return h.find(QStringLiteral("ws-radio-") + ws) != nullptr; }, 20000));
    EXPECT_EQ(textOf(h.find(QStringLiteral("account-name"))), QStringLiteral("브라우저"));
    EXPECT_FALSE(h.find(QStringLiteral("account-error")));
    EXPECT_FALSE(model.busy());

    // A refused redeem shows the sign-in failure under the section.
    runTask(a.account->signOut());
    // From here a redeem is answered with status 410. The model puts its own "로그인하지 못했어요: " in
    // front of the login service's text for an expired link, which makes up the full line checked
    // below.
    backend().overrideRedeem(410, "{}");
    ASSERT_TRUE(waitUntil([&] { return h.find(QStringLiteral("account-login")) != nullptr; }));
    ASSERT_TRUE(h.click(QStringLiteral("account-login")));
    ASSERT_TRUE(waitUntil([&] { return h.find(QStringLiteral("account-error")) != nullptr; }, 20000));
    EXPECT_EQ(textOf(h.find(QStringLiteral("account-error"))),
              QStringLiteral("로그인하지 못했어요: 로그인 연결이 만료됐어요. 다시 시도해 주세요."));
    // Later tests share this backend and must not inherit the 410.
    backend().clearRedeemOverride();
    shoot(h, QStringLiteral("account-sign-in-failed"));
}

TEST(AccountSectionsQuickTest, CloudSyncStatusSwitchAndDialog)
{
    TestAccount a;
    a.join(QStringLiteral("내 노트"), QStringLiteral("personal"), QStringLiteral("owner"));
    // Declared before the model and the window, so it is destroyed after both of them.
    FakeCloudSync sync;
    CloudSyncSectionModel model(*a.account, sync);
    ScreenHarness h(720, 480);
    // The families' modules are found in the resources, as the app does it.
    h.view().engine()->addImportPath(QStringLiteral("qrc:/"));
    ASSERT_TRUE(h.load(QStringLiteral("Account/CloudSyncSection"), {{QStringLiteral("model"), QVariant::fromValue(&model)}}))
        << h.errors().join('\n').toStdString();
    EXPECT_FALSE(h.find(QStringLiteral("sync-status")));  // no account yet
    ASSERT_TRUE(a.signIn());
    h.settle();
    EXPECT_EQ(textOf(h.find(QStringLiteral("sync-status"))), QStringLiteral("아직 동기화하지 않았어요"));
    EXPECT_FALSE(h.find(QStringLiteral("sync-policy-note")));
    EXPECT_FALSE(h.find(QStringLiteral("sync-error")));

    // The click only leads to the question. The switch has to stay unchecked while the dialog is
    // open, because nothing was confirmed.
    ASSERT_TRUE(h.click(QStringLiteral("sync-auto")));
    ASSERT_TRUE(waitUntil([&] { return h.find(QStringLiteral("sync-auto-ok")) != nullptr; }));
    EXPECT_FALSE(h.find(QStringLiteral("sync-auto"))->property("checked").toBool());  // not before "켜기"
    shoot(h, QStringLiteral("cloud-sync-dialog"));
    ASSERT_TRUE(h.click(QStringLiteral("sync-auto-ok")));
    // Comparing the whole list also shows that the dialog passed on exactly one call, with true.
    ASSERT_TRUE(waitUntil([&] { return sync.autoCalls == QList<bool>{true}; }));
    h.settle();
    EXPECT_TRUE(h.find(QStringLiteral("sync-auto"))->property("checked").toBool());

    // Starts from a copy of the current state, so the syncEnabled that the dialog just set stays
    // on while the policy fields are added.
    CloudSyncState s = sync.current;
    s.forcedByPolicy = true;
    s.legacyUploadPending = true;
    s.legacyCount = 2;
    s.errorText = QStringLiteral("동기화하지 못했어요");
    sync.set(s);
    h.settle();
    EXPECT_EQ(textOf(h.find(QStringLiteral("sync-policy-note"))), QStringLiteral("조직 정책으로 켜져 있어요"));
    EXPECT_FALSE(h.find(QStringLiteral("sync-auto"))->isEnabled());
    // The 2 in this text is legacyCount from the state above; the fake's own legacy field is still
    // 0.
    EXPECT_EQ(textOf(h.find(QStringLiteral("sync-force-pending"))), QStringLiteral("이 PC의 기존 노트 2개는 아직 올리지 않았어요"));
    EXPECT_EQ(textOf(h.find(QStringLiteral("sync-error"))), QStringLiteral("동기화하지 못했어요"));
    ASSERT_TRUE(h.click(QStringLiteral("sync-force-upload")));
    ASSERT_TRUE(waitUntil([&] { return h.find(QStringLiteral("sync-force-ok")) != nullptr; }));
    ASSERT_TRUE(h.click(QStringLiteral("sync-force-ok")));
    // Uploading the old notes also needs its dialog confirmed, so the count rises only after the
    // second click.
    ASSERT_TRUE(waitUntil([&] { return sync.adoptions == 1; }));
    ASSERT_TRUE(h.click(QStringLiteral("sync-now")));
    // The fake counts as soon as sync() is called, so no wait is needed after the click.
    EXPECT_EQ(sync.syncs, 1);
    shoot(h, QStringLiteral("cloud-sync-forced"));
}

}  // namespace
}  // namespace orv::test
