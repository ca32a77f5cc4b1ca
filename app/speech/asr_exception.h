#pragma once

#include "app/core/app_exception.h"

namespace orv {

// A speech-recognition failure; its text form is "AsrException: " + message.
ORV_DECLARE_EXCEPTION(AsrException, AppException)

}  // namespace orv
