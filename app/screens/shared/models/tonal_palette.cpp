/*
 * Converts colours between sRGB and CIE LCh and builds a colour scheme from one seed. toneColorOf
 * goes from sRGB through linear light, XYZ and Lab to tone, chroma and hue; linearOf walks the
 * same path back and reports colours that sRGB cannot show. colorAtTone lowers the chroma until
 * linearOf accepts the colour, and schemeFromSeed takes its roles from palettes that call it. No
 * state is kept, so equal input gives equal colours.
 */
#include "app/screens/shared/models/tonal_palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace orv {

namespace {

// D65 white.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;
// The two branches of labF meet at the cube of this value, those of labFInverse at the value
// itself; both must change together or the round trip breaks.
constexpr double kEpsilon = 6.0 / 29.0;

double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double fromLinear(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }
double labF(double t) { return t > kEpsilon * kEpsilon * kEpsilon ? std::cbrt(t) : t / (3 * kEpsilon * kEpsilon) + 4.0 / 29.0; }
double labFInverse(double t) { return t > kEpsilon ? t * t * t : 3 * kEpsilon * kEpsilon * (t - 4.0 / 29.0); }

// Linear sRGB of an LCh colour; nullopt outside the sRGB gamut.
std::optional<std::array<double, 3>> linearOf(double l, double c, double hueDegrees)
{
    const double h = hueDegrees * std::numbers::pi / 180.0;
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + c * std::cos(h) / 500.0;
    const double fz = fy - c * std::sin(h) / 200.0;
    const double x = kXn * labFInverse(fx), y = kYn * labFInverse(fy), z = kZn * labFInverse(fz);
    const std::array<double, 3> rgb{
        3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
        -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
        0.0556434 * x - 0.2040259 * y + 1.0572252 * z,
    };
    // Rounded matrix entries push even white slightly out of range: at tone 100 and chroma 0, red
    // comes to about 1.00000006. Without the slack white would count as outside the gamut.
    constexpr double kSlack = 1e-7;
    for (double v : rgb)
        if (v < -kSlack || v > 1 + kSlack)
            return std::nullopt;
    return rgb;
}

QColor colorOfLinear(const std::array<double, 3>& rgb)
{
    // The inner clamp removes what the slack let through, so the power never gets a negative base.
    auto channel = [](double v) { return std::clamp(fromLinear(std::clamp(v, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(rgb[0])), float(channel(rgb[1])), float(channel(rgb[2])));
}

}  // namespace

ToneColor toneColorOf(const QColor& color)
{
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
    const double l = 116.0 * fy - 16.0, a = 500.0 * (fx - fy), bb = 200.0 * (fy - fz);
    double hue = std::atan2(bb, a) * 180.0 / std::numbers::pi;
    // atan2 gives -180 to 180 degrees, so -30 becomes 330.
    if (hue < 0)
        hue += 360.0;
    return {l, std::hypot(a, bb), hue};
}

QColor colorAtTone(double hue, double chroma, double tone)
{
    tone = std::clamp(tone, 0.0, 100.0);
    if (auto rgb = linearOf(tone, chroma, hue))
        return colorOfLinear(*rgb);
    // The largest chroma inside the gamut; chroma 0 (a grey) always is.
    double low = 0, high = chroma;
    // Each step halves the interval: from a chroma of 48, 24 steps leave an error of about
    // 0.000003. low is the last chroma known to fit.
    for (int step = 0; step < 24; ++step) {
        const double mid = (low + high) / 2;
        (linearOf(tone, mid, hue) ? low : high) = mid;
    }
    return colorOfLinear(linearOf(tone, low, hue).value_or(std::array<double, 3>{0, 0, 0}));
}

SeedScheme schemeFromSeed(const QColor& seed, bool dark)
{
    const ToneColor key = toneColorOf(seed);
    // A dull seed is raised to chroma 48, while a seed of chroma 70 keeps its 70.
    const TonalPalette p(key.hue, std::max(key.chroma, 48.0));
    const TonalPalette s(key.hue, 16.0);
    // The turned hue wraps at the full circle: 330 + 60 gives 30.
    const TonalPalette t(std::fmod(key.hue + 60.0, 360.0), 24.0);
    const TonalPalette n(key.hue, 4.0);
    const TonalPalette nv(key.hue, 8.0);
    // The error hue comes from a fixed red, so it does not follow the seed.
    const TonalPalette e(toneColorOf(QColor(0xB3, 0x26, 0x1E)).hue, 84.0);
    SeedScheme c;
    // A role and its "on" partner sit far apart in tone so that text stays readable, for example
    // 40 against 100 here and 80 against 20 in the dark scheme.
    if (!dark) {
        c.primary = p.tone(40), c.onPrimary = p.tone(100), c.primaryContainer = p.tone(90), c.onPrimaryContainer = p.tone(10);
        c.secondary = s.tone(40), c.onSecondary = s.tone(100), c.secondaryContainer = s.tone(90), c.onSecondaryContainer = s.tone(10);
        c.tertiary = t.tone(40), c.onTertiary = t.tone(100), c.tertiaryContainer = t.tone(90), c.onTertiaryContainer = t.tone(10);
        c.error = e.tone(40), c.onError = e.tone(100), c.errorContainer = e.tone(90), c.onErrorContainer = e.tone(10);
        c.surface = n.tone(98), c.onSurface = n.tone(10), c.surfaceVariant = nv.tone(90), c.onSurfaceVariant = nv.tone(30);
        c.outline = nv.tone(50), c.outlineVariant = nv.tone(80);
        c.inverseSurface = n.tone(20), c.inverseOnSurface = n.tone(95), c.inversePrimary = p.tone(80);
    } else {
        c.primary = p.tone(80), c.onPrimary = p.tone(20), c.primaryContainer = p.tone(30), c.onPrimaryContainer = p.tone(90);
        c.secondary = s.tone(80), c.onSecondary = s.tone(20), c.secondaryContainer = s.tone(30), c.onSecondaryContainer = s.tone(90);
        c.tertiary = t.tone(80), c.onTertiary = t.tone(20), c.tertiaryContainer = t.tone(30), c.onTertiaryContainer = t.tone(90);
        c.error = e.tone(80), c.onError = e.tone(20), c.errorContainer = e.tone(30), c.onErrorContainer = e.tone(90);
        c.surface = n.tone(6), c.onSurface = n.tone(90), c.surfaceVariant = nv.tone(30), c.onSurfaceVariant = nv.tone(80);
        c.outline = nv.tone(60), c.outlineVariant = nv.tone(30);
        c.inverseSurface = n.tone(90), c.inverseOnSurface = n.tone(20), c.inversePrimary = p.tone(40);
    }
    return c;
}

}  // namespace orv
