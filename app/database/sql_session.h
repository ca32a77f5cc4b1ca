#pragma once

#include "app/database/table_schema.h"

#include <QHash>
#include <memory>
#include <optional>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace orv {

// Parts of a SELECT over one table. where and orderBy are SQL text written by
// the caller with ? placeholders; values only ever go in args.
struct SqlSelect {
    QString where = {};
    SqlArgs args = {};
    QString orderBy = {};
    std::optional<qint64> limit = {};
    std::optional<qint64> offset = {};
};

enum class InsertMode { Plain, OrIgnore, OrReplace };

// Conflict clause of an upsert: the target columns (the primary key when
// empty) and the columns to update from the proposed row "excluded" (every
// present non-key column when empty). doNothing writes DO NOTHING instead.
struct SqlUpsert {
    QStringList target = {};
    QStringList update = {};
    bool doNothing = false;
};

// The connection as seen on its own thread. Every statement is prepared once
// (cached by its text) and takes its values as bound parameters. A session is
// only ever used by the one job that the connection thread is running.
class SqlSession {
public:
    explicit SqlSession(sqlite3* db);
    ~SqlSession();
    SqlSession(const SqlSession&) = delete;
    SqlSession& operator=(const SqlSession&) = delete;

    sqlite3* handle() const { return db_; }

    // One statement; returns the number of rows it changed.
    int execute(const QString& sql, const SqlArgs& args = {});
    // Several statements without parameters (fixtures, maintenance).
    void executeScript(const QString& sql);
    SqlRows query(const QString& sql, const SqlArgs& args = {});
    std::optional<SqlRow> queryOne(const QString& sql, const SqlArgs& args = {});

    int userVersion();
    void setUserVersion(int version);
    bool inTransaction() const;
    qint64 lastInsertRowId() const;

    // Runs fn inside BEGIN IMMEDIATE ... COMMIT; any failure rolls back and is
    // rethrown. Inside an open transaction fn simply joins it.
    template <typename F>
    auto transaction(F&& fn) -> decltype(fn(std::declval<SqlSession&>()));

    // --- typed access over table objects -------------------------------
    template <typename Table>
    std::vector<typename Table::Row> select(const Table& table, const SqlSelect& q = {});
    template <typename Table>
    std::optional<typename Table::Row> selectOne(const Table& table, SqlSelect q = {});
    // Rows of an SQL text whose result holds all columns of the table (under
    // "prefix.column" when a prefix is given) and possibly more.
    template <typename Table>
    std::vector<typename Table::Row> queryMapped(const Table& table, const QString& sql, const SqlArgs& args = {},
                                                 const QString& prefix = {});
    // Returns the new row id.
    template <typename Table>
    qint64 insert(const Table& table, const typename Table::Companion& row, InsertMode mode = InsertMode::Plain);
    template <typename Table>
    qint64 upsert(const Table& table, const typename Table::Companion& row, const SqlUpsert& conflict = {});
    // All rows through one prepared statement per column set, in one transaction.
    template <typename Table>
    void insertAll(const Table& table, const std::vector<typename Table::Companion>& rows,
                   InsertMode mode = InsertMode::Plain);
    // Writes exactly the present slots to the rows the condition selects; a
    // companion without present slots runs nothing and reports 0.
    template <typename Table>
    int update(const Table& table, const typename Table::Companion& values, const QString& where = {},
               const SqlArgs& args = {});
    template <typename Table>
    int deleteWhere(const Table& table, const QString& where = {}, const SqlArgs& args = {});

    // The untyped forms the templates use.
    qint64 insertValues(const TableSchema& table, const ColumnValues& values, InsertMode mode,
                        const SqlUpsert* conflict, const QString& companionText);
    int updateValues(const TableSchema& table, const ColumnValues& values, const QString& where,
                     const SqlArgs& args, const QString& companionText);
    SqlRows selectRows(const TableSchema& table, const SqlSelect& q);

    // Number of distinct statements prepared so far (tests and benchmarks).
    int preparedCount() const { return int(cache_.size() + insertCache_.size()); }

private:
    struct Stmt;
    sqlite3_stmt* prepare(const QString& sql);
    sqlite3_stmt* prepareInsert(const TableSchema& table, const ColumnValues& values, InsertMode mode,
                                const SqlUpsert* conflict);
    void bind(sqlite3_stmt* st, int first, const SqlArgs& args, const QString& sql);
    void bindValue(sqlite3_stmt* st, int index, const SqlValue& v);
    int stepToEnd(sqlite3_stmt* st, const QString& sql);
    SqlRows collect(sqlite3_stmt* st, const QString& sql);
    [[noreturn]] void fail(const QString& what, const QString& sql);
    void rollbackQuietly();

    struct InsertKey {
        const TableDecl* table;
        quint64 mask;
        int mode;
        bool operator==(const InsertKey&) const = default;
    };
    struct InsertKeyHash {
        size_t operator()(const InsertKey& k) const noexcept
        {
            return std::hash<const void*>()(k.table) ^ std::hash<quint64>()(k.mask * 31 + quint64(k.mode));
        }
    };

    sqlite3* db_;
    QHash<QString, sqlite3_stmt*> cache_;
    std::unordered_map<InsertKey, sqlite3_stmt*, InsertKeyHash> insertCache_;
};

// --- templates -----------------------------------------------------------

template <typename F>
auto SqlSession::transaction(F&& fn) -> decltype(fn(std::declval<SqlSession&>()))
{
    if (inTransaction())
        return fn(*this);
    execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        if constexpr (std::is_void_v<decltype(fn(*this))>) {
            fn(*this);
            execute(QStringLiteral("COMMIT"));
        } else {
            auto result = fn(*this);
            execute(QStringLiteral("COMMIT"));
            return result;
        }
    } catch (...) {
        rollbackQuietly();
        throw;
    }
}

template <typename Table>
std::vector<typename Table::Row> SqlSession::select(const Table& table, const SqlSelect& q)
{
    SqlRows rows = selectRows(table, q);
    std::vector<typename Table::Row> out;
    out.reserve(rows.size());
    for (const SqlRow& r : rows)
        out.push_back(table.map(r, table.aliasName()));
    return out;
}

template <typename Table>
std::optional<typename Table::Row> SqlSession::selectOne(const Table& table, SqlSelect q)
{
    if (!q.limit)
        q.limit = 1;
    auto rows = select(table, q);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

template <typename Table>
std::vector<typename Table::Row> SqlSession::queryMapped(const Table& table, const QString& sql,
                                                         const SqlArgs& args, const QString& prefix)
{
    SqlRows rows = query(sql, args);
    std::vector<typename Table::Row> out;
    out.reserve(rows.size());
    for (const SqlRow& r : rows)
        out.push_back(table.map(r, prefix));
    return out;
}

template <typename Table>
qint64 SqlSession::insert(const Table& table, const typename Table::Companion& row, InsertMode mode)
{
    ColumnValues values = row.columnValues();
    auto failures = table.checkIntegrity(values, true);
    if (!failures.empty())
        throw IntegrityError(row.toString(), std::move(failures));
    return insertValues(table, values, mode, nullptr, {});
}

template <typename Table>
qint64 SqlSession::upsert(const Table& table, const typename Table::Companion& row, const SqlUpsert& conflict)
{
    ColumnValues values = row.columnValues();
    auto failures = table.checkIntegrity(values, true);
    if (!failures.empty())
        throw IntegrityError(row.toString(), std::move(failures));
    return insertValues(table, values, InsertMode::Plain, &conflict, {});
}

template <typename Table>
void SqlSession::insertAll(const Table& table, const std::vector<typename Table::Companion>& rows, InsertMode mode)
{
    transaction([&](SqlSession& s) {
        for (const auto& row : rows)
            s.insert(table, row, mode);
    });
}

template <typename Table>
int SqlSession::update(const Table& table, const typename Table::Companion& values, const QString& where,
                       const SqlArgs& args)
{
    ColumnValues v = values.columnValues();
    auto failures = table.checkIntegrity(v, false);
    if (!failures.empty())
        throw IntegrityError(values.toString(), std::move(failures));
    if (v.isEmpty())
        return 0;
    return updateValues(table, v, where, args, {});
}

template <typename Table>
int SqlSession::deleteWhere(const Table& table, const QString& where, const SqlArgs& args)
{
    QString sql = QStringLiteral("DELETE FROM \"") + table.sqlTableName() + QLatin1Char('"');
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    return execute(sql, args);
}

}  // namespace orv
