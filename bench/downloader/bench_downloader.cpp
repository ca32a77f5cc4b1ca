// Throughput of FileDownloader (range-capable transfer, partial file, digest
// while the bytes arrive, rename into place) against a plain GET that writes
// the file and hashes it as it comes, both from the same loopback server.
// Prints MB/s of each and the ratio; the goal is a ratio of at least 0.9.

#include "app/core/worker_promise.h"
#include "app/llm/provisioning/file_downloader.h"
#include "scripted_http_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orv;

namespace {

// Gives the reference figure. One pass over the body writes and hashes each chunk as readyRead
// delivers it. The manager is created anew on each call, so no open connection is carried over
// from an earlier round, and the file is opened before the clock starts.
double plainGet(const QUrl& url, const QString& path, const QString& expectedSha)
{
    QNetworkAccessManager nam;
    QFile out(path);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QNetworkRequest request(url);
    // Setting this header by hand also turns off Qt's automatic decompression, so the bytes hashed
    // are the bytes sent.
    request.setRawHeader("Accept-Encoding", "identity");
    QElapsedTimer t;
    t.start();
    QNetworkReply* reply = nam.get(request);
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        const QByteArray chunk = reply->readAll();
        out.write(chunk);
        hash.addData(chunk);
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Drains whatever is still buffered when finished fires. Usually this is empty, and writing or
    // hashing an empty array changes nothing.
    const QByteArray rest = reply->readAll();
    out.write(rest);
    hash.addData(rest);
    out.close();
    // Read after close(), so flushing QFile's buffer counts as transfer time, while finishing and
    // comparing the digest does not.
    const double seconds = t.nsecsElapsed() / 1e9;
    if (QString::fromLatin1(hash.result().toHex()) != expectedSha)
        std::fprintf(stderr, "plain GET digest mismatch\n");
    delete reply;
    return seconds;
}

double downloaderGet(const FileDownloader& d, const QUrl& url, const QString& path, qint64 size, const QString& sha)
{
    // Each round must start with no finished file from the round before. This happens ahead of the
    // clock.
    QFile::remove(path);
    QElapsedTimer t;
    t.start();
    auto job = d.download(DownloadRequest{url, path, size, sha, {}});
    QEventLoop loop;
    bool ok = false;
    QObject::connect(job.get(), &DownloadJob::completed, &loop, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(job.get(), &DownloadJob::failed, &loop, [&](const QString& e) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(e));
        loop.quit();
    });
    // Started only once both handlers are connected, so neither outcome can be missed. Either one
    // ends the loop below.
    job->start();
    loop.exec();
    const double seconds = t.nsecsElapsed() / 1e9;
    if (!ok)
        std::fprintf(stderr, "download did not complete\n");
    return seconds;
}

// Sorts its own copy and needs at least one value. An even count gives the upper middle: of four
// values, index 2, the third smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    const qint64 size = mib << 20;

    QByteArray file(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    // fillRange counts 32-bit words, and a whole number of MiB always divides by four. The fixed
    // seed gives the same file and digest on every run.
    gen.fillRange(reinterpret_cast<quint32*>(file.data()), size / 4);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());

    // The handler refers to the file without copying it, so the array has to outlive the server.
    orv::test::ScriptedHttpServer server([&](const orv::test::HttpRequest& r) { return orv::test::serveFile(r, file); });
    const QUrl url = server.url(QStringLiteral("/model.bin"));
    QTemporaryDir dir;
    const FileDownloader downloader;

    std::vector<double> plain, ours;
    // Alternate the two so that page cache and CPU frequency favour neither.
    plainGet(url, dir.path() + "/warm.bin", sha);
    for (int i = 0; i < rounds; ++i) {
        plain.push_back(plainGet(url, dir.path() + "/plain.bin", sha));
        ours.push_back(downloaderGet(downloader, url, dir.path() + "/ours/model.bin", size, sha));
    }
    // Decimal megabytes: 256 MiB is 268.4 MB, so a median of 0.5 s prints as 536.9 MB/s.
    const double mb = double(size) / 1e6;
    const double plainRate = mb / median(plain);
    const double ourRate = mb / median(ours);
    std::printf("file %lld MiB, %d rounds (median)\n", static_cast<long long>(mib), rounds);
    std::printf("plain QNetworkAccessManager GET + write + sha256: %8.1f MB/s\n", plainRate);
    std::printf("FileDownloader (partial file, digest, rename):   %8.1f MB/s\n", ourRate);
    std::printf("ratio FileDownloader / plain GET: %.3f (goal >= 0.9)\n", ourRate / plainRate);
    return 0;
}
