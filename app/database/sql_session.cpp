/*
 * Runs SQL on one SQLite connection through prepared statements that are kept for reuse. A typed
 * or textual call looks up or prepares its statement, puts a StmtReset guard on it, binds values
 * from index 1 up, then steps it for a change count or for rows. Default-form inserts are cached
 * by table, column mask and mode, other statements by their text, and both caches live until the
 * destructor. Failures surface as DatabaseError, mostly through fail(), which reads the
 * connection's last error and so has to run before another SQLite call replaces it.
 */
#include "app/database/sql_session.h"

#include <sqlite3.h>

namespace orv {

namespace {

QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// Resets a statement when the use ends, whatever happened.
struct StmtReset {
    sqlite3_stmt* st;
    ~StmtReset()
    {
        // A statement abandoned midway stays active and can hold a read lock, and SQLite refuses
        // new bindings until it is reset.
        sqlite3_reset(st);
        // Text and blobs are bound by pointer, so the bindings are dropped before the caller's
        // values go away. This also makes a parameter left unbound in the next use read as NULL.
        sqlite3_clear_bindings(st);
    }
};

}  // namespace

SqlSession::SqlSession(sqlite3* db) : db_(db) {}

SqlSession::~SqlSession()
{
    // The connection itself is not closed here. sqlite3_close refuses while statements are open,
    // so the session has to be destroyed first.
    for (sqlite3_stmt* st : std::as_const(cache_))
        sqlite3_finalize(st);
    for (auto& [k, st] : insertCache_)
        sqlite3_finalize(st);
}

void SqlSession::fail(const QString& what, const QString& sql)
{
    // The extended code is finer than the basic one: a UNIQUE violation gives 2067, not 19. The
    // message is copied into msg, so the resets that run during unwinding cannot change it.
    const int code = sqlite3_extended_errcode(db_);
    QString msg = what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db_))
        + QStringLiteral(" (code %1)").arg(code);
    if (!sql.isEmpty())
        msg += QStringLiteral(" in: ") + sql;
    throw DatabaseError(msg, code);
}

// Matches the exact text, so different spacing makes a second statement. The cache owns the
// result; callers must not finalize it.
sqlite3_stmt* SqlSession::prepare(const QString& sql)
{
    auto it = cache_.constFind(sql);
    if (it != cache_.constEnd())
        return it.value();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail)
        != SQLITE_OK)
        fail(QStringLiteral("prepare failed"), sql);
    // SQLite reports success with a null statement when the text is blank or holds only a comment.
    if (!st)
        throw DatabaseError(QStringLiteral("empty statement: ") + sql);
    // SQLite compiles only the first statement and leaves tail at the rest. "SELECT 1; " passes,
    // while "SELECT 1; SELECT 2" stops at the second S. The statement is not cached yet, so it
    // must be finalized before the throw.
    if (tail && *tail) {
        for (const char* p = tail; *p; ++p) {
            if (!QChar::isSpace(uchar(*p)) && *p != ';') {
                sqlite3_finalize(st);
                throw DatabaseError(QStringLiteral("only one statement is allowed here: ") + sql);
            }
        }
    }
    cache_.insert(sql, st);
    return st;
}

void SqlSession::bindValue(sqlite3_stmt* st, int index, const SqlValue& v)
{
    int rc = SQLITE_OK;
    const auto& s = v.storage();
    // The case numbers are positions in SqlValue::Storage, so reordering that variant would bind
    // values as the wrong type.
    switch (s.index()) {
    case 0: rc = sqlite3_bind_null(st, index); break;
    case 1: rc = sqlite3_bind_int64(st, index, std::get<qint64>(s)); break;
    case 2: rc = sqlite3_bind_double(st, index, std::get<double>(s)); break;
    case 3: {
        const QString& t = std::get<QString>(s);
        // The argument outlives the step, so SQLite need not copy it.
        const void* text = t.isNull() ? static_cast<const void*>(u"") : static_cast<const void*>(t.utf16());
        // The length is in bytes, two per UTF-16 unit: "abc" passes 6. A null pointer would bind
        // SQL NULL, hence the literal above, which stores a null QString as empty text.
        rc = sqlite3_bind_text16(st, index, text, int(t.size() * 2), SQLITE_STATIC);
        break;
    }
    default: {
        const QByteArray& b = std::get<QByteArray>(s);
        // A null data pointer would bind SQL NULL; the zero-length blob keeps an empty array
        // distinct from it.
        rc = b.isEmpty() ? sqlite3_bind_zeroblob(st, index, 0)
                         : sqlite3_bind_blob(st, index, b.constData(), int(b.size()), SQLITE_STATIC);
        break;
    }
    }
    if (rc != SQLITE_OK)
        fail(QStringLiteral("bind failed"), QString::fromUtf8(sqlite3_sql(st)));
}

void SqlSession::bind(sqlite3_stmt* st, int first, const SqlArgs& args, const QString& sql)
{
    const int count = sqlite3_bind_parameter_count(st);
    // Only a surplus is rejected. With two SET values bound first, first is 3: one argument needs
    // 3 - 1 + 1 = 3 parameters, two need 4.
    if (first - 1 + int(args.size()) > count)
        throw DatabaseError(QStringLiteral("too many arguments (%1 for %2) in: %3")
                                .arg(first - 1 + int(args.size()))
                                .arg(count)
                                .arg(sql));
    for (size_t i = 0; i < args.size(); ++i)
        bindValue(st, first + int(i), args[i]);
}

int SqlSession::stepToEnd(sqlite3_stmt* st, const QString& sql)
{
    int rc;
    // Rows are discarded, but stepping on is what carries a statement that returns rows to
    // completion.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("statement failed"), sql.isEmpty() ? QString::fromUtf8(sqlite3_sql(st)) : sql);
    // SQLite keeps this count from the latest completed INSERT, UPDATE or DELETE, so after a
    // statement such as BEGIN it still describes earlier work.
    return sqlite3_changes(db_);
}

SqlRows SqlSession::collect(sqlite3_stmt* st, const QString& sql)
{
    const int n = sqlite3_column_count(st);
    QStringList names;
    names.reserve(n);
    for (int i = 0; i < n; ++i)
        names << QString::fromUtf8(sqlite3_column_name(st, i));
    // One shared column list serves all rows, and the values are copied, so rows may outlive the
    // statement.
    auto cols = std::make_shared<const SqlColumns>(names);
    SqlRows rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<SqlValue> values;
        values.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            // The type belongs to the single value, not the column, so one column can yield
            // different alternatives from row to row.
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER: values.emplace_back(qint64(sqlite3_column_int64(st, i))); break;
            case SQLITE_FLOAT: values.emplace_back(sqlite3_column_double(st, i)); break;
            case SQLITE_TEXT: {
                // The text call comes first because it may convert the value to UTF-8; the byte
                // count then measures that form. The pointer is valid only until the next step.
                auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                values.emplace_back(QString::fromUtf8(p, sqlite3_column_bytes(st, i)));
                break;
            }
            case SQLITE_BLOB: {
                auto p = static_cast<const char*>(sqlite3_column_blob(st, i));
                values.emplace_back(QByteArray(p, sqlite3_column_bytes(st, i)));
                break;
            }
            default: values.emplace_back(); break;
            }
        }
        rows.emplace_back(cols, std::move(values));
    }
    // The loop also ends on errors such as a busy database; the rows gathered so far are then
    // dropped.
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("query failed"), sql);
    return rows;
}

int SqlSession::execute(const QString& sql, const SqlArgs& args)
{
    sqlite3_stmt* st = prepare(sql);
    // Placed before bind so that a rejected argument also leaves the cached statement reset.
    StmtReset reset{st};
    bind(st, 1, args, sql);
    return stepToEnd(st, sql);
}

void SqlSession::executeScript(const QString& sql)
{
    char* err = nullptr;
    // Execution stops at the first failing statement. Earlier ones keep their effect unless a
    // transaction encloses them.
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        QString msg = QString::fromUtf8(err ? err : "error");
        sqlite3_free(err);
        throw DatabaseError(QStringLiteral("script failed: ") + msg, sqlite3_extended_errcode(db_));
    }
}

SqlRows SqlSession::query(const QString& sql, const SqlArgs& args)
{
    sqlite3_stmt* st = prepare(sql);
    StmtReset reset{st};
    bind(st, 1, args, sql);
    return collect(st, sql);
}

std::optional<SqlRow> SqlSession::queryOne(const QString& sql, const SqlArgs& args)
{
    // The whole result is read before the first row is taken, so a large query should carry its
    // own LIMIT, as selectOne does.
    SqlRows rows = query(sql, args);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

int SqlSession::userVersion()
{
    auto row = queryOne(QStringLiteral("PRAGMA user_version;"));
    return row ? int(row->at(0).toInteger()) : 0;
}

void SqlSession::setUserVersion(int version)
{
    // A pragma takes no parameters; the number is an int, never outside text.
    executeScript(QStringLiteral("PRAGMA user_version = %1;").arg(version));
}

bool SqlSession::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

qint64 SqlSession::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

void SqlSession::rollbackQuietly()
{
    // Some errors make SQLite roll back by itself, and a second ROLLBACK would then fail. The
    // result is ignored so that transaction() can rethrow the original exception.
    if (inTransaction())
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

sqlite3_stmt* SqlSession::prepareInsert(const TableSchema& table, const ColumnValues& values, InsertMode mode,
                                        const SqlUpsert* conflict)
{
    // The key records only that a conflict clause exists, not its columns, so just the all-default
    // clause qualifies.
    const bool cacheable = conflict == nullptr
        || (conflict->target.isEmpty() && conflict->update.isEmpty() && !conflict->doNothing);
    // Modes are 0 to 2, and a default upsert adds 8, giving 8 for Plain. The key holds the
    // declaration's address, so the declaration must outlive the session.
    const InsertKey key{&table.decl(), values.mask(), int(mode) + (conflict ? 8 : 0)};
    if (cacheable) {
        auto it = insertCache_.find(key);
        if (it != insertCache_.end())
            return it->second;
    }
    QString sql = QStringLiteral("INSERT ");
    if (mode == InsertMode::OrIgnore)
        sql += QStringLiteral("OR IGNORE ");
    else if (mode == InsertMode::OrReplace)
        sql += QStringLiteral("OR REPLACE ");
    sql += QStringLiteral("INTO ") + quoted(table.sqlTableName());
    if (values.isEmpty()) {
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        QStringList cols, marks;
        // insertValues binds in this same entry order, so placeholders and values must not be
        // reordered separately.
        for (const auto& e : values.entries()) {
            cols << quoted(table.decl().names[size_t(e.column)]);
            marks << QStringLiteral("?");
        }
        sql += QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
            + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (conflict) {
        QStringList target = conflict->target;
        if (target.isEmpty())
            for (int k : table.decl().keys)
                target << table.decl().names[size_t(k)];
        QStringList quotedTarget;
        for (const QString& t : target)
            quotedTarget << quoted(t);
        sql += QStringLiteral(" ON CONFLICT (") + quotedTarget.join(QStringLiteral(", ")) + QStringLiteral(") ");
        QStringList update = conflict->update;
        // With key id and values id and name, only name is updated. With id alone nothing is left,
        // and the clause becomes DO NOTHING, since SET needs an assignment.
        if (update.isEmpty() && !conflict->doNothing)
            for (const auto& e : values.entries()) {
                const QString& n = table.decl().names[size_t(e.column)];
                if (!target.contains(n))
                    update << n;
            }
        if (conflict->doNothing || update.isEmpty()) {
            sql += QStringLiteral("DO NOTHING");
        } else {
            // The proposed row is the table under the alias "excluded".
            const auto excluded = TableSchema(table.decl(), table.database(), QStringLiteral("excluded"));
            QStringList sets;
            for (const QString& n : update) {
                const int i = table.decl().indexOf(n);
                if (i < 0)
                    throw DatabaseError(QStringLiteral("no column %1 in %2").arg(n, table.sqlTableName()));
                sets << quoted(n) + QStringLiteral(" = ") + excluded.column(i).reference(true);
            }
            sql += QStringLiteral("DO UPDATE SET ") + sets.join(QStringLiteral(", "));
        }
    }
    // Custom clauses are still reused through the text cache, though their SQL is rebuilt on each
    // call.
    if (!cacheable)
        return prepare(sql);
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr)
        != SQLITE_OK)
        fail(QStringLiteral("prepare failed"), sql);
    insertCache_.emplace(key, st);
    return st;
}

qint64 SqlSession::insertValues(const TableSchema& table, const ColumnValues& values, InsertMode mode,
                                const SqlUpsert* conflict, const QString&)
{
    sqlite3_stmt* st = prepareInsert(table, values, mode, conflict);
    StmtReset reset{st};
    int i = 1;
    for (const auto& e : values.entries())
        bindValue(st, i++, e.value);
    stepToEnd(st, {});
    // When a conflict inserts no row, this still holds the id of an earlier insert on the
    // connection.
    return sqlite3_last_insert_rowid(db_);
}

int SqlSession::updateValues(const TableSchema& table, const ColumnValues& values, const QString& where,
                             const SqlArgs& args, const QString&)
{
    // An empty values list would leave SET without assignments; update() returns before that. An
    // empty where changes every row.
    QString sql = QStringLiteral("UPDATE ") + quoted(table.sqlTableName()) + QStringLiteral(" SET ");
    QStringList sets;
    for (const auto& e : values.entries())
        sets << quoted(table.decl().names[size_t(e.column)]) + QStringLiteral(" = ?");
    sql += sets.join(QStringLiteral(", "));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    sqlite3_stmt* st = prepare(sql);
    StmtReset reset{st};
    int i = 1;
    for (const auto& e : values.entries())
        bindValue(st, i++, e.value);
    // SET placeholders come first: with two columns, args start at index 3. The condition should
    // use plain ?, as ?1 would name the first SET value.
    bind(st, i, args, sql);
    return stepToEnd(st, sql);
}

SqlRows SqlSession::selectRows(const TableSchema& table, const SqlSelect& q)
{
    QString sql = QStringLiteral("SELECT ") + table.selectList() + QStringLiteral(" FROM ") + table.fromItem();
    if (!q.where.isEmpty())
        sql += QStringLiteral(" WHERE ") + q.where;
    if (!q.orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + q.orderBy;
    // The limit and offset take the indexes after q.args, so q.args must fill every placeholder in
    // where and orderBy. Binding them lets all pages share one cached statement.
    SqlArgs args = q.args;
    if (q.limit || q.offset) {
        sql += QStringLiteral(" LIMIT ?");
        // SQLite accepts OFFSET only after LIMIT, and a negative limit means none: offset 20 alone
        // runs as LIMIT -1 OFFSET 20.
        args.emplace_back(q.limit.value_or(-1));
        if (q.offset) {
            sql += QStringLiteral(" OFFSET ?");
            args.emplace_back(*q.offset);
        }
    }
    return query(sql, args);
}

}  // namespace orv
