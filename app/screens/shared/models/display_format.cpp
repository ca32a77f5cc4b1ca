/*
 * Turns times, durations, speaker keys, source names and window widths into the Korean labels,
 * colours and paddings that screens show. Both date labels choose by calendar day, in this order:
 * today, yesterday, another day of this year, another year. The dates of `time` and `now` are
 * compared as they stand, so both must be in the same time zone.
 */
#include "app/screens/shared/models/display_format.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <array>
#include <cmath>

namespace orv {

namespace {

// Monday first, because QDate::dayOfWeek() counts from 1 for Monday to 7 for Sunday.
const std::array<QString, 7> kWeekdays{u"월"_qs, u"화"_qs, u"수"_qs, u"목"_qs,
                                       u"금"_qs, u"토"_qs, u"일"_qs};

QString two(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

bool sameDay(const QDate& a, const QDate& b) { return a == b; }

QDate yesterdayOf(const QDateTime& now) { return now.addSecs(-24 * 3600).date(); }

int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

}  // namespace

QString formatTimeOfDay(const QDateTime& time)
{
    const int h = time.time().hour();
    const int m = time.time().minute();
    const QString period = h > 11 ? u"오후"_qs : u"오전"_qs;
    // Midnight and noon both show as 12: hour 0 gives "오전 12", hour 12 gives "오후 12" and hour 13
    // gives "오후 1".
    const int h12 = h % 12 == 0 ? 12 : h % 12;
    return period + u' ' + QString::number(h12) + u':' + two(m);
}

QString formatDateTimeLabel(const QDateTime& time, const QDateTime& now)
{
    const QString t = formatTimeOfDay(time);
    const QDate d = time.date();
    if (sameDay(d, now.date()))
        return u"오늘 "_qs + t;
    if (sameDay(d, yesterdayOf(now)))
        return u"어제 "_qs + t;
    const QString md = QString::number(d.month()) + u'.' + QString::number(d.day()) + u' '
        + kWeekdays[d.dayOfWeek() - 1];
    if (d.year() == now.date().year())
        return md + u' ' + t;
    return QString::number(d.year()) + u'.' + md + u' ' + t;
}

QString formatRelativeDate(const QDateTime& time, const QDateTime& now)
{
    const QDate d = time.date();
    const QString hm = two(time.time().hour()) + u':' + two(time.time().minute());
    if (sameDay(d, now.date()))
        return u"오늘 "_qs + hm;
    if (sameDay(d, yesterdayOf(now)))
        return u"어제 "_qs + hm;
    if (d.year() == now.date().year())
        return QString::number(d.month()) + u"월 "_qs + QString::number(d.day()) + u"일"_qs;
    return QString::number(d.year()) + u". "_qs + QString::number(d.month()) + u". "_qs
        + QString::number(d.day()) + u'.';
}

QString formatShortDuration(int64_t ms)
{
    // The unit is chosen after rounding to whole seconds, so 59,499 ms is "59초" but 59,500 ms is
    // already "1분". Minutes round from those seconds: 89,500 ms becomes 90 s and then "2분".
    const int64_t s = roundHalfAway(static_cast<double>(ms) / 1000.0);
    if (s <= 59)
        return QString::number(s) + u"초"_qs;
    return QString::number(roundHalfAway(static_cast<double>(s) / 60.0)) + u"분"_qs;
}

QColor speakerColor(const QString& key, bool dark)
{
    static const std::array<int, 8> hues{24, 145, 228, 330, 48, 4, 275, 190};
    QString digits;
    for (const QChar c : key)
        if (c >= u'0' && c <= u'9')
            digits += c;
    bool ok = false;
    long long n = digits.toLongLong(&ok);
    // A key without ASCII digits, or with a number too large for long long, takes the colour of
    // speaker 1.
    if (digits.isEmpty() || !ok)
        n = 1;
    // Wraps the number onto the eight hues: "S3" takes index 2 (hue 228) and "S9" index 0 again.
    // For "S0" the inner remainder is -1, and adding 8 brings it to index 7 instead of before the
    // array.
    const int index = static_cast<int>((((n - 1) % 8) + 8) % 8);
    return QColor::fromHslF(hues[index] / 360.0, 0.6, dark ? 0.66 : 0.44).toRgb();
}

QColor sourceColor(const QString& sourceName, bool dark, const QColor& primary)
{
    if (sourceName == u"system")
        return dark ? QColor(0x4F, 0xD1, 0xC5) : QColor(0x0E, 0x9A, 0xA7);
    return primary;
}

Padding headerPadding(double windowWidth)
{
    if (isCompactLayout(windowWidth))
        return {16, 12, 4, 4};
    return {32, 16, 16, 8};
}

QDateTime dateOnly(const QDateTime& time)
{
    return QDateTime(time.date(), QTime(0, 0), time.timeSpec());
}

QString speakerBadgeGlyph(const QString& label)
{
    // Anchored to the very end: a plain "$" would also take "화자 3\n".
    static const QRegularExpression numbered(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:참석자|화자)\\s*(\\d+)")));
    const QRegularExpressionMatch m = numbered.match(label);
    if (m.hasMatch())
        return m.captured(1);
    // Takes a whole grapheme, so an emoji or a letter with combining marks is not cut apart. An
    // empty label has no next boundary (-1) and gives an empty string.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, label);
    const qsizetype end = graphemes.toNextBoundary();
    return end > 0 ? label.left(end) : QString();
}

}  // namespace orv
