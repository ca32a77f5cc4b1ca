#pragma once

#include "app/core/app_exception.h"

#include <QString>
#include <exception>

namespace orv {

// The text of a failure for a log line: an AppException's "Type: message",
// else what().
inline QString errorTextOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The failure's message alone (no type), for texts sent to the other side.
inline QString errorMessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace orv
