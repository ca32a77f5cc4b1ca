/*
 * Keeps the UTF-8 text in a member so what()'s pointer outlives the call.
 */
#include "app/core/app_exception.h"

namespace orv {

const char* AppException::what() const noexcept
{
    try {
        what_ = toString().toUtf8();
        return what_.constData();
    } catch (...) {
        return "AppException";
    }
}

}  // namespace orv
