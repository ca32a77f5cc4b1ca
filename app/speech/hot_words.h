#pragma once

#include <QString>
#include <QStringList>

namespace orv {

inline constexpr int kMaxHotwords = 500;
inline constexpr int kMaxHotwordLength = 100;

// Control characters removed, Hangul letters composed, trimmed; 1 to 100
// UTF-16 units, no repeats, sorted by code units, at most 500.
QStringList cleanHotwords(const QStringList& texts);
// The first list's cleaned terms first, then the second's, at most 500 in all.
QStringList mergeHotwords(const QStringList& first, const QStringList& second);
// Conjoining Hangul letters (U+1100..) composed into syllables.
QString composeHangulJamo(const QString& text);

}  // namespace orv
