/*
 * Computes a file's SHA-256 on a pool thread and reports back on the caller's. sha256OfFile()
 * shares two atomics with the worker: the stop flag, read before each block, and the byte count,
 * raised after each block. hashFile() returns its failures as text, which sha256OfFile() turns
 * into DigestException.
 */
#include "app/llm/provisioning/file_digest.h"

#include "app/llm/provisioning/picked_file.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <variant>

namespace orv {

namespace {

// Either the digest, none (stopped) or the read error's text.
using DigestOutcome = std::variant<std::optional<QString>, QString>;

DigestOutcome hashFile(const QString& path, const DigestStop& stop, std::atomic<qint64>& read)
{
    // Never blocks on a FIFO nor reads a device without end.
    const PickedFile picked = PickedFile::open(path);
    if (picked.problem() == PickedFile::Problem::notRegular)
        return QStringLiteral("cannot open %1: not a regular file").arg(path);
    QFile file;
    if (picked.problem() != PickedFile::Problem::none)
        return QStringLiteral("cannot open %1: %2").arg(path, picked.osError());
    // QFile borrows the descriptor and must not close it; picked is declared first, so it outlives
    // file.
    if (!file.open(picked.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (true) {
        if (stop->load())
            return std::optional<QString>();
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        if (n == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), n));
        read.fetch_add(n, std::memory_order_relaxed);
    }
    // The optional is spelled out because a bare QString would pick the variant's error side. An
    // empty file gets here too, with the digest of no bytes.
    return std::optional<QString>(QString::fromLatin1(hash.result().toHex()));
}

}  // namespace

QCoro::Task<std::optional<QString>> sha256OfFile(QString path, DigestStop stop, HashedFn onHashed)
{
    auto read = std::make_shared<std::atomic<qint64>>(0);
    QFuture<DigestOutcome> future = QtConcurrent::run([path, stop, read] { return hashFile(path, stop, *read); });
    std::unique_ptr<QTimer> ticker;
    if (onHashed) {
        ticker = std::make_unique<QTimer>();
        // Five reports a second, which need the caller's event loop to be running.
        ticker->setInterval(200);
        QObject::connect(ticker.get(), &QTimer::timeout, [read, onHashed] { onHashed(read->load()); });
        ticker->start();
    }
    const DigestOutcome outcome = co_await future;
    // Stopped before the last report, so no tick can follow it.
    ticker.reset();
    // Also runs after a stop, with the bytes read until then, but not after a read error.
    if (onHashed && std::holds_alternative<std::optional<QString>>(outcome))
        onHashed(read->load());
    if (const QString* error = std::get_if<QString>(&outcome))
        throw DigestException(*error);
    co_return std::get<std::optional<QString>>(outcome);
}

}  // namespace orv
