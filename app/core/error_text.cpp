/*
 * Turns a type or a caught exception into a readable type name. The overloads lead to
 * demangledTypeName unless the error is an AppException, which names itself; a null pointer gives
 * "null".
 */
#include "app/core/error_text.h"

#include "app/core/app_exception.h"

#include <cxxabi.h>
#include <memory>

namespace orv {

QString demangledTypeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, so it is released with free, not delete.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name)
        return QString::fromUtf8(name.get());
    return QString::fromUtf8(type.name());
}

QString typeNameOf(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppException*>(&error))
        return app->typeName();
    return demangledTypeName(typeid(error));
}

QString currentExceptionTypeName()
{
    try {
        // Rethrowing with nothing being handled calls std::terminate, so this must run inside a
        // catch block.
        throw;
    } catch (const std::exception& e) {
        return typeNameOf(e);
    } catch (...) {
        if (const std::type_info* t = abi::__cxa_current_exception_type())
            return demangledTypeName(*t);
        return QStringLiteral("unknown");
    }
}

QString typeNameOf(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("null");
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentExceptionTypeName();
    }
}

}  // namespace orv
