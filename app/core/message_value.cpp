/*
 * Covers the parts of Value that need no template: lookups that answer a miss with null or false
 * instead of throwing, the widening read of numbers, and the wording of type errors, which as()
 * and take() raise through throwValueTypeError().
 */
#include "app/core/message_value.h"

namespace orv {

namespace detail {

void throwValueTypeError(Value::Kind wanted, Value::Kind actual)
{
    throw ValueTypeError(QStringLiteral("expected %1, got %2")
                             .arg(Value::kindName(wanted), Value::kindName(actual)));
}

}  // namespace detail

double Value::toDouble() const
{
    // Of the other kinds only an int is converted; a bool or a string goes on to as<double>() and
    // throws.
    if (const int64_t* i = std::get_if<int64_t>(&storage_))
        return double(*i);
    return as<double>();
}

const Value& Value::operator[](const QString& key) const
{
    // One null shared by all failed lookups, so the returned reference outlives the call and a
    // chain of missing keys just gives null again.
    static const Value null;
    if (const ValueMap* map = std::get_if<ValueMap>(&storage_)) {
        auto it = map->find(key);
        if (it != map->end())
            return it->second;
    }
    return null;
}

bool Value::contains(const QString& key) const
{
    const ValueMap* map = std::get_if<ValueMap>(&storage_);
    return map && map->count(key) > 0;
}

QString Value::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Null: return QStringLiteral("null");
    case Kind::Bool: return QStringLiteral("bool");
    case Kind::Int: return QStringLiteral("int");
    case Kind::Double: return QStringLiteral("double");
    case Kind::String: return QStringLiteral("string");
    case Kind::Bytes: return QStringLiteral("bytes");
    case Kind::Int32List: return QStringLiteral("int32 list");
    case Kind::Int64List: return QStringLiteral("int64 list");
    case Kind::Float32List: return QStringLiteral("float32 list");
    case Kind::Float64List: return QStringLiteral("float64 list");
    case Kind::List: return QStringLiteral("list");
    case Kind::Map: return QStringLiteral("map");
    }
    return QStringLiteral("unknown");
}

}  // namespace orv
