/*
 * Drives MeetingServices through its method-call entry point and compares the values, error
 * triples and side effects that come back. The base fixture injects dependencies that record what
 * they were asked and answer from flags, so a test sets a flag, makes a call, then reads the
 * records. Calls normally run to completion through runTask; the ordering test instead holds
 * several tasks open and pumps the event loop itself. Two derived fixtures add a sound server and
 * an X server, each started once per suite and shared by its tests. Both servers are reached
 * through process-wide settings, so they have to be in place before Qt or a hot key connects.
 */
#include "host/services/meeting_services.h"

#include "app/core/text_match.h"

#include "tests/host/audio/pulse_server.h"
#include "tests/host/services/audio_fixtures.h"
#include "tests/host/services/xvfb_server.h"

#include "tests/support/run_task.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using orv::host::MeetingServices;

namespace {

// Answers both panels at once from preset members and records each request. The fixture and the
// services share one instance through a shared_ptr, so a test can change the answers after the
// services are built.
struct FakePanels : host::FilePanels {
    QCoro::Task<QStringList> openFiles(OpenOptions o) override
    {
        opens.push_back(o);
        co_return QStringList(files);  // a copy: QCoro moves from lvalues it is given
    }
    QCoro::Task<std::optional<QString>> saveFile(QString name) override
    {
        suggested.push_back(name);
        // While savePath is unset this yields an empty optional, which the channel reports as a
        // null Value.
        co_return std::optional<QString>(savePath);
    }
    std::vector<OpenOptions> opens;
    QStringList files;
    QStringList suggested;
    std::optional<QString> savePath;
};

// One recorded program start. Arguments stay a list, so a test can see exactly where one ends and
// the next begins.
struct Launch {
    QString program;
    QStringList arguments;
};

// The injected callbacks capture this and write to the record members, so those members have to
// outlive the services object.
class MeetingServicesTest : public ::testing::Test {
protected:
    MeetingServicesTest()
    {
        MeetingServices::Deps deps;
        deps.callApp = [this](const QString& m, Value a) { appCalls.push_back({m, std::move(a)}); };
        deps.levels = [] { return host::HudLevels::Levels{}; };
        // Just null or non-null counts here: the address is the fixture's own, cast to a window
        // pointer, and must not be dereferenced. The flag is read at call time, so a test can drop
        // the window after construction.
        deps.window = [this]() -> QWindow* { return hasWindow ? reinterpret_cast<QWindow*>(this) : nullptr; };
        deps.panels = panels;
        deps.launch = [this](const QString& p, const QStringList& a) {
            launches.push_back({p, a});
            return launchWorks;
        };
        // Prefixes whatever name is asked for, so xdg-email is found as /usr/bin/xdg-email without
        // touching the machine's real path. An empty string means not found.
        deps.findProgram = [this](const QString& p) {
            return haveMailer ? QStringLiteral("/usr/bin/") + p : QString();
        };
        // Records the path before the coroutine finishes, so once a call has returned the list
        // already holds it.
        deps.reveal = [this](const QString& p) -> QCoro::Task<bool> {
            revealed.push_back(p);
            co_return true;
        };
        services = std::make_unique<MeetingServices>(std::move(deps));
    }

    // Runs the returned task to its end before giving back the value. An exception thrown by the
    // handler passes through to the caller, which error() and EXPECT_THROW depend on.
    Value call(const QString& method, Value args = {})
    {
        return orv::test::runTask(services->handle(MethodCall{method, std::move(args)}));
    }
    // The error triple of a failing call.
    PlatformException error(const QString& method, Value args = {})
    {
        try {
            call(method, std::move(args));
        } catch (const PlatformException& e) {
            return e;
        }
        // Reached when the call succeeded. The failure is non-fatal, so an exception with empty
        // code and message is returned and the caller's own comparisons fail too instead of
        // reading garbage.
        ADD_FAILURE() << method.toStdString() << " did not fail";
        return PlatformException(QString(), QString());
    }

    QTemporaryDir dir;
    std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
    std::vector<MethodCall> appCalls;
    std::vector<Launch> launches;
    QStringList revealed;
    bool hasWindow = true;
    bool haveMailer = true;
    bool launchWorks = true;
    // Declared last and therefore destroyed first, while the records and flags its callbacks refer
    // to still exist.
    std::unique_ptr<MeetingServices> services;
};

// Names are matched exactly: a change of case or an empty name is not claimed.
TEST_F(MeetingServicesTest, ClaimsOnlyItsOwnMethods)
{
    for (const char* m : {"showHud", "hideHud", "registerHotkey", "unregisterHotkey", "playerLoad", "playerState",
                          "convertAudio", "encodeAudio", "shareFile", "saveFilePanel", "pickAudioFiles"})
        EXPECT_TRUE(MeetingServices::handles(QString::fromLatin1(m))) << m;
    for (const char* m : {"startCapture", "permissions", "ShowHud", "playerload", ""})
        EXPECT_FALSE(MeetingServices::handles(QString::fromLatin1(m))) << m;
    // Dispatching an unclaimed name throws a different exception type from the bad_args errors, so
    // a caller can tell an unknown method from a wrong argument.
    EXPECT_THROW(call(QStringLiteral("startCapture")), MissingPluginException);
}

// Hiding must not create the card as a by-product, so the pointer is still null afterwards.
TEST_F(MeetingServicesTest, HideHudBeforeShowMakesNoCard)
{
    EXPECT_EQ(call(QStringLiteral("hideHud")), Value());
    EXPECT_EQ(services->hud(), nullptr);
}

TEST_F(MeetingServicesTest, RegisterHotkeyRejectsBadArguments)
{
    // In order: no arguments, modifiers missing, modifiers negative, key code as text, key code
    // too large, key code as a floating-point number, and a list instead of a map. 4294967296 is
    // 2^32, which would become 0 if it were narrowed to 32 bits before the range check.
    const Value cases[] = {
        Value(),
        Value(ValueMap{{"keyCode", Value(38)}}),
        Value(ValueMap{{"keyCode", Value(38)}, {"modifiers", Value(-1)}}),
        Value(ValueMap{{"keyCode", Value("38")}, {"modifiers", Value(2304)}}),
        Value(ValueMap{{"keyCode", Value(int64_t(4294967296))}, {"modifiers", Value(2304)}}),
        Value(ValueMap{{"keyCode", Value(38.0)}, {"modifiers", Value(2304)}}),
        Value(ValueList{Value(38), Value(2304)}),
    };
    for (const Value& args : cases) {
        const PlatformException e = error(QStringLiteral("registerHotkey"), args);
        EXPECT_EQ(e.code(), QStringLiteral("bad_args"));
        EXPECT_EQ(e.platformMessage(), QStringLiteral("keyCode, modifiers required"));
        EXPECT_TRUE(e.details().isNull());
    }
    // Checked after all the refusals, so none of them may have registered a key part of the way.
    EXPECT_FALSE(services->hotKey()->isRegistered());
    // Unregistering with nothing registered is fine, twice.
    EXPECT_EQ(call(QStringLiteral("unregisterHotkey")), Value());
    EXPECT_EQ(call(QStringLiteral("unregisterHotkey")), Value());
}

TEST_F(MeetingServicesTest, PlayerWithoutFile)
{
    // The idle answer is a full map with position 0, not null, so the app can read both keys
    // without a file loaded.
    const Value idle = ValueMap{{"pos", Value(int64_t(0))}, {"playing", Value(false)}};
    EXPECT_EQ(call(QStringLiteral("playerState")), idle);
    for (const char* m : {"playerPlay", "playerPause", "playerUnload"})
        EXPECT_EQ(call(QString::fromLatin1(m)), Value());
    EXPECT_EQ(call(QStringLiteral("playerSeek"), Value(1500)), Value());
    EXPECT_EQ(call(QStringLiteral("playerRate"), Value(1.5)), Value());
    // The seek to 1500 and the rate of 1.5 were accepted without error, yet the position is still
    // 0: a seek with no file is not remembered.
    EXPECT_EQ(call(QStringLiteral("playerState")), idle);
}

TEST_F(MeetingServicesTest, PlayerLoadErrors)
{
    // The path is expected as a bare text argument, so a map holding a path entry is refused.
    PlatformException e = error(QStringLiteral("playerLoad"), ValueMap{{"path", Value("/x.wav")}});
    EXPECT_EQ(e.code(), QStringLiteral("bad_args"));
    EXPECT_EQ(e.platformMessage(), QStringLiteral("path required"));

    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain words, no sound\n");
    f.close();
    // One file exists but holds no sound, the other does not exist. Both give the same code with
    // the path as details; the message is just required to be non-empty because its wording may
    // come from the back-end.
    for (const QString& path : {text, dir.filePath(QStringLiteral("missing.wav"))}) {
        e = error(QStringLiteral("playerLoad"), path);
        EXPECT_EQ(e.code(), QStringLiteral("player_failed"));
        EXPECT_FALSE(e.platformMessage().isEmpty());
        EXPECT_EQ(e.details(), Value(path));
        EXPECT_FALSE(services->player()->isLoaded());
    }
}

// The player's sound goes to a private server with a null sink: the test
// does not depend on the machine having an audio device.
class PlayerTest : public MeetingServicesTest {
protected:
    static void SetUpTestSuite()
    {
        // One server serves the whole suite. Its address goes into the environment before the
        // tests ask Qt for audio outputs, since the choice of server is made on first use in the
        // process.
        server_ = new orv::test::PulseServer(orv::test::PulseServer::nullSinkModules(QStringLiteral("orvplay")));
        if (server_->started())
            qputenv("PULSE_SERVER", server_->address());
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        // A server that did not start is a failure, but an empty device list is a skip: another
        // test in the same process may already have tied Qt to a different server.
        ASSERT_TRUE(server_->started()) << server_->error().toStdString();
        if (QMediaDevices::audioOutputs().isEmpty())
            GTEST_SKIP() << "the sound server was not the first this process saw";
    }
    static inline orv::test::PulseServer* server_ = nullptr;
};

// Without any output device play is a clear error, not a crash in the
// back-end's renderer.
TEST_F(MeetingServicesTest, PlayWithoutAnAudioDeviceIsAnError)
{
    // Points at a socket that does not exist so that no output is found. This works if nothing in
    // the process has listed devices earlier, which the next check tests.
    qputenv("PULSE_SERVER", "unix:/nonexistent/orvane/pulse/native");
    if (!QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "this process already sees an audio device";
    const QString path = dir.filePath(QStringLiteral("rec.wav"));
    // 16,000 frames at 16,000 Hz make one second, hence the 1000 ms expected from the load.
    // Loading has to succeed without a device; playing is what fails.
    orv::test::writeToneWav(path, 16000, 1, 16000);
    EXPECT_EQ(call(QStringLiteral("playerLoad"), path), Value(int64_t(1000)));
    const PlatformException e = error(QStringLiteral("playerPlay"));
    EXPECT_EQ(e.code(), QStringLiteral("player_failed"));
    EXPECT_EQ(e.platformMessage().toStdString(), "재생할 오디오 장치가 없습니다");
    // The refused play must not leave the player claiming that it is playing.
    EXPECT_EQ(call(QStringLiteral("playerState"))["playing"], Value(false));
}

TEST_F(PlayerTest, PlayerLoadSeekRateAndState)
{
    // 2.9996 s at 48 kHz: 143,981 frames, reported truncated as 2,999 ms.
    const QString path = dir.filePath(QStringLiteral("rec.wav"));
    orv::test::writeToneWav(path, 48000, 1, 143981);
    EXPECT_EQ(call(QStringLiteral("playerLoad"), path), Value(int64_t(2999)));
    EXPECT_TRUE(services->player()->isLoaded());

    // The new position has to be visible in the next state call although playback has not started.
    EXPECT_EQ(call(QStringLiteral("playerSeek"), Value(1500)), Value());
    EXPECT_EQ(call(QStringLiteral("playerState"))["pos"], Value(int64_t(1500)));
    // A text is not a position.
    EXPECT_EQ(call(QStringLiteral("playerSeek"), Value("200")), Value());
    EXPECT_EQ(call(QStringLiteral("playerState"))["pos"], Value(int64_t(1500)));

    EXPECT_EQ(call(QStringLiteral("playerRate"), Value(1.5)), Value());
    EXPECT_DOUBLE_EQ(services->player()->rate(), 1.5);
    // A whole number is accepted as a rate as well as a fraction. The text that follows is ignored
    // without an error, so the rate stays 2.0.
    EXPECT_EQ(call(QStringLiteral("playerRate"), Value(2)), Value());
    EXPECT_DOUBLE_EQ(services->player()->rate(), 2.0);
    EXPECT_EQ(call(QStringLiteral("playerRate"), Value("fast")), Value());
    EXPECT_DOUBLE_EQ(services->player()->rate(), 2.0);

    EXPECT_EQ(call(QStringLiteral("playerPlay")), Value());
    EXPECT_EQ(call(QStringLiteral("playerState"))["playing"], Value(true));
    EXPECT_EQ(call(QStringLiteral("playerPause")), Value());
    const Value paused = call(QStringLiteral("playerState"));
    EXPECT_EQ(paused["playing"], Value(false));
    // Playback may have advanced between play and pause, so 1500 is a lower limit rather than an
    // exact value.
    EXPECT_GE(paused["pos"].toInt(), 1500);

    // A bad load unloads the good one first.
    EXPECT_EQ(error(QStringLiteral("playerLoad"), Value(7)).code(), QStringLiteral("bad_args"));
    EXPECT_FALSE(services->player()->isLoaded());
    EXPECT_EQ(call(QStringLiteral("playerState")),
              Value(ValueMap{{"pos", Value(int64_t(0))}, {"playing", Value(false)}}));

    // Loading works again after the failed load, and the length is the same as the first time.
    EXPECT_EQ(call(QStringLiteral("playerLoad"), path), Value(int64_t(2999)));
    EXPECT_EQ(call(QStringLiteral("playerUnload")), Value());
    EXPECT_FALSE(services->player()->isLoaded());
}

TEST_F(MeetingServicesTest, ConvertAndEncodeThroughTheChannel)
{
    // Both methods share one argument check: a null argument, a missing output and a numeric
    // output give the same triple.
    for (const char* m : {"convertAudio", "encodeAudio"}) {
        for (const Value& args : {Value(), Value(ValueMap{{"input", Value("/a.wav")}}),
                                  Value(ValueMap{{"input", Value("/a.wav")}, {"output", Value(3)}})}) {
            const PlatformException e = error(QString::fromLatin1(m), args);
            EXPECT_EQ(e.code(), QStringLiteral("bad_args"));
            EXPECT_EQ(e.platformMessage(), QStringLiteral("input, output required"));
        }
    }
    const QString src = dir.filePath(QStringLiteral("in.wav"));
    // The last argument counts frames, not samples: 88,200 stereo frames at 44,100 Hz last 2 s,
    // matching the 2000 ms that both methods report below.
    orv::test::writeToneWav(src, 44100, 2, 44100 * 2);
    const QString bad = dir.filePath(QStringLiteral("bad.mp3"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Bytes with an audio file name but no decodable content, so the failure comes from
        // decoding and not from a missing input.
        f.write(QByteArray(5000, '\x01'));
    }
    auto args = [&](const QString& in, const QString& out) {
        return Value(ValueMap{{"input", Value(in)}, {"output", Value(dir.filePath(out))}});
    };
    EXPECT_EQ(call(QStringLiteral("convertAudio"), args(src, QStringLiteral("o.wav"))), Value(int64_t(2000)));
    EXPECT_EQ(call(QStringLiteral("encodeAudio"), args(src, QStringLiteral("o.m4a"))), Value(int64_t(2000)));

    PlatformException e = error(QStringLiteral("convertAudio"), args(bad, QStringLiteral("b.wav")));
    EXPECT_EQ(e.code(), QStringLiteral("convert_failed"));
    EXPECT_FALSE(e.platformMessage().isEmpty());
    // The two errors differ in shape: a failed conversion names the input in its details, while a
    // failed encoding carries null.
    EXPECT_EQ(e.details(), Value(bad));
    // A failed run must leave no output file that could be taken for a finished one.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("b.wav"))));
    e = error(QStringLiteral("encodeAudio"), args(bad, QStringLiteral("b.m4a")));
    EXPECT_EQ(e.code(), QStringLiteral("encode_failed"));
    EXPECT_TRUE(e.details().isNull());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("b.m4a"))));
}

// Starts three jobs without waiting between them and checks the order in which their answers
// arrive.
TEST_F(MeetingServicesTest, ConversionsAnswerInOrderBesideEncodings)
{
    const QString longSrc = dir.filePath(QStringLiteral("long.wav"));
    orv::test::writeToneWav(longSrc, 44100, 2, 44100 * 60);
    const QString shortSrc = dir.filePath(QStringLiteral("short.wav"));
    orv::test::writeToneWav(shortSrc, 16000, 1, 16000);
    std::vector<QString> order;
    // Parameters are taken by value because the coroutine suspends and goes on using them after
    // the call has returned. The captured references stay valid because the lambda and its locals
    // live until the test ends.
    auto run = [&](QString method, QString src, QString out) -> QCoro::Task<void> {
        ValueMap args;
        args[QStringLiteral("input")] = Value(src);
        args[QStringLiteral("output")] = Value(dir.filePath(out));
        QCoro::Task<Value> task = services->handle(MethodCall{method, Value(std::move(args))});
        co_await task;
        // Runs when the answer arrives, so the vector holds completion order, not start order.
        order.push_back(out);
    };
    // The long encoding runs on its own queue; the two conversions keep their order.
    auto a = run(QStringLiteral("encodeAudio"), longSrc, QStringLiteral("long.m4a"));
    auto b = run(QStringLiteral("convertAudio"), longSrc, QStringLiteral("long1.wav"));
    // One second of sound against sixty: if conversions ran side by side, this one would finish
    // first and the order check would fail.
    auto c = run(QStringLiteral("convertAudio"), shortSrc, QStringLiteral("short2.wav"));
    QDeadlineTimer deadline(60000);
    // Answers are delivered through the event loop, so it has to be pumped here. The deadline
    // turns a lost answer into a failed size check instead of a hang.
    while (order.size() < 3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Fatal on purpose: a name that never arrived would get the position one past the end and
    // could satisfy the comparisons below.
    ASSERT_EQ(order.size(), 3u);
    const auto pos = [&](const char* name) {
        return std::find(order.begin(), order.end(), QString::fromLatin1(name)) - order.begin();
    };
    EXPECT_LT(pos("long1.wav"), pos("short2.wav"));
    // Encoding 60 s takes longer than converting: the conversions did not wait for it.
    EXPECT_LT(pos("short2.wav"), pos("long.m4a"));
}

TEST_F(MeetingServicesTest, PanelsAnswerPathsOrNothing)
{
    panels->files = {QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.m4a")};
    // The picked paths keep their order and come back as a list of texts.
    EXPECT_EQ(call(QStringLiteral("pickAudioFiles")), Value(ValueList{Value("/m/a.mp3"), Value("/m/b.m4a")}));
    ASSERT_EQ(panels->opens.size(), 1u);
    EXPECT_EQ(panels->opens[0].acceptLabel, QStringLiteral("업로드"));
    EXPECT_TRUE(panels->opens[0].audioOnly);
    EXPECT_FALSE(panels->opens[0].folders);

    // No save path is set yet, which stands for a cancelled panel, and the answer is null rather
    // than an error.
    EXPECT_EQ(call(QStringLiteral("saveFilePanel")), Value());
    panels->savePath = QStringLiteral("/home/u/회의록.md");
    EXPECT_EQ(call(QStringLiteral("saveFilePanel"), Value("회의록.md")), Value("/home/u/회의록.md"));
    EXPECT_EQ(call(QStringLiteral("saveFilePanel"), Value(5)), Value("/home/u/회의록.md"));
    // The calls passed nothing, a text and a number. Just the text is used as the suggested name;
    // the other two fall back to note.txt.
    EXPECT_EQ(panels->suggested, (QStringList{"note.txt", "회의록.md", "note.txt"}));
}

TEST_F(MeetingServicesTest, ShareShowsTheFileInTheFileManager)
{
    const PlatformException e = error(QStringLiteral("shareFile"), ValueMap{{"body", Value("x")}});
    EXPECT_EQ(e.code(), QStringLiteral("bad_args"));
    EXPECT_EQ(e.platformMessage(), QStringLiteral("path required"));

    // Mail is chosen by the exact text "mail". A missing mode, a different case, another word or a
    // number all show the file in the file manager.
    for (const Value& mode : {Value(), Value("Mail"), Value("share"), Value(1)}) {
        revealed.clear();
        EXPECT_EQ(call(QStringLiteral("shareFile"), ValueMap{{"path", Value("/tmp/n.sknote")}, {"mode", mode}}),
                  Value(true));
        EXPECT_EQ(revealed, QStringList{QStringLiteral("/tmp/n.sknote")});
    }
    EXPECT_TRUE(launches.empty());
    hasWindow = false;
    // With no window the call answers false instead of throwing.
    EXPECT_EQ(call(QStringLiteral("shareFile"), ValueMap{{"path", Value("/tmp/n.sknote")}}), Value(false));
}

TEST_F(MeetingServicesTest, MailGoesThroughXdgEmailWithCheckedRecipients)
{
    // The body holds shell characters that must arrive unchanged as one argument. The recipients
    // mix two good addresses with entries that start with a dash, contain spaces or are not text;
    // a leading dash could otherwise be read as an option.
    const Value args = ValueMap{
        {"path", Value("/tmp/노트.sknote")},
        {"mode", Value("mail")},
        {"body", Value("본문; $(rm -rf ~) `x`")},
        {"subject", Value("회의록")},
        {"recipients", ValueList{Value("kim@example.com"), Value("--attach=/etc/passwd"), Value("-x@y.z"),
                                 Value("not an address"), Value(3), Value("lee@mail.example.co.kr")}},
    };
    EXPECT_EQ(call(QStringLiteral("shareFile"), args), Value(true));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, QStringLiteral("/usr/bin/xdg-email"));
    // Options come first and the addresses last. Of six recipients the two valid ones remain, in
    // their given order, and the bad ones are dropped without failing the call.
    EXPECT_EQ(launches[0].arguments,
              (QStringList{"--utf8", "--subject", "회의록", "--body", "본문; $(rm -rf ~) `x`", "--attach",
                           "/tmp/노트.sknote", "kim@example.com", "lee@mail.example.co.kr"}));

    // A single text is not a list of recipients: none are set, the file still goes.
    launches.clear();
    EXPECT_EQ(call(QStringLiteral("shareFile"), ValueMap{{"path", Value("/tmp/a.txt")}, {"mode", Value("mail")},
                                                         {"recipients", Value("kim@example.com")}}),
              Value(true));
    ASSERT_EQ(launches.size(), 1u);
    // A subject or body that was not given adds no option at all, rather than an empty one.
    EXPECT_EQ(launches[0].arguments, (QStringList{"--utf8", "--attach", "/tmp/a.txt"}));

    // First no mail program is found, then one is found but does not start. The caller sees the
    // same error for both.
    for (auto [mailer, works] : {std::pair{false, true}, std::pair{true, false}}) {
        haveMailer = mailer;
        launchWorks = works;
        const PlatformException e =
            error(QStringLiteral("shareFile"), ValueMap{{"path", Value("/tmp/a.txt")}, {"mode", Value("mail")}});
        EXPECT_EQ(e.code(), QStringLiteral("no_mail"));
        EXPECT_EQ(e.platformMessage(), QStringLiteral("메일 앱을 열 수 없습니다"));
    }
}

TEST(MailAddress, OnlyPlainAddresses)
{
    for (const char* ok : {"a@b.co", "kim.lee+notes@example.com", "x_y@sub.domain.org"})
        EXPECT_TRUE(orv::isMailAddress(QString::fromUtf8(ok))) << ok;
    // The rejected forms include an embedded line break followed by option text, and two addresses
    // joined by a comma: one entry has to be exactly one address.
    for (const char* bad : {"", "-a@b.co", "a@b", "a b@c.de", "a@-b.com", "<a@b.co>", "a@b.co\n--attach=/x",
                            "mailto:a@b.co", "a@b.co,c@d.ef"})
        EXPECT_FALSE(orv::isMailAddress(QString::fromUtf8(bad))) << bad;
}

// The hot key on a private X server, pressed with xdotool.
class HotKeyTest : public MeetingServicesTest {
protected:
    static void SetUpTestSuite()
    {
        // The display is exported just when the server started. Tests skip if it has no display
        // name, so a machine without Xvfb does not fail the suite.
        server = new orv::test::XvfbServer();
        if (server->start())
            server->exportDisplay();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (server->display().isEmpty())
            GTEST_SKIP() << "Xvfb not available";
    }
    // Counts by method name, since the record takes whatever the services send to the app.
    int hotkeyCalls() const
    {
        return int(std::count_if(appCalls.begin(), appCalls.end(),
                                 [](const MethodCall& c) { return c.method == QLatin1String("onHotkey"); }));
    }
    // Presses keys and waits until the X server has delivered what it will.
    void press(const QString& keys)
    {
        // A fatal assertion in a helper leaves the helper alone, not the test, so the count
        // checked after it also has to show that the press arrived.
        ASSERT_TRUE(server->xdotool({QStringLiteral("key"), keys}));
        // A round trip through the server: its events reach us before this returns.
        ASSERT_TRUE(server->xdotool({QStringLiteral("getmouselocation")}));
        // Waits the full 300 ms even after a call has come in. That gives a repeated or unwanted
        // call time to appear, which the tests that expect an unchanged count need.
        QDeadlineTimer settle(300);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Returns the registration status as a Value: 0 means success, and a refusal comes back as
    // another number, not as an exception.
    Value reg(int key, int mods)
    {
        return call(QStringLiteral("registerHotkey"),
                    ValueMap{{"keyCode", Value(key)}, {"modifiers", Value(mods)}, {"id", Value("opt_cmd_j")}});
    }
    static orv::test::XvfbServer* server;
};
orv::test::XvfbServer* HotKeyTest::server = nullptr;

TEST_F(HotKeyTest, OnePressOneCall)
{
    // Key 38 with modifiers 2304 is J with ⌥⌘, so ⌘ becomes Ctrl and ⌥ becomes Alt.
    EXPECT_EQ(reg(38, 2304), Value(int64_t(0)));  // ⌥⌘J → Ctrl+Alt+J
    press(QStringLiteral("ctrl+alt+j"));
    EXPECT_EQ(hotkeyCalls(), 1);
    press(QStringLiteral("ctrl+j"));
    press(QStringLiteral("alt+j"));
    // Each of these presses lacks one of the two modifiers, so the count stays at 1.
    EXPECT_EQ(hotkeyCalls(), 1);
    press(QStringLiteral("ctrl+alt+j"));
    EXPECT_EQ(hotkeyCalls(), 2);
    for (const MethodCall& c : appCalls)
        EXPECT_TRUE(c.arguments.isNull());

    // The same combination is pressed again after release and the count stays at 2.
    EXPECT_EQ(call(QStringLiteral("unregisterHotkey")), Value());
    press(QStringLiteral("ctrl+alt+j"));
    EXPECT_EQ(hotkeyCalls(), 2);
}

TEST_F(HotKeyTest, ANewRegistrationReplacesTheOld)
{
    EXPECT_EQ(reg(38, 2304), Value(int64_t(0)));
    // Registered without unregistering first, so the press of J below shows that the old grab was
    // released and not just shadowed.
    EXPECT_EQ(reg(46, 2304), Value(int64_t(0)));  // ⌥⌘M
    press(QStringLiteral("ctrl+alt+j"));
    EXPECT_EQ(hotkeyCalls(), 0);
    press(QStringLiteral("ctrl+alt+m"));
    EXPECT_EQ(hotkeyCalls(), 1);
    // ⌃⌥⌘J maps to Ctrl+Alt+Shift+J.
    EXPECT_EQ(reg(38, 6400), Value(int64_t(0)));
    press(QStringLiteral("ctrl+alt+m"));
    press(QStringLiteral("ctrl+alt+j"));
    // Neither press counts: M was replaced, and J without Shift is not the new combination, so the
    // count stays where M left it.
    EXPECT_EQ(hotkeyCalls(), 1);
    press(QStringLiteral("ctrl+alt+shift+j"));
    EXPECT_EQ(hotkeyCalls(), 2);
}

TEST_F(HotKeyTest, RefusedRegistrationLeavesNothing)
{
    EXPECT_EQ(reg(38, 2304), Value(int64_t(0)));
    // Key code 10 is not on the ANSI layout table.
    const Value status = reg(10, 2304);
    EXPECT_NE(status, Value(int64_t(0)));
    EXPECT_FALSE(services->hotKey()->isRegistered());
    press(QStringLiteral("ctrl+alt+j"));
    EXPECT_EQ(hotkeyCalls(), 0);

    // A combination another client already grabbed is refused with a status.
    host::GlobalHotKey other;
    // A second hot key object takes the combination first. It has to succeed, or the refusal
    // checked next would prove nothing.
    ASSERT_EQ(other.registerKey(40, 2304), 0);
    EXPECT_EQ(reg(40, 2304), Value(int64_t(host::GlobalHotKey::kAlreadyTaken)));
    EXPECT_FALSE(services->hotKey()->isRegistered());
}

TEST_F(HotKeyTest, ShutdownReleasesTheKey)
{
    EXPECT_EQ(reg(38, 2304), Value(int64_t(0)));
    // The services object is still alive here, so the key is released by the shutdown itself and
    // not by destruction.
    services->shutdown();
    press(QStringLiteral("ctrl+alt+j"));
    EXPECT_EQ(hotkeyCalls(), 0);
}

}  // namespace
