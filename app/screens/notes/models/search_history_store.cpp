/*
 * Keeps the recent searches and their on/off switch as text values in the settings table. Loading
 * and saving go through read() and write(), which run their SQL inside AppDatabase::run(). The
 * history is a single JSON array, so record() and remove() load the list, change it in memory and
 * write it back whole. Nothing is cached here, so a later load sees what the table holds by then.
 */
#include "app/screens/notes/models/search_history_store.h"

#include "app/database/app_database.h"
#include "app/database/sql_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace orv {

namespace {
const QString kSave = QStringLiteral("search:save");
const QString kHistory = QStringLiteral("search:history");

// Turns an array element of any JSON type into text instead of dropping it. Numbers get up to 17
// significant digits, enough to tell any two doubles apart: 3 gives "3", 0.1 gives
// "0.10000000000000001".
QString jsonText(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isNull())
        return QStringLiteral("null");
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}
}  // namespace

SearchHistoryStore::SearchHistoryStore(AppDatabase& db) : db_(db) {}

QCoro::Task<std::optional<QString>> SearchHistoryStore::read(QString key)
{
    const SettingsEntriesTable table = db_.settings();
    auto reading = db_.run([table, key](SqlSession& s) -> std::optional<QString> {
        auto row = s.selectOne(table, {.where = QStringLiteral("\"key\" = ?"), .args = {key}});
        if (!row)
            return std::nullopt;
        return row->value();
    });
    auto value = co_await std::move(reading);
    co_return value;
}

QCoro::Task<void> SearchHistoryStore::write(QString key, QString value)
{
    const SettingsEntriesTable table = db_.settings();
    auto writing = db_.run([table, key, value](SqlSession& s) {
        // The upsert creates the row on the first write and replaces its value later.
        s.upsert(table, SettingsEntriesCompanion::insert(key, value));
    });
    co_await std::move(writing);
}

QCoro::Task<bool> SearchHistoryStore::isSaving()
{
    auto reading = read(kSave);
    const auto value = co_await reading;
    // A missing row reads as an empty optional, which differs from "0", so saving is on until it
    // is turned off.
    co_return value != QStringLiteral("0");
}

QCoro::Task<void> SearchHistoryStore::setSaving(bool on)
{
    auto writing = write(kSave, on ? QStringLiteral("1") : QStringLiteral("0"));
    co_await writing;
}

QStringList SearchHistoryStore::decode(const std::optional<QString>& text)
{
    QStringList out;
    if (!text)
        return out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return out;
    for (const QJsonValue& v : doc.array())
        out << jsonText(v);
    return out;
}

QCoro::Task<QStringList> SearchHistoryStore::load()
{
    auto reading = read(kHistory);
    const auto text = co_await reading;
    co_return decode(text);
}

QCoro::Task<void> SearchHistoryStore::writeList(QStringList list)
{
    auto writing = write(kHistory, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list))
                                                         .toJson(QJsonDocument::Compact)));
    co_await writing;
}

QCoro::Task<void> SearchHistoryStore::record(QString query)
{
    const QString term = query.trimmed();
    if (term.isEmpty())
        co_return;
    auto saving = isSaving();
    if (!co_await saving)
        co_return;
    auto loading = load();
    const QStringList stored = co_await loading;
    // With "a", "b" stored, the query " b " gives "b", "a": the repeated term moves to the front
    // instead of appearing twice.
    QStringList next{term};
    for (const QString& s : stored)
        if (s != term)
            next << s;
    // A new term on a full list makes eleven entries; the cut drops the last, which is the oldest.
    auto writing = writeList(next.mid(0, kLimit));
    co_await writing;
}

QCoro::Task<void> SearchHistoryStore::remove(QString query)
{
    auto loading = load();
    QStringList stored = co_await loading;
    // Matches whole strings, case included and without trimming, so the term must be given as it
    // is stored.
    stored.removeAll(query);
    auto writing = writeList(stored);
    co_await writing;
}

QCoro::Task<void> SearchHistoryStore::clear()
{
    auto writing = write(kHistory, QStringLiteral("[]"));
    co_await writing;
}

}  // namespace orv
