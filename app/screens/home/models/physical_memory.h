#pragma once

#include "app/core/app_exception.h"

#include <QByteArray>
#include <cstdint>

namespace orv {

ORV_DECLARE_EXCEPTION(MemoryProbeException, AppException)

// Bytes of physical memory from the text of /proc/meminfo ("MemTotal: N kB").
// Throws MemoryProbeException when the line is missing or not a number.
int64_t parseMemTotal(const QByteArray& meminfo);

// The machine's physical memory, read from /proc/meminfo.
int64_t readPhysicalMemory();

}  // namespace orv
