/*
 * Checks the unit file and the systemctl conversation of the helper's service agent with no real
 * user manager involved. Agents that run commands get a runner from FakeSystemd, which logs each
 * command and keeps an active flag, so the tests can compare the exact order of verbs. The unit
 * file itself is really written and deleted, below a temporary folder. When show-environment
 * fails, the agent goes through a spawn callback instead, and the last test follows that path.
 */
#include "app/knowledge/helper/helper_launch_agent.h"
#include "app/knowledge/knowledge_exceptions.h"

#include "tests/support/run_task.h"
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;

namespace {

// A user manager that remembers what it was asked.
struct FakeSystemd {
    bool available = true;
    // Set by enable or start, cleared by stop and read back by is-active, so each answer depends
    // on the commands sent before it.
    bool active = false;
    QStringList commands;
    // The lambda captures this, so the FakeSystemd has to outlive the agents holding its runner.
    // The tests declare it before the agent for that reason.
    ProcessRunner runner()
    {
        return [this](QString program, QStringList args) -> QCoro::Task<ProcessResult> {
            EXPECT_EQ(program, QStringLiteral("systemctl"));
            EXPECT_EQ(args.value(0), QStringLiteral("--user"));
            const QString verb = args.value(1);
            // Drops the leading --user, which is checked above, so log entries begin with the
            // verb.
            commands.append(args.mid(1).join(QLatin1Char(' ')));
            if (verb == QLatin1String("show-environment"))
                co_return ProcessResult { available ? 0 : 1, {}, {} };
            // systemctl is-active exits with 3 for a unit that is not running, hence not a plain
            // 1.
            if (verb == QLatin1String("is-active"))
                co_return ProcessResult { active ? 0 : 3, {}, {} };
            // Only the verb is looked at: enable counts as a start because the agent sends it with
            // --now.
            if (verb == QLatin1String("enable") || verb == QLatin1String("start"))
                active = true;
            if (verb == QLatin1String("stop"))
                active = false;
            co_return ProcessResult { 0, {}, {} };
        };
    }
};

// The values are positional and must follow the member order of HelperAgentPaths. The same dir
// gives equal paths on each call, so tests call this again to build expected values.
HelperAgentPaths paths(const QTemporaryDir& dir)
{
    return { dir.filePath(QStringLiteral("support/helper/bin/skylance_helper")),
        dir.filePath(QStringLiteral("run/orvane/skylance_helper.sock")),
        dir.filePath(QStringLiteral("support/helper_data")), dir.filePath(QStringLiteral("support/logs")),
        dir.filePath(QStringLiteral("config/systemd/user")), QString() };
}

} // namespace

TEST(HelperLaunchAgent, UnitRunsTheInstalledHelperWithItsSocketAndData)
{
    QTemporaryDir dir;
    auto agent = HelperLaunchAgent::forApp(paths(dir));
    EXPECT_EQ(agent.label(), QStringLiteral("net.kestrin.orvane.helper"));
    EXPECT_TRUE(
        agent.unitFile().endsWith(QStringLiteral("/config/systemd/user/net.kestrin.orvane.helper.service")));
    const QString text = agent.unitText();
    // The newline in the expected text pins the end of the line, so an extra argument would fail
    // the match.
    EXPECT_TRUE(text.contains(
        QStringLiteral("ExecStart=\"%1\" \"--socket\" \"%2\" \"--data-dir\" \"%3\"\n")
            .arg(paths(dir).installedProgram, paths(dir).socketPath, paths(dir).helperDataDir)));
    EXPECT_TRUE(text.contains(QStringLiteral("Restart=on-failure\n")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("StandardError=append:") + paths(dir).logsDir + QStringLiteral("/helper.log\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("WantedBy=default.target\n")));
}

TEST(HelperLaunchAgent, ValuesAreQuotedSoTheyStayLiteral)
{
    struct Case {
        QString value;
        QString quoted;
    };
    // systemd expands % specifiers and $ variables in ExecStart, so both are doubled: 100% is
    // written as 100%% and read back as 100%.
    const Case cases[] = {
        { QStringLiteral("/a b/c"), QStringLiteral("\"/a b/c\"") },
        { QStringLiteral("say \"hi\""), QStringLiteral("\"say \\\"hi\\\"\"") },
        { QStringLiteral("100%"), QStringLiteral("\"100%%\"") },
        { QStringLiteral("$HOME"), QStringLiteral("\"$$HOME\"") },
        { QStringLiteral("back\\slash"), QStringLiteral("\"back\\\\slash\"") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(systemdQuote(c.value), c.quoted) << c.value.toStdString();
    // A line break would end the directive and let the rest be read as a new one, so the value is
    // refused instead of escaped.
    EXPECT_THROW(systemdQuote(QStringLiteral("a\nExecStartPre=/bin/evil")), HelperLaunchException);
}

TEST(HelperLaunchAgent, EnsureRunningWritesOnlyAChangedUnit)
{
    QTemporaryDir dir;
    FakeSystemd systemd;
    auto agent = HelperLaunchAgent::forApp(paths(dir), systemd.runner());
    test::runTask(agent.ensureRunning());
    // The folder starts empty, so a unit is written and daemon-reload makes the manager read it.
    // The first is-active answers 3, so no stop is sent.
    EXPECT_EQ(systemd.commands,
        (QStringList { QStringLiteral("show-environment"),
            QStringLiteral("is-active --quiet net.kestrin.orvane.helper.service"),
            QStringLiteral("daemon-reload"),
            QStringLiteral("is-active --quiet net.kestrin.orvane.helper.service"),
            QStringLiteral("enable --now net.kestrin.orvane.helper.service") }));
    EXPECT_TRUE(test::runTask(agent.unitUpToDate()));
    EXPECT_TRUE(QFileInfo(paths(dir).logsDir).isDir());

    // Current unit, running service: only a check and a start.
    systemd.commands.clear();
    test::runTask(agent.ensureRunning());
    // No show-environment this time: the agent remembers the answer from its first run. The unit
    // text matches, so there is no daemon-reload either.
    EXPECT_EQ(systemd.commands,
        (QStringList { QStringLiteral("is-active --quiet net.kestrin.orvane.helper.service"),
            QStringLiteral("start net.kestrin.orvane.helper.service") }));

    // A changed configuration stops the service before replacing its unit.
    auto moved = paths(dir);
    moved.helperDataDir += QStringLiteral("2");
    // Only the data folder differs, so this agent shares the unit file and the still active
    // service with the first one, but has to ask about the manager itself.
    auto changed = HelperLaunchAgent::forApp(moved, systemd.runner());
    systemd.commands.clear();
    test::runTask(changed.ensureRunning());
    EXPECT_EQ(systemd.commands.mid(0, 4),
        (QStringList { QStringLiteral("show-environment"),
            QStringLiteral("is-active --quiet net.kestrin.orvane.helper.service"),
            QStringLiteral("stop net.kestrin.orvane.helper.service"),
            QStringLiteral("is-active --quiet net.kestrin.orvane.helper.service") }));
    EXPECT_TRUE(test::runTask(changed.unitUpToDate()));

    test::runTask(changed.remove());
    // The fake clears active on stop alone, so the two checks together show that remove() both
    // stops the service and deletes its unit.
    EXPECT_FALSE(QFileInfo::exists(changed.unitFile()));
    EXPECT_FALSE(systemd.active);
}

TEST(HelperLaunchAgent, WithoutAUserManagerTheHelperIsStartedDetached)
{
    QTemporaryDir dir;
    FakeSystemd systemd;
    systemd.available = false;
    // Stand in for the helper with this very process so the pid check holds.
    auto p = paths(dir);
    p.installedProgram = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QDir().mkpath(QFileInfo(p.socketPath).absolutePath());
    int spawned = 0;
    // The callback refers to p and spawned, which must therefore outlive the agent.
    auto agent = HelperLaunchAgent::forApp(p, systemd.runner(),
        [&](const QString& program, const QStringList& args, const QList<QPair<QString, QString>>&,
            const QString& log) -> std::optional<qint64> {
            ++spawned;
            EXPECT_EQ(program, p.installedProgram);
            EXPECT_EQ(args,
                (QStringList { QStringLiteral("--socket"), p.socketPath, QStringLiteral("--data-dir"),
                    p.helperDataDir }));
            EXPECT_TRUE(log.endsWith(QStringLiteral("/helper.log")));
            return QCoreApplication::applicationPid();
        });
    EXPECT_FALSE(test::runTask(agent.isLoaded()));
    test::runTask(agent.ensureRunning());
    EXPECT_EQ(spawned, 1);
    EXPECT_TRUE(test::runTask(agent.isLoaded()));
    test::runTask(agent.ensureRunning()); // running: not started twice
    EXPECT_EQ(spawned, 1);
    EXPECT_FALSE(QFileInfo::exists(agent.unitFile()));
    // One command for four calls on the agent: the failed answer is kept too, and no other verb is
    // sent to a manager that is not there.
    EXPECT_EQ(systemd.commands, QStringList { QStringLiteral("show-environment") });
}
