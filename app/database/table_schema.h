#pragma once

#include "app/database/sql_value.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <optional>
#include <utility>
#include <vector>

namespace orv {

enum class SqlType { Text, Integer, Boolean, Real, Blob };

// How a column takes part in an insert form: required plain value, optional
// slot, or never given (an auto-increment key).
enum class InsertRole { Required, Optional, Never };

// One column as declared once in tables.h.
struct ColumnDecl {
    const char* name;        // SQL name, snake case
    const char* jsonName;    // lower camel case
    SqlType type;
    bool nullable;
    const char* defaultSql;  // SQL literal, "" when none
    const char* constraint;  // "" when none (booleans get their CHECK added)
    InsertRole role;
};

// One table as declared once: name, columns, key, and the class names used in
// the text forms.
struct TableDecl {
    QString sqlName;
    QString tableClass;
    QString rowClass;
    QString companionClass;
    bool rowidSlot;
    std::vector<ColumnDecl> columns;
    std::vector<int> keys;
    // Derived once: quoted names, full constraints, definitions.
    std::vector<QString> names;
    std::vector<QString> jsonNames;
    std::vector<QString> constraints;
    std::vector<QString> definitions;
    std::vector<bool> required;

    TableDecl(const char* sqlName, const char* tableClass, const char* rowClass, const char* companionClass,
              bool rowidSlot, std::vector<ColumnDecl> columns, const char* keyNames);
    int indexOf(const QString& sqlColumn) const;
    bool autoIncrement(int column) const;
};

// A column of a table object: the declaration plus the name in use of its table.
class ColumnSpec {
public:
    ColumnSpec(const TableDecl* table, int index, QString qualifier)
        : table_(table), index_(index), qualifier_(std::move(qualifier)) {}

    const QString& name() const { return table_->names[size_t(index_)]; }
    const QString& qualifier() const { return qualifier_; }
    bool nullable() const { return decl().nullable; }
    SqlType type() const { return decl().type; }
    QString defaultSql() const { return QString::fromUtf8(decl().defaultSql); }
    const QString& constraint() const { return table_->constraints[size_t(index_)]; }
    bool autoIncrement() const { return table_->autoIncrement(index_); }
    const QString& jsonName() const { return table_->jsonNames[size_t(index_)]; }
    int index() const { return index_; }
    // "\"name\" TYPE NOT NULL DEFAULT x constraint", as table statements and
    // column additions write it.
    const QString& definition() const { return table_->definitions[size_t(index_)]; }
    // Reference inside an expression: qualified when the statement involves
    // more than one table.
    QString reference(bool qualified) const;

    bool operator==(const ColumnSpec& o) const
    {
        return table_ == o.table_ && index_ == o.index_ && qualifier_ == o.qualifier_;
    }

private:
    const ColumnDecl& decl() const { return table_->columns[size_t(index_)]; }
    const TableDecl* table_;
    int index_;
    QString qualifier_;
};

// The present slots of a companion record, in column order.
class ColumnValues {
public:
    struct Entry {
        int column;
        SqlValue value;
        bool operator==(const Entry& o) const { return column == o.column && value == o.value; }
    };

    explicit ColumnValues(const TableDecl* table) : table_(table) {}
    void add(int column, SqlValue v) { entries_.push_back({column, std::move(v)}); }

    const TableDecl* table() const { return table_; }
    const std::vector<Entry>& entries() const { return entries_; }
    bool isEmpty() const { return entries_.empty(); }
    int size() const { return int(entries_.size()); }
    bool contains(const QString& sqlColumn) const;
    SqlValue value(const QString& sqlColumn) const;
    QStringList names() const;
    // One bit per present column; the statement cache keys on it.
    quint64 mask() const;

    bool operator==(const ColumnValues& o) const { return table_ == o.table_ && entries_ == o.entries_; }

private:
    const TableDecl* table_;
    std::vector<Entry> entries_;
};

size_t qHash(const ColumnValues& v, size_t seed = 0) noexcept;

struct IntegrityFailure {
    QString column;   // JSON name
    QString message;
    bool operator==(const IntegrityFailure&) const = default;
};

// A companion cannot be written: it lacks required columns or sets a NOT NULL
// column to null. Raised before SQLite is reached.
class IntegrityError : public AppException {
public:
    IntegrityError(const QString& companionText, std::vector<IntegrityFailure> failures);
    QString typeName() const override { return QStringLiteral("IntegrityError"); }
    const std::vector<IntegrityFailure>& failures() const { return failures_; }

private:
    std::vector<IntegrityFailure> failures_;
};

inline const QString kNotNullableMessage = QStringLiteral(
    "This column is not nullable and doesn't have a default value. Null fields thus can't be inserted.");
inline const QString kRequiredMessage = QStringLiteral("This value was required, but isn't present");

// A JSON object whose keys keep the order they were added in.
class OrderedJson {
public:
    void add(QString key, QJsonValue value) { fields_.emplace_back(std::move(key), std::move(value)); }
    const std::vector<std::pair<QString, QJsonValue>>& fields() const { return fields_; }
    QJsonValue value(const QString& key) const;
    QStringList keys() const;
    QJsonObject toObject() const;
    // Compact JSON text in key order.
    QByteArray toText() const;

private:
    std::vector<std::pair<QString, QJsonValue>> fields_;
};

// A slot of a companion record: absent, present and null, or present with a value.
template <typename T>
class ColumnValue {
public:
    ColumnValue() = default;
    ColumnValue(std::nullopt_t) : state_(State::Null) {}
    ColumnValue(T v) : state_(State::Set), v_(std::move(v)) {}
    ColumnValue(const std::optional<T>& o) : state_(o ? State::Set : State::Null), v_(o ? *o : T()) {}
    template <typename U>
        requires(std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, T>
                 && !std::is_same_v<std::decay_t<U>, ColumnValue> && !std::is_same_v<std::decay_t<U>, std::nullopt_t>)
    ColumnValue(U&& u) : state_(State::Set), v_(T(std::forward<U>(u)))
    {
    }

    static ColumnValue absent() { return ColumnValue(); }
    static ColumnValue null() { return ColumnValue(std::nullopt); }

    bool present() const { return state_ != State::Absent; }
    bool isNull() const { return state_ == State::Null; }
    // The value of a present, non-null slot.
    const T& value() const { return v_; }
    std::optional<T> optional() const { return state_ == State::Set ? std::optional<T>(v_) : std::nullopt; }
    SqlValue sql() const { return state_ == State::Set ? SqlValue(v_) : SqlValue(); }

    // "Value(" + the value's text + ")" or "Value.absent()".
    QString toString() const;

    bool operator==(const ColumnValue& o) const
    {
        return state_ == o.state_ && (state_ != State::Set || v_ == o.v_);
    }

private:
    enum class State { Absent, Null, Set };
    State state_ = State::Absent;
    T v_{};
};

// Whatever can be inserted before a row record's fields are known.
struct RowEnd {};
struct InsertEnd {};

namespace record {

// Text of one field in the text forms.
inline QString fieldText(const QString& v) { return v; }
inline QString fieldText(qint64 v) { return QString::number(v); }
inline QString fieldText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString fieldText(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }
QString fieldText(const QByteArray& v);
template <typename T>
QString fieldText(const std::optional<T>& v)
{
    return v ? fieldText(*v) : QStringLiteral("null");
}

inline QJsonValue fieldJson(const QString& v) { return v; }
inline QJsonValue fieldJson(qint64 v) { return QJsonValue(v); }
inline QJsonValue fieldJson(bool v) { return v; }
inline QJsonValue fieldJson(double v) { return v; }
QJsonValue fieldJson(const QByteArray& v);
template <typename T>
QJsonValue fieldJson(const std::optional<T>& v)
{
    return v ? fieldJson(*v) : QJsonValue(QJsonValue::Null);
}

inline size_t fieldHash(const QString& v, size_t seed) { return ::qHash(v, seed); }
inline size_t fieldHash(qint64 v, size_t seed) { return ::qHash(v, seed); }
inline size_t fieldHash(bool v, size_t seed) { return ::qHash(v, seed); }
inline size_t fieldHash(double v, size_t seed) { return ::qHash(v, seed); }
inline size_t fieldHash(const QByteArray& v, size_t seed) { return ::qHash(v, seed); }
template <typename T>
size_t fieldHash(const std::optional<T>& v, size_t seed)
{
    return v ? fieldHash(*v, seed ^ 0x51) : ::qHash(0x7f, seed);
}
inline size_t combine(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b9 + (seed << 6) + (seed >> 2)); }

// Conversion of a result value to a field of the column's type.
template <typename T>
struct FromSql;
template <>
struct FromSql<QString> { static QString get(const SqlValue& v) { return v.toText(); } };
template <>
struct FromSql<qint64> { static qint64 get(const SqlValue& v) { return v.toInteger(); } };
template <>
struct FromSql<double> { static double get(const SqlValue& v) { return v.toReal(); } };
template <>
struct FromSql<QByteArray> { static QByteArray get(const SqlValue& v) { return v.toBlob(); } };
template <>
struct FromSql<bool> { static bool get(const SqlValue& v) { return v.toBool(); } };

[[noreturn]] void throwNullField(const TableDecl& table, int column, const QString& key);

template <typename F>
struct FieldReader {
    static F read(const SqlRow& row, const QString& keyPrefix, const TableDecl& table, int column)
    {
        const QString& name = table.names[size_t(column)];
        const SqlValue* v = keyPrefix.isEmpty() ? row.find(name) : row.find(keyPrefix + name);
        if (!v || v->isNull())
            throwNullField(table, column, keyPrefix + name);
        return FromSql<F>::get(*v);
    }
};
template <typename F>
struct FieldReader<std::optional<F>> {
    static std::optional<F> read(const SqlRow& row, const QString& keyPrefix, const TableDecl& table, int column)
    {
        const QString& name = table.names[size_t(column)];
        const SqlValue* v = keyPrefix.isEmpty() ? row.find(name) : row.find(keyPrefix + name);
        if (!v || v->isNull())
            return std::nullopt;
        return FromSql<F>::get(*v);
    }
};

}  // namespace record

template <typename T>
QString ColumnValue<T>::toString() const
{
    switch (state_) {
    case State::Absent: return QStringLiteral("Value.absent()");
    case State::Null: return QStringLiteral("Value(null)");
    default: return QStringLiteral("Value(") + record::fieldText(v_) + QStringLiteral(")");
    }
}

// The shape every table class shares: the declaration, the database it is
// attached to and the name in use.
class TableSchema {
public:
    TableSchema(const TableDecl& decl, const void* database, QString alias);

    const TableDecl& decl() const { return *decl_; }
    const QString& sqlTableName() const { return decl_->sqlName; }
    const QString& aliasName() const { return alias_; }
    const QString& nameInUse() const { return alias_.isEmpty() ? decl_->sqlName : alias_; }
    const void* database() const { return database_; }

    const std::vector<ColumnSpec>& columns() const { return columns_; }
    const ColumnSpec& column(int i) const { return columns_[size_t(i)]; }
    std::vector<ColumnSpec> keyColumns() const;

    // CREATE TABLE IF NOT EXISTS statement from the column specs.
    QString createStatement() const;
    // Select list and FROM item. With an alias every column comes back under
    // "alias.column", ready for map() with that prefix.
    QString selectList() const;
    QString fromItem() const;

    std::vector<IntegrityFailure> checkIntegrity(const ColumnValues& values, bool inserting) const;

    bool operator==(const TableSchema& o) const
    {
        return decl_ == o.decl_ && alias_ == o.alias_ && database_ == o.database_;
    }
    size_t hash() const;

private:
    const TableDecl* decl_;
    const void* database_;
    QString alias_;
    std::vector<ColumnSpec> columns_;
};

inline size_t qHash(const TableSchema& t, size_t seed = 0) noexcept { return t.hash() ^ seed; }

// Table class of one table: typed mapping and integrity check.
template <typename Derived, typename RowT, typename CompanionT>
class TypedTable : public TableSchema {
public:
    using Row = RowT;
    using Companion = CompanionT;
    TypedTable(const TableDecl& decl, const void* database, QString alias)
        : TableSchema(decl, database, std::move(alias)) {}

    // Builds the row record from a result row; the prefix names the table
    // whose columns the row carries as "prefix.column".
    Row map(const SqlRow& row, const QString& prefix = {}) const
    {
        return Row::fromSql(row, prefix.isEmpty() ? QString() : prefix + QLatin1Char('.'));
    }
    using TableSchema::checkIntegrity;
    std::vector<IntegrityFailure> checkIntegrity(const Companion& c, bool inserting) const
    {
        return TableSchema::checkIntegrity(c.columnValues(), inserting);
    }
    Derived withAlias(const QString& alias) const { return Derived(database(), alias); }
};

}  // namespace orv
