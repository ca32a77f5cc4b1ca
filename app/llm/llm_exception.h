#pragma once

#include "app/core/app_exception.h"

namespace orv {

// The one failure type of the language-model stack: "LlmException: <message>".
ORV_DECLARE_EXCEPTION(LlmException, AppException)

// The message of an LlmException, else the failure's text form.
QString llmErrorText(std::exception_ptr error);

}  // namespace orv
