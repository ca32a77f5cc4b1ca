#pragma once

// Boost terms from a meeting's material (outline, agenda, uploaded text).

#include <QString>
#include <QStringList>

namespace orv {

inline constexpr int kMaxMaterialLength = 20000;
inline constexpr int kMaxMinedTerms = 60;

// The first 20,000 UTF-16 code units.
QString capMaterialText(const QString& text);
// Latin and number tokens in order of appearance, then Korean words said at
// least twice, most frequent first; at most 60.
QStringList mineTermsFromText(const QString& text);
// The on-device model's prompt asking for the same terms as a JSON array.
QString termExtractionPrompt(const QString& material);

}  // namespace orv
