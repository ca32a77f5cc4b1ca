/*
 * Checks the data side of the HUD without a window: the card's model, filled from an argument map,
 * and the levels behind its bars. The model is applied twice in each case to show that an update
 * replaces the whole card instead of merging into it. The levels are first tested through the pure
 * smoothing step, then through the object that keeps a smoothed map between ticks and signals
 * changes.
 */
#include "host/services/hud_model.h"

#include "app/core/message_value.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace orv;
using orv::host::HudLevels;
using orv::host::HudModel;

namespace {

TEST(HudModel, AppliesKeysWithTheirDefaults)
{
    struct Case {
        const char* name;
        Value args;
        QString mode, status, query, answer;
        QStringList sources;
        int width;
    };
    const Case cases[] = {
        {"no arguments", Value(), "listening", "", "", "", {}, 340},
        {"not a map", Value("question"), "listening", "", "", "", {}, 340},
        {"all keys",
         ValueMap{{"mode", Value("question")}, {"status", Value("녹음 중 · 03:12")}, {"query", Value("q")},
                  {"answer", Value("a")}, {"sources", ValueList{Value("s1"), Value(3), Value("s2")}}},
         "question", "녹음 중 · 03:12", "q", "a", {"s1", "s2"}, 420},
        {"wrong kinds",
         ValueMap{{"mode", Value(1)}, {"status", Value(true)}, {"sources", Value("s1")}, {"extra", Value("x")}},
         "listening", "", "", "", {}, 340},
        {"other mode is the answer card", ValueMap{{"mode", Value("answer")}}, "answer", "", "", "", {}, 420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HudModel m;
        // Start from a filled card so every field must be re-assigned.
        m.apply(ValueMap{{"mode", Value("error")}, {"status", Value("x")}, {"query", Value("x")},
                         {"answer", Value("x")}, {"sources", ValueList{Value("x")}}});
        m.apply(c.args);
        EXPECT_EQ(m.mode(), c.mode);
        EXPECT_EQ(m.status(), c.status);
        EXPECT_EQ(m.query(), c.query);
        EXPECT_EQ(m.answer(), c.answer);
        EXPECT_EQ(m.sources(), c.sources);
        EXPECT_EQ(m.cardWidth(), c.width);
    }
}

TEST(HudLevels, FastAttackSlowRelease)
{
    HudLevels::Levels levels;
    // Rising covers 0.6 of the gap each step: 0 + 0.6 × 1 = 0.6, then 0.6 + 0.6 × 0.4 = 0.84, then
    // 0.84 + 0.6 × 0.16 = 0.936.
    const double rising[] = {0.6, 0.84, 0.936};
    for (double expected : rising) {
        levels = HudLevels::smooth(levels, {{"mic", 1.0}});
        EXPECT_NEAR(levels["mic"], expected, 1e-9);
    }
    levels = {{"mic", 1.0}};
    levels = HudLevels::smooth(levels, {{"mic", 0.0}});
    EXPECT_NEAR(levels["mic"], 0.85, 1e-9);
    // Falling covers 0.15 of the gap. With the step above this makes five, and 0.85 to the fifth
    // is about 0.4437.
    for (int i = 0; i < 4; ++i)
        levels = HudLevels::smooth(levels, {{"mic", 0.0}});
    EXPECT_NEAR(levels["mic"], 0.4437, 1e-3);
}

TEST(HudLevels, SourcesComeAndGoWithTheMeter)
{
    HudLevels levels;
    QSignalSpy changed(&levels, &HudLevels::levelsChanged);
    levels.tick({{"system", 0.5}});
    EXPECT_EQ(levels.levels().size(), 1u);
    EXPECT_NEAR(levels.levels().at("system"), 0.3, 1e-9);
    // The system level already stands at 0.3, so it stays there. A listed source at zero still
    // gets an entry.
    levels.tick({{"system", 0.3}, {"mic", 0.0}});
    EXPECT_EQ(levels.levels().count("mic"), 1u);
    EXPECT_NEAR(levels.peak(), 0.3, 1e-9);
    // A source the meter no longer lists vanishes at once.
    levels.tick({{"mic", 0.0}});
    EXPECT_EQ(levels.levels().count("system"), 0u);
    const int before = int(changed.count());
    // An unchanged map publishes nothing.
    levels.tick({{"mic", 0.0}});
    EXPECT_EQ(changed.count(), before);
    // Emptying the map is a change too and signals once.
    levels.clear();
    EXPECT_FALSE(levels.active());
    EXPECT_EQ(changed.count(), before + 1);
}

}  // namespace
