// The channel client against a scripted host: reply defaults and error mapping.
#include "app/meeting/meeting_channel.h"
#include "tests/support/run_task.h"
#include "tests/app/meeting/capture_test_support.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using Contract = MeetingChannelContract;
using test::runTask;

// Calls a real MeetingChannel through a Messenger whose other end is a scripted host, and checks
// how replies and failures turn into typed results. A test sets the host's reply or failure first,
// then runs the client's task to its end and looks at the returned value or at the
// MeetingPlatformException. Traffic in the other direction, PCM events and host calls, comes back
// as Qt signals once the client has set up its listeners. Where a method must go unanswered, the
// test creates a Messenger with no host on it.
class ChannelTest : public ::testing::Test {
protected:
    // Declared first because the host and the channel are both built on it; members are destroyed
    // in reverse order, so it also outlives them.
    Messenger messenger;
    test::FakeHost host{messenger};
    MeetingChannel channel{&messenger};
};

TEST_F(ChannelTest, PermissionsDefaultWhenTheReplyIsMissing)
{
    // A null reply gives the two sources different defaults with different effects: the microphone
    // becomes notDetermined and is not allowed, while system audio becomes unknown and may still
    // be tried.
    host.permissions = Value();
    const CapturePermissions p = runTask(channel.permissions());
    EXPECT_EQ(p.mic, PermissionState::notDetermined);
    EXPECT_EQ(p.system, PermissionState::unknown);
    EXPECT_FALSE(p.allows(AudioSource::mic));
    EXPECT_TRUE(p.allows(AudioSource::system));
    host.permissions = Contract::permissionsReply(QStringLiteral("denied"), QStringLiteral("granted"));
    EXPECT_EQ(runTask(channel.permissions()), (CapturePermissions{PermissionState::denied, PermissionState::granted}));
}

TEST_F(ChannelTest, ReadsTheStartCaptureReply)
{
    struct Case {
        Value reply;
        // No value means the start must throw, and then the error text is compared instead.
        std::optional<CaptureStartResult> result;
        QString error;
    };
    // One started source is enough for success, and the other one's error travels along in the
    // result. When nothing started, the host's messages are joined, "a" and "b" giving "a / b".
    // Without any message, or with a null reply, a general text is used.
    const Case cases[] = {
        {Contract::captureReply({{QStringLiteral("system")}, {{QStringLiteral("mic"), QStringLiteral("denied")}}}),
         CaptureStartResult{{AudioSource::system}, {{AudioSource::mic, QStringLiteral("denied")}}}, {}},
        {Contract::captureReply({{}, {}}), std::nullopt, QStringLiteral("오디오 입력을 시작하지 못했습니다")},
        {Contract::captureReply({{}, {{QStringLiteral("mic"), QStringLiteral("a")}, {QStringLiteral("system"), QStringLiteral("b")}}}),
         std::nullopt, QStringLiteral("a / b")},
        {Value(), std::nullopt, QStringLiteral("오디오 입력을 시작하지 못했습니다")},
    };
    for (const Case& c : cases) {
        host.captureReply = c.reply;
        try {
            const CaptureStartResult r = runTask(channel.startCapture({AudioSource::mic, AudioSource::system}));
            // Reached when the call returned normally, so a row that expects an error fails here.
            // The catch block holds the mirror check for rows that expect a result.
            ASSERT_TRUE(c.result);
            EXPECT_EQ(r, *c.result);
        } catch (const MeetingPlatformException& e) {
            EXPECT_FALSE(c.result);
            EXPECT_EQ(e.message(), c.error);
        }
    }
}

TEST_F(ChannelTest, MapsHostErrorsAndMissingMethods)
{
    host.failures.emplace(QStringLiteral("convertAudio"),
                          PlatformException(QStringLiteral("convert_failed"), QStringLiteral("bad file")));
    host.failures.emplace(QStringLiteral("playerLoad"), PlatformException(QStringLiteral("player_failed"), QString()));
    host.failures.emplace(QStringLiteral("hideHud"), PlatformException(QStringLiteral("x"), QString()));
    try {
        runTask(channel.convertAudio(QStringLiteral("a"), QStringLiteral("b")));
        FAIL();
    } catch (const MeetingPlatformException& e) {
        EXPECT_EQ(e.toString(), QStringLiteral("MeetingPlatformException: bad file"));
    }
    try {
        runTask(channel.playerLoad(QStringLiteral("a")));
        FAIL();
    } catch (const MeetingPlatformException& e) {
        // An empty host message falls back to the error code, so the user-facing text is not
        // blank.
        EXPECT_EQ(e.message(), QStringLiteral("player_failed"));
    }
    // Nothing answers on this messenger. The missing method must surface as the same exception
    // type as a host error, with the method's name in the text.
    Messenger empty;
    MeetingChannel lonely(&empty);
    try {
        runTask(lonely.unregisterHotkey());
        FAIL();
    } catch (const MeetingPlatformException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("회의 네이티브 기능을 쓸 수 없습니다 (unregisterHotkey)"));
    }
    // Background work swallows host errors.
    Messenger other;
    // This messenger has no host either, so the condition that made unregisterHotkey throw above
    // must pass silently here.
    MeetingChannel quiet(&other);
    EXPECT_NO_THROW(runTask(quiet.setBackgroundWork(true)));
}

TEST_F(ChannelTest, RepliesDefaultWhenMissing)
{
    // No reply is scripted for these four calls. The client answers with a zero, a default state,
    // an empty list and no path, and does not throw.
    EXPECT_EQ(runTask(channel.convertAudio(QStringLiteral("a"), QStringLiteral("b"))), 0);
    EXPECT_EQ(runTask(channel.playerState()), PlayerState{});
    EXPECT_EQ(runTask(channel.pickAudioFiles()), QStringList());
    EXPECT_EQ(runTask(channel.saveFilePanel(QStringLiteral("n.txt"))), std::nullopt);
    // A null answer to a registration is reported as its own result value, not as an exception.
    host.replies[QStringLiteral("registerHotkey")] = Value();
    EXPECT_EQ(runTask(channel.registerHotkey(HotkeyOption::byId(QStringLiteral("opt_cmd_j")))), kHotkeyNoAnswer);
    host.replies[QStringLiteral("playerState")] =
        Value(ValueMap{{QStringLiteral("playing"), Value(true)}, {QStringLiteral("pos"), Value(int64_t(1234))}});
    EXPECT_EQ(runTask(channel.playerState()), (PlayerState{true, 1234}));
    // Unlike the contract's readers, which skip entries that are not text, this list converts
    // them: the number 7 comes back as "7".
    host.replies[QStringLiteral("pickAudioFiles")] = Value(ValueList{Value("a.mp3"), Value(int64_t(7))});
    EXPECT_EQ(runTask(channel.pickAudioFiles()), (QStringList{QStringLiteral("a.mp3"), QStringLiteral("7")}));
}

TEST_F(ChannelTest, TheOffHotkeyOnlyUnregisters)
{
    EXPECT_EQ(runTask(channel.registerHotkey(HotkeyOption::byId(QStringLiteral("off")))), 0);
    // Comparing the complete call list proves that registerHotkey was not sent as well.
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("unregisterHotkey")});
    EXPECT_EQ(HotkeyOption::byId(QStringLiteral("ctrl_opt_cmd_j")).modifiers, 6400);
    EXPECT_EQ(HotkeyOption::byId(QStringLiteral("ctrl_opt_cmd_j")).keyCode, 38);
    // An unknown id, such as one from an outdated setting, falls back to opt_cmd_j.
    EXPECT_EQ(HotkeyOption::byId(QStringLiteral("nope")).id, QStringLiteral("opt_cmd_j"));
}

TEST_F(ChannelTest, DeliversPcmToEverySubscriberAndIncomingCalls)
{
    // The listeners for sound and for host calls are set up separately, and both must exist before
    // the host sends anything.
    channel.ensurePcm();
    channel.ensureHandler();
    std::vector<PcmFrame> a, b;
    QObject::connect(&channel, &PcmFrameSource::pcmFrame, [&](const PcmFrame& f) { a.push_back(f); });
    QObject::connect(&channel, &PcmFrameSource::pcmFrame, [&](const PcmFrame& f) { b.push_back(f); });
    std::vector<HudAction> actions;
    int presses = 0;
    QObject::connect(&channel, &MeetingChannel::hudAction, [&](HudAction x) { actions.push_back(x); });
    QObject::connect(&channel, &MeetingChannel::hotkeyPressed, [&] { ++presses; });
    host.sendPcm(AudioSource::mic, std::vector<float>(1600, 0.5f));
    // Waiting for a alone is enough. Both lambdas are connected directly, so one emission fills a
    // and then b before control returns to the wait.
    ASSERT_TRUE(test::waitUntil([&] { return a.size() == 1; }, 10'000));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0].source, AudioSource::mic);
    // A second method channel on the host side of the same messenger plays the platform calling
    // into the app.
    MethodChannel hostSide(Contract::channelName(), ChannelSide::Host, &messenger);
    runTask(hostSide.invokeMethod(Contract::onHudAction(), Value("stopMeeting")));
    // An action name the client does not know is answered without an error and emits nothing, so
    // the list below holds stopMeeting alone.
    runTask(hostSide.invokeMethod(Contract::onHudAction(), Value("bogus")));
    runTask(hostSide.invokeMethod(Contract::onHotkey()));
    EXPECT_EQ(actions, std::vector<HudAction>{HudAction::stopMeeting});
    EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace orv
