/*
 * Formats byte counts in decimal units, dividing as double and rounding last. The unit is chosen
 * before rounding, so a value just below a limit can show as 1000 of the smaller unit.
 */
#include "app/core/size_text.h"

#include <cmath>

namespace orv {

namespace {

QString wholeNumber(double value)
{
    return QString::number(std::llround(value));
}

}  // namespace

QString gigabytesNumber(qint64 bytes, int decimals)
{
    const double value = double(bytes) / double(kGigabyte);
    return decimals <= 0 ? wholeNumber(value) : QString::number(value, 'f', decimals);
}

QString megabytesNumber(qint64 bytes)
{
    return wholeNumber(double(bytes) / double(kMegabyte));
}

QString formatStorageSize(qint64 bytes)
{
    if (bytes >= kGigabyte)
        return gigabytesNumber(bytes, 1) + QStringLiteral("GB");
    if (bytes < kMegabyte)
        return wholeNumber(double(bytes) / double(kKilobyte)) + QStringLiteral("KB");
    return megabytesNumber(bytes) + QStringLiteral("MB");
}

QString formatByteSize(qint64 bytes, SizeUnit largest)
{
    if (bytes < kKilobyte)
        return QString::number(bytes) + QStringLiteral(" B");
    static const char* const names[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / double(kKilobyte);
    int unit = 0;
    // 1,500,000 bytes enter as 1500 KB and leave as 1.5 MB. The bound on unit stops at the largest
    // one allowed and keeps the index inside names, whose order must match SizeUnit.
    while (value >= 1000.0 && unit < int(largest)) {
        value /= 1000.0;
        ++unit;
    }
    // The decimal is decided before rounding: 9,999 bytes are "10.0 KB".
    const QString number = value >= 10 ? wholeNumber(value) : QString::number(value, 'f', 1);
    return number + u' ' + QLatin1String(names[unit]);
}

}  // namespace orv
