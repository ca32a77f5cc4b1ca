/*
 * Checks how speaker keys become display text: first the conversion of a key alone, then the
 * choice between a stored name, the numbered label and a text for the audio source. The second
 * test works on the shared name cache, so it clears the cache before filling it. Dropping the
 * entry at the end shows the fallback once the name is gone.
 */
#include "app/database/speaker_labels.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

std::string s(const QString& t) { return t.toStdString(); }

TEST(SpeakerLabels, SpeakerKeyLabel)
{
    // Leading zeros go and non-digits are skipped, so "S007" gives 7 and "S1x2" gives 12. The
    // longest key exceeds a 64-bit integer and must still come through whole. A key without digits
    // is returned as it is.
    const std::vector<std::pair<QString, QString>> cases = {
        {"S", "S"},          {"S007", "화자 7"}, {"S01", "화자 1"}, {"S0", "화자 0"},
        {"12", "화자 12"},   {"", ""},           {"S1x2", "화자 12"},
        {"S99999999999999999999999", "화자 99999999999999999999999"},
    };
    for (const auto& [key, want] : cases)
        EXPECT_EQ(orv::speakerKeyLabel(key), want) << s(key);
}

TEST(SpeakerLabels, SpeakerLabel)
{
    auto& cache = orv::SpeakerNameCache::instance();
    cache.clear();
    cache.put(QStringLiteral("m1"), {{"S1", "김민수"}});
    const orv::SpeakerNames given{{"S2", "이지은"}, {"S3", ""}};

    struct Case {
        const char* what;
        QString meeting;
        QString source;
        std::optional<QString> key;
        std::optional<orv::SpeakerNames> names;
        QString want;
    };
    // A given map replaces the cache instead of adding to it: S1 is cached, yet a map without S1
    // yields the numbered label.
    const std::vector<Case> cases = {
        {"mic without key", "m1", "mic", std::nullopt, std::nullopt, "마이크"},
        {"system without key", "m1", "system", std::nullopt, std::nullopt, "시스템 오디오"},
        {"unknown source", "m1", "Mic", std::nullopt, std::nullopt, "시스템 오디오"},
        {"empty key", "m1", "mic", QString(), std::nullopt, "마이크"},
        {"name from the cache", "m1", "system", "S1", std::nullopt, "김민수"},
        {"key missing from the cache", "m1", "system", "S02", std::nullopt, "화자 2"},
        {"meeting not cached", "m2", "system", "S1", std::nullopt, "화자 1"},
        {"name from the given map", "m1", "system", "S2", given, "이지은"},
        {"given map wins over the cache", "m1", "system", "S1", given, "화자 1"},
        {"empty name in the map", "m1", "system", "S3", given, "화자 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::speakerLabel(c.meeting, c.source, c.key, c.names), c.want) << c.what;

    cache.drop(QStringLiteral("m1"));
    EXPECT_FALSE(cache.get(QStringLiteral("m1")).has_value());
    EXPECT_EQ(orv::speakerLabel("m1", "system", QStringLiteral("S1")), QStringLiteral("화자 1"));
}

}  // namespace
