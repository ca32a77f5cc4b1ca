/*
 * Checks the pure functions that turn times, durations, speaker keys and window widths into the
 * labels, colours and sizes of the home screen. They hold no state, and the current time is passed
 * in, so fixed dates give the same result on any day. Most tests walk a table of inputs chosen at
 * the edges: midnight and noon, halves that round, the last width of a layout. Korean texts are
 * written as UTF-8 literals and converted before comparing.
 */
#include "app/screens/shared/models/display_format.h"
#include "app/screens/home/models/home_calendar_model.h"
#include "app/screens/home/models/home_view_model.h"
#include "app/screens/home/models/pager_model.h"

#include <gtest/gtest.h>

using namespace orv;

namespace {

QDateTime at(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

}  // namespace

TEST(DisplayFormat, TimeOfDayUsesTwelveHourClock)
{
    // Hours 0 and 12 both show as 12, and the word in front tells them apart; 12:00 already
    // belongs to the afternoon.
    const struct { int h, m; const char* want; } cases[] = {
        {0, 5, "오전 12:05"}, {9, 5, "오전 9:05"}, {11, 59, "오전 11:59"},
        {12, 0, "오후 12:00"}, {12, 30, "오후 12:30"}, {13, 7, "오후 1:07"}, {23, 59, "오후 11:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatTimeOfDay(at(2025, 3, 5, c.h, c.m)), QString::fromUtf8(c.want)) << c.h << ":" << c.m;
}

TEST(DisplayFormat, DateLabelsByCalendarDay)
{
    // One minute before midnight, so a time almost 24 hours back still falls on the same day.
    // Labels that counted elapsed hours would pass at noon and fail here.
    const QDateTime now = at(2025, 3, 10, 23, 59);
    const struct { QDateTime t; const char* label; const char* relative; } cases[] = {
        {at(2025, 3, 10, 0, 5), "오늘 오전 12:05", "오늘 00:05"},
        {at(2025, 3, 10, 0, 0), "오늘 오전 12:00", "오늘 00:00"},  // 23 h 59 min before: same day
        {at(2025, 3, 9, 14, 5), "어제 오후 2:05", "어제 14:05"},
        {at(2025, 3, 4, 14, 5), "3.4 화 오후 2:05", "3월 4일"},
        {at(2025, 12, 24, 9, 0), "12.24 수 오전 9:00", "12월 24일"},  // future, same year
        {at(2024, 3, 5, 14, 5), "2024.3.5 화 오후 2:05", "2024. 3. 5."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDateTimeLabel(c.t, now), QString::fromUtf8(c.label));
        EXPECT_EQ(formatRelativeDate(c.t, now), QString::fromUtf8(c.relative));
    }
    // New Year's Eve seen on the first of January is yesterday.
    EXPECT_EQ(formatDateTimeLabel(at(2024, 12, 31, 20, 0), at(2025, 1, 1, 8, 0)), u"어제 오후 8:00"_qs);
    // The day is compared before the year; otherwise the previous year would force the long form
    // with the year.
    EXPECT_EQ(formatRelativeDate(at(2024, 12, 31, 20, 0), at(2025, 1, 1, 8, 0)), u"어제 20:00"_qs);
}

TEST(DisplayFormat, ShortDurationRoundsHalvesAway)
{
    // Rounding to seconds comes first: 59,499 ms is 59 s, while 59,500 ms becomes 60 s and moves
    // on to minutes. 150 s is 2.5 minutes and gives 3, where rounding to even would give 2. Hours
    // are not used, so two hours read 120 minutes.
    const struct { int64_t ms; const char* want; } cases[] = {
        {0, "0초"}, {59'499, "59초"}, {59'500, "1분"}, {89'000, "1분"},
        {90'000, "2분"}, {150'000, "3분"}, {7'200'000, "120분"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatShortDuration(c.ms), QString::fromUtf8(c.want)) << c.ms;
}

TEST(DisplayFormat, SpeakerColorHueByKeyNumber)
{
    // Eight hues repeat: S9 gets the hue of S1 and S10 that of S2. S0 wraps backwards to the last
    // one, and a key without a number falls back to the first.
    const struct { const char* key; int hue; } cases[] = {
        {"S1", 24}, {"S2", 145}, {"S8", 190}, {"S9", 24}, {"S0", 190}, {"S10", 145}, {"S", 24}, {"", 24},
    };
    for (const auto& c : cases) {
        const QColor light = speakerColor(QString::fromUtf8(c.key), false);
        EXPECT_NEAR(light.hslHueF() * 360.0, c.hue, 1.0) << c.key;
        EXPECT_NEAR(light.alphaF(), 1.0, 1e-9);
        EXPECT_GT(speakerColor(QString::fromUtf8(c.key), true).lightnessF(), light.lightnessF()) << c.key;
    }
}

TEST(DisplayFormat, SourceColorAndLayout)
{
    const QColor primary(0x11, 0x22, 0x33);
    EXPECT_EQ(sourceColor(u"mic"_qs, false, primary), primary);
    EXPECT_EQ(sourceColor(u"system"_qs, false, primary), QColor(0x0E, 0x9A, 0xA7));
    EXPECT_EQ(sourceColor(u"system"_qs, true, primary), QColor(0x4F, 0xD1, 0xC5));
    EXPECT_TRUE(isCompactLayout(719.9));
    EXPECT_FALSE(isCompactLayout(720));
    EXPECT_EQ(headerPadding(700), (Padding{16, 12, 4, 4}));
    EXPECT_EQ(headerPadding(720), (Padding{32, 16, 16, 8}));
}

TEST(Pager, PageListWithGaps)
{
    // Items are page indexes from 0, and a negative item is a gap. Here they become the numbers a
    // user sees.
    auto text = [](int page, int count) {
        QStringList parts;
        for (int i : pagerItems(page, count))
            parts << (i < 0 ? u"…"_qs : QString::number(i + 1));
        return parts.join(u' ');
    };
    EXPECT_EQ(text(0, 10), u"1 2 3 … 10"_qs);
    // The first and last page are kept, with two neighbours on each side of the current one. At
    // page index 4 the gap hides just page 2 and is still drawn as a gap.
    EXPECT_EQ(text(5, 10), u"1 … 4 5 6 7 8 … 10"_qs);
    EXPECT_EQ(text(9, 10), u"1 … 8 9 10"_qs);
    EXPECT_EQ(text(4, 10), u"1 … 3 4 5 6 7 … 10"_qs);
    EXPECT_EQ(text(0, 2), u"1 2"_qs);
    EXPECT_EQ(text(0, 1), u"1"_qs);
}

TEST(HomeLayout, BannerHeightAndCalendarThreshold)
{
    EXPECT_DOUBLE_EQ(bannerRowHeight(420), 120.0);
    EXPECT_DOUBLE_EQ(bannerRowHeight(1500), 260.0);
    // 768 / 3 = 256 wide, divided by the picture's ratio of about 1.57, gives about 163. The same
    // formula would give about 82 at width 420 and 312 at 1500, so those two results are the
    // limits 120 and 260.
    EXPECT_NEAR(bannerRowHeight(800), (800.0 - 32) / 3 / (692.0 / 441.0), 1e-9);
    EXPECT_FALSE(homeShowsCalendar(1079));
    EXPECT_TRUE(homeShowsCalendar(1080));
}

TEST(HomeCalendarGrid, StartsOnSundayOnOrBeforeTheFirst)
{
    // A month that begins on a Sunday gets no leading week from the month before.
    EXPECT_EQ(calendarGridStart(QDate(2026, 2, 1)), QDate(2026, 2, 1));
    EXPECT_EQ(calendarGridStart(QDate(2026, 3, 1)), QDate(2026, 3, 1));
    EXPECT_EQ(calendarGridStart(QDate(2025, 3, 1)), QDate(2025, 2, 23));  // six February days first
}
