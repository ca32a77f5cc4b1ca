#pragma once

#include "app/core/message_value.h"
#include "app/core/method_channel.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace orv {

// The wire contract of the meeting channel, shared by the host's bridge and the
// app's client: method names, how arguments are read (with their defaults),
// the reply shapes and the error triples.
class MeetingChannelContract {
public:
    static const QString& channelName();  // "skylance/meeting"
    static const QString& pcmChannelName();  // "skylance/meeting/pcm"

    // What a method takes and answers, for the table below.
    enum class Args { None, Map, Text, Integer, Number, Bool, TextList };
    enum class Reply { Null, Map, Text, TextOrNull, Integer, Bool, TextList };
    struct ErrorRow {
        QString code;
        QString message;  // empty: the failing component's own description
        bool operator==(const ErrorRow&) const = default;
    };
    struct Method {
        QString name;
        Args args;
        Reply reply;
        std::vector<ErrorRow> errors;
        bool operator==(const Method&) const = default;
    };
    // Every method the app may call on the host, in table order.
    static const std::vector<Method>& methods();
    // Exact, case-sensitive match; null when no row has that name.
    static const Method* find(const QString& name);

    // Calls from host to app.
    static const QString& onHotkey();     // no arguments
    static const QString& onHudAction();  // one text: a name of hudActions()
    static const QStringList& hudActions();  // "openApp", "stopMeeting", "close"

    // Source names and permission states.
    static const QString& mic();     // "mic"
    static const QString& system();  // "system"
    static const QStringList& permissionStates();  // "granted", "denied", "notDetermined", "unknown"

    // Error codes and fixed messages.
    static const QString& badArgs();        // "bad_args"
    static const QString& convertFailed();  // "convert_failed"
    static const QString& encodeFailed();   // "encode_failed"
    static const QString& playerFailed();   // "player_failed"
    static const QString& noMail();         // "no_mail"
    static const QString& hotkeyArgsMessage();  // "keyCode, modifiers required"
    static const QString& fileArgsMessage();    // "input, output required"
    static const QString& pathArgsMessage();    // "path required"
    static const QString& noMailMessage();      // "메일 앱을 열 수 없습니다"

    static PlatformException hotkeyArgsError();
    static PlatformException fileArgsError();
    static PlatformException pathArgsError();
    static PlatformException convertError(const QString& description, const QString& inputPath);
    static PlatformException encodeError(const QString& description);
    static PlatformException playerError(const QString& description, const QString& path);
    static PlatformException noMailError();

    // Argument conventions. A map argument that is not a map is an empty map; a
    // key counts only when it holds the stated kind.
    static ValueMap asMap(const Value& arguments);
    static std::optional<QString> asText(const Value& value);
    static std::optional<int64_t> asInteger(const Value& value);
    static std::optional<double> asNumber(const Value& value);  // an integer or a double
    static bool isTrue(const Value& value);                     // only the truth value true
    static std::optional<QStringList> asTextList(const Value& value);  // its texts; non-texts skipped
    static std::optional<QString> textAt(const ValueMap& map, const QString& key);
    static std::optional<int64_t> integerAt(const ValueMap& map, const QString& key);

    // "startCapture": membership of the wanted sources, and where the run's
    // first sample belongs on the wall clock (ms since the epoch): the list of
    // names alone, or {"sources": the list, "since": the time}.
    struct CaptureSources {
        bool system = false;
        bool mic = false;
        std::optional<int64_t> since;
        bool operator==(const CaptureSources&) const = default;
    };
    static CaptureSources readStartCapture(const Value& arguments);
    static Value startCaptureArguments(const QStringList& names, std::optional<int64_t> since);

    // "openPrivacySettings": "mic" or, for anything else, "system".
    static QString readPrivacyPane(const Value& arguments);

    struct HudArgs {
        QString mode = QStringLiteral("listening");
        QString status;
        QString query;
        QString answer;
        QStringList sources;
        bool operator==(const HudArgs&) const = default;
    };
    static HudArgs readShowHud(const Value& arguments);

    struct HotkeyArgs {
        uint32_t keyCode = 0;
        uint32_t modifiers = 0;
        bool operator==(const HotkeyArgs&) const = default;
    };
    // Throws the "bad_args" triple when either is missing or outside 0..4294967295.
    static HotkeyArgs readRegisterHotkey(const Value& arguments);

    struct FileJobArgs {
        QString input;
        QString output;
        bool operator==(const FileJobArgs&) const = default;
    };
    // "convertAudio", "encodeAudio"; throws the "bad_args" triple.
    static FileJobArgs readFileJob(const Value& arguments);

    // "playerLoad"; throws the "bad_args" triple.
    static QString readPlayerLoad(const Value& arguments);
    static std::optional<int64_t> readPlayerSeek(const Value& arguments);  // none: ignored
    static std::optional<double> readPlayerRate(const Value& arguments);   // none: ignored

    struct ShareFileArgs {
        QString path;
        QString body;
        bool mail = false;  // only the text "mail"
        QStringList recipients;
        QString subject;
        bool operator==(const ShareFileArgs&) const = default;
    };
    // Throws the "bad_args" triple when "path" is missing.
    static ShareFileArgs readShareFile(const Value& arguments);

    static QString readSaveFilePanel(const Value& arguments);  // default "note.txt"
    static bool readBackgroundWork(const Value& arguments);

    // Replies.
    struct CaptureReply {
        QStringList started;               // "system" before "mic"
        std::map<QString, QString> errors;  // source name -> message
        bool operator==(const CaptureReply&) const = default;
    };
    static Value captureReply(const CaptureReply& reply);
    static Value permissionsReply(const QString& mic, const QString& system);
    static Value playerStateReply(int64_t positionMs, bool playing);

    // The PCM event: {"src": source, "pcm": exactly 1,600 float samples}.
    static constexpr size_t kPcmEventSamples = 1600;
    static Value pcmEvent(const QString& source, std::vector<float> samples);
};

}  // namespace orv
