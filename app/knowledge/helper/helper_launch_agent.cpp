/*
 * Starts, stops and updates the helper in one of two ways, depending on whether systemctl --user
 * answers: as a unit run by the user manager, or as a detached process found again through a pid
 * file. The answer is cached in userManager_ and steers the other steps. ensureRunning() keeps a
 * current helper running, while reload() forces a restart; both end in bootstrap() when a start is
 * needed. With a manager the unit file must be written before bootstrap(), which refers to it by
 * name.
 */
#include "app/knowledge/helper/helper_launch_agent.h"

#include "app/knowledge/knowledge_exceptions.h"

#include <signal.h>

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>

namespace orv {
namespace {

// Suspends the coroutine, not the thread, so the event loop keeps running. The timer is started
// before the await because QCoro does not wait on an inactive one.
QCoro::Task<void> pause(std::chrono::milliseconds d)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(d);
    co_await timer;
}

// A unit file is read line by line, so a break inside a value would end its setting and turn the
// rest into a new one.
void refuseLineBreaks(const QString& value)
{
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        throw HelperLaunchException(
            QString::fromUtf8("헬퍼 서비스 설정에 줄바꿈이 든 값은 쓸 수 없습니다: ") + value);
}

// Specifiers (%) and variables ($) are taken literally.
QString literal(const QString& value)
{
    refuseLineBreaks(value);
    QString out = value;
    out.replace(QLatin1Char('%'), QString::fromUtf8("%%"));
    out.replace(QLatin1Char('$'), QString::fromUtf8("$$"));
    return out;
}

} // namespace

// Backslashes are doubled before quotes are escaped; the other way round, the backslash added for
// a quote would be doubled as well. So a"b\c becomes "a\"b\\c", outer quotes included.
QString systemdQuote(const QString& value)
{
    QString out = literal(value);
    out.replace(QLatin1Char('\\'), QString::fromUtf8("\\\\"));
    out.replace(QLatin1Char('"'), QString::fromUtf8("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// The first of programArguments is the program itself. The list is also searched for --socket,
// whose value decides where the pid file lies.
HelperLaunchAgent::HelperLaunchAgent(QString label, QString unitFile, QStringList programArguments,
    QList<QPair<QString, QString>> environment, QString logPath, ProcessRunner runner, Spawner spawner)
    : label_(std::move(label))
    , unitFile_(std::move(unitFile))
    , arguments_(std::move(programArguments))
    , environment_(std::move(environment))
    , logPath_(std::move(logPath))
    , runner_(std::move(runner))
    , spawner_(std::move(spawner))
{
}

HelperLaunchAgent HelperLaunchAgent::forApp(
    const HelperAgentPaths& paths, ProcessRunner runner, Spawner spawner)
{
    QList<QPair<QString, QString>> env;
    if (!paths.runtimeLibrary.isEmpty())
        env.append({ QString::fromUtf8("SK_LITERTLM_LIB"), paths.runtimeLibrary });
    // The file name has to equal unitName(), label plus .service, because systemctl is given that
    // name and not the path.
    return HelperLaunchAgent(QString::fromLatin1(kLabel),
        paths.unitDir + QLatin1Char('/') + QString::fromLatin1(kLabel) + QString::fromUtf8(".service"),
        { paths.installedProgram, QString::fromUtf8("--socket"), paths.socketPath,
            QString::fromUtf8("--data-dir"), paths.helperDataDir },
        env, paths.logsDir + QString::fromUtf8("/helper.log"), std::move(runner), std::move(spawner));
}

std::optional<qint64> HelperLaunchAgent::spawnDetached(const QString& program, const QStringList& arguments,
    const QList<QPair<QString, QString>>& environment, const QString& logPath)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    // The app's own environment is the base; entries passed in override variables of the same
    // name.
    auto env = QProcessEnvironment::systemEnvironment();
    for (const auto& [k, v] : environment)
        env.insert(k, v);
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    if (!logPath.isEmpty()) {
        p.setStandardOutputFile(logPath, QIODevice::Append);
        p.setStandardErrorFile(logPath, QIODevice::Append);
    }
    qint64 pid = 0;
    if (!p.startDetached(&pid))
        return std::nullopt;
    return pid;
}

QString HelperLaunchAgent::pidFile() const
{
    // Beside the socket, in the user's private runtime folder.
    const int socketArg = int(arguments_.indexOf(QString::fromUtf8("--socket")));
    // Gives an empty path when --socket is absent or is the last argument. Otherwise
    // /run/user/1000/orvane/a.sock leads to /run/user/1000/orvane/skylance_helper.pid.
    const QString socket
        = socketArg >= 0 && socketArg + 1 < arguments_.size() ? arguments_[socketArg + 1] : QString();
    return socket.isEmpty() ? QString()
                            : QFileInfo(socket).absolutePath() + QString::fromUtf8("/skylance_helper.pid");
}

// Built from the fields alone, so equal settings give equal text. unitUpToDate() relies on this: a
// changed argument, variable or log path shows up as a different file.
QString HelperLaunchAgent::unitText() const
{
    QStringList exec;
    for (const auto& a : arguments_)
        exec.append(systemdQuote(a));
    QString t;
    t += QString::fromUtf8("[Unit]\n");
    t += QString::fromUtf8("Description=Orvane knowledge helper (") + literal(label_)
        + QString::fromUtf8(")\n");
    t += QString::fromUtf8("\n[Service]\n");
    t += QString::fromUtf8("Type=simple\n");
    t += QString::fromUtf8("ExecStart=") + exec.join(QLatin1Char(' ')) + QLatin1Char('\n');
    for (const auto& [k, v] : environment_)
        t += QString::fromUtf8("Environment=") + systemdQuote(k + QLatin1Char('=') + v) + QLatin1Char('\n');
    // Restarted after a failure, not after a clean exit.
    t += QString::fromUtf8("Restart=on-failure\n");
    t += QString::fromUtf8("RestartSec=1\n");
    if (!logPath_.isEmpty()) {
        t += QString::fromUtf8("StandardOutput=append:") + literal(logPath_) + QLatin1Char('\n');
        t += QString::fromUtf8("StandardError=append:") + literal(logPath_) + QLatin1Char('\n');
    }
    t += QString::fromUtf8("\n[Install]\n");
    t += QString::fromUtf8("WantedBy=default.target\n");
    return t;
}

// A failing command does not throw here; the exit code goes back to the caller, and several
// callers ignore it on purpose, such as a stop that is followed by polling.
QCoro::Task<ProcessResult> HelperLaunchAgent::systemctl(QStringList arguments)
{
    arguments.prepend(QString::fromUtf8("--user"));
    const ProcessResult r = co_await runner_(QString::fromUtf8("systemctl"), arguments);
    co_return r;
}

QCoro::Task<bool> HelperLaunchAgent::usesUserManager()
{
    if (!userManager_) {
        const QStringList args { QString::fromUtf8("show-environment") };
        const auto r = co_await systemctl(args);
        // A negative answer is kept too, so one object does not switch between service and pid
        // file halfway.
        userManager_ = r.exitCode == 0;
    }
    co_return *userManager_;
}

std::optional<qint64> HelperLaunchAgent::runningPid() const
{
    QFile f(pidFile());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = QString::fromLatin1(f.readAll()).trimmed().toLongLong(&ok);
    // Signal 0 delivers nothing and just tests that the process exists and may be signalled. Zero
    // and negative numbers are ruled out first, since kill() takes them as process groups.
    if (!ok || pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return std::nullopt;
    // A reused pid runs another program.
    const QString exe = QFileInfo(QString::fromUtf8("/proc/%1/exe").arg(pid)).symLinkTarget();
    const QString program = QFileInfo(arguments_.value(0)).canonicalFilePath();
    // The empty check is needed because every string starts with an empty one. A prefix is
    // compared, not the whole path, because Linux appends " (deleted)" to the link once the
    // running program's file has been replaced.
    if (program.isEmpty() || !exe.startsWith(program))
        return std::nullopt;
    return pid;
}

// Each co_await stands in its own statement: GCC 12 miscompiles one inside a
// condition.
QCoro::Task<bool> HelperLaunchAgent::isLoaded()
{
    const bool managed = co_await usesUserManager();
    if (!managed)
        co_return runningPid().has_value();
    const QStringList args { QString::fromUtf8("is-active"), QString::fromUtf8("--quiet"), unitName() };
    const auto r = co_await systemctl(args);
    co_return r.exitCode == 0;
}

QCoro::Task<bool> HelperLaunchAgent::unitUpToDate()
{
    QFile f(unitFile_);
    // A missing or unreadable file counts as outdated, which makes the callers write it.
    if (!f.open(QIODevice::ReadOnly))
        co_return false;
    co_return QString::fromUtf8(f.readAll()) == unitText();
}

QCoro::Task<void> HelperLaunchAgent::writeUnit()
{
    // Built first, so a value with a line break throws before anything on disk changes.
    const QString text = unitText();
    QDir().mkpath(QFileInfo(unitFile_).absolutePath());
    if (!logPath_.isEmpty())
        QDir().mkpath(QFileInfo(logPath_).absolutePath());
    QSaveFile f(unitFile_);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit())
        throw HelperLaunchException(QString::fromUtf8("헬퍼 서비스 파일을 쓸 수 없습니다: ") + unitFile_);
    const bool managed = co_await usesUserManager();
    if (managed) {
        // The manager works from the unit it has loaded and would go on using the old settings
        // without this.
        const QStringList args { QString::fromUtf8("daemon-reload") };
        co_await systemctl(args);
    }
}

// Starts the helper without first looking for a running one in the detached case, where a second
// call would spawn a second process. ensureRunning() and reload() check isLoaded() beforehand.
QCoro::Task<void> HelperLaunchAgent::bootstrap()
{
    const bool managed = co_await usesUserManager();
    if (!managed) {
        if (!logPath_.isEmpty())
            QDir().mkpath(QFileInfo(logPath_).absolutePath());
        const auto pid = spawner_(arguments_.value(0), arguments_.mid(1), environment_, logPath_);
        if (!pid)
            throw HelperLaunchException(
                QString::fromUtf8("헬퍼를 시작하지 못했습니다: ") + arguments_.value(0));
        // The helper makes the socket's folder itself, but perhaps not yet:
        // without the pid file a detached helper could never be found again.
        const QString folder = QFileInfo(pidFile()).absolutePath();
        // mkpath() follows the umask, so a folder made here is narrowed to its owner. An existing
        // folder keeps its permissions.
        if (!QFileInfo(folder).isDir() && QDir().mkpath(folder))
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // QSaveFile puts the finished file in place in one step, so runningPid() does not meet
        // half a number.
        QSaveFile f(pidFile());
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::number(*pid)) < 0 || !f.commit())
            throw HelperLaunchException(QString::fromUtf8("헬퍼 pid 파일을 쓸 수 없습니다: ") + pidFile());
        co_return;
    }
    ProcessResult last;
    // enable also links the unit to default.target, so it starts with later user sessions; --now
    // starts it at once.
    const QStringList args { QString::fromUtf8("enable"), QString::fromUtf8("--now"), unitName() };
    // Five attempts with a pause between them: at the default 300 ms that adds up to 4 x 300 =
    // 1200 ms of waiting. A failed command still counts as success if the unit is active
    // afterwards.
    for (int attempt = 0; attempt < 5; ++attempt) {
        last = co_await systemctl(args);
        if (last.exitCode == 0)
            co_return;
        const bool loaded = co_await isLoaded();
        if (loaded)
            co_return;
        if (attempt < 4)
            co_await pause(bootstrapRetryPause);
    }
    throw HelperLaunchException(
        QString::fromUtf8("systemctl start 실패 (%1): %2").arg(last.exitCode).arg(last.standardError));
}

// Asks the helper to stop, then polls every 100 ms until it is gone or unloadWait (3 s by default)
// has passed. It returns in both cases without an error, so a caller that must know has to ask
// isLoaded() again.
QCoro::Task<void> HelperLaunchAgent::bootout()
{
    const bool managed = co_await usesUserManager();
    if (managed) {
        const QStringList args { QString::fromUtf8("stop"), unitName() };
        co_await systemctl(args);
    } else if (const auto pid = runningPid()) {
        ::kill(pid_t(*pid), SIGTERM);
    }
    QElapsedTimer waited;
    waited.start();
    while (true) {
        const bool loaded = co_await isLoaded();
        if (!loaded || waited.elapsed() >= unloadWait.count())
            co_return;
        co_await pause(std::chrono::milliseconds(100));
    }
}

QCoro::Task<void> HelperLaunchAgent::ensureRunning()
{
    const bool managed = co_await usesUserManager();
    if (managed) {
        const bool current = co_await unitUpToDate();
        // An outdated service is stopped before its file is rewritten; the isLoaded() check below
        // then finds it stopped and bootstrap() starts it with the new settings. Without a manager
        // there is no unit to compare, and a running helper is left as it is.
        if (!current) {
            const bool loaded = co_await isLoaded();
            if (loaded)
                co_await bootout();
            co_await writeUnit();
        }
    }
    const bool loaded = co_await isLoaded();
    if (!loaded) {
        co_await bootstrap();
        co_return;
    }
    // Starting an active unit changes nothing, so this just covers a service that ended after the
    // check.
    if (managed) {
        const QStringList args { QString::fromUtf8("start"), unitName() };
        co_await systemctl(args);
    }
}

// Restarts even when the unit text is unchanged. A program replaced under the same path leaves
// that text equal, so ensureRunning() would keep the old process. The unit is written between stop
// and start, so the new process gets the current settings.
QCoro::Task<void> HelperLaunchAgent::reload()
{
    const bool loaded = co_await isLoaded();
    if (loaded)
        co_await bootout();
    const bool managed = co_await usesUserManager();
    if (managed) {
        const bool current = co_await unitUpToDate();
        if (!current)
            co_await writeUnit();
    }
    co_await bootstrap();
}

// Stops the helper but leaves the unit enabled and its file in place, unlike remove().
QCoro::Task<void> HelperLaunchAgent::unloadIfLoaded()
{
    const bool loaded = co_await isLoaded();
    if (loaded)
        co_await bootout();
}

QCoro::Task<void> HelperLaunchAgent::remove()
{
    co_await unloadIfLoaded();
    const bool managed = co_await usesUserManager();
    // The unit is disabled while its file still exists; then the file goes, and daemon-reload
    // makes the manager drop it.
    if (managed) {
        const QStringList args { QString::fromUtf8("disable"), unitName() };
        co_await systemctl(args);
    }
    if (QFileInfo::exists(unitFile_)) {
        QFile::remove(unitFile_);
        if (managed) {
            const QStringList args { QString::fromUtf8("daemon-reload") };
            co_await systemctl(args);
        }
    }
    // Done in both modes; a missing file is no error.
    QFile::remove(pidFile());
}

} // namespace orv
