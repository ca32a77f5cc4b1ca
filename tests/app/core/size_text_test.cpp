/*
 * Checks the functions that turn byte counts into text, using decimal units in which 1 KB is 1,000
 * bytes. One table sends each count through four formats side by side, so they can't drift apart
 * in unit or rounding. The other tests cover the cap on the largest unit, the switch between one
 * decimal and none, and how halves round.
 */
#include "app/core/size_text.h"

#include <gtest/gtest.h>

using namespace orv;

namespace {

// One unit system: the same byte count reads as the same figure in every shape.
TEST(SizeTextTest, EveryShapeCountsInThousands)
{
    // The unit is picked before rounding, so 999,999 bytes reads 1000 KB and does not move up to 1
    // MB. The storage form rounds to whole KB and MB and shows a decimal only from GB, so
    // 1,500,000 bytes is 2MB there but 1.5 MB in the spaced form. A binary gigabyte, 2^30 bytes,
    // reads 1.07.
    const struct {
        qint64 bytes;
        const char* storage;
        const char* spaced;
        const char* gigabytes2;
        const char* megabytes;
    } cases[] = {
        {0, "0KB", "0 B", "0.00", "0"},
        {999, "1KB", "999 B", "0.00", "0"},
        {1'000, "1KB", "1.0 KB", "0.00", "0"},
        {999'999, "1000KB", "1000 KB", "0.00", "1"},
        {1'000'000, "1MB", "1.0 MB", "0.00", "1"},
        {1'500'000, "2MB", "1.5 MB", "0.00", "2"},
        {574'000'000, "574MB", "574 MB", "0.57", "574"},
        {999'999'999, "1000MB", "1000 MB", "1.00", "1000"},
        {1'000'000'000, "1.0GB", "1.0 GB", "1.00", "1000"},
        {3'659'530'240, "3.7GB", "3.7 GB", "3.66", "3660"},
        {1LL << 30, "1.1GB", "1.1 GB", "1.07", "1074"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatStorageSize(c.bytes), QString::fromUtf8(c.storage)) << c.bytes;
        EXPECT_EQ(formatByteSize(c.bytes), QString::fromUtf8(c.spaced)) << c.bytes;
        EXPECT_EQ(gigabytesNumber(c.bytes, 2), QString::fromUtf8(c.gigabytes2)) << c.bytes;
        EXPECT_EQ(megabytesNumber(c.bytes), QString::fromUtf8(c.megabytes)) << c.bytes;
    }
}

TEST(SizeTextTest, TheLargestUnitBoundsTheScale)
{
    // The scale stops at GB unless the caller names another largest unit, and the figure then
    // grows past 1000.
    EXPECT_EQ(formatByteSize(2'000'000'000'000LL), QStringLiteral("2000 GB"));
    EXPECT_EQ(formatByteSize(2'000'000'000'000LL, SizeUnit::TB), QStringLiteral("2.0 TB"));
    EXPECT_EQ(formatByteSize(1'500'000, SizeUnit::KB), QStringLiteral("1500 KB"));
    // One decimal is chosen before rounding: just under ten shows as "10.0".
    EXPECT_EQ(formatByteSize(9'999), QStringLiteral("10.0 KB"));
    EXPECT_EQ(formatByteSize(10'000), QStringLiteral("10 KB"));
}

TEST(SizeTextTest, WholeGigabytesRoundHalfAwayFromZero)
{
    // Halves show the rule: 16.5 gives 17 and 2.5 gives 3, where rounding to the nearest even
    // number would give 16 and 2.
    EXPECT_EQ(gigabytesNumber(16'500'000'000LL, 0), QStringLiteral("17"));
    EXPECT_EQ(gigabytesNumber(3'659'530'240LL, 0), QStringLiteral("4"));
    EXPECT_EQ(gigabytesNumber(2'500'000'000LL, 0), QStringLiteral("3"));
    EXPECT_EQ(gigabytesNumber(885'098, 1), QStringLiteral("0.0"));
    EXPECT_EQ(megabytesNumber(500'000), QStringLiteral("1"));
    EXPECT_EQ(megabytesNumber(499'999), QStringLiteral("0"));
}

}  // namespace
