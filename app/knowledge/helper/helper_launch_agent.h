#pragma once

#include "app/knowledge/helper/process_runner.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace orv {

// Paths the agent is built from.
struct HelperAgentPaths {
    QString installedProgram; // .../helper/bin/skylance_helper
    QString socketPath; // helperSocketPath()
    QString helperDataDir; // .../helper_data
    QString logsDir; // .../logs
    QString unitDir; // systemd user units: $XDG_CONFIG_HOME/systemd/user
    QString runtimeLibrary; // SK_LITERTLM_LIB for the helper; none when empty
};

// Keeps the helper running as a systemd user service (label
// "net.kestrin.orvane.helper"), restarted when it fails and left running when
// the app quits. Where no user manager runs, the helper is started detached
// and followed by its pid file beside the socket.
class HelperLaunchAgent {
public:
    // Starts a detached process; returns its pid, or nullopt on failure.
    using Spawner = std::function<std::optional<qint64>(const QString& program, const QStringList& arguments,
        const QList<QPair<QString, QString>>& environment, const QString& logPath)>;

    HelperLaunchAgent(QString label, QString unitFile, QStringList programArguments,
        QList<QPair<QString, QString>> environment, QString logPath, ProcessRunner runner = runProcess,
        Spawner spawner = spawnDetached);
    virtual ~HelperLaunchAgent() = default;

    static constexpr const char* kLabel = "net.kestrin.orvane.helper";
    static HelperLaunchAgent forApp(
        const HelperAgentPaths& paths, ProcessRunner runner = runProcess, Spawner spawner = spawnDetached);
    static std::optional<qint64> spawnDetached(const QString& program, const QStringList& arguments,
        const QList<QPair<QString, QString>>& environment, const QString& logPath);

    const QString& label() const { return label_; }
    const QString& unitFile() const { return unitFile_; }
    const QStringList& programArguments() const { return arguments_; }
    QString unitName() const { return label_ + QStringLiteral(".service"); }
    QString pidFile() const;

    // The unit file's text. Throws HelperLaunchException for a value that
    // cannot be written safely (a line break).
    QString unitText() const;

    // True when a systemd user manager answers; asked once.
    QCoro::Task<bool> usesUserManager();
    virtual QCoro::Task<bool> isLoaded();
    QCoro::Task<bool> unitUpToDate();
    QCoro::Task<void> writeUnit();
    QCoro::Task<void> bootstrap();
    QCoro::Task<void> bootout();
    virtual QCoro::Task<void> ensureRunning();
    virtual QCoro::Task<void> reload();
    virtual QCoro::Task<void> unloadIfLoaded();
    virtual QCoro::Task<void> remove();

    std::chrono::milliseconds bootstrapRetryPause { 300 };
    std::chrono::milliseconds unloadWait { 3000 };

private:
    QCoro::Task<ProcessResult> systemctl(QStringList arguments);
    std::optional<qint64> runningPid() const;

    QString label_;
    QString unitFile_;
    QStringList arguments_;
    QList<QPair<QString, QString>> environment_;
    QString logPath_;
    ProcessRunner runner_;
    Spawner spawner_;
    std::optional<bool> userManager_;
};

// Quotes one value for a unit file's command line or Environment= entry.
QString systemdQuote(const QString& value);

} // namespace orv
