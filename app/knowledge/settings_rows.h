#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace orv {

class AppDatabase;

// The knowledge base's own rows of "settings" (pending helper deletes,
// excluded and pinned meetings), one statement each.
QCoro::Task<void> putSettingRow(AppDatabase& db, QString key, QString value);
QCoro::Task<int> deleteSettingRow(AppDatabase& db, QString key);
QCoro::Task<std::optional<QString>> settingRow(AppDatabase& db, QString key);
// What follows the prefix in every key that starts with it (matched
// literally: "_" and "%" are no wildcards), in ascending order of the value.
QCoro::Task<QStringList> settingKeysAfter(AppDatabase& db, QString prefix);

// Escapes "\", "%" and "_" for a LIKE pattern written with ESCAPE '\'.
QString escapeLike(const QString& text);

}  // namespace orv
