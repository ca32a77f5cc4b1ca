#pragma once

#include "app/core/timeout.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace orv {

struct LegacyCommandResult {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
    bool operator==(const LegacyCommandResult&) const = default;
};

// Runs a program from the search path with an argument vector (never a
// shell) and the parent's environment.
using LegacyCommandRunner = std::function<QCoro::Task<LegacyCommandResult>(QString program, QStringList arguments)>;
QCoro::Task<LegacyCommandResult> runLegacyCommand(QString program, QStringList arguments);

// The one-time move from the old identifier "dev.skylance.app": the old
// helper's systemd user unit removed, the old data directory merged into the
// support directory while that has no "app.db", and the old preferences
// copied while the new ones are empty. Every step's failure is logged and
// swallowed; nothing here fails start-up.
class LegacyMigration {
public:
    static inline const QString kOldId = QStringLiteral("dev.skylance.app");
    static inline const QString kOldHelperUnit = QStringLiteral("dev.skylance.app.helper.service");
    // QSettings of the old and the new organisation and application names.
    static inline const QString kOldOrganization = QStringLiteral("Skylance");
    static inline const QString kOldApplication = QStringLiteral("Skylance");
    static inline const QString kNewOrganization = QStringLiteral("Kestrin");
    static inline const QString kNewApplication = QStringLiteral("Orvane");

    struct Deps {
        QString supportDir;
        // $HOME; none when unset or empty (the unit is then not looked for).
        std::optional<QString> home;
        // The user's configuration directory ($XDG_CONFIG_HOME or ~/.config);
        // none skips the preference copy.
        std::optional<QString> configDir;
        LegacyCommandRunner run = runLegacyCommand;
        LogFn log;
        std::chrono::milliseconds stopPoll{100};
        std::chrono::milliseconds stopWait{3000};
    };

    // The environment's HOME and configuration directory.
    static Deps fromEnvironment(QString supportDir, LogFn log = {});

    explicit LegacyMigration(Deps deps) : d_(std::move(deps)) {}

    // The three steps in order; never fails.
    QCoro::Task<void> run();

    QCoro::Task<void> removeLegacyHelperUnit();
    // Whether anything moved.
    bool moveLegacySupportDir();
    // Whether the old preferences were copied.
    bool migrateLegacySettings();

    QString oldSupportDir() const;
    QString oldSettingsFile() const;
    QString newSettingsFile() const;

private:
    QCoro::Task<void> stopUnit(QString unit);
    void logFailure(const QString& step, const QString& error) const;

    Deps d_;
};

}  // namespace orv
