#pragma once

#include "app/core/app_exception.h"

namespace orv {

// A download that failed for good; the message says why ("HTTP 404", "size overrun", ...).
ORV_DECLARE_EXCEPTION(DownloadException, AppException)

}  // namespace orv
