#pragma once

#include "app/core/app_exception.h"

#include <QString>
#include <exception>
#include <type_traits>
#include <typeinfo>

class QVariant;

namespace orv {

// Readable name of a C++ type ("std::runtime_error").
QString demangledTypeName(const std::type_info& type);

// The name of an error's type, used in log lines in place of its text: an
// AppException's own type name, else the demangled dynamic type.
QString typeNameOf(const std::exception& error);
QString typeNameOf(const std::exception_ptr& error);
// Inside a catch block: the type name of the exception being handled.
QString currentExceptionTypeName();
template <typename T>
    requires(!std::is_base_of_v<std::exception, T>)
QString typeNameOf(const T& value)
{
    return demangledTypeName(typeid(value));
}
// A text or a variant is logged as its value: its type name would only read
// "QString" or "QVariant".
QString typeNameOf(const QString&) = delete;
QString typeNameOf(const QVariant&) = delete;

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

inline QString errorTextOf(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppException*>(&error))
        return app->toString();
    return QString::fromUtf8(error.what());
}

// As errorTextOf, except that failures of one AppException type (by its type
// name: a subsystem's own, worded to be shown) give their message alone.
inline QString errorTextOf(std::exception_ptr error, QLatin1String ownType)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.typeName() == ownType ? e.message() : e.toString();
    } catch (...) {
        return errorTextOf(std::current_exception());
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
