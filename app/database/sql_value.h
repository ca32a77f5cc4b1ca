#pragma once

#include "app/core/app_exception.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orv {

// A failure reported by SQLite: the extended result code and SQLite's message.
class DatabaseError : public AppException {
public:
    DatabaseError(QString message, int code = 0) : AppException(std::move(message)), code_(code) {}
    QString typeName() const override { return QStringLiteral("DatabaseError"); }
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The file was written by a newer version of the app; it is never touched.
ORV_DECLARE_EXCEPTION(DatabaseTooNewError, DatabaseError)
// The file records a schema version no app ever wrote (a negative one); it is
// never migrated.
ORV_DECLARE_EXCEPTION(DatabaseUnknownVersionError, DatabaseError)
// The file or its folder cannot be written, so nothing could be saved.
ORV_DECLARE_EXCEPTION(DatabaseReadOnlyError, DatabaseError)
// The file is not a readable SQLite database: damaged pages, cut short or
// other bytes altogether.
ORV_DECLARE_EXCEPTION(DatabaseDamagedError, DatabaseError)
// The file cannot be opened at all (a folder in its place, no access).
ORV_DECLARE_EXCEPTION(DatabaseOpenError, DatabaseError)
// A result row cannot become a row record (NULL or missing in a NOT NULL column).
ORV_DECLARE_EXCEPTION(RowMappingError, DatabaseError)
// The database was closed; no statement may be issued any more.
ORV_DECLARE_EXCEPTION(DatabaseClosedError, DatabaseError)

// One plain value as SQLite stores it. Only these cross to the connection thread.
class SqlValue {
public:
    using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullopt_t) {}
    SqlValue(qint64 v) : v_(v) {}
    SqlValue(int v) : v_(qint64(v)) {}
    SqlValue(bool v) : v_(qint64(v ? 1 : 0)) {}
    SqlValue(double v) : v_(v) {}
    SqlValue(QString v) : v_(std::move(v)) {}
    SqlValue(const char* v) : v_(QString::fromUtf8(v)) {}
    SqlValue(QByteArray v) : v_(std::move(v)) {}
    template <typename T>
    SqlValue(const std::optional<T>& v)
    {
        if (v)
            *this = SqlValue(*v);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isInteger() const { return std::holds_alternative<qint64>(v_); }
    bool isReal() const { return std::holds_alternative<double>(v_); }
    bool isText() const { return std::holds_alternative<QString>(v_); }
    bool isBlob() const { return std::holds_alternative<QByteArray>(v_); }
    const Storage& storage() const { return v_; }

    // Conversions follow SQLite's own affinities: a real truncates to an
    // integer, a text is parsed, a number gives its decimal text.
    qint64 toInteger() const;
    double toReal() const;
    QString toText() const;
    QByteArray toBlob() const;
    bool toBool() const { return toInteger() != 0 || (isReal() && std::get<double>(v_) != 0.0); }

    // Debug form: null, the number, or the text in single quotes.
    QString debugText() const;

    bool operator==(const SqlValue& o) const { return v_ == o.v_; }

private:
    Storage v_;
};

size_t qHash(const SqlValue& v, size_t seed = 0) noexcept;

using SqlArgs = std::vector<SqlValue>;

// Column names of one result set, shared by all its rows.
struct SqlColumns {
    QStringList names;
    QHash<QString, int> index;
    explicit SqlColumns(QStringList n);
};

// One result row: a mapping from result-column name to value.
class SqlRow {
public:
    SqlRow(std::shared_ptr<const SqlColumns> columns, std::vector<SqlValue> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    int size() const { return int(values_.size()); }
    const QStringList& names() const { return columns_->names; }
    const SqlValue& at(int i) const { return values_.at(size_t(i)); }
    // nullptr when the row has no column of that name.
    const SqlValue* find(const QString& name) const;
    // The value under the name; NULL when missing.
    SqlValue value(const QString& name) const;

private:
    std::shared_ptr<const SqlColumns> columns_;
    std::vector<SqlValue> values_;
};

using SqlRows = std::vector<SqlRow>;

}  // namespace orv
