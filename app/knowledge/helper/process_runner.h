#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

namespace orv {

struct ProcessResult {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
    bool operator==(const ProcessResult&) const = default;
};

// Runs a program found on the search path with an argument vector (no shell)
// and the app's environment.
using ProcessRunner = std::function<QCoro::Task<ProcessResult>(QString program, QStringList arguments)>;

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments);

} // namespace orv
