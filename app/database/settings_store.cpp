#include "app/database/settings_store.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace orv {

SettingsStore::SettingsStore(AppDatabase& db, Log log) : db_(db), log_(std::move(log)) {}

AppSettings SettingsStore::decode(const QString& text, QStringList* problems)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        if (problems)
            problems->append(QStringLiteral("app_settings is not a JSON object (%1); using the defaults")
                                 .arg(err.error != QJsonParseError::NoError ? err.errorString()
                                                                            : QStringLiteral("wrong kind")));
        return AppSettings::defaults();
    }
    QJsonObject obj = doc.object();
    // Qt's parser turns a whole real such as 40.0 into an integer, so the
    // text itself tells whether topK was written as one.
    static const QRegularExpression realTopK(
        QString::fromLatin1(R"re((?<!\\)"topK"\s*:\s*-?\d+(?:\.\d*)?(?:[eE][+-]?\d+)?)re"));
    const auto m = realTopK.match(text);
    if (m.hasMatch() && m.captured(0).section(QLatin1Char(':'), 1).contains(QRegularExpression(QStringLiteral("[.eE]")))) {
        obj.remove(QStringLiteral("topK"));
        if (problems)
            problems->append(QStringLiteral("app_settings.topK: expected integer"));
    }
    return AppSettings::fromJsonLenient(obj, problems);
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

void SettingsStore::report(const QStringList& problems) const
{
    if (!log_)
        return;
    for (const QString& p : problems)
        log_(QStringLiteral("[SettingsStore] ") + p);
}

QCoro::Task<AppSettings> SettingsStore::load()
{
    const SettingsEntriesTable table = db_.settings();
    auto task = db_.run([table](SqlSession& s) { return readRow(s, table); });
    auto text = co_await std::move(task);
    if (!text)
        co_return AppSettings::defaults();
    QStringList problems;
    AppSettings settings = decode(*text, &problems);
    report(problems);
    co_return settings;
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
        QStringList problems;
        auto text = readRow(s, table);
        AppSettings current = text ? decode(*text, &problems) : AppSettings::defaults();
        AppSettings next = change(current);
        writeRow(s, table, next);
        return std::make_pair(next, problems);
    });
    auto [settings, problems] = co_await std::move(task);
    report(problems);
    co_return settings;
}

}  // namespace orv
