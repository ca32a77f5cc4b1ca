#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace orv {

class AppDatabase;

// The recent note searches in two rows of the settings table: "search:save"
// ("0" turns saving off) and "search:history" (a JSON list, newest first).
class SearchHistoryStore {
public:
    static constexpr int kLimit = 10;
    explicit SearchHistoryStore(AppDatabase& db);

    QCoro::Task<std::optional<QString>> read(QString key);
    QCoro::Task<void> write(QString key, QString value);
    QCoro::Task<bool> isSaving();
    QCoro::Task<void> setSaving(bool on);
    // A damaged or missing value reads as no history.
    QCoro::Task<QStringList> load();
    // The trimmed query goes first, without an older equal entry, cut to 10;
    // nothing while saving is off.
    QCoro::Task<void> record(QString query);
    QCoro::Task<void> remove(QString query);
    QCoro::Task<void> clear();

    // The history list decoded from the stored text.
    static QStringList decode(const std::optional<QString>& text);

private:
    QCoro::Task<void> writeList(QStringList list);
    AppDatabase& db_;
};

}  // namespace orv
