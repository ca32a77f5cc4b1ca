#include "app/llm/llm_exception.h"

#include "app/core/error_text.h"

namespace orv {

QString llmErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const LlmException& e) {
        return e.message();
    } catch (...) {
        return errorTextOf(std::current_exception());
    }
}

}  // namespace orv
