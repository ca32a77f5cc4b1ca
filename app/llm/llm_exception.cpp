#include "app/llm/llm_exception.h"

namespace orv {

QString llmErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const LlmException& e) {
        return e.message();
    } catch (const AppException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace orv
