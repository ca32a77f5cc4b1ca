// Capture permissions and enabled sources against a scripted host.
#include "app/meeting/meeting_permissions.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;

// permissions comes last because its callbacks use the members above it. The change callback also
// reads permissions itself, so it may run only once that member is built.
class MeetingPermissionsTest : public ::testing::Test {
protected:
    // The co_return makes this a coroutine, so the exception is held in the task and surfaces
    // where the task is awaited, not at the call.
    QCoro::Task<MeetingSettings> loadSettings()
    {
        if (settingsFail)
            throw AppException(QStringLiteral("no settings"));
        co_return settings;
    }

    Messenger messenger;
    test::FakeHost host{messenger};
    MeetingChannel channel{&messenger};
    MeetingSettings settings;
    bool settingsFail = false;
    QStringList logs;
    int changes = 0;
    // What pending() said at the moment of each change callback. Looking after the request has
    // ended would miss the value in between.
    std::vector<std::optional<AudioSource>> pendingAtChanges;
    MeetingPermissions permissions{&channel, [this] { return loadSettings(); }, [this](const QString& l) { logs << l; },
                                   [this] {
                                       ++changes;
                                       pendingAtChanges.push_back(permissions.pending());
                                   }};
};

TEST_F(MeetingPermissionsTest, ARefreshReadsTheHostAndTheSettings)
{
    // Before the first refresh both sources count as enabled.
    EXPECT_EQ(permissions.enabledSources(), (AudioSourceSet{AudioSource::mic, AudioSource::system}));
    // The first argument is the microphone, the second the system audio. The mic is thus both
    // denied by the host and switched off in the settings, and the two results are checked
    // separately.
    host.permissions = MeetingChannelContract::permissionsReply(QStringLiteral("denied"), QStringLiteral("granted"));
    settings.captureMic = false;
    runTask(permissions.refresh());
    ASSERT_TRUE(permissions.permissions());
    EXPECT_FALSE(permissions.permissions()->allows(AudioSource::mic));
    EXPECT_TRUE(permissions.permissions()->allows(AudioSource::system));
    EXPECT_EQ(permissions.enabledSources(), AudioSourceSet{AudioSource::system});
    // One refresh reads two things but reports a single change.
    EXPECT_EQ(changes, 1);

    // Each half fails on its own and keeps what it had.
    host.failures.emplace(QStringLiteral("permissions"), PlatformException(QStringLiteral("x"), QStringLiteral("gone")));
    settingsFail = true;
    runTask(permissions.refresh());
    EXPECT_TRUE(permissions.permissions()->allows(AudioSource::system));
    EXPECT_EQ(permissions.enabledSources(), AudioSourceSet{AudioSource::system});
    // The log names the exception type and leaves out its message: "gone" and "no settings" do not
    // appear. The host's PlatformException arrives as a MeetingPlatformException.
    EXPECT_EQ(logs, (QStringList{"[MeetingController] permissions: MeetingPlatformException",
                                 "[MeetingController] settings: AppException"}));
    // A refresh in which both reads failed still reports a change.
    EXPECT_EQ(changes, 2);
}

// request() marks the source as pending, asks the host, passes on a refusal if there is one, and
// then refreshes, which ends the pending state.
TEST_F(MeetingPermissionsTest, ARequestIsPendingWhileTheHostAsksAndARefusalIsReported)
{
    struct Case {
        AudioSource source;
        const char* method;
        std::optional<QString> refusal;
    };
    const Case cases[] = {
        {AudioSource::mic, "requestMicrophone", std::nullopt},
        {AudioSource::system, "requestSystemAudio", QStringLiteral("시스템 오디오를 쓸 수 없습니다")},
    };
    for (const Case& c : cases) {
        // The cases share one host and one permissions object, so what an earlier case scripted or
        // recorded is cleared first.
        host.failures.clear();
        if (c.refusal)
            host.failures.emplace(QString::fromLatin1(c.method), PlatformException(QStringLiteral("x"), *c.refusal));
        pendingAtChanges.clear();
        std::optional<AudioSource> pendingAtRefusal;
        std::optional<QString> refused;
        // The callback also notes pending() at that moment, which shows where in the request the
        // refusal is reported.
        runTask(permissions.request(c.source, [&](const QString& text) {
            refused = text;
            pendingAtRefusal = permissions.pending();
        }));
        // Changed while asking, then once more by the refresh.
        EXPECT_EQ(pendingAtChanges, (std::vector<std::optional<AudioSource>>{c.source, std::nullopt}));
        EXPECT_FALSE(permissions.pending());
        EXPECT_EQ(host.count(QString::fromLatin1(c.method)), 1);
        // When the host agrees, the callback is not called and refused stays empty.
        EXPECT_EQ(refused, c.refusal);
        if (c.refusal) {
            EXPECT_EQ(pendingAtRefusal, c.source);  // reported before the refresh
        }
    }
}

// A refusal comes back as the returned text instead of an exception; an empty result means the
// host accepted the call.
TEST_F(MeetingPermissionsTest, OpeningTheSettingsGivesTheHostsRefusal)
{
    EXPECT_EQ(runTask(permissions.openSettings(AudioSource::mic)), std::nullopt);
    host.failures.emplace(QStringLiteral("openPrivacySettings"), PlatformException(QStringLiteral("x"), QStringLiteral("no settings app")));
    EXPECT_EQ(runTask(permissions.openSettings(AudioSource::mic)), QStringLiteral("no settings app"));
}

}  // namespace
}  // namespace orv
