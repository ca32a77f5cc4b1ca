#pragma once

#include "app/core/app_exception.h"

namespace orv {

// Input from the host or a model that cannot be read as expected.
ORV_DECLARE_EXCEPTION(ParseException, AppException)

}  // namespace orv
