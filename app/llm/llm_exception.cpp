#include "app/llm/llm_exception.h"

#include "app/core/error_text.h"

namespace orv {

QString llmErrorText(std::exception_ptr error) { return errorTextOf(error, QLatin1String("LlmException")); }

}  // namespace orv
