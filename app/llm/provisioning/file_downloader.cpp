/*
 * Downloads files so that a broken transfer can be resumed and an unchecked file does not take the
 * target's name. A DownloadJob starts runJob(), which goes through transfer() (one job per target
 * at a time), transferOwn() (retries), runAttempt() (redirects) and Exchange (one request), and
 * ends in verifyAndPlace(), which checks the digest and renames the .part file. State carries
 * cancellation, digest and outcome between the job object and these coroutines. The table of
 * running transfers has no lock, so a downloader and its jobs belong on one thread with an event
 * loop.
 */
#include "app/llm/provisioning/file_downloader.h"

#include "app/core/error_text.h"
#include "app/core/worker_promise.h"
#include "app/llm/provisioning/file_digest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orv {

// Owned jointly by the downloader and its jobs, so a job may go on after its FileDownloader is
// gone. inFlight is keyed by absolute target path.
struct FileDownloader::Shared {
    Options options;

    // The one transfer in flight for a target and who waits for it.
    struct Flight {
        // Read by the waiters once they wake; it stays false when the transfer failed or was
        // cancelled.
        bool succeeded = false;
        qint64 size = 0;
        QString sha256;
        std::vector<Promise<void>> waiters;
    };
    QHash<QString, std::shared_ptr<Flight>> inFlight;
};

// Held by both the DownloadJob and the running coroutine, so either may go first. The coroutine
// reaches the job through owner, which turns null when the job is destroyed.
struct DownloadJob::State {
    std::shared_ptr<FileDownloader::Shared> shared;
    DownloadRequest req;
    QPointer<DownloadJob> owner;
    bool started = false;
    bool cancelled = false;
    bool ended = false;
    // Set once the target holds the checked bytes; from then on a cancellation no longer changes
    // the outcome.
    bool inPlace = false;
    std::exception_ptr error;
    Promise<void> endedPromise;
    // Waits that a cancellation ends at once (retry waits, waiting for another flight).
    std::vector<Promise<void>> cancelWakers;
    // Stops whatever the transfer waits on now: the request, the body or the digest.
    std::function<void()> abort;
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    // The digest of the partial file's first hashedUpTo bytes, kept while the
    // bytes arrive in this run so the finished file need not be read again.
    std::optional<QCryptographicHash> hash;
    qint64 hashedUpTo = 0;

    void cancel()
    {
        if (cancelled)
            return;
        // The flag goes up first, because aborting or waking may run the coroutine on the spot and
        // it must see the cancellation.
        cancelled = true;
        if (abort) {
            // Called through a copy: the action can lead to abort being reset, which would destroy
            // the function while it runs.
            auto action = abort;
            action();
        }
        // The list is emptied before the promises resolve, so a resumed coroutine can add a waker
        // without disturbing the loop.
        for (Promise<void>& p : std::exchange(cancelWakers, {}))
            p.resolve();
        // A job that never started has no coroutine to resolve this promise, so cancel() and
        // finished() would wait for ever.
        if (!started && !ended) {
            ended = true;
            endedPromise.resolve();
        }
    }

    void addCancelWaker(Promise<void> p)
    {
        // Drops waits that are over, so the list does not grow with each retry.
        std::erase_if(cancelWakers, [](const Promise<void>& w) { return w.isDone(); });
        cancelWakers.push_back(std::move(p));
    }

    void emitProgress(qint64 received)
    {
        if (owner && !cancelled)
            Q_EMIT owner->progress(DownloadProgress{received, req.expectedSize});
    }
};

namespace {

using State = DownloadJob::State;

QString durationText(std::chrono::milliseconds d)
{
    if (d.count() % 1000 == 0)
        return QString::number(d.count() / 1000) + QStringLiteral("s");
    return QString::number(d.count()) + QStringLiteral("ms");
}

QString originOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // Fills in the scheme's default port, so an https address without a port and the same one with
    // 443 count as one origin.
    const int port = url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

// Deleting a missing file is fine; one that stays is a final failure.
void removePartial(const QString& path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        throw DownloadException(QStringLiteral("delete failed: ") + file.errorString());
}

// The first byte of a "bytes a-b/c" range answer, or -1.
qint64 rangeStart(const QByteArray& contentRange)
{
    // For "bytes 500-999/2000" the result is 500. End and total must be well formed but are not
    // used; a start too large for qint64 gives -1 as well.
    static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(QString::fromLatin1(contentRange));
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    const qint64 start = m.captured(1).toLongLong(&ok);
    return ok ? start : -1;
}

// received counts the bytes written by this attempt, which lets transferOwn() tell progress from a
// dead connection. Body means that the response ended normally, not that the file is complete.
struct AttemptResult {
    enum Kind { Body, Retry, Final, Restart, Cancelled } kind = Body;
    QString reason;
    std::exception_ptr error;
    qint64 received = 0;
};

// How one request ended.
enum class Out { None, Body, Retry, Final, Restart, Redirect, Cancelled };

// Request set-up: redirects are followed by hand so that a bearer token never
// leaves the origin it was given for; what is held already is asked as a range.
QNetworkRequest makeRequest(const DownloadRequest& req, const QUrl& url, const QString& origin, qint64 have)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Compressed transfer would make byte offsets meaningless for ranges.
    request.setRawHeader("Accept-Encoding", "identity");
    // Compared with the first address, not the previous hop, so a redirect back to the starting
    // origin gets the token again.
    const bool sameOrigin = originOf(url) == origin;
    for (auto it = req.headers.cbegin(); it != req.headers.cend(); ++it) {
        if (!sameOrigin && it.key().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0)
            continue;
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    // Offsets count from 0: with 1000 bytes held, "bytes=1000-" asks for the first missing one.
    if (have > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(have) + "-");
    return request;
}

// What the status and headers of a response allow.
struct ResponseCheck {
    Out out = Out::None;       // None: the body may be taken
    QUrl next;                 // where a redirect goes
    QString reason;            // why to retry
    bool dropPartial = false;  // the bytes held are of no use any more
};

// Response checks; a final refusal throws DownloadException.
ResponseCheck checkResponse(const QNetworkReply& reply, int status, const QUrl& url, qint64 have, int redirects,
                            int maxRedirects)
{
    ResponseCheck c;
    // A redirect status without Location drops through to the last branch and is final.
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
        && reply.hasRawHeader("Location")) {
        c.next = url.resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
        // redirects starts at 0, so a limit of 5 allows five hops and refuses the sixth.
        if (redirects >= maxRedirects)
            throw DownloadException(QStringLiteral("too many redirects"));
        if (url.scheme() == QLatin1String("https") && c.next.scheme() != QLatin1String("https"))
            throw DownloadException(QStringLiteral("insecure redirect refused"));
        c.out = Out::Redirect;
    } else if (status == 416) {
        // The server cannot serve the asked range, so the bytes held are dropped. As a Retry this
        // counts as a failure and waits, whereas Restart asks again at once.
        c.dropPartial = true;
        c.out = Out::Retry;
        c.reason = QStringLiteral("HTTP 416");
    } else if (status == 206) {
        // Bytes that do not continue what is held would corrupt the file.
        if (rangeStart(reply.rawHeader("Content-Range")) != have) {
            // With nothing held there is nothing to drop, and a restart would repeat the same
            // request without a delay.
            if (have > 0) {
                c.dropPartial = true;
                c.out = Out::Restart;
            } else {
                c.out = Out::Retry;
                c.reason = QStringLiteral("unexpected range in HTTP 206");
            }
        }
    } else if (status == 200 && have > 0) {
        // A 200 carries the file from its first byte; appending it to what is held would duplicate
        // the start.
        c.dropPartial = true;
        c.out = Out::Restart;
    } else if (status == 429 || status >= 500) {
        c.out = Out::Retry;
        c.reason = QStringLiteral("HTTP ") + QString::number(status);
    } else if (status != 200) {
        throw DownloadException(QStringLiteral("HTTP ") + QString::number(status));
    }
    return c;
}

// One request and its response: decides once, when the status is known, then
// writes the body to the partial file, and records how it ended.
class Exchange {
public:
    Exchange(State& s, const QString& partial, qint64 have, const QUrl& url, int redirects, AttemptResult& result)
        : s_(s), opt_(s.shared->options), partial_(partial), have_(have), url_(url), redirects_(redirects),
          result_(result), soFar_(have), file_(partial)
    {
        timer_.setSingleShot(true);
        timer_.setInterval(opt_.timeLimit);
    }

    void start(QNetworkAccessManager& client, const QNetworkRequest& request)
    {
        reply_ = client.get(request);
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, [this] {
            // Restarted by headers and by body data, so the limit is on silence and not on the
            // length of the whole transfer.
            timer_.start();
            decide();
        });
        QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this] { takeBody(); });
        QObject::connect(reply_, &QNetworkReply::finished, reply_, [this] { finished(); });
        QObject::connect(&timer_, &QTimer::timeout, reply_, [this] {
            retry(QStringLiteral("stalled: TimeoutException: no data for ") + durationText(opt_.timeLimit));
        });
        // Installed before cancelled is checked below, because a cancellation that came earlier
        // found no request to abort.
        s_.abort = [this] { stop(Out::Cancelled); };
        timer_.start();
        if (s_.cancelled)
            stop(Out::Cancelled);
    }

    Promise<void> done;

    // After done: lets go of the reply and the file; a body that overran goes.
    void close()
    {
        // abort and the slots capture this object, so they are taken away before the reply and the
        // exchange go.
        s_.abort = nullptr;
        timer_.stop();
        QObject::disconnect(reply_, nullptr, nullptr, nullptr);
        delete reply_;
        reply_ = nullptr;
        file_.close();
        // Runs after the file is closed. If the deletion fails, that error replaces the overrun as
        // the one reported.
        if (overrun_) {
            try {
                removePartial(partial_);
            } catch (...) {
                result_.error = std::current_exception();
            }
        }
    }

    Out out() const { return out_; }
    const QUrl& next() const { return next_; }

private:
    void stop(Out o)
    {
        // The first outcome wins. It is stored before abort(), which makes the reply emit
        // finished() at once; finished() would otherwise take the abort for a network error and
        // ask for a retry.
        if (out_ == Out::None)
            out_ = o;
        timer_.stop();
        if (reply_->isRunning())
            reply_->abort();
    }
    void fail(std::exception_ptr e)
    {
        if (out_ == Out::None)
            result_.error = std::move(e);
        stop(Out::Final);
    }
    void retry(QString reason)
    {
        if (out_ == Out::None)
            result_.reason = std::move(reason);
        stop(Out::Retry);
    }

    // True while the body may be taken.
    bool decide()
    {
        // Reached from the headers signal and from takeBody(), whichever comes first; once
        // decided, later calls do not check the response again.
        if (decided_)
            return out_ == Out::None;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return false;
        decided_ = true;
        try {
            const ResponseCheck c = checkResponse(*reply_, status.toInt(), url_, have_, redirects_, opt_.maxRedirects);
            if (c.dropPartial)
                removePartial(partial_);
            if (c.out == Out::Retry) {
                retry(c.reason);
                return false;
            }
            if (c.out != Out::None) {
                next_ = c.next;
                stop(c.out);
                return false;
            }
            openPartial();
        } catch (...) {
            // Exceptions stop here because this runs in a slot, and Qt does not support them
            // travelling through its event loop.
            fail(std::current_exception());
            return false;
        }
        return true;
    }

    // The body appends to the partial file; the digest runs along only when it
    // covers every byte before.
    void openPartial()
    {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append))
            throw DownloadException(QStringLiteral("write failed: ") + file_.errorString());
        // A file that begins now is hashed along the way. After a break in the same run hashedUpTo
        // equals have_ and the digest goes on; 1000 bytes left by an earlier run were not hashed,
        // so verifyAndPlace() reads the whole file.
        if (have_ == 0) {
            s_.hash.emplace(QCryptographicHash::Sha256);
            s_.hashedUpTo = 0;
        } else if (!s_.hash || s_.hashedUpTo != have_) {
            s_.hash.reset();
        }
    }

    void takeBody()
    {
        if (out_ != Out::None)
            return;
        timer_.start();
        if (!decide())
            return;
        const QByteArray chunk = reply_->readAll();
        if (!chunk.isEmpty())
            writeChunk(chunk);
    }

    void writeChunk(const QByteArray& chunk)
    {
        // Checked before writing: with 900 of 1000 bytes held, a chunk of 150 would make 1050, so
        // none of it is written and close() deletes the partial file.
        if (soFar_ + chunk.size() > s_.req.expectedSize) {
            overrun_ = true;
            fail(std::make_exception_ptr(DownloadException(QStringLiteral("size overrun"))));
            return;
        }
        if (file_.write(chunk) != chunk.size()) {
            fail(std::make_exception_ptr(DownloadException(QStringLiteral("write failed: ") + file_.errorString())));
            return;
        }
        soFar_ += chunk.size();
        result_.received += chunk.size();
        if (s_.hash) {
            s_.hash->addData(chunk);
            s_.hashedUpTo = soFar_;
        }
        s_.emitProgress(soFar_);
    }

    void finished()
    {
        timer_.stop();
        // Takes what is still buffered even when the connection broke, so those bytes count as
        // progress and need not be sent again.
        if (out_ == Out::None)
            takeBody();
        if (out_ == Out::None) {
            if (reply_->error() != QNetworkReply::NoError)
                retry(reply_->errorString());
            else if (!decided_)
                retry(QStringLiteral("no response"));
            else
                out_ = Out::Body;
        }
        done.resolve();
    }

    State& s_;
    const FileDownloader::Options& opt_;
    const QString& partial_;
    const qint64 have_;
    const QUrl url_;
    const int redirects_;
    AttemptResult& result_;
    QNetworkReply* reply_ = nullptr;  // deleted by close()
    Out out_ = Out::None;
    QUrl next_;
    bool decided_ = false;
    bool overrun_ = false;
    qint64 soFar_;
    QFile file_;
    QTimer timer_;
};

// The outcome of an attempt from how its last request ended.
AttemptResult::Kind attemptKind(Out out)
{
    switch (out) {
    case Out::Retry: return AttemptResult::Retry;
    case Out::Final: return AttemptResult::Final;
    case Out::Restart: return AttemptResult::Restart;
    case Out::Cancelled: return AttemptResult::Cancelled;
    case Out::Body:
    case Out::None:
    case Out::Redirect: break;
    }
    return AttemptResult::Body;
}

// One attempt: requests until one is not a redirect.
QCoro::Task<AttemptResult> runAttempt(State& s, qint64 have, QString partial)
{
    const FileDownloader::Options& opt = s.shared->options;
    // Declared before the exchanges, so it outlives the replies it creates.
    std::unique_ptr<QNetworkAccessManager> client =
        opt.clientFactory ? opt.clientFactory() : std::make_unique<QNetworkAccessManager>();
    const QString origin = originOf(s.req.url);
    QUrl url = s.req.url;
    AttemptResult result;
    for (int redirects = 0;; ++redirects) {
        Exchange exchange(s, partial, have, url, redirects, result);
        exchange.start(*client, makeRequest(s.req, url, origin, have));
        Promise<void> done = exchange.done;
        co_await done;
        exchange.close();
        if (exchange.out() == Out::Redirect) {
            url = exchange.next();
            continue;
        }
        result.kind = attemptKind(exchange.out());
        co_return result;
    }
}

QCoro::Task<void> sleepFor(State& s, std::chrono::milliseconds delay)
{
    // Timer or cancellation, whichever comes first, ends the wait; the caller has to check
    // cancelled itself.
    Promise<void> woken;
    QTimer::singleShot(delay, s.context.get(), [woken]() mutable { woken.resolve(); });
    s.addCancelWaker(woken);
    co_await woken;
}

QCoro::Task<void> verifyAndPlace(State& s, QString partial, QString target)
{
    // A cancellation returns without an exception, here and below, and shows as inPlace still
    // being false.
    if (s.cancelled)
        co_return;
    const qint64 size = s.req.expectedSize;
    s.emitProgress(size);
    DigestStop stop = makeDigestStop();
    s.abort = [stop] { stop->store(true); };
    if (s.cancelled)
        stop->store(true);
    std::optional<QString> digest;
    // The running digest counts if it covers the whole file; otherwise the file is read again from
    // disk.
    if (s.hash && s.hashedUpTo == size) {
        digest = QString::fromLatin1(s.hash->result().toHex());
        s.hash.reset();
    } else {
        try {
            auto hashing = sha256OfFile(partial, stop);
            digest = co_await std::move(hashing);
        } catch (const DigestException& e) {
            s.abort = nullptr;
            throw DownloadException(QStringLiteral("hash failed: ") + e.toString());
        }
    }
    s.abort = nullptr;
    if (!digest)
        co_return;
    // A case-sensitive comparison with lowercase hex, so expectedSha256 must be lowercase too.
    if (*digest != s.req.expectedSha256) {
        // Left in place, the full-sized file would be picked up and refused again on the next try.
        removePartial(partial);
        throw DownloadException(QStringLiteral("sha256 mismatch (expected %1, got %2)").arg(s.req.expectedSha256, *digest));
    }
    // The last point where a cancellation counts; the rename below replaces an existing target in
    // one step.
    if (s.cancelled)
        co_return;
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0)
        throw DownloadException(QStringLiteral("finalize failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
    s.inPlace = true;
    s.emitProgress(size);
}

QCoro::Task<void> transferOwn(State& s, QString target)
{
    const FileDownloader::Options& opt = s.shared->options;
    const QString partial = target + QStringLiteral(".part");
    const QString dir = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(dir))
        throw DownloadException(QStringLiteral("write failed: cannot create ") + dir);
    int failures = 0;
    QString reason;
    // Each round resumes from the length found on disk and ends once that is the expected size and
    // the digest has been checked.
    while (true) {
        if (s.cancelled)
            co_return;
        qint64 have = fileSize(partial);
        if (have == s.req.expectedSize) {
            auto verifying = verifyAndPlace(s, partial, target);
            co_await std::move(verifying);
            co_return;
        }
        if (have > s.req.expectedSize) {
            removePartial(partial);
            have = 0;
        }
        auto attempt = runAttempt(s, have, partial);
        AttemptResult r = co_await std::move(attempt);
        if (s.cancelled || r.kind == AttemptResult::Cancelled)
            co_return;
        if (r.kind == AttemptResult::Final)
            std::rethrow_exception(r.error);
        // The useless bytes are gone, so the next round starts from 0, and a request from 0 cannot
        // end in Restart.
        if (r.kind == AttemptResult::Restart)
            continue;
        // Attempts that bring no bytes add up, while received bytes reset the count, so a line
        // that keeps breaking can still finish.
        if (r.received == 0) {
            ++failures;
            reason = r.kind == AttemptResult::Retry && !r.reason.isEmpty() ? r.reason : QStringLiteral("no data received");
        } else {
            failures = 0;
            if (r.kind == AttemptResult::Body)
                continue;
        }
        // With 3 retries, the fourth empty attempt in a row gives up.
        if (failures > opt.retries)
            throw DownloadException(QStringLiteral("download failed after %1 retries: %2").arg(opt.retries).arg(reason));
        // Doubles the delay: with a base of 1 s, failures 1, 2 and 3 wait 1, 2 and 4 s. After a
        // break that still brought bytes failures is 0 and the base delay applies. The cap of 20
        // bounds the shift.
        const int exponent = std::max(failures, 1) - 1;
        co_await sleepFor(s, opt.retryBaseDelay * (qint64(1) << std::min(exponent, 20)));
    }
}

QCoro::Task<void> transfer(State& s)
{
    using Flight = FileDownloader::Shared::Flight;
    // Made absolute so that a relative and an absolute spelling of one target share a key.
    const QString target = QFileInfo(s.req.target).absoluteFilePath();
    auto& inFlight = s.shared->inFlight;
    // A loop, since another waiter may have claimed the target before this one runs.
    while (inFlight.contains(target)) {
        std::shared_ptr<Flight> other = inFlight.value(target);
        Promise<void> woken;
        other->waiters.push_back(woken);
        s.addCancelWaker(woken);
        co_await woken;
        if (s.cancelled)
            co_return;
        // The other job's file serves if it has the same size and digest. Otherwise this job goes
        // round again and transfers the file itself once the target is free.
        if (other->succeeded && other->size == s.req.expectedSize && other->sha256 == s.req.expectedSha256
            && fileSize(target) == s.req.expectedSize) {
            s.inPlace = true;
            s.emitProgress(s.req.expectedSize);
            co_return;
        }
    }
    auto flight = std::make_shared<Flight>();
    flight->size = s.req.expectedSize;
    flight->sha256 = s.req.expectedSha256;
    // Nothing suspends between the last lookup and this insertion, so two jobs cannot both claim
    // the target.
    inFlight.insert(target, flight);
    // Hands the target on however this transfer ends.
    struct Release {
        std::shared_ptr<FileDownloader::Shared> shared;
        QString target;
        std::shared_ptr<Flight> flight;
        ~Release()
        {
            // Removed before the waiters wake, or they would find the finished flight and wait on
            // it again.
            if (shared->inFlight.value(target) == flight)
                shared->inFlight.remove(target);
            for (Promise<void>& p : flight->waiters)
                p.resolve();
        }
    } release{s.shared, target, flight};
    auto own = transferOwn(s, target);
    co_await std::move(own);
    // Set before release is destroyed and wakes the waiters; an exception skips this line and
    // leaves false.
    flight->succeeded = s.inPlace;
}

QCoro::Task<void> runJob(std::shared_ptr<State> s)
{
    try {
        co_await transfer(*s);
    } catch (...) {
        // An error after a cancellation is dropped, so the job counts as cancelled and not as
        // failed.
        if (!s->cancelled)
            s->error = std::current_exception();
    }
    s->ended = true;
    // Resolving the promise may resume a waiter that deletes the job; the QPointer then reads null
    // and no signal is sent.
    QPointer<DownloadJob> owner = s->owner;
    const std::exception_ptr error = s->error;
    const bool inPlace = s->inPlace;
    s->endedPromise.resolve();
    if (owner) {
        if (error)
            Q_EMIT owner->failed(errorTextOf(error));
        else if (inPlace)
            Q_EMIT owner->completed();
    }
}

}  // namespace

FileDownloader::FileDownloader() : FileDownloader(Options{}) {}

FileDownloader::FileDownloader(Options options) : d(std::make_shared<Shared>())
{
    d->options = std::move(options);
}

FileDownloader::~FileDownloader() = default;

const FileDownloader::Options& FileDownloader::options() const { return d->options; }

std::unique_ptr<DownloadJob> FileDownloader::download(DownloadRequest request) const
{
    auto state = std::make_shared<DownloadJob::State>();
    state->shared = d;
    state->req = std::move(request);
    return std::unique_ptr<DownloadJob>(new DownloadJob(std::move(state)));
}

QCoro::Task<void> FileDownloader::fetch(DownloadRequest request, ProgressFn onProgress,
                                        std::shared_ptr<JobToken> cancel) const
{
    std::unique_ptr<DownloadJob> job = download(std::move(request));
    if (onProgress)
        QObject::connect(job.get(), &DownloadJob::progress, job.get(), [onProgress](const DownloadProgress& p) { onProgress(p); });
    std::shared_ptr<State> state = job->s;
    int callbackId = 0;
    // If the token fires before start(), start() does nothing and endedPromise is already
    // resolved, so the wait below ends.
    if (cancel)
        callbackId = cancel->onCancelled([state] { state->cancel(); });
    job->start();
    std::exception_ptr error;
    // The exception is held back so that the callback comes off the token on failure too.
    try {
        co_await job->finished();
    } catch (...) {
        error = std::current_exception();
    }
    if (cancel && callbackId != 0)
        cancel->removeCancelCallback(callbackId);
    if (error)
        std::rethrow_exception(error);
    // No error and no file in place leaves cancellation as the outcome.
    if (!state->inPlace)
        throw JobCancelled();
}

DownloadJob::DownloadJob(std::shared_ptr<State> state) : s(std::move(state)) { s->owner = this; }

DownloadJob::~DownloadJob()
{
    // Cleared first, so the cancellation cannot emit signals from an object being destroyed.
    s->owner = nullptr;
    s->cancel();
}

void DownloadJob::start()
{
    if (s->started || s->cancelled)
        return;
    s->started = true;
    // The returned task can be dropped: QCoro tasks start at once and run on without their handle.
    runJob(s);
}

bool DownloadJob::isStarted() const { return s->started; }
bool DownloadJob::isEnded() const { return s->ended; }
bool DownloadJob::wasCancelled() const { return s->cancelled && !s->inPlace && !s->error; }

QCoro::Task<void> DownloadJob::cancel()
{
    // A copy, since the job may be deleted while this waits. The wait ends once a running transfer
    // has let go of its partial file.
    std::shared_ptr<State> state = s;
    state->cancel();
    co_await state->endedPromise;
}

QCoro::Task<void> DownloadJob::finished()
{
    std::shared_ptr<State> state = s;
    co_await state->endedPromise;
    // A cancelled job ends here without an exception; fetch() turns that case into JobCancelled.
    if (state->error)
        std::rethrow_exception(state->error);
}

}  // namespace orv
