// The meeting's card and hot key against a scripted host.
#include "app/meeting/meeting_hud.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;

// stateFor is called without a MeetingHud, so the card's text depends on just the phase and the
// elapsed time. 65'000 ms is one minute and five seconds, shown as 01:05 while recording or
// paused; stopping shows its text without a clock.
TEST(MeetingHud, TheCardShowsTheRunningPhasesOnly)
{
    using std::chrono::milliseconds;
    // An empty status means that the phase gives no card at all, not a card with blank text.
    struct Case {
        MeetingPhase phase;
        std::optional<QString> status;
    };
    const Case cases[] = {
        {MeetingPhase::recording, QStringLiteral("듣는 중 · 01:05")},
        {MeetingPhase::paused, QStringLiteral("일시정지 · 01:05")},
        {MeetingPhase::stopping, QStringLiteral("정리 중")},
        {MeetingPhase::idle, std::nullopt},
        {MeetingPhase::preparing, std::nullopt},
        {MeetingPhase::starting, std::nullopt},
        {MeetingPhase::error, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto state = MeetingHud::stateFor(c.phase, milliseconds(65'000));
        EXPECT_EQ(state ? std::optional<QString>(state->status) : std::nullopt, c.status) << int(c.phase);
    }
}

// Declaration order matters: host and channel take the messenger, and hud takes the channel. Each
// is built after what it uses and destroyed before it.
class MeetingHudTest : public ::testing::Test {
protected:
    Messenger messenger;
    test::FakeHost host{messenger};
    MeetingChannel channel{&messenger};
    MeetingHud hud{&channel, {}};
};

// update() gives nothing to await, so after each step the test polls the host's record until the
// expected call has arrived.
TEST_F(MeetingHudTest, AHiddenCardStaysHiddenUntilShownAgain)
{
    HudState s;
    s.status = QStringLiteral("듣는 중 · 00:01");
    hud.update(s);
    ASSERT_TRUE(test::waitUntil([&] { return host.hudStatuses.size() == 1; }));
    hud.toggleVisible();
    EXPECT_FALSE(hud.visible());
    hud.update(s);
    ASSERT_TRUE(test::waitUntil([&] { return host.count(QStringLiteral("hideHud")) == 1; }));
    hud.toggleVisible();
    s.status = QStringLiteral("듣는 중 · 00:02");
    hud.update(s);
    ASSERT_TRUE(test::waitUntil([&] { return host.hudStatuses.size() == 2; }));
    // An empty state takes the card down too, even though the user has left it visible. That is
    // the second hideHud.
    hud.update(std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return host.count(QStringLiteral("hideHud")) == 2; }));
}

TEST_F(MeetingHudTest, AKeyThatCannotBeRegisteredLeavesANotice)
{
    const HotkeyOption key = HotkeyOption::byId(QStringLiteral("opt_cmd_j"));
    runTask(hud.applyHotkey(key));
    EXPECT_FALSE(hud.setupNotice());
    EXPECT_EQ(host.count(QStringLiteral("registerHotkey")), 1);

    // The host refuses a key through a status number in a normal reply, not through an exception,
    // so applyHotkey has to look at the value it gets back.
    host.replies[QStringLiteral("registerHotkey")] = Value(int64_t(-9878));
    runTask(hud.applyHotkey(key));
    EXPECT_EQ(hud.setupNotice(), QStringLiteral("단축키 ") + key.label +
                                     QStringLiteral("는 다른 앱이 쓰고 있어 등록하지 못했습니다. 설정 > HUD 단축키에서 다른 조합을 고르세요"));

    // Turning the key off also clears the notice left by the refusal. The totals so far are three
    // unregister calls for three applies, but two register calls, since "off" has no key to
    // register.
    runTask(hud.applyHotkey(HotkeyOption::byId(QStringLiteral("off"))));
    EXPECT_FALSE(hud.setupNotice());
    EXPECT_EQ(host.count(QStringLiteral("registerHotkey")), 2);
    EXPECT_EQ(host.count(QStringLiteral("unregisterHotkey")), 3);

    // The -9878 reply is still scripted here, yet the notice is the exception's own message: a
    // failing unregister decides the notice, not the register status.
    host.failures.emplace(QStringLiteral("unregisterHotkey"), PlatformException(QStringLiteral("x"), QStringLiteral("no key grab")));
    runTask(hud.applyHotkey(key));
    EXPECT_EQ(hud.setupNotice(), QStringLiteral("no key grab"));
}

TEST_F(MeetingHudTest, KeyPressesAndCardButtonsReachTheControllerOnlyWhileListening)
{
    int presses = 0;
    std::vector<HudAction> actions;
    QObject::connect(&hud, &MeetingHud::hotkeyPressed, [&] { ++presses; });
    QObject::connect(&hud, &MeetingHud::action, [&](HudAction a) { actions.push_back(a); });
    // With the handler in place the host's call is answered even before the hud listens, so the
    // zero below comes from the hud and not from an undelivered message.
    channel.ensureHandler();
    // A second channel on the same messenger, on the host side, plays the host calling into the
    // app.
    MethodChannel hostSide(MeetingChannelContract::channelName(), ChannelSide::Host, &messenger);
    runTask(hostSide.invokeMethod(MeetingChannelContract::onHotkey()));
    EXPECT_EQ(presses, 0);
    hud.listen();
    // Listening twice must not connect twice: the single key press that follows is counted once.
    hud.listen();
    runTask(hostSide.invokeMethod(MeetingChannelContract::onHotkey()));
    runTask(hostSide.invokeMethod(MeetingChannelContract::onHudAction(), Value(QStringLiteral("stopMeeting"))));
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(actions, std::vector<HudAction>{HudAction::stopMeeting});
    // The result tells whether there was any listening to end, so the second call returns false.
    EXPECT_TRUE(hud.stopListening());
    EXPECT_FALSE(hud.stopListening());
    runTask(hostSide.invokeMethod(MeetingChannelContract::onHotkey()));
    EXPECT_EQ(presses, 1);
}

TEST(HotkeyFailureText, EveryRefusalIsToldInKoreanWithWhatToDo)
{
    struct Case {
        int status;
        const char* contains;
    };
    // -7 has no wording of its own, so the text falls back to quoting the code. The other three
    // statuses each get a reason.
    const Case cases[] = {{-9878, "다른 앱이 쓰고 있어"}, {-50, "이 키보드에 없어"}, {-1, "전역 단축키를 쓸 수 없습니다"},
                          {-7, "(코드 -7)"}};
    for (const Case& c : cases) {
        const QString text = MeetingHud::hotkeyFailureText(QStringLiteral("Alt+J"), c.status);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.contains))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("설정 > HUD 단축키"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("OSStatus"))) << text.toStdString();
    }
}

}  // namespace
}  // namespace orv
