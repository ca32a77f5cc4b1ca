#pragma once

// A private PostgreSQL server for one test binary: initdb into a temporary
// folder, a Unix socket of its own, the backend's SQL applied. The server
// refuses to run as root, so under root it runs as an unprivileged user.

#include <QString>
#include <QTemporaryDir>
#include <memory>

struct pg_conn;

namespace orv::test {

class PgCluster {
public:
    // Starts the server and applies server/schema.sql; throws
    // std::runtime_error with a clear message when anything is missing.
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // libpq connection text for the database "orvane" as its owner.
    QString connectionInfo() const;
    // A new connection as the owner (the caller PQfinish()es it).
    pg_conn* connect() const;
    // Runs SQL as the owner; throws with the server's message on failure.
    void exec(const QString& sql) const;
    // The first column of the first row, or an empty text.
    QString scalar(const QString& sql) const;

private:
    QTemporaryDir dir_;
    QString socketDir_;
    qint64 pid_ = 0;
};

}  // namespace orv::test
