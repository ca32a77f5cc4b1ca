/*
 * Runs one external command as a coroutine and returns its exit code and output, with -1 as the
 * code when it does not start, runs longer than two minutes or crashes.
 */
#include "app/knowledge/helper/process_runner.h"

#include <QCoro/QCoroProcess>
#include <QProcess>

namespace orv {

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    auto p = qCoro(process);
    const bool started = co_await p.start();
    if (!started)
        co_return ProcessResult { -1, {}, process.errorString() };
    // External commands here finish in well under a minute; a hung one is ended.
    const bool finished = co_await p.waitForFinished(std::chrono::minutes(2));
    if (!finished) {
        process.kill();
        // Waits up to a second for the killed process to end before the local QProcess is
        // destroyed.
        process.waitForFinished(1000);
        co_return ProcessResult { -1, {}, QString::fromUtf8("timed out: ") + program };
    }
    ProcessResult r;
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
    r.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    co_return r;
}

} // namespace orv
