/*
 * Turns the settings row's JSON text into AppSettings and back, with each row access run as a job
 * on the database connection. Loading fetches the text there and decodes it after the await, while
 * updating reads, decodes, changes and writes inside one transaction. Text that cannot be decoded
 * becomes SettingsUnreadableError, which both paths log and rethrow. A missing row stands for the
 * defaults, and loading does not write them back.
 */
#include "app/database/settings_store.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace orv {

SettingsStore::SettingsStore(AppDatabase& db, Log log) : db_(db), log_(std::move(log)) {}

namespace {

[[noreturn]] void unreadable(const QString& detail)
{
    throw SettingsUnreadableError(QStringLiteral("저장된 설정을 읽을 수 없습니다 (") + detail + QLatin1Char(')'));
}

}  // namespace

AppSettings SettingsStore::decode(const QString& text)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError)
        unreadable(QStringLiteral("app_settings is not valid JSON: ") + err.errorString());
    if (!doc.isObject())
        unreadable(QStringLiteral("app_settings is not a JSON object"));
    // Qt's parser turns a whole real such as 40.0 into an integer, so the
    // text itself tells whether topK was written as one.
    static const QRegularExpression realTopK(
        QString::fromLatin1(R"re((?<!\\)"topK"\s*:\s*-?\d+(?:\.\d*)?(?:[eE][+-]?\d+)?)re"));
    // Only the first match is tested. "topK": 40 passes, while 40.0 and 4e1 are refused because
    // the part after the colon holds a point or an exponent. The lookbehind skips an escaped
    // \"topK\" inside a string value.
    const auto m = realTopK.match(text);
    if (m.hasMatch() && m.captured(0).section(QLatin1Char(':'), 1).contains(QRegularExpression(QStringLiteral("[.eE]"))))
        unreadable(QStringLiteral("app_settings.topK: expected integer"));
    try {
        return AppSettings::fromJson(doc.object());
    } catch (const SettingsTypeError& e) {
        // Rethrown as the one type that load and update catch, so a wrong value type is reported
        // just like broken JSON.
        unreadable(e.message());
    }
}

std::optional<QString> SettingsStore::readRow(SqlSession& s, const SettingsEntriesTable& table)
{
    auto row = s.selectOne(table, {.where = QStringLiteral("\"key\" = ?"), .args = {kKey}});
    if (!row)
        return std::nullopt;
    return row->value();
}

void SettingsStore::writeRow(SqlSession& s, const SettingsEntriesTable& table, const AppSettings& settings)
{
    s.upsert(table, SettingsEntriesCompanion::insert(kKey, QString::fromUtf8(settings.toJsonText())));
}

void SettingsStore::report(const QString& problem) const
{
    if (log_)
        log_(QStringLiteral("[SettingsStore] ") + problem);
}

QCoro::Task<AppSettings> SettingsStore::load()
{
    const SettingsEntriesTable table = db_.settings();
    auto task = db_.run([table](SqlSession& s) { return readRow(s, table); });
    auto text = co_await std::move(task);
    if (!text)
        co_return AppSettings::defaults();
    std::optional<AppSettings> settings;
    try {
        settings = decode(*text);
    } catch (const SettingsUnreadableError& e) {
        report(e.message());
        throw;
    }
    co_return *settings;
}

QCoro::Task<void> SettingsStore::save(AppSettings settings)
{
    const SettingsEntriesTable table = db_.settings();
    auto task = db_.run([table, settings](SqlSession& s) { writeRow(s, table, settings); });
    co_await std::move(task);
}

QCoro::Task<AppSettings> SettingsStore::update(std::function<AppSettings(const AppSettings&)> change)
{
    const SettingsEntriesTable table = db_.settings();
    // The connection runs one job at a time in order, so this read, change and
    // write is one link of a serial chain that no other save can interleave.
    auto task = db_.transaction([table, change](SqlSession& s) {
        // A throw from decode or change leaves the lambda before writeRow and rolls the
        // transaction back, so the stored row keeps its old text.
        auto text = readRow(s, table);
        AppSettings current = text ? decode(*text) : AppSettings::defaults();
        AppSettings next = change(current);
        writeRow(s, table, next);
        return next;
    });
    std::optional<AppSettings> settings;
    try {
        // The failure crosses from the connection thread through the await, so the log is called
        // on the database's thread. Other exceptions, such as SQL errors, pass through unlogged.
        settings = co_await std::move(task);
    } catch (const SettingsUnreadableError& e) {
        report(e.message());
        throw;
    }
    co_return *settings;
}

}  // namespace orv
