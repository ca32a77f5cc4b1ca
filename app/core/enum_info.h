#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <string_view>
#include <type_traits>

namespace orv {

// Names of an enumeration's values, in declaration order. Specialise beside
// the enumeration:
//   template <> struct EnumInfo<Kind> {
//       static constexpr std::string_view enumName = "Kind";
//       static constexpr std::array<std::string_view, 2> names{"a", "b"};
//   };
template <typename E> struct EnumInfo;

// The value's own name ("recording").
template <typename E> QString valueName(E value)
{
    static_assert(std::is_enum_v<E>);
    const auto i = static_cast<std::size_t>(value);
    const auto& names = EnumInfo<E>::names;
    if (i >= names.size())
        return QString();
    return QString::fromUtf8(names[i].data(), qsizetype(names[i].size()));
}

// Text form: the enumeration's name, "." and the value's name ("MeetingPhase.recording").
template <typename E> QString enumText(E value)
{
    const auto& n = EnumInfo<E>::enumName;
    return QString::fromUtf8(n.data(), qsizetype(n.size())) + u'.' + valueName(value);
}

// The value whose name equals the wanted name exactly, or none.
template <typename E> std::optional<E> enumByName(QStringView name)
{
    const auto& names = EnumInfo<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == QString::fromUtf8(names[i].data(), qsizetype(names[i].size())))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

// Every value in declaration order.
template <typename E> constexpr auto enumValues()
{
    std::array<E, EnumInfo<E>::names.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<E>(i);
    return out;
}

}  // namespace orv
