/*
 * Implements the typed reads of Value: the requested type is turned into its variant index while
 * compiling, and that index doubles as the Kind named in the error.
 */
#pragma once

// Template members of Value; included by message_value.h only.

#include "app/core/app_exception.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace orv {

// A value was read as a kind it does not hold.
ORV_DECLARE_EXCEPTION(ValueTypeError, AppException)

namespace detail {

template <typename T, typename Variant> struct VariantIndex;
template <typename T, typename... Ts> struct VariantIndex<T, std::variant<Ts...>> {
    static constexpr std::size_t find()
    {
        // One flag per alternative, in order: for int64_t in Value::Storage the third is true, so
        // find() gives 2, which is also Kind::Int.
        constexpr bool matches[] = {std::is_same_v<T, Ts>...};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i)
            if (matches[i])
                return i;
        // One past the last index means not found, which the static_asserts below turn into a
        // compile error.
        return sizeof...(Ts);
    }
    static constexpr std::size_t value = find();
};

[[noreturn]] void throwValueTypeError(Value::Kind wanted, Value::Kind actual);

}  // namespace detail

template <typename T> const T& Value::as() const
{
    constexpr std::size_t index = detail::VariantIndex<T, Storage>::value;
    static_assert(index < std::variant_size_v<Storage>, "not a message value type");
    if (const T* p = std::get_if<T>(&storage_))
        return *p;
    detail::throwValueTypeError(Kind(index), kind());
}

template <typename T> T Value::take()
{
    constexpr std::size_t index = detail::VariantIndex<T, Storage>::value;
    static_assert(index < std::variant_size_v<Storage>, "not a message value type");
    // The moved-from alternative stays, so the value keeps its kind.
    if (T* p = std::get_if<T>(&storage_))
        return std::move(*p);
    detail::throwValueTypeError(Kind(index), kind());
}

}  // namespace orv
