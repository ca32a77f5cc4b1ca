#pragma once

#include "app/core/job_token.h"
#include "app/llm/provisioning/download_exception.h"
#include "app/llm/provisioning/download_progress.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace orv {

// What one download fetches and where it goes.
struct DownloadRequest {
    QUrl url;
    QString target;        // the finished file; target + ".part" while it downloads
    qint64 expectedSize = 0;
    QString expectedSha256; // 64 lowercase hex digits
    // Sent with every request; an "authorization" header only to the url's own
    // origin (a redirect elsewhere drops it).
    QHash<QString, QString> headers;
};

class DownloadJob;

// Fetches large files over HTTP(S) and puts each in place only when it is
// complete and its SHA-256 matches: resumes from the partial file with a
// range request, retries transient failures with growing waits, gives up on
// a stalled connection and can be cancelled at any point keeping what came.
class FileDownloader {
public:
    using ClientFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;
    using ProgressFn = std::function<void(const DownloadProgress&)>;

    struct Options {
        ClientFactory clientFactory = {};  // empty: a plain QNetworkAccessManager
        std::chrono::milliseconds retryBaseDelay{1000};
        int retries = 3;
        std::chrono::milliseconds timeLimit{30000};  // for a response and between body chunks
        int maxRedirects = 10;
    };

    FileDownloader();
    explicit FileDownloader(Options options);
    ~FileDownloader();

    // A job that starts when start() is called. Two jobs of the same target
    // never transfer at once: a later one waits for the earlier and, when that
    // put the same file in place, ends at once.
    std::unique_ptr<DownloadJob> download(DownloadRequest request) const;

    // Runs a download to its end: progress to onProgress (may be empty);
    // fails with the download's error; a cancelled token stops it and throws
    // JobCancelled. The token may be null.
    QCoro::Task<void> fetch(DownloadRequest request, ProgressFn onProgress = {},
                            std::shared_ptr<JobToken> cancel = {}) const;

    const Options& options() const;

    struct Shared;

private:
    std::shared_ptr<Shared> d;
};

// One download, idle until start(). Destroying it cancels the transfer.
class DownloadJob : public QObject {
    Q_OBJECT
public:
    ~DownloadJob() override;

    void start();
    bool isStarted() const;
    // Stops the transfer and keeps the partial file; completes once the
    // transfer has stopped. No failure is reported after it. Idempotent.
    QCoro::Task<void> cancel();
    // Completes when the job has ended: normally when the file is in place or
    // the job was cancelled, with the download's failure otherwise.
    QCoro::Task<void> finished();
    bool isEnded() const;
    bool wasCancelled() const;

    struct State;

Q_SIGNALS:
    void progress(const orv::DownloadProgress& progress);
    // The one failure, as its text form.
    void failed(const QString& error);
    // The file is in place.
    void completed();

private:
    friend class FileDownloader;
    explicit DownloadJob(std::shared_ptr<State> state);
    std::shared_ptr<State> s;
};

}  // namespace orv
