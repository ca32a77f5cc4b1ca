/*
 * Builds repeatable file contents with matching digests, reads and writes small files, and records
 * what a download job reports. The contents depend on just a length and a seed, so a test can
 * generate a file and know its digest without fixtures on disk.
 */
#pragma once

#include "app/llm/provisioning/file_downloader.h"
#include "tests/support/wait_until.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <functional>

namespace orv::test {

inline QByteArray randomBytes(qint64 n, quint32 seed = 7)
{
    // A fixed seed gives the same bytes on each run; different seeds keep the models of one test
    // apart.
    QRandomGenerator gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

// A GGUF header without metadata or tensors: the header check of an import
// passes it.
inline QByteArray ggufHeaderOnly()
{
    QByteArray h("GGUF");
    const quint32 version = 3;
    const quint64 none = 0;
    // Four bytes of magic, four of version and two zero counts of eight bytes each make 24 bytes,
    // the figure that callers subtract from the file size.
    h.append(reinterpret_cast<const char*>(&version), 4);
    h.append(reinterpret_cast<const char*>(&none), 8);
    h.append(reinterpret_cast<const char*>(&none), 8);
    return h;
}

inline QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

inline void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // Throws so that a failed setup is not mistaken for a fault of the code under test.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write test file");
    f.write(data);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing file reads as empty, so a test that must tell the two apart has to check existence
    // itself.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Watches one job: every progress value and the one failure text.
struct JobWatch {
    QList<DownloadProgress> progress;
    QStringList failures;
    int completed = 0;

    // The connections hold a pointer to this watch and end with the job, so the watch must not be
    // moved and must outlive the job's signals.
    explicit JobWatch(DownloadJob& job)
    {
        QObject::connect(&job, &DownloadJob::progress, &job, [this](const DownloadProgress& p) { progress.append(p); });
        QObject::connect(&job, &DownloadJob::failed, &job, [this](const QString& e) { failures.append(e); });
        QObject::connect(&job, &DownloadJob::completed, &job, [this] { ++completed; });
    }
};

}  // namespace orv::test
