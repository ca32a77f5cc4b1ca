/*
 * Stops and deletes an old helper unit through systemctl, renames the old data directory or its
 * entries into the new place, and copies the old preferences from one INI file to another. run()
 * takes these steps in that order, each in a try block of its own, so a failure in one does not
 * hold back the next. The helper is dealt with first, before the directory under the old name is
 * moved. Each step looks for its own leftovers and returns early when there are none. The paths
 * derive from Deps, which fromEnvironment fills.
 */
#include "app/startup/legacy_migration.h"

#include "app/startup/clock.h"
#include "app/core/error_text.h"

#include <QCoro/QCoroProcess>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimer>

namespace orv {

namespace {

QCoro::Task<void> pause(std::chrono::milliseconds ms)
{
    auto wait = systemClock().sleep(ms);
    co_await wait;
}

// exists() follows links and says no for a link whose target is gone, so the second test is needed
// to see that the name is taken.
bool somethingAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Empty parts are dropped, so "/a/b/" gives "b" and "/" gives an empty string.
QString lastSegment(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

}  // namespace

// Does not throw for a program that fails: an exit code of -1 stands for a failed start, a timeout
// or a crash, and callers just compare with 0.
QCoro::Task<LegacyCommandResult> runLegacyCommand(QString program, QStringList arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    auto start = qCoro(process).start(program, arguments);
    const bool started = co_await start;
    if (!started)
        co_return LegacyCommandResult{-1, {}, process.errorString()};
    auto finish = qCoro(process).waitForFinished(std::chrono::seconds(10));
    const bool finished = co_await finish;
    if (!finished) {
        process.kill();
        // Blocks for at most a second, so the killed process can end before the QProcess is
        // destroyed.
        process.waitForFinished(1000);
        co_return LegacyCommandResult{-1, {}, QStringLiteral("timed out")};
    }
    LegacyCommandResult r;
    // QProcess gives a meaningful exit code only after a normal exit.
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
    r.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    co_return r;
}

LegacyMigration::Deps LegacyMigration::fromEnvironment(QString supportDir, LogFn log)
{
    Deps d;
    d.supportDir = std::move(supportDir);
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        d.home = home;
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is ignored, as if the variable were unset: "conf" with a home of "/home/u"
    // gives "/home/u/.config". Without a home either, configDir stays empty and the preferences
    // are not copied.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        d.configDir = xdg;
    else if (d.home)
        d.configDir = *d.home + QStringLiteral("/.config");
    d.log = std::move(log);
    return d;
}

void LegacyMigration::logFailure(const QString& step, const QString& error) const
{
    const QString line = QStringLiteral("[main] legacy migration ") + step + QStringLiteral(" failed: ") + error;
    if (d_.log)
        d_.log(line);
    else
        qDebug().noquote() << line;
}

QString LegacyMigration::oldSupportDir() const
{
    // The old directory is a sibling of the new one: "/data/new" leads to
    // "/data/dev.skylance.app".
    QDir parent(d_.supportDir);
    parent.cdUp();
    return parent.absolutePath() + QLatin1Char('/') + kOldId;
}

QString LegacyMigration::oldSettingsFile() const
{
    // For "/home/u/.config" this is "/home/u/.config/Skylance/Skylance.conf", the place QSettings
    // uses for that organization and application on Linux.
    return d_.configDir ? *d_.configDir + QLatin1Char('/') + kOldOrganization + QLatin1Char('/') + kOldApplication
                              + QStringLiteral(".conf")
                        : QString();
}

QString LegacyMigration::newSettingsFile() const
{
    return d_.configDir ? *d_.configDir + QLatin1Char('/') + kNewOrganization + QLatin1Char('/') + kNewApplication
                              + QStringLiteral(".conf")
                        : QString();
}

QCoro::Task<void> LegacyMigration::run()
{
    try {
        auto unit = removeLegacyHelperUnit();
        co_await unit;
    } catch (...) {
        logFailure(QStringLiteral("helper unit"), errorTextOf(std::current_exception()));
    }
    try {
        moveLegacySupportDir();
    } catch (...) {
        logFailure(QStringLiteral("data directory"), errorTextOf(std::current_exception()));
    }
    try {
        migrateLegacySettings();
    } catch (...) {
        logFailure(QStringLiteral("settings"), errorTextOf(std::current_exception()));
    }
}

QCoro::Task<void> LegacyMigration::removeLegacyHelperUnit()
{
    if (!d_.home)
        co_return;
    // The user units live under the configuration directory, which is
    // ~/.config unless XDG_CONFIG_HOME moves it.
    QStringList unitFiles{*d_.home + QStringLiteral("/.config/systemd/user/") + kOldHelperUnit};
    if (d_.configDir)
        unitFiles << *d_.configDir + QStringLiteral("/systemd/user/") + kOldHelperUnit;
    // Both paths are the same when the configuration directory is the default one.
    unitFiles.removeDuplicates();
    QStringList present;
    for (const QString& f : unitFiles)
        if (somethingAt(f))
            present << f;
    // Without a unit file systemctl is not called at all.
    if (present.isEmpty())
        co_return;
    auto stop = stopUnit(kOldHelperUnit);
    co_await stop;
    // Looked up again because disabling a linked unit can already have removed its file.
    for (const QString& unitFile : present)
        if (somethingAt(unitFile) && !QFile::remove(unitFile))
            throw std::runtime_error("cannot delete " + unitFile.toStdString());
    // The manager forgets the unit; no user manager is not an error here.
    auto reload = d_.run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    co_await reload;
}

QCoro::Task<void> LegacyMigration::stopUnit(QString unit)
{
    const QStringList isActive{QStringLiteral("--user"), QStringLiteral("--quiet"), QStringLiteral("is-active"), unit};
    auto probe = d_.run(QStringLiteral("systemctl"), isActive);
    const LegacyCommandResult first = co_await probe;
    // Any nonzero code ends the work here: an inactive unit, an unknown one, or -1 when systemctl
    // could not be run.
    if (first.exitCode != 0)
        co_return;
    auto stop = d_.run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("stop"), unit});
    co_await stop;
    auto disable = d_.run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("disable"), unit});
    co_await disable;
    // Waits for the unit to go inactive, probing after each pause. With the defaults of 3000 and
    // 100 ms that is about 30 probes at most. Running out of time is no error; the caller goes on
    // to delete the file.
    QDeadlineTimer deadline(d_.stopWait);
    while (!deadline.hasExpired()) {
        auto again = d_.run(QStringLiteral("systemctl"), isActive);
        const LegacyCommandResult r = co_await again;
        if (r.exitCode != 0)
            break;
        auto wait = pause(d_.stopPoll);
        co_await wait;
    }
}

bool LegacyMigration::moveLegacySupportDir()
{
    const QString oldDir = oldSupportDir();
    const QString support = QFileInfo(d_.supportDir).absoluteFilePath();
    if (QFileInfo(oldDir).absoluteFilePath() == support || !QFileInfo(oldDir).isDir())
        return false;
    // This one file decides for the whole directory: once it exists in the new place, nothing from
    // the old one is merged in.
    if (QFileInfo(support + QStringLiteral("/app.db")).isFile())
        return false;
    // With nothing in the new place one rename does it all; otherwise the entries are moved
    // singly.
    if (!somethingAt(support)) {
        if (!QDir().rename(oldDir, support))
            throw std::runtime_error("cannot move " + oldDir.toStdString() + " to " + support.toStdString());
        return true;
    }
    bool moved = false;
    const QFileInfoList entries =
        QDir(oldDir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString name = lastSegment(entry.filePath());
        if (name.isEmpty())
            continue;
        const QString target = support + QLatin1Char('/') + name;
        // What the new directory already has wins. With "a" and "b" in the old one and "b" in the
        // new one, "a" moves, "b" stays behind, and the old directory remains because it is not
        // empty.
        if (somethingAt(target))
            continue;
        // A failed rename is logged and not thrown, so the remaining entries still get their turn.
        if (QDir().rename(entry.filePath(), target))
            moved = true;
        else
            logFailure(QStringLiteral("data directory"), QStringLiteral("cannot move ") + entry.filePath());
    }
    // Removed only when empty; a failure leaves it.
    QDir().rmdir(oldDir);
    return moved;
}

bool LegacyMigration::migrateLegacySettings()
{
    if (!d_.configDir)
        return false;
    const QString oldFile = oldSettingsFile();
    if (!QFileInfo(oldFile).isFile())
        return false;
    QSettings current(newSettingsFile(), QSettings::IniFormat);
    // A single key in the new store is enough to skip the copy, so no newer choice is overwritten.
    if (!current.allKeys().isEmpty())
        return false;
    QSettings old(oldFile, QSettings::IniFormat);
    if (old.status() != QSettings::NoError)
        throw std::runtime_error("cannot read " + oldFile.toStdString());
    const QStringList keys = old.allKeys();
    if (keys.isEmpty())
        return false;
    // Straight from one store into the other: no intermediate file.
    for (const QString& key : keys)
        current.setValue(key, old.value(key));
    // setValue may only buffer; sync forces the write, so that status() can report a failure.
    current.sync();
    if (current.status() != QSettings::NoError)
        throw std::runtime_error("cannot write " + newSettingsFile().toStdString());
    return true;
}

}  // namespace orv
