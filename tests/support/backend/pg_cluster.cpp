/*
 * Brings up a throwaway PostgreSQL server in a temporary folder and runs SQL against it. The
 * constructor finds the server programs, picks the account, runs initdb, starts postgres detached,
 * polls until it answers, creates the database and then loads the schema through exec(). exec()
 * and scalar() open a connection of their own through connect() and close it before they report an
 * error, so no session state carries over between calls. The socket folder and the pid are the
 * state these steps share; the destructor stops the server by that pid before the folder goes.
 */
#include "tests/support/backend/pg_cluster.h"
#include "tests/support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <stdexcept>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test {

namespace {

[[noreturn]] void fail(const QString& what)
{
    throw std::runtime_error(("PostgreSQL test server: " + what).toStdString());
}

QString findBinDir()
{
    QProcess config;
    config.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
    // pg_config can be installed without the server programs, so its folder counts only if initdb
    // is in it. If it cannot start, times out or fails, the search goes on below.
    if (config.waitForFinished(5000) && config.exitCode() == 0) {
        const QString dir = QString::fromUtf8(config.readAllStandardOutput()).trimmed();
        if (QFile::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Compares as numbers, newest first: as text, "9" would come before "16". A folder name that
    // is not a number counts as 0 and goes last.
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions)
        if (QFile::exists(root.filePath(v + QStringLiteral("/bin/initdb"))))
            return root.filePath(v + QStringLiteral("/bin"));
    fail(QStringLiteral("initdb not found; install the Debian package \"postgresql\" (scripts/debian-packages.txt)"));
}

// The account the server runs under: ours, or an unprivileged one when root.
struct RunAs {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
};

RunAs runAs()
{
    RunAs r;
    // With drop left false, command() adds no wrapper and chownTree() does nothing.
    if (geteuid() != 0)
        return r;
    for (const char* candidate : {"postgres", "nobody"}) {
        if (const passwd* pw = getpwnam(candidate)) {
            r.drop = true;
            r.uid = pw->pw_uid;
            r.gid = pw->pw_gid;
            r.name = QString::fromLatin1(candidate);
            return r;
        }
    }
    fail(QStringLiteral("running as root and no unprivileged user (postgres or nobody) exists"));
}

// The argument vector, under setpriv when the server must not run as root.
QStringList command(const RunAs& as, const QString& program, const QStringList& args)
{
    if (!as.drop)
        return QStringList{program} + args;
    // The "--" ends setpriv's own options, so that flags such as -D reach the program. Clearing
    // the groups sheds the supplementary groups inherited from root.
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(as.uid),
                       QStringLiteral("--regid=%1").arg(as.gid), QStringLiteral("--clear-groups"),
                       QStringLiteral("--"), program} +
           args;
}

void runToEnd(const RunAs& as, const QString& program, const QStringList& args)
{
    const QStringList argv = command(as, program, args);
    QProcess p;
    // Merged so that the program's error output is part of the text in the failure message below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(argv.first(), argv.mid(1));
    if (!p.waitForStarted(10000))
        fail(QStringLiteral("could not start %1").arg(argv.first()));
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(p.readAll())));
}

// Changes the owner of the path itself, not of what is inside it, so the constructor calls it once
// for each folder it has made.
void chownTree(const QString& path, const RunAs& as)
{
    if (!as.drop)
        return;
    if (::chown(QFile::encodeName(path).constData(), as.uid, as.gid) != 0)
        fail(QStringLiteral("cannot hand %1 to %2").arg(path, as.name));
}

}  // namespace

PgCluster::PgCluster()
{
    if (!dir_.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QString bin = findBinDir();
    const RunAs as = runAs();
    const QString data = dir_.filePath(QStringLiteral("data"));
    socketDir_ = dir_.filePath(QStringLiteral("socket"));
    QDir().mkpath(socketDir_);
    // Must come before initdb, which creates "data" inside the first folder as the server's
    // account. The server later creates its socket in the second.
    chownTree(dir_.path(), as);
    chownTree(socketDir_, as);

    runToEnd(as, bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("orvane"), QStringLiteral("-A"),
              QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
              QStringLiteral("--no-sync")});

    // The port becomes part of the socket's file name in socketDir_, so clusters with different
    // folders do not clash over it. The settings that are off give up crash durability, which data
    // in a temporary folder does not need.
    const QStringList argv =
        command(as, bin + QStringLiteral("/postgres"),
                {QStringLiteral("-D"), data, QStringLiteral("-k"), socketDir_, QStringLiteral("-p"),
                 QStringLiteral("5432"), QStringLiteral("-c"), QStringLiteral("listen_addresses="),
                 QStringLiteral("-c"), QStringLiteral("fsync=off"), QStringLiteral("-c"),
                 QStringLiteral("synchronous_commit=off"), QStringLiteral("-c"), QStringLiteral("full_page_writes=off")});
    QProcess server;
    server.setStandardOutputFile(dir_.filePath(QStringLiteral("server.log")));
    server.setStandardErrorFile(dir_.filePath(QStringLiteral("server.log")));
    server.setProgram(argv.first());
    server.setArguments(argv.mid(1));
    // A detached process outlives the local QProcess object, so pid_ is the handle the destructor
    // has for stopping it.
    if (!server.startDetached(&pid_))
        fail(QStringLiteral("could not start postgres"));

    // Ready once it accepts connections (setpriv execs, so the pid is the server's).
    const QByteArray admin =
        QStringLiteral("host=%1 port=5432 dbname=postgres user=orvane").arg(socketDir_).toUtf8();
    QDeadlineTimer deadline(60000);
    while (PQping(admin.constData()) != PQPING_OK) {
        // Signal 0 delivers nothing and only tests whether the process exists. A server that dies
        // during startup is thus reported at once with its log, not after the full 60 s.
        if (::kill(pid_t(pid_), 0) != 0) {
            pid_ = 0;
            QFile log(dir_.filePath(QStringLiteral("server.log")));
            log.open(QIODevice::ReadOnly);
            fail(QStringLiteral("postgres exited: ") + QString::fromUtf8(log.readAll()));
        }
        if (deadline.hasExpired())
            fail(QStringLiteral("postgres did not accept connections within 60 s"));
        QThread::msleep(20);
    }
    // Connects to "postgres" because "orvane" does not exist yet; exec() would try to log in to
    // "orvane" and fail.
    PGconn* c = PQconnectdb(admin.constData());
    PGresult* r = PQexec(c, "create database orvane");
    const bool created = PQresultStatus(r) == PGRES_COMMAND_OK;
    const QString err = QString::fromUtf8(PQerrorMessage(c));
    PQclear(r);
    PQfinish(c);
    if (!created)
        fail(QStringLiteral("create database: ") + err);

    QFile schema(sourceDir() + QStringLiteral("/server/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read server/schema.sql"));
    // PQexec accepts many statements in one string and stops at the first that fails, so the whole
    // schema goes through one call.
    exec(QString::fromUtf8(schema.readAll()));
}

PgCluster::~PgCluster()
{
    if (pid_ > 0) {
        // Fast shutdown: ends the sessions and stops at once.
        // Not our child (started detached): wait until the process is gone
        // before the folder is removed.
        ::kill(pid_t(pid_), SIGINT);
        QDeadlineTimer deadline(30000);
        while (::kill(pid_t(pid_), 0) == 0 && !deadline.hasExpired())
            QThread::msleep(10);
    }
}

QString PgCluster::connectionInfo() const
{
    return QStringLiteral("host=%1 port=5432 dbname=orvane user=orvane").arg(socketDir_);
}

pg_conn* PgCluster::connect() const
{
    PGconn* c = PQconnectdb(connectionInfo().toUtf8().constData());
    // libpq hands back a connection object even when the login fails. Its message has to be copied
    // before PQfinish() frees it.
    if (PQstatus(c) != CONNECTION_OK) {
        const QString err = QString::fromUtf8(PQerrorMessage(c));
        PQfinish(c);
        fail(QStringLiteral("connect: ") + err);
    }
    return c;
}

void PgCluster::exec(const QString& sql) const
{
    PGconn* c = connect();
    PGresult* r = PQexec(c, sql.toUtf8().constData());
    const auto status = PQresultStatus(r);
    const QString err = QString::fromUtf8(PQerrorMessage(c));
    PQclear(r);
    PQfinish(c);
    // Accepts both statements without rows and queries, whose rows are dropped.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(QStringLiteral("SQL failed: ") + err);
}

QString PgCluster::scalar(const QString& sql) const
{
    PGconn* c = connect();
    PGresult* r = PQexec(c, sql.toUtf8().constData());
    const auto status = PQresultStatus(r);
    QString value;
    // No rows and an SQL null both give an empty text. The statement has to return a result set:
    // an insert needs "returning", or the status check below throws.
    if (status == PGRES_TUPLES_OK && PQntuples(r) > 0)
        value = QString::fromUtf8(PQgetvalue(r, 0, 0));
    const QString err = QString::fromUtf8(PQerrorMessage(c));
    PQclear(r);
    PQfinish(c);
    if (status != PGRES_TUPLES_OK)
        fail(QStringLiteral("SQL failed: ") + err);
    return value;
}

}  // namespace orv::test
