#pragma once

#include <QColor>

namespace orv {

// A colour by perceptual lightness (tone, CIE L* 0 … 100), chroma and hue
// (CIE LCh(ab), D65, sRGB).
struct ToneColor {
    double tone = 0;
    double chroma = 0;
    double hue = 0;  // degrees
};

ToneColor toneColorOf(const QColor& color);

// The colour of this hue and tone with the given chroma, or the largest
// chroma sRGB can show at that tone and hue; its L* is the tone.
QColor colorAtTone(double hue, double chroma, double tone);

// One hue and chroma at every tone: the steps a colour scheme takes its
// roles from (tone 40 for a light theme's primary, 80 for a dark one's…).
class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}
    QColor tone(double t) const { return colorAtTone(hue_, chroma_, t); }
    double hue() const { return hue_; }
    double chroma() const { return chroma_; }

private:
    double hue_;
    double chroma_;
};

// The roles of a colour scheme made from one seed colour.
struct SeedScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor outline, outlineVariant;
    QColor inverseSurface, inverseOnSurface, inversePrimary;
};

// The scheme of the seed for one brightness: primary keeps the seed's hue
// and chroma, secondary its hue with little chroma, tertiary the hue turned
// by 60 degrees, the neutrals almost grey in the seed's hue.
SeedScheme schemeFromSeed(const QColor& seed, bool dark);

}  // namespace orv
