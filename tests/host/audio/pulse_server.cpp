/*
 * Runs a private PulseAudio daemon in a temporary folder and drives it through the pulseaudio,
 * pactl and paplay programs. The constructor does the whole start-up and leaves either started_
 * set or a text in error_. Daemon and helpers all get environment(), so the folder's path is what
 * ties them to each other and to the socket in address(). stop() asks the daemon to exit and kills
 * it if it lingers; the destructor calls it.
 */
#include "tests/host/audio/pulse_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

namespace orv::test {

PulseServer::PulseServer(QStringList modules) : dir_(QDir::tempPath() + QStringLiteral("/orv-pa-XXXXXX"))
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0700);
    // -n skips the default start-up script, so just the modules listed here load. The idle time of
    // -1 keeps the daemon up while no client is connected, and stop() needs the pid file.
    QStringList args{QStringLiteral("--daemonize=yes"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                     QStringLiteral("--use-pid-file=yes"), QStringLiteral("--log-target=stderr"),
                     QStringLiteral("--load=module-native-protocol-unix")};
    // Each module and its arguments stay one process argument; no shell splits it, so
    // "module-null-sink sink_name=orvtest" needs no quotes.
    for (const QString& module : modules)
        args << QStringLiteral("--load=") + module;
    QProcess daemon;
    daemon.setProcessEnvironment(environment());
    daemon.start(QStringLiteral("pulseaudio"), args);
    if (!daemon.waitForFinished(20000) || daemon.exitCode() != 0) {
        error_ = QStringLiteral("pulseaudio did not start: ") + QString::fromLocal8Bit(daemon.readAllStandardError());
        return;
    }
    // The parent returns once the daemon is up; wait until it answers.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (pactl({QStringLiteral("info")}) == 0) {
            started_ = true;
            return;
        }
        QThread::msleep(20);
    }
    error_ = QStringLiteral("pulseaudio does not answer");
}

PulseServer::~PulseServer()
{
    stop();
}

QProcessEnvironment PulseServer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(address()));
    // A cookie file named in the caller's environment would otherwise be used instead of the one
    // under the private HOME.
    env.remove(QStringLiteral("PULSE_COOKIE"));
    return env;
}

QByteArray PulseServer::address() const
{
    // The daemon puts its socket at pulse/native under XDG_RUNTIME_DIR, so this path must change
    // together with environment().
    return QByteArrayLiteral("unix:") + QFile::encodeName(dir_.path()) + QByteArrayLiteral("/pulse/native");
}

int PulseServer::pactl(const QStringList& arguments, QString* output) const
{
    QProcess process;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));  // its listings are read back
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("pactl"), arguments);
    // Also false when pactl could not be started; both cases give -1 and leave *output untouched.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

std::optional<int64_t> PulseServer::sinkLatencyUs(const QString& sink) const
{
    QString out;
    if (pactl({QStringLiteral("list"), QStringLiteral("sinks")}, &out) != 0)
        return std::nullopt;
    // "Name: <sink>" opens its block; its "Latency: <n> usec, configured ..." follows.
    bool ours = false;
    for (const QString& raw : out.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Compares the whole rest of the line, so sink "a" does not match "ab", and the next
        // sink's name ends our block. "Latency: 1234 usec, configured 2000 usec" then yields 1234.
        if (line.startsWith(QLatin1String("Name: ")))
            ours = line.mid(6) == sink;
        else if (ours && line.startsWith(QLatin1String("Latency: ")))
            return line.mid(9).section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    return std::nullopt;
}

bool PulseServer::play(const QString& sink, const QString& file, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, file});
    // paplay ends when playback does, so the timeout must be longer than the clip.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

namespace {
// A daemon that exited but was not reaped yet counts as gone.
bool running(pid_t pid)
{
    // Signal 0 delivers nothing and just tests that the pid exists, which is still true of a
    // zombie.
    if (::kill(pid, 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name in parentheses may itself hold a ')', so the last one counts. In "42
    // (pulseaudio) Z 1" it is at 14 and the state letter at 16.
    const int close = line.lastIndexOf(')');
    return close < 0 || line.size() < close + 3 || line.at(close + 2) != 'Z';
}
}  // namespace

void PulseServer::stop()
{
    if (!dir_.isValid())
        return;
    // Read before the exit request, because the daemon removes its pid file on the way out. A
    // daemon that came up but never answered is found here too; with no file, pid stays 0 and
    // nothing is signalled.
    QFile pidFile(dir_.path() + QStringLiteral("/pulse/pid"));
    pid_t pid = 0;
    if (pidFile.open(QIODevice::ReadOnly))
        pid = pid_t(pidFile.readAll().trimmed().toLongLong());
    if (started_)
        pactl({QStringLiteral("exit")});
    started_ = false;
    if (pid > 0) {
        QDeadlineTimer deadline(3000);
        while (running(pid) && !deadline.hasExpired())
            QThread::msleep(10);
        if (running(pid))
            ::kill(pid, SIGKILL);
    }
}

QStringList PulseServer::nullSinkModules(const QString& sink)
{
    return {QStringLiteral("module-null-sink sink_name=") + sink, QStringLiteral("module-always-sink")};
}

}  // namespace orv::test
