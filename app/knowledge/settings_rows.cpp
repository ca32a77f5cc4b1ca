/*
 * Reads and writes single rows of the settings table, with one SQL statement per coroutine. Keys,
 * values and the LIKE pattern are bound as arguments and never pasted into the SQL. The search by
 * prefix relies on escapeLike, whose backslashes fit the ESCAPE clause of its statement.
 */
#include "app/knowledge/settings_rows.h"

#include "app/database/app_database.h"

namespace orv {

QString escapeLike(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_')
            out += u'\\';
        out += c;
    }
    return out;
}

QCoro::Task<void> putSettingRow(AppDatabase& db, QString key, QString value)
{
    SqlArgs args{key, value};
    auto writing = db.execute(QStringLiteral("INSERT INTO settings (key, value) VALUES (?, ?) "
                                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
                              args);
    co_await writing;
}

QCoro::Task<int> deleteSettingRow(AppDatabase& db, QString key)
{
    SqlArgs args{key};
    auto writing = db.execute(QStringLiteral("DELETE FROM settings WHERE key = ?"), args);
    const int n = co_await writing;
    co_return n;
}

QCoro::Task<std::optional<QString>> settingRow(AppDatabase& db, QString key)
{
    SqlArgs args{key};
    auto reading = db.query(QStringLiteral("SELECT value FROM settings WHERE key = ?"), args);
    const SqlRows rows = co_await reading;
    // A missing row gives nullopt, which callers can tell from a row that holds an empty text.
    if (rows.empty())
        co_return std::nullopt;
    co_return rows.front().value(QStringLiteral("value")).toText();
}

QCoro::Task<QStringList> settingKeysAfter(AppDatabase& db, QString prefix)
{
    // The prefix "a_b" becomes the pattern "a\_b%", so "axb1" does not match. An empty prefix
    // becomes "%" and lists every key.
    SqlArgs args{escapeLike(prefix) + u'%'};
    auto reading
        = db.query(QStringLiteral("SELECT key FROM settings WHERE key LIKE ? ESCAPE '\\' ORDER BY value ASC"), args);
    const SqlRows rows = co_await reading;
    QStringList out;
    // Cuts by the length of the plain prefix, since the stored keys hold no escapes.
    for (const SqlRow& r : rows)
        out << r.value(QStringLiteral("key")).toText().mid(prefix.size());
    co_return out;
}

}  // namespace orv
