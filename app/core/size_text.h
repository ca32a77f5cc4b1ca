#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>

namespace orv {

// Every size the app shows is decimal: 1 KB = 1,000 bytes, 1 MB = 10^6, 1 GB = 10^9.
inline constexpr int64_t kKilobyte = 1'000;
inline constexpr int64_t kMegabyte = 1'000'000;
inline constexpr int64_t kGigabyte = 1'000'000'000;
// Memory (physical memory, a model's minimum) is named as it is sold: 16 GB of it are 16 × 2^30 bytes.
inline constexpr int64_t kGibibyte = int64_t(1) << 30;

// The number of gigabytes alone, with `decimals` decimals: 3,659,530,240 gives "3.66" with 2, "4" with 0.
QString gigabytesNumber(qint64 bytes, int decimals);

// The number of megabytes alone, rounded half away from zero: 574,000,000 gives "574".
QString megabytesNumber(qint64 bytes);

// No blank before the unit: KB below 1 MB and MB below 1 GB as whole numbers, then GB with one decimal
// ("0KB", "1000KB", "1MB", "1000MB", "1.5GB").
QString formatStorageSize(qint64 bytes);

enum class SizeUnit { KB, MB, GB, TB };

// A blank before the unit: below 1 KB the bytes and "B"; then the largest unit up to `largest` whose value
// is at least 1; one decimal below 10 (decided before rounding), whole above ("512 B", "1.5 KB", "10.0 KB",
// "1000 KB", "3.2 GB", "2000 GB").
QString formatByteSize(qint64 bytes, SizeUnit largest = SizeUnit::GB);

}  // namespace orv
