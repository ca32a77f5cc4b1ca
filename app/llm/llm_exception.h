#pragma once

#include "app/core/app_exception.h"

namespace orv {

// The one failure type of the language-model stack: "LlmException: <message>".
ORV_DECLARE_EXCEPTION(LlmException, AppException)

// The message of an LlmException, else the failure's text form.
QString llmErrorText(std::exception_ptr error);

// What a user is told of a model failure: the worker's and the runtime's own
// short English texts become Korean sentences; a text already in Korean is
// kept; anything else reads as a general failure. Never a type name.
QString llmUserText(const QString& message);
QString llmUserText(std::exception_ptr error);

// The restart of a dead worker found its model file gone.
extern const char* const kModelFileMissing;

}  // namespace orv
