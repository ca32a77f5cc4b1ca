#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <cstdint>

namespace orv {

// Korean texts and colours of times, durations, speakers and sources. Pure
// functions: the current time is always passed in.

// "오전 9:05", "오후 12:30".
QString formatTimeOfDay(const QDateTime& time);
// "오늘 오전 9:05", "어제 …", "3.5 화 오후 2:05", "2024.3.5 화 오후 2:05".
QString formatDateTimeLabel(const QDateTime& time, const QDateTime& now);
// "오늘 09:05", "어제 09:05", "3월 5일", "2024. 3. 5.".
QString formatRelativeDate(const QDateTime& time, const QDateTime& now);
// "59초", "1분", "120분".
QString formatShortDuration(int64_t ms);

// Hue by the number in the key ("S3"), lighter in the dark theme.
QColor speakerColor(const QString& key, bool dark);
// What a speaker badge shows inside: the number of a label such as "화자 3"
// or "참석자12", else the label's first character as the reader sees it.
QString speakerBadgeGlyph(const QString& label);
// `primary` for the microphone, teal for system audio.
QColor sourceColor(const QString& sourceName, bool dark, const QColor& primary);

// A window narrower than 720 logical pixels is compact.
constexpr bool isCompactLayout(double windowWidth) { return windowWidth < 720.0; }

struct Padding {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Padding&) const = default;
};
Padding headerPadding(double windowWidth);

// Local midnight of the date-time's day.
QDateTime dateOnly(const QDateTime& time);

}  // namespace orv
