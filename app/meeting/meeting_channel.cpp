/*
 * Wraps the host's method channel in typed coroutines and turns its audio events and incoming
 * calls into Qt signals. Outgoing calls go through invoke, which maps channel errors to
 * MeetingPlatformException; the typed methods then read the reply leniently, replacing values of
 * the wrong kind with defaults. Incoming traffic starts only after ensurePcm and ensureHandler
 * have been called, and the destructor undoes whichever of the two took effect.
 */
#include "app/meeting/meeting_channel.h"

#include "app/core/timeout.h"
#include "app/meeting/meeting_channel_contract.h"

namespace orv {

namespace {

// parsePermissionState casts the index in this table to PermissionState, so the order here must
// match the order of the enumerators, and the loop bound of 4 must match the number of names.
const char* const kStateNames[] = {"granted", "denied", "notDetermined", "unknown"};

// Gives any value a printable form, so a reply item of an unexpected kind still yields text
// instead of a type error. Kinds without a case of their own, such as lists and maps, give the
// name of the kind.
QString textOf(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::String: return v.toString();
    case Value::Kind::Int: return QString::number(v.toInt());
    case Value::Kind::Double: return QString::number(v.toDouble());
    case Value::Kind::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Value::Kind::Null: return QStringLiteral("null");
    default: return Value::kindName(v.kind());
    }
}

// Accepts both number kinds; a double loses its fraction, so 1500.9 becomes 1500. Anything else,
// including a null reply, gives the fallback.
int64_t integerOr(const Value& v, int64_t fallback)
{
    if (v.is<int64_t>())
        return v.toInt();
    if (v.is<double>())
        return int64_t(v.toDouble());
    return fallback;
}

}  // namespace

PermissionState parsePermissionState(const Value& value, PermissionState fallback)
{
    if (!value.is<QString>())
        return fallback;
    for (int i = 0; i < 4; ++i)
        if (value.toString() == QLatin1String(kStateNames[i]))
            return PermissionState(i);
    return fallback;
}

bool CapturePermissions::allows(AudioSource source) const
{
    if (source == AudioSource::mic)
        return mic == PermissionState::granted;
    return system == PermissionState::granted || system == PermissionState::unknown;
}

// The keys are part of the message format shared with the host, so renaming a field of the struct
// must not change them.
Value HudState::toValue() const
{
    ValueList list;
    for (const QString& s : sources)
        list.emplace_back(s);
    return Value(ValueMap{{QStringLiteral("mode"), Value(mode)},
                          {QStringLiteral("status"), Value(status)},
                          {QStringLiteral("query"), Value(query)},
                          {QStringLiteral("answer"), Value(answer)},
                          {QStringLiteral("sources"), Value(std::move(list))}});
}

// The order matters: byId falls back to the first entry, so moving another option to the front
// changes the default. The "off" entry carries no key and is recognised by its id in
// registerHotkey.
const std::vector<HotkeyOption>& HotkeyOption::all()
{
    static const std::vector<HotkeyOption> options{
        {QStringLiteral("opt_cmd_j"), QStringLiteral("Ctrl+Alt+J"), 38, 2304},
        {QStringLiteral("ctrl_opt_cmd_j"), QStringLiteral("Ctrl+Alt+Shift+J"), 38, 6400},
        {QStringLiteral("opt_cmd_m"), QStringLiteral("Ctrl+Alt+M"), 46, 2304},
        {QStringLiteral("off"), QStringLiteral("사용 안 함"), 0, 0},
    };
    return options;
}

HotkeyOption HotkeyOption::byId(const QString& id)
{
    for (const HotkeyOption& o : all())
        if (o.id == id)
            return o;
    return all().front();
}

MeetingChannel::MeetingChannel(Messenger* messenger, QObject* parent)
    : PcmFrameSource(parent), messenger_(messenger),
      channel_(MeetingChannelContract::channelName(), ChannelSide::App, messenger),
      pcm_(MeetingChannelContract::pcmChannelName(), messenger)
{
}

// The PCM listener captures a bare this pointer, so its subscription must be cancelled before the
// object goes away. A subscription id of -1 means that none was made.
MeetingChannel::~MeetingChannel()
{
    if (pcmSubscription_ >= 0)
        pcm_.cancel(pcmSubscription_);
    if (handlerInstalled_)
        channel_.setMethodCallHandler({});
}

// The arguments are taken by value because a coroutine may outlive the caller's expressions.
// Exceptions other than the two channel errors caught here pass through unchanged.
QCoro::Task<Value> MeetingChannel::invoke(QString method, Value arguments)
{
    try {
        auto call = channel_.invokeMethod(method, std::move(arguments));
        Value reply = co_await call;
        co_return reply;
    } catch (const PlatformException& e) {
        // The host's message is preferred; with an empty message and the code "busy", the
        // exception text is "busy".
        throw MeetingPlatformException(e.platformMessage().isEmpty() ? e.code() : e.platformMessage());
    } catch (const MissingPluginException&) {
        throw MeetingPlatformException(QStringLiteral("회의 네이티브 기능을 쓸 수 없습니다 (") + method +
                                       QStringLiteral(")"));
    }
}

// The fallbacks differ on purpose of use: without a readable state the microphone is
// notDetermined, which allows refuses, while system audio is unknown, which allows accepts.
CapturePermissions MeetingChannel::readPermissions(const Value& reply)
{
    CapturePermissions p;
    p.mic = parsePermissionState(reply[QStringLiteral("mic")], PermissionState::notDetermined);
    p.system = parsePermissionState(reply[QStringLiteral("system")], PermissionState::unknown);
    return p;
}

QCoro::Task<CapturePermissions> MeetingChannel::permissions()
{
    auto call = invoke(QStringLiteral("permissions"));
    const Value reply = co_await call;
    co_return readPermissions(reply);
}

// Waits at most kPermissionWait, two minutes, so a permission prompt left unanswered cannot hold
// the caller forever. Running out of time and an unreadable reply both end in the fallback.
QCoro::Task<PermissionState> MeetingChannel::requestPermission(QString method, PermissionState fallback)
{
    auto call = invoke(method);
    auto bounded = withTimeout<Value>(std::move(call), kPermissionWait, method, {});
    const std::optional<Value> reply = co_await bounded;
    if (!reply)
        co_return fallback;
    co_return parsePermissionState(*reply, fallback);
}

QCoro::Task<PermissionState> MeetingChannel::requestMicrophone()
{
    return requestPermission(QStringLiteral("requestMicrophone"), PermissionState::notDetermined);
}

QCoro::Task<PermissionState> MeetingChannel::requestSystemAudio()
{
    return requestPermission(QStringLiteral("requestSystemAudio"), PermissionState::unknown);
}

QCoro::Task<void> MeetingChannel::openPrivacySettings(AudioSource source)
{
    auto call = invoke(QStringLiteral("openPrivacySettings"), Value(audioSourceName(source)));
    co_await call;
}

// A partial start counts as success: with "mic" started and an error for "system", the result
// holds both and the caller has to look at errors. Only when no source started does this throw,
// joining the messages as in "first / second", or using a general text when the host gave none.
CaptureStartResult MeetingChannel::readCaptureReply(const Value& reply)
{
    CaptureStartResult result;
    const Value& started = reply[QStringLiteral("started")];
    if (started.is<ValueList>())
        for (const Value& item : started.toList())
            result.started.insert(audioSourceFromName(textOf(item)));
    const Value& errors = reply[QStringLiteral("errors")];
    QStringList messages;
    if (errors.is<ValueMap>())
        for (const auto& [key, value] : errors.toMap()) {
            result.errors[audioSourceFromName(key)] = textOf(value);
            messages << textOf(value);
        }
    if (result.started.empty())
        throw MeetingPlatformException(messages.isEmpty() ? QStringLiteral("오디오 입력을 시작하지 못했습니다")
                                                          : messages.join(QStringLiteral(" / ")));
    return result;
}

QCoro::Task<CaptureStartResult> MeetingChannel::startCapture(AudioSourceSet sources, std::optional<int64_t> since)
{
    QStringList names;
    // Walking kAudioSources rather than the set sends the names in that list's fixed order.
    for (AudioSource s : kAudioSources)
        if (sources.count(s))
            names << audioSourceName(s);
    auto call = invoke(QStringLiteral("startCapture"), MeetingChannelContract::startCaptureArguments(names, since));
    const Value reply = co_await call;
    co_return readCaptureReply(reply);
}

QCoro::Task<void> MeetingChannel::stopCapture()
{
    auto call = invoke(QStringLiteral("stopCapture"));
    co_await call;
}

QCoro::Task<void> MeetingChannel::showHud(HudState state)
{
    auto call = invoke(QStringLiteral("showHud"), state.toValue());
    co_await call;
}

QCoro::Task<void> MeetingChannel::hideHud()
{
    auto call = invoke(QStringLiteral("hideHud"));
    co_await call;
}

// Returns the host's result code, where 0 means success and the kHotkey constants name the
// failures. A failed call throws instead of returning a code.
QCoro::Task<int> MeetingChannel::registerHotkey(HotkeyOption option)
{
    // Choosing "off" removes the current registration and reports 0, so callers can treat it like
    // a successful registration.
    if (option.id == QLatin1String("off")) {
        auto off = unregisterHotkey();
        co_await off;
        co_return 0;
    }
    auto call = invoke(QStringLiteral("registerHotkey"),
                       Value(ValueMap{{QStringLiteral("id"), Value(option.id)},
                                      {QStringLiteral("keyCode"), Value(option.keyCode)},
                                      {QStringLiteral("modifiers"), Value(option.modifiers)}}));
    const Value reply = co_await call;
    // A reply that is not a number becomes kHotkeyNoAnswer, which keeps it distinct from success.
    co_return int(integerOr(reply, kHotkeyNoAnswer));
}

QCoro::Task<void> MeetingChannel::unregisterHotkey()
{
    auto call = invoke(QStringLiteral("unregisterHotkey"));
    co_await call;
}

QCoro::Task<QStringList> MeetingChannel::pickAudioFiles()
{
    auto call = invoke(QStringLiteral("pickAudioFiles"));
    const Value reply = co_await call;
    QStringList out;
    // A reply that is not a list leaves the result empty, so callers see the same thing as an
    // empty selection.
    if (reply.is<ValueList>())
        for (const Value& item : reply.toList())
            out << textOf(item);
    co_return out;
}

QCoro::Task<int64_t> MeetingChannel::convertAudio(QString input, QString output)
{
    auto call = invoke(QStringLiteral("convertAudio"),
                       Value(ValueMap{{QStringLiteral("input"), Value(input)}, {QStringLiteral("output"), Value(output)}}));
    const Value reply = co_await call;
    // A reply that is not a number is returned as 0, so it cannot be told apart from a real 0;
    // host errors arrive as exceptions.
    co_return integerOr(reply, 0);
}

QCoro::Task<int64_t> MeetingChannel::encodeAudio(QString input, QString output)
{
    auto call = invoke(QStringLiteral("encodeAudio"),
                       Value(ValueMap{{QStringLiteral("input"), Value(input)}, {QStringLiteral("output"), Value(output)}}));
    const Value reply = co_await call;
    co_return integerOr(reply, 0);
}

QCoro::Task<int64_t> MeetingChannel::playerLoad(QString path)
{
    auto call = invoke(QStringLiteral("playerLoad"), Value(path));
    const Value reply = co_await call;
    co_return integerOr(reply, 0);
}

QCoro::Task<void> MeetingChannel::playerPlay()
{
    auto call = invoke(QStringLiteral("playerPlay"));
    co_await call;
}

QCoro::Task<void> MeetingChannel::playerPause()
{
    auto call = invoke(QStringLiteral("playerPause"));
    co_await call;
}

QCoro::Task<void> MeetingChannel::playerUnload()
{
    auto call = invoke(QStringLiteral("playerUnload"));
    co_await call;
}

QCoro::Task<void> MeetingChannel::playerSeek(int64_t positionMs)
{
    auto call = invoke(QStringLiteral("playerSeek"), Value(positionMs));
    co_await call;
}

QCoro::Task<void> MeetingChannel::playerRate(double rate)
{
    auto call = invoke(QStringLiteral("playerRate"), Value(rate));
    co_await call;
}

QCoro::Task<PlayerState> MeetingChannel::playerState()
{
    auto call = invoke(QStringLiteral("playerState"));
    const Value reply = co_await call;
    PlayerState s;
    const Value& playing = reply[QStringLiteral("playing")];
    // The kind is checked before the value is read, so a missing or non-boolean field means not
    // playing rather than a type error.
    s.playing = playing.is<bool>() && playing.toBool();
    s.positionMs = integerOr(reply[QStringLiteral("pos")], 0);
    co_return s;
}

// The mail flag only selects the mode string; recipients, subject and body are sent in both modes.
QCoro::Task<void> MeetingChannel::shareFile(QString path, bool mail, QStringList recipients, QString subject,
                                            QString body)
{
    ValueList to;
    for (const QString& r : recipients)
        to.emplace_back(r);
    auto call = invoke(QStringLiteral("shareFile"),
                       Value(ValueMap{{QStringLiteral("path"), Value(path)},
                                      {QStringLiteral("mode"), Value(mail ? QStringLiteral("mail") : QStringLiteral("picker"))},
                                      {QStringLiteral("recipients"), Value(std::move(to))},
                                      {QStringLiteral("subject"), Value(subject)},
                                      {QStringLiteral("body"), Value(body)}}));
    co_await call;
}

QCoro::Task<std::optional<QString>> MeetingChannel::saveFilePanel(QString suggestedName)
{
    auto call = invoke(QStringLiteral("saveFilePanel"), Value(suggestedName));
    const Value reply = co_await call;
    // Only a string counts as a chosen path; any other reply, null included, becomes nullopt.
    if (reply.is<QString>())
        co_return std::optional<QString>(reply.toString());
    co_return std::nullopt;
}

// A host that fails or lacks this call must not interrupt the work being announced, so
// MeetingPlatformException is swallowed and the caller gets no sign of it.
QCoro::Task<void> MeetingChannel::setBackgroundWork(bool active)
{
    try {
        auto call = invoke(QStringLiteral("backgroundWork"), Value(active));
        co_await call;
    } catch (const MeetingPlatformException&) {
    }
}

QCoro::Task<void> MeetingChannel::activateApp()
{
    auto call = invoke(QStringLiteral("activateApp"));
    co_await call;
}

// The source name goes through textOf and tolerates any kind, while the samples are read strictly
// and throw when they have the wrong type. ensurePcm relies on that exception to report a bad
// event.
PcmFrame MeetingChannel::readPcmEvent(const Value& event)
{
    PcmFrame frame;
    frame.source = audioSourceFromName(textOf(event[QStringLiteral("src")]));
    frame.samples = event[QStringLiteral("pcm")].as<std::vector<float>>();
    return frame;
}

void MeetingChannel::ensurePcm()
{
    if (pcmSubscription_ >= 0)
        return;
    pcmSubscription_ = pcm_.listen([this](const Value& event) {
        PcmFrame frame;
        try {
            frame = readPcmEvent(event);
        } catch (const std::exception& e) {
            // A malformed event is reported and skipped; the subscription stays, so later frames
            // are still delivered.
            Q_EMIT pcmError(QString::fromUtf8(e.what()));
            return;
        }
        Q_EMIT pcmFrame(frame);
    });
}

namespace {
// Supplies the handler's reply from a separate coroutine, so the handler itself stays an ordinary
// function and uses its captured pointer only before it returns.
QCoro::Task<Value> nullReply()
{
    co_return Value();
}
}  // namespace

void MeetingChannel::ensureHandler()
{
    if (handlerInstalled_)
        return;
    handlerInstalled_ = true;
    // The guarded pointer becomes null when the channel object is destroyed, so a call delivered
    // after that emits nothing and still gets a reply.
    QPointer<MeetingChannel> self(this);
    channel_.setMethodCallHandler([self](MethodCall call) -> QCoro::Task<Value> {
        if (self) {
            if (call.method == MeetingChannelContract::onHotkey()) {
                Q_EMIT self->hotkeyPressed();
            } else if (call.method == MeetingChannelContract::onHudAction() && call.arguments.is<QString>()) {
                const QString name = call.arguments.toString();
                if (name == QLatin1String("close"))
                    Q_EMIT self->hudAction(HudAction::close);
                else if (name == QLatin1String("stopMeeting"))
                    Q_EMIT self->hudAction(HudAction::stopMeeting);
                else if (name == QLatin1String("openApp"))
                    Q_EMIT self->hudAction(HudAction::openApp);
            }
        }
        // Every call is answered with null, including unknown methods, HUD actions whose argument
        // is not a string and action names not listed above. The signals have been emitted by
        // then, so directly connected slots run before the host gets its answer.
        return nullReply();
    });
}

}  // namespace orv
