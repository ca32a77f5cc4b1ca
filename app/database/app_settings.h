#pragma once

#include "app/core/app_exception.h"
#include "app/database/table_schema.h"

#include <QJsonObject>
#include <QStringList>
#include <optional>

namespace orv {

// A stored settings value has the wrong JSON type for its key.
ORV_DECLARE_EXCEPTION(SettingsTypeError, AppException)

// The 24 user settings in their fixed order:
//   X(field, kind, default, copyWith?)  kind: OptText Text Real Int Bool TextList
#define ORV_APP_SETTINGS(X)                                                                                   \
    X(modelId, OptText, std::nullopt, COPY)                                                                   \
    X(temperature, Real, 0.4, COPY)                                                                           \
    X(topK, Int, 40, COPY)                                                                                    \
    X(topP, Real, 0.9, COPY)                                                                                  \
    X(systemPrompt, Text,                                                                                     \
      QStringLiteral("너는 사용자의 개인 지식 비서 Orvane야. 한국어로 간결하고 정확하게 답하고, 확실하지 않으면 모른다고 말해."), \
      COPY)                                                                                                   \
    X(meetingLanguage, Text, QStringLiteral("ko"), COPY)                                                      \
    X(meetingHotkey, Text, QStringLiteral("opt_cmd_j"), COPY)                                                 \
    X(captureMic, Bool, true, COPY)                                                                           \
    X(captureSystem, Bool, true, COPY)                                                                        \
    X(autoSummarize, Bool, true, COPY)                                                                        \
    X(liveBrief, Bool, true, COPY)                                                                            \
    X(noteStyle, Text, QStringLiteral("standard"), COPY)                                                      \
    X(graphEntities, Bool, true, COPY)                                                                        \
    X(graphRetrieval, Bool, true, COPY)                                                                       \
    X(asrEngine, Text, QStringLiteral("whisper"), KEEP)                                                       \
    X(refineTranscript, Bool, true, COPY)                                                                     \
    X(summaryLanguage, Text, QStringLiteral("auto"), COPY)                                                    \
    X(appearance, Text, QStringLiteral("light"), COPY)                                                        \
    X(autoSummaryTemplate, Text, QString(), COPY)                                                             \
    X(hotwords, TextList, QStringList(), COPY)                                                                \
    X(koreanPostprocess, Bool, true, COPY)                                                                    \
    X(aiCorrection, Bool, true, COPY)                                                                         \
    X(fileLock, Bool, true, COPY)                                                                             \
    X(meetingMemory, Bool, true, COPY)

#define ORV_SETTINGS_T_OptText std::optional<QString>
#define ORV_SETTINGS_T_Text QString
#define ORV_SETTINGS_T_Real double
#define ORV_SETTINGS_T_Int qint64
#define ORV_SETTINGS_T_Bool bool
#define ORV_SETTINGS_T_TextList QStringList
// In copyWith a field given as none keeps its old value.
#define ORV_SETTINGS_C_OptText std::optional<QString>
#define ORV_SETTINGS_C_Text std::optional<QString>
#define ORV_SETTINGS_C_Real std::optional<double>
#define ORV_SETTINGS_C_Int std::optional<qint64>
#define ORV_SETTINGS_C_Bool std::optional<bool>
#define ORV_SETTINGS_C_TextList std::optional<QStringList>

// The user's settings record, stored as one JSON text under "app_settings".
class AppSettings {
public:
    // Every field except asrEngine, each optional.
    struct Changes {
#define ORV_SETTINGS_CHANGE_COPY(f, kind) ORV_SETTINGS_C_##kind f = {};
#define ORV_SETTINGS_CHANGE_KEEP(f, kind)
#define ORV_SETTINGS_CHANGE(f, kind, def, mode) ORV_SETTINGS_CHANGE_##mode(f, kind)
        ORV_APP_SETTINGS(ORV_SETTINGS_CHANGE)
#undef ORV_SETTINGS_CHANGE
    };

    // The defaults, modelId none.
    AppSettings();
    static const AppSettings& defaults();

    // Missing keys and nulls take the default; a value of the wrong type
    // throws SettingsTypeError. temperature and topP take any number, topK
    // only an integer; hotwords keeps its text entries.
    static AppSettings fromJson(const QJsonObject& json);
    // As fromJson, but a value of the wrong type falls back to that key's
    // default and is reported through problems; the other keys are kept.
    static AppSettings fromJsonLenient(const QJsonObject& json, QStringList* problems);

    // The 24 keys in field order; modelId null when none.
    OrderedJson toJson() const;
    QByteArray toJsonText() const { return toJson().toText(); }
    AppSettings copyWith(const Changes& changes) const;

#define ORV_SETTINGS_GETTER(f, kind, def, mode) \
    const ORV_SETTINGS_T_##kind& f() const { return f##_; }
    ORV_APP_SETTINGS(ORV_SETTINGS_GETTER)
#undef ORV_SETTINGS_GETTER

    bool operator==(const AppSettings& o) const;

private:
#define ORV_SETTINGS_MEMBER(f, kind, def, mode) ORV_SETTINGS_T_##kind f##_ = def;
    ORV_APP_SETTINGS(ORV_SETTINGS_MEMBER)
#undef ORV_SETTINGS_MEMBER
    static AppSettings build(const QJsonObject& json, QStringList* problems);
};

}  // namespace orv
