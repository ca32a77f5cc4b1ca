/*
 * Supplies the strings, the method table, the argument readers and the value builders of the
 * meeting channel. Incoming arguments first pass small converters such as asMap and asText, which
 * yield nothing or something empty on a wrong kind; the readers then fill in defaults or throw a
 * PlatformException. Outgoing values are packed into lists or maps under literal keys. The table
 * and the error builders take their codes and texts from the same accessors, so both follow a
 * changed text. The only lasting state is constants built on first use.
 */
#include "app/meeting/meeting_channel_contract.h"

#include <limits>

namespace orv {

namespace {

using C = MeetingChannelContract;

// Read by two methods with different rules: readShowHud takes any text under this key, while
// readShareFile only asks whether it equals "mail".
const QString kMapKeyMode = QStringLiteral("mode");

}  // namespace

// Like the accessors below, this returns a function-local static. It is built on the first call,
// so code running during static initialisation elsewhere can use it, and the returned reference
// stays valid until the program exits.
const QString& C::channelName()
{
    static const QString name = QStringLiteral("skylance/meeting");
    return name;
}

const QString& C::pcmChannelName()
{
    static const QString name = QStringLiteral("skylance/meeting/pcm");
    return name;
}

const QString& C::onHotkey()
{
    static const QString name = QStringLiteral("onHotkey");
    return name;
}

const QString& C::onHudAction()
{
    static const QString name = QStringLiteral("onHudAction");
    return name;
}

const QStringList& C::hudActions()
{
    static const QStringList names{QStringLiteral("openApp"), QStringLiteral("stopMeeting"), QStringLiteral("close")};
    return names;
}

const QString& C::mic()
{
    static const QString name = QStringLiteral("mic");
    return name;
}

const QString& C::system()
{
    static const QString name = QStringLiteral("system");
    return name;
}

const QStringList& C::permissionStates()
{
    static const QStringList states{QStringLiteral("granted"), QStringLiteral("denied"),
                                    QStringLiteral("notDetermined"), QStringLiteral("unknown")};
    return states;
}

const QString& C::badArgs()
{
    static const QString code = QStringLiteral("bad_args");
    return code;
}

const QString& C::convertFailed()
{
    static const QString code = QStringLiteral("convert_failed");
    return code;
}

const QString& C::encodeFailed()
{
    static const QString code = QStringLiteral("encode_failed");
    return code;
}

const QString& C::playerFailed()
{
    static const QString code = QStringLiteral("player_failed");
    return code;
}

const QString& C::noMail()
{
    static const QString code = QStringLiteral("no_mail");
    return code;
}

const QString& C::hotkeyArgsMessage()
{
    static const QString text = QStringLiteral("keyCode, modifiers required");
    return text;
}

const QString& C::fileArgsMessage()
{
    static const QString text = QStringLiteral("input, output required");
    return text;
}

const QString& C::pathArgsMessage()
{
    static const QString text = QStringLiteral("path required");
    return text;
}

const QString& C::noMailMessage()
{
    static const QString text = QStringLiteral("메일 앱을 열 수 없습니다");
    return text;
}

// Built once by a lambda that is called on the spot. The vector never changes afterwards, which is
// what lets find() hand out pointers into it.
const std::vector<C::Method>& C::methods()
{
    static const std::vector<Method> table = [] {
        // Rows shared by several methods are made once here from the accessors that the error
        // builders also use, so the declared code and message match what the readers throw.
        const ErrorRow hotkey{badArgs(), hotkeyArgsMessage()};
        const ErrorRow fileArgs{badArgs(), fileArgsMessage()};
        const ErrorRow path{badArgs(), pathArgsMessage()};
        auto m = [](const char* name, Args args, Reply reply, std::vector<ErrorRow> errors = {}) {
            return Method{QString::fromLatin1(name), args, reply, std::move(errors)};
        };
        // A row with an empty message, such as the convertFailed one, declares only the code;
        // convertError, encodeError and playerError take the text from their caller when the error
        // is made.
        return std::vector<Method>{
            m("permissions", Args::None, Reply::Map),
            m("requestMicrophone", Args::None, Reply::Text),
            m("requestSystemAudio", Args::None, Reply::Text),
            m("openPrivacySettings", Args::Text, Reply::Null),
            m("startCapture", Args::TextList, Reply::Map),
            m("stopCapture", Args::None, Reply::Null),
            m("showHud", Args::Map, Reply::Null),
            m("hideHud", Args::None, Reply::Null),
            m("registerHotkey", Args::Map, Reply::Integer, {hotkey}),
            m("unregisterHotkey", Args::None, Reply::Null),
            m("pickAudioFiles", Args::None, Reply::TextList),
            m("convertAudio", Args::Map, Reply::Integer, {fileArgs, ErrorRow{convertFailed(), {}}}),
            m("encodeAudio", Args::Map, Reply::Integer, {fileArgs, ErrorRow{encodeFailed(), {}}}),
            m("playerLoad", Args::Text, Reply::Integer, {path, ErrorRow{playerFailed(), {}}}),
            m("playerPlay", Args::None, Reply::Null),
            m("playerPause", Args::None, Reply::Null),
            m("playerSeek", Args::Integer, Reply::Null),
            m("playerRate", Args::Number, Reply::Null),
            m("playerState", Args::None, Reply::Map),
            m("playerUnload", Args::None, Reply::Null),
            m("shareFile", Args::Map, Reply::Bool, {path, ErrorRow{noMail(), noMailMessage()}}),
            m("saveFilePanel", Args::Text, Reply::TextOrNull),
            m("backgroundWork", Args::Bool, Reply::Null),
            m("activateApp", Args::None, Reply::Null),
        };
    }();
    return table;
}

// A linear scan over the table. The pointer belongs to the static table and must not be deleted;
// "playerload" finds nothing because the row is "playerLoad".
const C::Method* C::find(const QString& name)
{
    for (const Method& method : methods())
        if (method.name == name)
            return &method;
    return nullptr;
}

PlatformException C::hotkeyArgsError() { return PlatformException(badArgs(), hotkeyArgsMessage()); }
PlatformException C::fileArgsError() { return PlatformException(badArgs(), fileArgsMessage()); }
PlatformException C::pathArgsError() { return PlatformException(badArgs(), pathArgsMessage()); }

// Carries the input path as a third value beside code and text. playerError does the same with its
// path, while encodeError sends only the two.
PlatformException C::convertError(const QString& description, const QString& inputPath)
{
    return PlatformException(convertFailed(), description, Value(inputPath));
}

PlatformException C::encodeError(const QString& description)
{
    return PlatformException(encodeFailed(), description);
}

PlatformException C::playerError(const QString& description, const QString& path)
{
    return PlatformException(playerFailed(), description, Value(path));
}

PlatformException C::noMailError() { return PlatformException(noMail(), noMailMessage()); }

// A wrong kind and an empty map look the same to the caller, so a reader with required keys
// notices the problem when it looks up the key, not here.
ValueMap C::asMap(const Value& arguments)
{
    if (arguments.is<ValueMap>())
        return arguments.toMap();
    return {};
}

// Tests the stored kind and converts nothing: the integer 5 gives no text, while an empty text is
// still a text and is returned.
std::optional<QString> C::asText(const Value& value)
{
    if (value.is<QString>())
        return value.toString();
    return std::nullopt;
}

// A double is refused even when it is whole, so 3.0 gives nothing where 3 gives 3.
std::optional<int64_t> C::asInteger(const Value& value)
{
    if (value.is<int64_t>())
        return value.toInt();
    return std::nullopt;
}

// Integers are widened, so 2 and 2.0 both read as 2.0. A truth value or a text gives nothing.
std::optional<double> C::asNumber(const Value& value)
{
    if (value.is<int64_t>())
        return double(value.toInt());
    if (value.is<double>())
        return value.as<double>();
    return std::nullopt;
}

// Neither the integer 1 nor the text "true" counts, and a missing value reads as false.
bool C::isTrue(const Value& value)
{
    return value.is<bool>() && value.toBool();
}

// A value that is no list gives nothing, but a list without texts gives an empty list. For
// example, ["mic", 3, "system"] becomes "mic", "system".
std::optional<QStringList> C::asTextList(const Value& value)
{
    if (!value.is<ValueList>())
        return std::nullopt;
    QStringList texts;
    for (const Value& item : value.toList())
        if (item.is<QString>())
            texts.append(item.toString());
    return texts;
}

// A missing key and a key of the wrong kind both give nothing, so callers handle the two cases
// with one check or one default.
std::optional<QString> C::textAt(const ValueMap& map, const QString& key)
{
    auto it = map.find(key);
    return it == map.end() ? std::nullopt : asText(it->second);
}

std::optional<int64_t> C::integerAt(const ValueMap& map, const QString& key)
{
    auto it = map.find(key);
    return it == map.end() ? std::nullopt : asInteger(it->second);
}

// Accepts both forms that startCaptureArguments writes. ["mic"] gives mic alone with no time;
// {"sources": ["system"], "since": 5000} gives system with since 5000. It never throws: unusable
// input leaves both sources off.
C::CaptureSources C::readStartCapture(const Value& arguments)
{
    CaptureSources sources;
    // list points at the argument itself or at named. named is declared outside the branch because
    // the map copy dies at the closing brace, and the pointer is still read after it.
    const Value* list = &arguments;
    Value named;
    if (arguments.is<ValueMap>()) {
        const ValueMap map = asMap(arguments);
        auto it = map.find(QStringLiteral("sources"));
        if (it != map.end())
            named = it->second;
        list = &named;
        sources.since = integerAt(map, QStringLiteral("since"));
    }
    // Only membership counts, so order, repeated names and unknown names make no difference to the
    // result.
    const QStringList names = asTextList(*list).value_or(QStringList{});
    sources.system = names.contains(system());
    sources.mic = names.contains(mic());
    return sources;
}

// Without a time the plain list is sent, otherwise the map form. The test is on presence, so a
// since of 0 still produces the map.
Value C::startCaptureArguments(const QStringList& names, std::optional<int64_t> since)
{
    ValueList list;
    for (const QString& name : names)
        list.emplace_back(name);
    if (!since)
        return Value(std::move(list));
    return Value(ValueMap{{QStringLiteral("sources"), Value(std::move(list))}, {QStringLiteral("since"), Value(*since)}});
}

// An argument that is no text compares as an empty optional, which is unequal to "mic", and so
// falls to "system".
QString C::readPrivacyPane(const Value& arguments)
{
    return asText(arguments) == mic() ? mic() : system();
}

// No key is required, so this never throws. The mode set in HudArgs survives when "mode" is
// missing or not a text, but an empty text replaces it.
C::HudArgs C::readShowHud(const Value& arguments)
{
    const ValueMap map = asMap(arguments);
    HudArgs hud;
    if (auto mode = textAt(map, kMapKeyMode))
        hud.mode = *mode;
    hud.status = textAt(map, QStringLiteral("status")).value_or(QString());
    hud.query = textAt(map, QStringLiteral("query")).value_or(QString());
    hud.answer = textAt(map, QStringLiteral("answer")).value_or(QString());
    auto it = map.find(QStringLiteral("sources"));
    if (it != map.end())
        hud.sources = asTextList(it->second).value_or(QStringList{});
    return hud;
}

// The range is checked on the 64-bit values before they are narrowed. 4294967295 passes, while -1
// and 4294967296 throw; a plain cast would have wrapped them to 4294967295 and 0.
C::HotkeyArgs C::readRegisterHotkey(const Value& arguments)
{
    const ValueMap map = asMap(arguments);
    const auto keyCode = integerAt(map, QStringLiteral("keyCode"));
    const auto modifiers = integerAt(map, QStringLiteral("modifiers"));
    constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
    auto inRange = [](const std::optional<int64_t>& v) { return v && *v >= 0 && *v <= kMax; };
    if (!inRange(keyCode) || !inRange(modifiers))
        throw hotkeyArgsError();
    return HotkeyArgs{uint32_t(*keyCode), uint32_t(*modifiers)};
}

// Both keys must hold a text, and one error covers either being absent. Empty texts pass, so a
// caller that needs a usable path has to look further.
C::FileJobArgs C::readFileJob(const Value& arguments)
{
    const ValueMap map = asMap(arguments);
    const auto input = textAt(map, QStringLiteral("input"));
    const auto output = textAt(map, QStringLiteral("output"));
    if (!input || !output)
        throw fileArgsError();
    return FileJobArgs{*input, *output};
}

QString C::readPlayerLoad(const Value& arguments)
{
    const auto path = asText(arguments);
    if (!path)
        throw pathArgsError();
    return *path;
}

std::optional<int64_t> C::readPlayerSeek(const Value& arguments) { return asInteger(arguments); }

std::optional<double> C::readPlayerRate(const Value& arguments) { return asNumber(arguments); }

// Only the path is required; the other fields fall back to empty or false. It is checked before
// anything is filled in, so a throw leaves no half-read result.
C::ShareFileArgs C::readShareFile(const Value& arguments)
{
    const ValueMap map = asMap(arguments);
    const auto path = textAt(map, QStringLiteral("path"));
    if (!path)
        throw pathArgsError();
    ShareFileArgs share;
    share.path = *path;
    share.body = textAt(map, QStringLiteral("body")).value_or(QString());
    // A missing mode is an empty optional and compares unequal, which leaves mail false.
    share.mail = textAt(map, kMapKeyMode) == QStringLiteral("mail");
    auto it = map.find(QStringLiteral("recipients"));
    if (it != map.end())
        share.recipients = asTextList(it->second).value_or(QStringList{});
    share.subject = textAt(map, QStringLiteral("subject")).value_or(QString());
    return share;
}

// The default replaces only an argument that is no text. An empty text is passed on as it is.
QString C::readSaveFilePanel(const Value& arguments)
{
    return asText(arguments).value_or(QStringLiteral("note.txt"));
}

bool C::readBackgroundWork(const Value& arguments) { return isTrue(arguments); }

// Both keys are written even when their contents are empty, so the reader of the reply need not
// test for them. The order of started is kept as given.
Value C::captureReply(const CaptureReply& reply)
{
    ValueList started;
    for (const QString& name : reply.started)
        started.emplace_back(name);
    ValueMap errors;
    for (const auto& [source, message] : reply.errors)
        errors.emplace(source, Value(message));
    return Value(ValueMap{{QStringLiteral("started"), Value(std::move(started))},
                          {QStringLiteral("errors"), Value(std::move(errors))}});
}

Value C::permissionsReply(const QString& micState, const QString& systemState)
{
    return Value(ValueMap{{mic(), Value(micState)}, {system(), Value(systemState)}});
}

Value C::playerStateReply(int64_t positionMs, bool playing)
{
    return Value(ValueMap{{QStringLiteral("pos"), Value(positionMs)}, {QStringLiteral("playing"), Value(playing)}});
}

// The samples are moved into the event rather than copied. Their number is not checked here: the
// caller must hand over kPcmEventSamples of them.
Value C::pcmEvent(const QString& source, std::vector<float> samples)
{
    return Value(ValueMap{{QStringLiteral("src"), Value(source)}, {QStringLiteral("pcm"), Value(std::move(samples))}});
}

}  // namespace orv
