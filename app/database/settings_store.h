#pragma once

#include "app/database/app_database.h"
#include "app/database/app_settings.h"

#include <QCoro/QCoroTask>
#include <functional>

namespace orv {

// The stored settings row cannot be read: its text is the user's message.
ORV_DECLARE_EXCEPTION(SettingsUnreadableError, AppException)

// Reads and writes the settings record under "app_settings". There is no
// cache: every use loads afresh.
class SettingsStore {
public:
    static inline const QString kKey = QStringLiteral("app_settings");
    using Log = std::function<void(const QString&)>;

    explicit SettingsStore(AppDatabase& db, Log log = {});

    // No row gives the defaults. A stored text that is not a JSON object, or
    // that holds a value of the wrong type, fails with SettingsUnreadableError
    // (logged once per load); nothing repairs or replaces the row.
    QCoro::Task<AppSettings> load();
    // Writes the whole record (an upsert on the key).
    QCoro::Task<void> save(AppSettings settings);
    // Loads, applies change and saves as one step on the connection, after
    // every earlier save; two changes made at the same time both survive.
    // change runs on the connection thread and must only compute. An
    // unreadable row fails as load does and stays as it was.
    QCoro::Task<AppSettings> update(std::function<AppSettings(const AppSettings&)> change);

    // Decoding as load does it; SettingsUnreadableError for a bad row.
    static AppSettings decode(const QString& text);

private:
    static std::optional<QString> readRow(SqlSession& s, const SettingsEntriesTable& table);
    static void writeRow(SqlSession& s, const SettingsEntriesTable& table, const AppSettings& settings);
    void report(const QString& problem) const;

    AppDatabase& db_;
    Log log_;
};

}  // namespace orv
