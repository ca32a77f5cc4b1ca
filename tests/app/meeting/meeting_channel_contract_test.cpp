// The meeting channel's argument rules, defaults, error triples and reply shapes.
#include "app/meeting/meeting_channel_contract.h"

#include <gtest/gtest.h>

#include <functional>

using namespace orv;
using C = MeetingChannelContract;

namespace {

// Builds loosely typed Value arguments by hand, runs them through the contract's static readers
// and compares the results with literal expectations, so no channel, host or event loop takes
// part. Typical tests walk a table of cases: the two small builders make lists and maps, a reader
// turns them into a typed struct, and errorOf captures the refusal where a reader throws. Writers
// and error factories are checked the other way round, by comparing what they build with a
// hand-made Value. The tests share no state, so their order does not matter.
Value texts(std::initializer_list<Value> items) { return Value(ValueList(items)); }
Value map(std::initializer_list<std::pair<const QString, Value>> entries) { return Value(ValueMap(entries)); }

// Runs the reader and returns the error triple it threw, if any.
std::optional<std::pair<QString, QString>> errorOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const PlatformException& e) {
        // Checking the details here means that each refusal captured through this helper must also
        // carry null details. Errors that do carry details are built directly in
        // ErrorTriplesWithDetails.
        EXPECT_TRUE(e.details().isNull());
        return std::make_pair(e.code(), e.platformMessage());
    }
    // No throw gives nullopt, which differs from an expected pair, so a reader that quietly
    // accepts bad input fails the comparison in the caller.
    return std::nullopt;
}

}  // namespace

TEST(MeetingChannelContract, NamesOfTheChannels)
{
    EXPECT_EQ(C::channelName(), QStringLiteral("skylance/meeting"));
    EXPECT_EQ(C::pcmChannelName(), QStringLiteral("skylance/meeting/pcm"));
    EXPECT_EQ(C::onHotkey(), QStringLiteral("onHotkey"));
    EXPECT_EQ(C::onHudAction(), QStringLiteral("onHudAction"));
    EXPECT_EQ(C::hudActions(), (QStringList{"openApp", "stopMeeting", "close"}));
    EXPECT_EQ(C::permissionStates(), (QStringList{"granted", "denied", "notDetermined", "unknown"}));
}

TEST(MeetingChannelContract, TheTableListsEveryMethodOnceAndMatchesExactly)
{
    const QStringList expected{"permissions", "requestMicrophone", "requestSystemAudio", "openPrivacySettings",
                               "startCapture", "stopCapture", "showHud", "hideHud", "registerHotkey",
                               "unregisterHotkey", "pickAudioFiles", "convertAudio", "encodeAudio", "playerLoad",
                               "playerPlay", "playerPause", "playerSeek", "playerRate", "playerState",
                               "playerUnload", "shareFile", "saveFilePanel", "backgroundWork", "activateApp"};
    QStringList names;
    for (const auto& method : C::methods())
        names << method.name;
    // Comparing the whole ordered list catches a missing, duplicated, renamed or moved method in
    // one step.
    EXPECT_EQ(names, expected);
    for (const QString& name : expected)
        EXPECT_NE(C::find(name), nullptr) << name.toStdString();
    // Near misses must not resolve: other letter case, an added space, the empty name, and
    // onHotkey, which is a call the host makes to the app and so has no entry in this table.
    for (const char* name : {"StartCapture", "startcapture", "PERMISSIONS", "onHotkey", "", "player Load"})
        EXPECT_EQ(C::find(QString::fromLatin1(name)), nullptr) << name;

    // Error rows: only these methods have any.
    struct Row {
        const char* method;
        std::vector<C::ErrorRow> errors;
    };
    // An empty second value marks an error whose message is known when it happens; convertError,
    // encodeError and playerError take that text as an argument. The other rows have a fixed
    // message.
    const Row rows[] = {
        {"registerHotkey", {{"bad_args", "keyCode, modifiers required"}}},
        {"convertAudio", {{"bad_args", "input, output required"}, {"convert_failed", {}}}},
        {"encodeAudio", {{"bad_args", "input, output required"}, {"encode_failed", {}}}},
        {"playerLoad", {{"bad_args", "path required"}, {"player_failed", {}}}},
        {"shareFile", {{"bad_args", "path required"}, {"no_mail", QStringLiteral("메일 앱을 열 수 없습니다")}}},
    };
    // The row comparison below looks at the listed methods alone. Counting the methods with
    // errors, five for five rows, also catches an error added to a method that is not listed.
    int withErrors = 0;
    for (const auto& method : C::methods())
        withErrors += method.errors.empty() ? 0 : 1;
    EXPECT_EQ(withErrors, 5);
    for (const Row& row : rows)
        EXPECT_EQ(C::find(QString::fromLatin1(row.method))->errors, row.errors) << row.method;
}

TEST(MeetingChannelContract, StartCaptureSourcesByMembership)
{
    struct Case {
        Value arguments;
        bool system;
        bool mic;
        std::optional<int64_t> since = std::nullopt;
    };
    // Each source is found by membership, so order, repeats and unknown names do not matter:
    // "mic", "mic", "speaker" gives system false and mic true. Names are case-sensitive, and
    // entries that are not text are skipped without rejecting the rest of the list. In the map
    // form the sources and the time are read independently, so a bad "sources" still keeps since
    // 5, and a textual time is dropped while its sources stay.
    const Case cases[] = {
        {Value(), false, false},
        {texts({}), false, false},
        {Value("mic"), false, false},  // not a list
        {map({{"mic", true}}), false, false},
        {texts({"mic"}), false, true},
        {texts({"system"}), true, false},
        {texts({"mic", "system"}), true, true},
        {texts({"system", "mic"}), true, true},
        {texts({"mic", "mic", "speaker"}), false, true},
        {texts({"Mic", "SYSTEM"}), false, false},
        {texts({Value(1), Value(), "system"}), true, false},
        // With the time the run's first sample belongs to.
        {map({{"sources", texts({"mic"})}, {"since", Value(int64_t(1'700'000'000'123))}}), false, true,
         1'700'000'000'123},
        {map({{"sources", texts({"system", "mic"})}}), true, true},
        {map({{"sources", texts({"system"})}, {"since", Value("1000")}}), true, false},  // not an integer
        {map({{"sources", Value("mic")}, {"since", Value(int64_t(5))}}), false, false, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(C::readStartCapture(c.arguments), (C::CaptureSources{c.system, c.mic, c.since}));

    // What the app sends reads back as sent; without a time it is the plain list.
    EXPECT_EQ(C::startCaptureArguments({"mic", "system"}, std::nullopt), texts({"mic", "system"}));
    // A time switches the sender to the map form, and the reader must recover both sources and the
    // value 42 from it.
    EXPECT_EQ(C::readStartCapture(C::startCaptureArguments({"mic", "system"}, int64_t(42))),
              (C::CaptureSources{true, true, 42}));
}

TEST(MeetingChannelContract, PrivacyPaneIsMicOnlyForTheTextMic)
{
    EXPECT_EQ(C::readPrivacyPane(Value("mic")), QStringLiteral("mic"));
    // Whatever is not exactly the text "mic" falls back to "system" without an error, including a
    // list that contains "mic".
    for (const Value& other : {Value("system"), Value(), Value(3), Value("Mic"), texts({"mic"})})
        EXPECT_EQ(C::readPrivacyPane(other), QStringLiteral("system"));
}

TEST(MeetingChannelContract, ShowHudDefaults)
{
    struct Case {
        Value arguments;
        C::HudArgs expected;
    };
    // Bad input falls back field by field and does not throw. A field of the wrong type keeps its
    // default, a key the reader does not know is ignored, and the number 2 inside the sources list
    // is skipped while the texts around it keep their order.
    const Case cases[] = {
        {Value(), C::HudArgs{}},
        {Value("answer"), C::HudArgs{}},
        {map({}), C::HudArgs{}},
        {map({{"mode", Value(1)}, {"status", Value(true)}, {"sources", Value("mic")}}), C::HudArgs{}},
        {map({{"mode", "answer"}, {"status", "s"}, {"query", "q"}, {"answer", "a"},
              {"sources", texts({"doc.pdf", Value(2), "notes.md"})}, {"extra", "x"}}),
         C::HudArgs{"answer", "s", "q", "a", QStringList{"doc.pdf", "notes.md"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(C::readShowHud(c.arguments), c.expected);
    // The cases above compare with HudArgs{} itself and would pass with a different default mode,
    // so the literal is pinned here.
    EXPECT_EQ(C::HudArgs{}.mode, QStringLiteral("listening"));
}

TEST(MeetingChannelContract, RegisterHotkeyNeedsBothIntegersInRange)
{
    struct Case {
        Value arguments;
        std::optional<C::HotkeyArgs> expected;  // none: "bad_args"
    };
    // Both numbers must be integers that fit 32 unsigned bits: 4294967295 is accepted, while
    // 4294967296 and -1 are refused. Text "38" and the double 38.0 are refused and not converted.
    // Zero is a valid modifiers value, so a missing key must be told apart from a zero. Extra keys
    // such as "id" are ignored.
    const Case cases[] = {
        {map({{"keyCode", Value(38)}, {"modifiers", Value(256)}}), C::HotkeyArgs{38, 256}},
        {map({{"keyCode", Value(38)}, {"modifiers", Value(0)}, {"id", Value(7)}}), C::HotkeyArgs{38, 0}},
        {map({{"keyCode", Value(int64_t(4294967295))}, {"modifiers", Value(int64_t(4294967295))}}),
         C::HotkeyArgs{4294967295u, 4294967295u}},
        {map({{"keyCode", Value(38)}}), std::nullopt},
        {map({{"modifiers", Value(0)}}), std::nullopt},
        {map({{"keyCode", Value(38)}, {"modifiers", Value(-1)}}), std::nullopt},
        {map({{"keyCode", Value(int64_t(4294967296))}, {"modifiers", Value(0)}}), std::nullopt},
        {map({{"keyCode", "38"}, {"modifiers", Value(0)}}), std::nullopt},
        {map({{"keyCode", Value(38.0)}, {"modifiers", Value(0)}}), std::nullopt},
        {Value(), std::nullopt},
        {texts({Value(38), Value(0)}), std::nullopt},
    };
    for (const Case& c : cases) {
        // The same table holds accepted and refused input; a row without an expected value must
        // throw the one shared error, whichever of the two numbers was wrong.
        if (c.expected) {
            EXPECT_EQ(C::readRegisterHotkey(c.arguments), *c.expected);
        } else {
            EXPECT_EQ(errorOf([&] { C::readRegisterHotkey(c.arguments); }),
                      std::make_pair(QStringLiteral("bad_args"), QStringLiteral("keyCode, modifiers required")));
        }
    }
}

TEST(MeetingChannelContract, FileJobsNeedInputAndOutput)
{
    const auto bad = std::make_pair(QStringLiteral("bad_args"), QStringLiteral("input, output required"));
    EXPECT_EQ(C::readFileJob(map({{"input", "/a.m4a"}, {"output", "/b.wav"}, {"x", Value(1)}})),
              (C::FileJobArgs{"/a.m4a", "/b.wav"}));
    // One missing key, a key of the wrong type, no arguments and a bare text all give the same
    // triple, so the caller cannot tell from the error which path was at fault.
    for (const Value& arguments : {map({{"input", "/a.m4a"}}), map({{"output", "/b.wav"}}),
                                   map({{"input", Value(1)}, {"output", "/b.wav"}}), Value(), Value("/a.m4a")})
        EXPECT_EQ(errorOf([&] { C::readFileJob(arguments); }), bad);
}

TEST(MeetingChannelContract, PlayerArguments)
{
    const auto bad = std::make_pair(QStringLiteral("bad_args"), QStringLiteral("path required"));
    EXPECT_EQ(C::readPlayerLoad(Value("/x.wav")), QStringLiteral("/x.wav"));
    // The path travels as a bare text here; a map with a "path" key is refused, the opposite of
    // readShareFile.
    for (const Value& arguments : {Value(), map({{"path", "/x.wav"}}), Value(3)})
        EXPECT_EQ(errorOf([&] { C::readPlayerLoad(arguments); }), bad);

    // Seek and rate report unusable input as nullopt and do not throw, so the caller decides what
    // to do. Seek takes integers and refuses 1.5, with no rounding.
    EXPECT_EQ(C::readPlayerSeek(Value(1500)), 1500);
    EXPECT_EQ(C::readPlayerSeek(Value("1500")), std::nullopt);
    EXPECT_EQ(C::readPlayerSeek(Value(1.5)), std::nullopt);
    EXPECT_EQ(C::readPlayerRate(Value(1.5)), 1.5);
    // An integer rate is widened, so 2 is accepted as 2.0. The seek position gets no such
    // conversion in the other direction.
    EXPECT_EQ(C::readPlayerRate(Value(2)), 2.0);
    EXPECT_EQ(C::readPlayerRate(Value("fast")), std::nullopt);
    EXPECT_EQ(C::readPlayerRate(Value()), std::nullopt);
}

TEST(MeetingChannelContract, ShareFileDefaults)
{
    struct Case {
        Value arguments;
        C::ShareFileArgs expected;
    };
    // Only the path is required. The mail flag needs the exact text "mail", so "Mail" leaves it
    // false. Recipients must be a list: a bare address is dropped, and in a list the non-text
    // entry is skipped. A body of the wrong type is treated as absent while the subject beside it
    // is kept.
    const Case cases[] = {
        {map({{"path", "/n.sknote"}}), C::ShareFileArgs{"/n.sknote", {}, false, {}, {}}},
        {map({{"path", "/n.sknote"}, {"mode", "Mail"}}), C::ShareFileArgs{"/n.sknote", {}, false, {}, {}}},
        {map({{"path", "/n.sknote"}, {"mode", "mail"}, {"recipients", "a@b.c"}, {"body", "hi"}}),
         C::ShareFileArgs{"/n.sknote", "hi", true, {}, {}}},
        {map({{"path", "/n.sknote"}, {"mode", "mail"}, {"recipients", texts({"a@b.c", Value(1)})},
              {"subject", "S"}, {"body", Value(5)}}),
         C::ShareFileArgs{"/n.sknote", {}, true, QStringList{"a@b.c"}, "S"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(C::readShareFile(c.arguments), c.expected);
    const auto bad = std::make_pair(QStringLiteral("bad_args"), QStringLiteral("path required"));
    // A valid mode does not make up for a path of the wrong type, and a bare path is refused
    // because the arguments must be a map.
    for (const Value& arguments : {Value(), Value("/n.sknote"), map({{"path", Value(1)}, {"mode", "mail"}})})
        EXPECT_EQ(errorOf([&] { C::readShareFile(arguments); }), bad);
}

TEST(MeetingChannelContract, SaveFilePanelAndBackgroundWork)
{
    EXPECT_EQ(C::readSaveFilePanel(Value()), QStringLiteral("note.txt"));
    EXPECT_EQ(C::readSaveFilePanel(Value(3)), QStringLiteral("note.txt"));
    EXPECT_EQ(C::readSaveFilePanel(Value("회의.md")), QStringLiteral("회의.md"));
    EXPECT_TRUE(C::readBackgroundWork(Value(true)));
    // Truth is strict: the text "true", the number 1 and a list holding true all count as false,
    // so background work is not switched on by a value that merely looks true.
    for (const Value& other : {Value(false), Value(), Value("true"), Value(1), texts({Value(true)})})
        EXPECT_FALSE(C::readBackgroundWork(other));
}

TEST(MeetingChannelContract, ErrorTriplesWithDetails)
{
    // The first argument becomes the message and the second, the input path, becomes the details.
    // encodeError takes no path, so its details stay null.
    const PlatformException convert = C::convertError(QStringLiteral("bad file"), QStringLiteral("/in.mp3"));
    EXPECT_EQ(convert.code(), QStringLiteral("convert_failed"));
    EXPECT_EQ(convert.platformMessage(), QStringLiteral("bad file"));
    EXPECT_EQ(convert.details(), Value("/in.mp3"));
    const PlatformException encode = C::encodeError(QStringLiteral("no encoder"));
    EXPECT_EQ(encode.code(), QStringLiteral("encode_failed"));
    EXPECT_TRUE(encode.details().isNull());
    const PlatformException player = C::playerError(QStringLiteral("not audio"), QStringLiteral("/x.txt"));
    EXPECT_EQ(player.code(), QStringLiteral("player_failed"));
    EXPECT_EQ(player.details(), Value("/x.txt"));
    const PlatformException mail = C::noMailError();
    EXPECT_EQ(mail.code(), QStringLiteral("no_mail"));
    EXPECT_EQ(mail.platformMessage(), QStringLiteral("메일 앱을 열 수 없습니다"));
    EXPECT_TRUE(mail.details().isNull());
}

TEST(MeetingChannelContract, ReplyShapes)
{
    // With nothing started and nothing failed both keys are still present, as an empty list and an
    // empty map.
    EXPECT_EQ(C::captureReply({}), map({{"started", texts({})}, {"errors", map({})}}));
    EXPECT_EQ(C::captureReply({{"system", "mic"}, {{"mic", "m"}}}),
              map({{"started", texts({"system", "mic"})}, {"errors", map({{"mic", "m"}})}}));
    EXPECT_EQ(C::permissionsReply("granted", "unknown"), map({{"mic", "granted"}, {"system", "unknown"}}));
    EXPECT_EQ(C::playerStateReply(0, false), map({{"pos", Value(0)}, {"playing", Value(false)}}));
    const Value event = C::pcmEvent("mic", std::vector<float>(1600, 0.25f));
    EXPECT_EQ(event["src"], Value("mic"));
    // The samples must arrive as a float vector and not as a list of Values. The type is asserted
    // first because the next line reads the value as that type.
    ASSERT_TRUE(event["pcm"].is<std::vector<float>>());
    EXPECT_EQ(event["pcm"].as<std::vector<float>>().size(), C::kPcmEventSamples);
}
