#pragma once

#include <QString>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <variant>
#include <vector>

namespace orv {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<QString, Value>;
struct Null {
    bool operator==(const Null&) const = default;
};

// A standard message value: what crosses channels and worker boundaries.
// Immutable in use; copies of large typed lists are cheap to move.
class Value {
public:
    using Storage = std::variant<Null, bool, int64_t, double, QString, std::vector<uint8_t>,
                                 std::vector<int32_t>, std::vector<int64_t>, std::vector<float>,
                                 std::vector<double>, ValueList, ValueMap>;

    enum class Kind { Null, Bool, Int, Double, String, Bytes, Int32List, Int64List, Float32List,
                      Float64List, List, Map };

    Value() = default;
    Value(Null) {}
    Value(bool v) : storage_(v) {}
    Value(int v) : storage_(int64_t(v)) {}
    Value(int64_t v) : storage_(v) {}
    // Other integer types (qint64 is long long, sizes are unsigned) read as int64.
    template <typename I>
        requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, int> &&
                 !std::same_as<I, int64_t>)
    Value(I v) : storage_(int64_t(v)) {}
    Value(double v) : storage_(v) {}
    Value(const char* utf8) : storage_(QString::fromUtf8(utf8)) {}
    Value(QString v) : storage_(std::move(v)) {}
    Value(std::vector<uint8_t> v) : storage_(std::move(v)) {}
    Value(std::vector<int32_t> v) : storage_(std::move(v)) {}
    Value(std::vector<int64_t> v) : storage_(std::move(v)) {}
    Value(std::vector<float> v) : storage_(std::move(v)) {}
    Value(std::vector<double> v) : storage_(std::move(v)) {}
    Value(ValueList v) : storage_(std::move(v)) {}
    Value(ValueMap v) : storage_(std::move(v)) {}

    Kind kind() const { return Kind(storage_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    template <typename T> bool is() const { return std::holds_alternative<T>(storage_); }
    // Typed access; throws ValueTypeError naming the wanted and actual kinds.
    template <typename T> const T& as() const;
    // Releases a typed list without copying (for buffers handed on).
    template <typename T> T take();

    bool toBool() const { return as<bool>(); }
    int64_t toInt() const { return as<int64_t>(); }
    // Accepts an int or a double.
    double toDouble() const;
    const QString& toString() const { return as<QString>(); }
    const ValueList& toList() const { return as<ValueList>(); }
    const ValueMap& toMap() const { return as<ValueMap>(); }

    // Map member, or a null value when this is not a map or has no such key.
    const Value& operator[](const QString& key) const;
    const Value& operator[](const char* key) const { return (*this)[QString::fromUtf8(key)]; }
    bool contains(const QString& key) const;

    const Storage& storage() const { return storage_; }
    bool operator==(const Value& other) const { return storage_ == other.storage_; }

    static QString kindName(Kind kind);

private:
    Storage storage_;
};

}  // namespace orv

#include "app/core/message_value_impl.h"
