/*
 * Checks how the app's settings turn into JSON and back, and how the store keeps them as one JSON
 * text in a row of the settings table. Decoding fills absent keys with defaults and rejects values
 * of the wrong type, while saving writes the full set of keys. The store tests plant raw text in
 * the row, then load, save or update through the store. A row that can't be read must block
 * changes rather than be replaced by defaults, and overlapping updates must build on each other.
 */
#include "app/database/settings_store.h"
#include "db_test_support.h"

#include <QJsonDocument>

using namespace orv;
using namespace orv::test;

namespace {

// Text that doesn't parse gives an empty object here, which decodes to plain defaults, so a typo
// in a test's JSON raises no error.
QJsonObject obj(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Stores the text as given, without passing through AppSettings, so a test can plant records the
// store itself would not write. The upsert replaces a row already there.
void storeRaw(TempDb& t, const QString& text)
{
    wait(t->upsert(t->settings(), SettingsEntriesCompanion::insert(SettingsStore::kKey, text)));
}

}  // namespace

TEST(AppSettings, DefaultsAndKeyOrder)
{
    const AppSettings d;
    EXPECT_FALSE(d.modelId().has_value());
    EXPECT_DOUBLE_EQ(d.temperature(), 0.4);
    EXPECT_EQ(d.topK(), 40);
    EXPECT_DOUBLE_EQ(d.topP(), 0.9);
    EXPECT_TRUE(d.systemPrompt().startsWith(QStringLiteral("너는 사용자의 개인 지식 비서 Orvane야.")));
    EXPECT_EQ(d.meetingHotkey(), QStringLiteral("opt_cmd_j"));
    EXPECT_EQ(d.asrEngine(), QStringLiteral("whisper"));
    EXPECT_EQ(d.summaryLanguage(), QStringLiteral("auto"));
    EXPECT_EQ(d.appearance(), QStringLiteral("light"));
    EXPECT_TRUE(d.autoSummaryTemplate().isEmpty());
    EXPECT_TRUE(d.hotwords().isEmpty());
    EXPECT_TRUE(d.meetingMemory() && d.fileLock() && d.captureMic());
    // The order of the keys is part of the stored form, so a new setting has to be added to this
    // list in its right place.
    const QStringList keys = d.toJson().keys();
    EXPECT_EQ(keys, (QStringList{"modelId", "temperature", "topK", "topP", "systemPrompt", "meetingLanguage",
                                 "meetingHotkey", "captureMic", "captureSystem", "autoSummarize", "liveBrief",
                                 "noteStyle", "graphEntities", "graphRetrieval", "asrEngine", "refineTranscript",
                                 "summaryLanguage", "appearance", "autoSummaryTemplate", "hotwords",
                                 "koreanPostprocess", "aiCorrection", "fileLock", "meetingMemory"}));
    EXPECT_TRUE(d.toJsonText().startsWith("{\"modelId\":null,\"temperature\":0.4,\"topK\":40,"));
    // QJsonObject sorts its keys, so this round trip also shows that decoding doesn't depend on
    // their order.
    EXPECT_EQ(AppSettings::fromJson(d.toJson().toObject()), d);
}

TEST(AppSettings, StrictDecoding)
{
    // A whole number is accepted for a real setting, while the reverse, a fraction for topK,
    // throws.
    EXPECT_DOUBLE_EQ(AppSettings::fromJson(obj(R"({"temperature": 1})")).temperature(), 1.0);
    // A parsed JSON object no longer tells 40.0 from 40 (the store checks the text).
    EXPECT_THROW(AppSettings::fromJson(obj(R"({"topK": 40.5})")), SettingsTypeError);
    EXPECT_THROW(AppSettings::fromJson(obj(R"({"topK": "40"})")), SettingsTypeError);
    EXPECT_THROW(AppSettings::fromJson(obj(R"({"captureMic": "yes"})")), SettingsTypeError);
    // A list is more lenient than a single value: the entry that isn't a string is dropped and the
    // rest are kept in order.
    EXPECT_EQ(AppSettings::fromJson(obj(R"({"hotwords": ["a", 3, "b"]})")).hotwords(), (QStringList{"a", "b"}));
    EXPECT_EQ(AppSettings::fromJson(obj(R"({"systemPrompt": ""})")).systemPrompt(), QString());
    // A null counts as absent and an unknown key is ignored, so both leave the defaults in place.
    EXPECT_EQ(AppSettings::fromJson(obj(R"({"noteStyle": null, "unknown": 5})")), AppSettings());
}

TEST(AppSettings, CopyWithKeepsAsrEngineAndModel)
{
    const AppSettings s = AppSettings::fromJson(obj(R"({"asrEngine": "other", "modelId": "m"})"));
    // Fields not named in the braces keep the value from s, not the default.
    const AppSettings c = s.copyWith({.temperature = 0.7, .hotwords = QStringList{"x"}});
    EXPECT_DOUBLE_EQ(c.temperature(), 0.7);
    EXPECT_EQ(c.hotwords(), QStringList{"x"});
    EXPECT_EQ(c.asrEngine(), QStringLiteral("other"));
    // An empty modelId means "not given", so copyWith can't be used to clear a chosen model: "m"
    // stays.
    EXPECT_EQ(c.copyWith({.modelId = std::nullopt}).modelId(), std::optional<QString>(QStringLiteral("m")));
}

TEST(SettingsStore, EmptyTableGivesDefaultsAndWritesNothing)
{
    TempDb t;
    SettingsStore store(*t);
    EXPECT_EQ(wait(store.load()), AppSettings::defaults());
    // Loading must not store the defaults as a side effect.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM settings")), 0);
}

// A row that cannot be read fails the load and every change, and stays
// exactly as it was stored.
TEST(SettingsStore, AnUnreadableRowFailsTheLoadAndIsNeverOverwritten)
{
    // detail is text the error message must contain. In the first case 40.0 is refused because the
    // store looks at the raw text, and the prompt holds an escaped "topK": 1 that is string
    // content and not a key.
    const struct {
        const char* name;
        QString text;
        const char* detail;
    } cases[] = {
        {"real topK", QStringLiteral(R"({"topK": 40.0, "systemPrompt": "say \"topK\": 1", "captureMic": false})"), "topK"},
        {"text for a text key's number", QStringLiteral(R"({"meetingLanguage": 5, "liveBrief": false})"), "meetingLanguage"},
        {"text for a switch", QStringLiteral(R"({"captureMic": "no"})"), "captureMic"},
        {"not JSON", QStringLiteral("not json"), "not valid JSON"},
        {"an array", QStringLiteral("[1, 2]"), "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDb t;
        QStringList logs;
        SettingsStore store(*t, [&](const QString& l) { logs << l; });
        storeRaw(t, c.text);
        // Stays empty if the load doesn't throw, and the prefix check below then fails.
        QString failure;
        try {
            wait(store.load());
        } catch (const SettingsUnreadableError& e) {
            failure = e.message();
        }
        EXPECT_TRUE(failure.startsWith(QStringLiteral("저장된 설정을 읽을 수 없습니다 ("))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QLatin1String(c.detail))) << failure.toStdString();
        // Checked before the update below, so the one log entry comes from the load.
        ASSERT_EQ(logs.size(), 1);
        // An update starts from the stored settings, so it has to fail as well. Starting from
        // defaults would wipe out what the user had saved.
        EXPECT_THROW(wait(store.update([](const AppSettings& s) { return s.copyWith({.temperature = 0.9}); })),
                     SettingsUnreadableError);
        // Compares the raw text, so even a rewrite with the same meaning would be noticed.
        EXPECT_EQ(t.query(QStringLiteral("SELECT value FROM settings WHERE key = 'app_settings'")).at(0).at(0).toText(),
                  c.text);
    }

    // A whole-number real for temperature and an unknown key are fine.
    TempDb t;
    SettingsStore store(*t);
    storeRaw(t, QStringLiteral(R"({"temperature": 1, "topK": 7, "extra": 1, "hotwords": ["a", 3, "b"]})"));
    const AppSettings s = wait(store.load());
    EXPECT_DOUBLE_EQ(s.temperature(), 1.0);
    EXPECT_EQ(s.topK(), 7);
    EXPECT_EQ(s.hotwords(), (QStringList{"a", "b"}));
}

TEST(SettingsStore, SaveWritesAllKeysAndOlderRecordsLoad)
{
    TempDb t;
    SettingsStore store(*t);
    // Stands for a record with fewer keys than today's: modelId comes from the row and the other
    // settings from the defaults.
    storeRaw(t, QStringLiteral(R"({"modelId": "gemma"})"));
    AppSettings s = wait(store.load());
    EXPECT_EQ(s.modelId(), std::optional<QString>(QStringLiteral("gemma")));
    EXPECT_TRUE(s.liveBrief());
    wait(store.save(s.copyWith({.appearance = QStringLiteral("dark")})));
    auto rows = t.query(QStringLiteral("SELECT value FROM settings WHERE key = 'app_settings'"));
    // Saving replaces the planted row instead of adding a second one.
    ASSERT_EQ(rows.size(), 1u);
    const QJsonObject stored = QJsonDocument::fromJson(rows[0].at(0).toText().toUtf8()).object();
    // All 24 keys are written, although the row held just one before. This number must grow with
    // the key list in DefaultsAndKeyOrder.
    EXPECT_EQ(stored.size(), 24);
    EXPECT_EQ(stored.value(QStringLiteral("appearance")).toString(), QStringLiteral("dark"));
    EXPECT_EQ(wait(store.load()).appearance(), QStringLiteral("dark"));
}

TEST(SettingsStore, ConcurrentChangesBothSurvive)
{
    TempDb t;
    SettingsStore store(*t);
    // The four updates are all issued before the first wait, so they can overlap. Each callback
    // must be given the result of the change before it, not a snapshot taken when update was
    // called.
    auto a = store.update([](const AppSettings& s) { return s.copyWith({.temperature = 0.9}); });
    auto b = store.update([](const AppSettings& s) { return s.copyWith({.noteStyle = QStringLiteral("brief")}); });
    auto c = store.update([](const AppSettings& s) { return s.copyWith({.topK = s.topK() + 1}); });
    auto d = store.update([](const AppSettings& s) { return s.copyWith({.topK = s.topK() + 1}); });
    wait(std::move(a));
    wait(std::move(b));
    wait(std::move(c));
    const AppSettings last = wait(std::move(d));
    const AppSettings s = wait(store.load());
    // The last update's result equals what is stored, so the changes were applied in the order
    // they were issued.
    EXPECT_EQ(s, last);
    EXPECT_DOUBLE_EQ(s.temperature(), 0.9);
    EXPECT_EQ(s.noteStyle(), QStringLiteral("brief"));
    // The default 40 raised twice. If both callbacks had seen 40, one step would be lost and this
    // would be 41.
    EXPECT_EQ(s.topK(), 42);
}
