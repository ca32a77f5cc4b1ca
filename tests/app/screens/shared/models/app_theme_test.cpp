/*
 * Tests the app's colours from single tones up to the theme in force. Colours derived from the
 * seed are checked by tolerance and contrast ratio, since rounding to RGB shifts them slightly,
 * while hand-picked ones are compared exactly. The two helpers work out contrast from the RGB
 * values alone, independently of the palette code. Themes is a shared instance, so its test sets
 * both the system preference and the mode for each case instead of relying on a starting state.
 * Reading the desktop's own preference is tested apart from it, as a plain conversion of a value.
 */
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/desktop_color_scheme.h"
#include "app/screens/shared/models/tonal_palette.h"

#include <QDBusVariant>
#include <QFont>
#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>

namespace orv {
namespace {

// Relative luminance as WCAG defines it: the sRGB curve is undone per channel before the weights
// apply. The weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c)
{
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// WCAG contrast ratio, the same whichever colour comes first. White on black gives 1.05 / 0.05 =
// 21, and equal colours give 1.
double contrast(const QColor& a, const QColor& b)
{
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(TonalPalette, AToneIsTheLightnessOfItsColourAtTheSeedsHue)
{
    const ToneColor seed = toneColorOf(QColor(0xFF, 0x6F, 0x0F));
    for (double tone : {10.0, 40.0, 80.0, 90.0, 98.0}) {
        // A round trip: the palette turns the tone into an RGB colour, and toneColorOf measures
        // that colour again.
        const ToneColor got = toneColorOf(TonalPalette(seed.hue, seed.chroma).tone(tone));
        EXPECT_NEAR(got.tone, tone, 0.5) << tone;
        // Close to grey the hue is hardly defined, and one RGB step can swing it widely, so it is
        // compared only where enough chroma is left.
        if (got.chroma > 5) {
            EXPECT_NEAR(got.hue, seed.hue, 3.0) << tone;
        }
    }
    // At tones 0 and 100 only black and white exist, so the requested chroma of 50 has to be given
    // up.
    EXPECT_EQ(colorAtTone(seed.hue, 50, 0).rgb(), QColor(0, 0, 0).rgb());
    EXPECT_EQ(colorAtTone(seed.hue, 50, 100).rgb(), QColor(255, 255, 255).rgb());
}

TEST(AppTheme, BothBrightnessesComeFromTheOrangeSeedAndKeepTheirTextReadable)
{
    for (bool dark : {false, true}) {
        const AppTheme t(dark);
        SCOPED_TRACE(dark ? "dark" : "light");
        const ToneColor primary = toneColorOf(t.primary);
        // The primary colour is light on the dark theme and dark on the light one, both at the
        // seed's hue.
        EXPECT_NEAR(primary.tone, dark ? 80 : 40, 0.5);
        EXPECT_NEAR(primary.hue, toneColorOf(t.seed()).hue, 3.0);
        // 4.5 and 7 are the WCAG contrast levels AA and AAA for normal text; the main text on its
        // backgrounds is held to the stricter one.
        EXPECT_GE(contrast(t.primary, t.onPrimary), 4.5);
        EXPECT_GE(contrast(t.onSurface, t.background), 7.0);
        EXPECT_GE(contrast(t.onSurface, t.surfaceContainer), 7.0);
        EXPECT_GE(contrast(t.onSurfaceVariant, t.surface), 4.5);
        EXPECT_GE(contrast(t.inverseOnSurface, t.inverseSurface), 4.5);
        // One comparison covers both passes: the background must be below half lightness on the
        // dark theme and not below it on the light one.
        EXPECT_EQ(t.background.lightnessF() < 0.5, dark);
        EXPECT_EQ(t.snackBarWidth(), 480);
        EXPECT_EQ(t.tooltipDelay(), 400);
    }
    // The cream of the light theme: warm, not white.
    const QColor cream = AppTheme(false).background;
    EXPECT_GT(cream.red(), cream.blue());
    EXPECT_NE(cream.rgb(), QColor(255, 255, 255).rgb());
}

TEST(AppTheme, TheScreensFixedColoursFollowTheBrightness)
{
    const AppTheme light(false), dark(true);
    EXPECT_EQ(light.highlight, QColor(0xFF, 0xE3, 0x8A));
    EXPECT_EQ(dark.highlight, QColor(0x6B, 0x54, 0x16));
    EXPECT_EQ(light.highlighterIcon, QColor(0xD9, 0x9A, 0x00));
    EXPECT_EQ(dark.highlighterIcon, QColor(0xFF, 0xD4, 0x5C));
    EXPECT_EQ(light.sourceColor(QStringLiteral("system")), QColor(0x0E, 0x9A, 0xA7));
    EXPECT_EQ(dark.sourceColor(QStringLiteral("system")), QColor(0x4F, 0xD1, 0xC5));
    // The microphone has no colour of its own here; it takes the theme's primary.
    EXPECT_EQ(dark.sourceColor(QStringLiteral("mic")), dark.primary);
    // Only the order is fixed: the same speaker must be lighter on the dark theme.
    EXPECT_GT(dark.speakerColor(QStringLiteral("S2")).lightnessF(), light.speakerColor(QStringLiteral("S2")).lightnessF());
    const QVariantMap headline = light.textStyles().value(QStringLiteral("headlineSmall")).toMap();
    EXPECT_EQ(headline.value(QStringLiteral("size")).toInt(), 22);
    EXPECT_EQ(headline.value(QStringLiteral("weight")).toInt(), int(QFont::Bold));
    EXPECT_DOUBLE_EQ(headline.value(QStringLiteral("letterSpacing")).toDouble(), -0.2);
    EXPECT_DOUBLE_EQ(light.textStyles().value(QStringLiteral("bodyLarge")).toMap().value(QStringLiteral("lineHeight")).toDouble(), 1.5);
    EXPECT_EQ(light.textStyles().value(QStringLiteral("bodySmall")).toMap().value(QStringLiteral("color")).value<QColor>(),
              light.onSurfaceVariant);
    // The list is compared in order, because earlier fallback fonts are preferred to later ones.
    EXPECT_EQ(light.fontFallbacks(),
              (QStringList{QStringLiteral("Malgun Gothic"), QStringLiteral("Segoe UI"), QStringLiteral("Apple SD Gothic Neo")}));
}

TEST(AppPalette, EachBrightnessHasItsFiveColoursAndLerpMixesThem)
{
    const AppTheme light(false), dark(true);
    const AppPalette* l = light.palette();
    const AppPalette* d = dark.palette();
    EXPECT_EQ(l->success(), QColor(0x1F, 0x92, 0x54));
    EXPECT_EQ(d->success(), QColor(0x5B, 0xD6, 0x9A));
    EXPECT_EQ(l->progress(), QColor(0xFF, 0x6F, 0x0F));
    EXPECT_EQ(d->progress(), QColor(0xFF, 0x8A, 0x3D));
    EXPECT_EQ(l->warning(), QColor(0xFF, 0x86, 0x36));
    EXPECT_EQ(d->warning(), QColor(0xFF, 0xA8, 0x66));
    EXPECT_EQ(l->error(), QColor(0xD9, 0x30, 0x25));
    EXPECT_EQ(d->error(), QColor(0xFF, 0x8A, 0x80));
    EXPECT_EQ(l->recording(), QColor(0xD9, 0x30, 0x25));
    EXPECT_EQ(d->recording(), QColor(0xFF, 0x6B, 0x6B));

    // With nothing to mix towards, lerp returns the palette itself and not a new object. That is
    // why this result isn't put in a unique_ptr, which would delete the theme's own palette.
    EXPECT_EQ(l->lerp(nullptr, 0.5), l);
    // These results are new objects that the caller owns. The cast is needed because lerp takes a
    // non-const pointer.
    std::unique_ptr<AppPalette> start(l->lerp(const_cast<AppPalette*>(d), 0));
    std::unique_ptr<AppPalette> end(l->lerp(const_cast<AppPalette*>(d), 1));
    std::unique_ptr<AppPalette> half(l->lerp(const_cast<AppPalette*>(d), 0.5));
    EXPECT_EQ(start->error().rgb(), l->error().rgb());
    EXPECT_EQ(end->error().rgb(), d->error().rgb());
    // Allows one 8-bit step for rounding. The red values are 31 and 91, so the middle is 61 and
    // anything from 60 to 62 passes.
    EXPECT_NEAR(half->success().redF(), (l->success().redF() + d->success().redF()) / 2, 1.0 / 255);
    EXPECT_NEAR(half->recording().blueF(), (l->recording().blueF() + d->recording().blueF()) / 2, 1.0 / 255);
}

TEST(Themes, TheModeChoosesTheThemeInForce)
{
    Themes* themes = Themes::instance();
    QSignalSpy changed(themes, &Themes::currentChanged);
    struct Case {
        const char* mode;
        bool systemDark;
        bool dark;
    };
    // "dark" and "light" win over an opposite system preference, and "system" follows it both
    // ways. The unknown mode "sepia" gives the light theme even though the system is dark, so it
    // does not fall back to following the system.
    for (const Case& c : {Case{"dark", false, true}, Case{"light", true, false}, Case{"system", true, true},
                          Case{"system", false, false}, Case{"sepia", true, false}}) {
        themes->setSystemDark(c.systemDark);
        themes->setMode(QString::fromUtf8(c.mode));
        EXPECT_EQ(themes->isDark(), c.dark) << c.mode << c.systemDark;
        // Compares pointers: current() must be one of the two theme objects that Themes hands out,
        // not a copy.
        EXPECT_EQ(themes->current(), c.dark ? themes->dark() : themes->light()) << c.mode;
        EXPECT_EQ(AppPalette::of(themes)->error(), themes->current()->palette()->error()) << c.mode;
    }
    // The cases end as dark, light, dark, light, light, which makes three changes whatever theme
    // was in force before. It is a lower bound because setting the preference and the mode
    // separately can switch the theme in between.
    EXPECT_GE(changed.count(), 3);
}

TEST(DesktopColorScheme, OnlyTheDarkPreferenceIsDark)
{
    struct Case {
        QVariant value;
        bool dark;
    };
    // A 1 inside two D-Bus variant layers; both have to be unwrapped to reach the number.
    const QVariant nested = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u)))));
    // In the desktop portal's colour scheme 1 means prefer dark, 2 prefer light and 0 no
    // preference. The word "dark" and an empty value must count as not dark, since only the number
    // decides.
    for (const Case& c : {Case{QVariant(1u), true}, Case{QVariant(0u), false}, Case{QVariant(2u), false},
                          Case{nested, true}, Case{QVariant(QStringLiteral("dark")), false}, Case{QVariant(), false}})
        EXPECT_EQ(prefersDarkFromPortalValue(c.value), c.dark) << c.value.toString().toStdString();
}

}  // namespace
}  // namespace orv
