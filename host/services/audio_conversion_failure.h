#pragma once

#include "app/core/app_exception.h"

namespace orv::host {

// A conversion or encoding that could not be done; the message is shown to the user.
ORV_DECLARE_EXCEPTION(AudioConversionFailure, AppException)

}  // namespace orv::host
