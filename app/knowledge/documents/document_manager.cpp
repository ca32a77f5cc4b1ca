/*
 * Imports files and meeting notes into the document store and feeds them one by one to the
 * knowledge engine. An import writes the row first and then queues its id; a single detached
 * worker takes ids from the queue, extracts text where none is stored, has it indexed and sets the
 * row's status along the way. A change to a document raises its generation, so a pass already
 * running drops its result and the newly queued pass replaces it. Engine deletes that fail are
 * recorded and replayed before unfinished documents are queued again.
 */
#include "app/knowledge/documents/document_manager.h"

#include "app/core/user_text.h"
#include "app/core/error_text.h"
#include "app/core/parse_exception.h"
#include "app/core/task_helpers.h"
#include "app/core/text_lists.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/documents/document_text_extractor.h"
#include "app/knowledge/helper/index_rebuild.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "app/knowledge/knowledge_exceptions.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace orv {

namespace {

// A file-system failure: its message goes to the report, not to the log.
struct FileSystemFailure {
    QString message;
};

const QString kUnexpected = QStringLiteral("처리 중 예상치 못한 오류가 발생했습니다");

// Reverses the file URI built in importFiles. A URI of another scheme gives an empty path.
QString pathOfUri(const QString& uri)
{
    return QUrl(uri).toLocalFile();
}

// Wall time since it was made or last read.
struct Lap {
    QElapsedTimer clock;
    Lap() { clock.start(); }
    qint64 take()
    {
        const qint64 n = clock.nsecsElapsed();
        clock.restart();
        return n;
    }
};

// Resumes on a later turn of the event loop.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    // The handle is copied into the timer call, which fires even when the manager is gone by then,
    // so the resumed code must check for that itself.
    void await_suspend(std::coroutine_handle<> h) const
    {
        QTimer::singleShot(0, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace

QString ImportReport::summary() const
{
    QStringList parts;
    // Counts of 0 are left out: 2 added and 1 error give "2개 추가, 1개 읽기 실패".
    auto add = [&parts](int n, const char* text) {
        if (n > 0)
            parts << QString::number(n) + QString::fromUtf8(text);
    };
    add(added, "개 추가");
    add(updated, "개 갱신");
    add(unchanged, "개 건너뜀(이미 있음)");
    add(unsupported, "개 미지원 형식");
    add(tooLarge, "개 너무 큼(50MB 초과)");
    add(int(errors.size()), "개 읽기 실패");
    if (parts.isEmpty())
        return QStringLiteral("추가할 파일이 없습니다");
    return parts.join(QStringLiteral(", "));
}

DocumentManager::DocumentManager(KnowledgeEngine* engine, Ready knowledgeReady, DocumentTextExtractor* extractor,
                                 DocumentStore* store, Log log, QObject* parent)
    : QObject(parent),
      engine_(engine),
      knowledgeReady_(std::move(knowledgeReady)),
      extractor_(extractor),
      store_(store),
      log_(std::move(log))
{
}

// Suspended coroutines hold their own copy of the flag, so they can still read it after the
// manager is gone and return without using its members.
DocumentManager::~DocumentManager()
{
    *alive_ = false;
}

void DocumentManager::log(const QString& line) const
{
    if (log_)
        log_(line);
}

int DocumentManager::pendingCount() const
{
    // The document in work has already left the queue, so it is added: two waiting and one running
    // give 3.
    return int(queue_.size()) + (currentId_ ? 1 : 0);
}

// An unknown id counts as 0, so its first bump gives 1. A running processDocument compares this
// number with the one it noted at its start; callers bump before they wait on the store, so that
// it notices the change in time.
int DocumentManager::bumpGeneration(const QString& id)
{
    const int next = generations_.value(id, 0) + 1;
    generations_.insert(id, next);
    return next;
}

// --- imports -------------------------------------------------------------------------

QCoro::Task<ImportReport> DocumentManager::importPaths(QStringList paths)
{
    // The lambda is not a coroutine itself: it passes copies on to importFiles, whose parameters
    // live in that coroutine's own frame. The work therefore does not depend on the lambda's
    // captures staying alive.
    std::function<QCoro::Task<ImportReport>()> job = [this, paths] { return importFiles(paths); };
    ImportReport report = co_await importChain_.run<ImportReport>(std::move(job));
    co_return report;
}

QStringList DocumentManager::listFiles(const QStringList& paths, ImportReport& report)
{
    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo info(path);  // follows links
        if (info.isDir()) {
            const QString root = info.absoluteFilePath();
            // Hidden entries and links are never taken, so nothing outside
            // the folder is reached.
            QStringList stack{root};
            while (!stack.isEmpty()) {
                const QString dir = stack.takeFirst();
                QDir d(dir);
                if (!d.isReadable()) {
                    report.errors << path + QStringLiteral(": ") + QStringLiteral("폴더를 읽을 수 없습니다");
                    break;
                }
                const QFileInfoList entries = d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                                  | QDir::System,
                                                              QDir::Name | QDir::DirsLast);
                QStringList subdirs;
                for (const QFileInfo& e : entries) {
                    if (e.fileName().startsWith(u'.') || e.isSymLink())
                        continue;
                    if (e.isDir())
                        subdirs << e.absoluteFilePath();
                    else if (e.isFile())
                        files << e.absoluteFilePath();
                }
                // Putting the subfolders in front makes the walk depth first: a folder's own files
                // come first, then all of its first subfolder, then the next one.
                stack = subdirs + stack;
            }
        } else if (info.isFile()) {
            files << path;
        } else {
            report.errors << path + QStringLiteral(": 찾을 수 없습니다");
        }
    }
    return files;
}

QCoro::Task<ImportReport> DocumentManager::importFiles(QStringList paths)
{
    ImportReport report;
    const QStringList files = listFiles(paths, report);
    for (const QString& file : files) {
        const QString format = documentFormatOf(file);
        if (format.isEmpty()) {
            ++report.unsupported;
            continue;
        }
        std::optional<QString> fsFailure;
        std::optional<QString> otherFailure;
        try {
            const QFileInfo info(file);
            if (!info.exists())
                throw FileSystemFailure{QStringLiteral("파일 정보를 읽을 수 없습니다")};
            const qint64 size = info.size();
            if (size > kMaxFileBytes) {
                ++report.tooLarge;
                continue;
            }
            // The URI is the key that recognises a file again, so the path is made absolute and
            // cleaned first: "a.pdf" and "x/../a.pdf" from the same folder give one document, not
            // two.
            const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(file));
            const QString uri = QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded);
            const qint64 modified = info.lastModified().toMSecsSinceEpoch();
            const QString name = fileNameOf(absolute);
            // An unknown URI adds a document. A known one is compared by size and modification
            // time alone, without reading the file; a difference in either queues it again.
            const std::optional<ProcessedRecord> record = co_await store_->processedByUri(uri);
            if (!record) {
                const QString id = co_await store_->insertImported(modified, name, size, format, uri);
                ++report.added;
                enqueue(id);
            } else if (record->sizeBytes == size && record->modifiedAt == modified) {
                ++report.unchanged;
            } else {
                // Comes before the wait on the store, so a pass still working on the old file
                // finds itself stale when it resumes.
                bumpGeneration(record->documentId);
                co_await store_->markChanged(record->documentId, modified, size, uri);
                ++report.updated;
                enqueue(record->documentId);
            }
        } catch (const FileSystemFailure& e) {
            fsFailure = e.message;
        } catch (...) {
            otherFailure = errorTextOf(std::current_exception());
        }
        if (fsFailure)
            report.errors << file + QStringLiteral(": ") + *fsFailure;
        if (otherFailure) {
            log(QStringLiteral("[DocumentManager] import ") + file + QStringLiteral(" failed: ") + *otherFailure);
            report.errors << file + QStringLiteral(": ") + userFailureText(*otherFailure);
        }
    }
    co_return report;
}

QCoro::Task<QString> DocumentManager::upsertMeetingDocument(QString text, QString title, qint64 changeHash,
                                                            QString sourceUri)
{
    std::function<QCoro::Task<QString>()> job = [this, text, title, changeHash, sourceUri] {
        return upsertMeeting(text, title, changeHash, sourceUri);
    };
    QString id = co_await importChain_.run<QString>(std::move(job));
    co_return id;
}

// A meeting has no file, so the caller's text is stored directly and changeHash takes the place of
// the modification time. An equal hash returns the known id at once and leaves title, text and
// queue as they are.
QCoro::Task<QString> DocumentManager::upsertMeeting(QString text, QString title, qint64 changeHash,
                                                    QString sourceUri)
{
    const std::optional<ProcessedRecord> record = co_await store_->processedByUri(sourceUri);
    QString id;
    if (!record) {
        id = co_await store_->insertImported(changeHash, title, qint64(text.size()), QStringLiteral("meeting"),
                                             sourceUri);
    } else if (record->modifiedAt == changeHash) {
        co_return record->documentId;
    } else {
        id = record->documentId;
        bumpGeneration(id);
        co_await store_->markChanged(id, changeHash, qint64(text.size()), sourceUri);
    }
    co_await store_->rename(id, title);
    // The text must be stored before the id is queued: processDocument cannot extract a meeting
    // and would put it back to pending.
    co_await store_->saveText(id, text, std::nullopt);
    enqueue(id);
    co_return id;
}

// --- the queue ---------------------------------------------------------------------------

void DocumentManager::enqueue(const QString& id)
{
    // A waiting id is not queued twice. The id in work has left queuedIds_, so it can be queued
    // again, which is how a change during processing gets a second pass.
    if (disposed_ || queuedIds_.contains(id))
        return;
    queuedIds_.insert(id);
    queue_.enqueue(id);
    Q_EMIT changed();
    if (!worker_) {
        // worker_ is set before the coroutine starts, so that further calls find a worker and at
        // most one runs at a time.
        Promise<void> done;
        worker_ = done;
        detach(runQueue(done));
    }
}

QCoro::Task<void> DocumentManager::runQueue(Promise<void> done)
{
    // The destructor resolves the promise on each way out, including the early returns after the
    // manager is gone; otherwise dispose would wait out its full limit.
    struct Finish {
        Promise<void> done;
        ~Finish() { done.resolve(); }
    } finish{done};
    auto alive = alive_;
    Lap gap;
    // Lets the caller of enqueue finish its own step before the first document is taken.
    co_await NextTurn{};
    // The alive flag is tested first because the other conditions read members.
    while (*alive && !queue_.isEmpty() && !disposed_) {
        const QString id = queue_.dequeue();
        queuedIds_.remove(id);
        currentId_ = id;
        Q_EMIT changed();
        times_.between += gap.take();
        // A catch block cannot contain co_await, so the failure is kept as text and the store is
        // updated after the block.
        std::optional<QString> failure;
        try {
            co_await processDocument(id);
        } catch (...) {
            failure = errorTextOf(std::current_exception());
        }
        if (!*alive)
            co_return;
        ++times_.documents;
        // The result is thrown away on purpose: reading the lap restarts it, so the processing
        // time does not count as time between documents.
        gap.take();
        if (failure) {
            log(QStringLiteral("[DocumentManager] processing ") + id + QStringLiteral(" failed: ") + *failure);
            try {
                // A document deleted in the meantime has no row to mark. An error while marking is
                // swallowed so that the worker goes on with the next document.
                const auto row = co_await store_->byId(id);
                if (row)
                    co_await store_->setStatus(id, QStringLiteral("failed"), kUnexpected);
            } catch (...) {
            }
            if (!*alive)
                co_return;
        }
        currentId_.reset();
        // resumePending leaves a mark here when it meets the document in work. The mark is
        // consumed even if nothing follows, and the document is queued again only if this pass
        // left it pending, so a finished one is not done twice.
        if (requeueAfterCurrent_.remove(id) && knowledgeReady_() && !disposed_) {
            try {
                const auto row = co_await store_->byId(id);
                if (*alive && row && row->status() == u"pending")
                    enqueue(id);
            } catch (...) {
            }
            if (!*alive)
                co_return;
        }
        Q_EMIT changed();
    }
    // No wait lies between finding the queue empty and this reset, so an id queued later starts a
    // new worker and is not left lying.
    if (*alive)
        worker_.reset();
}

QCoro::Task<void> DocumentManager::processDocument(QString id)
{
    const int generation = generationOf(id);
    // Extraction and indexing can outlast a shutdown that stopped waiting:
    // nothing of ours is touched after them once we are gone.
    auto alive = alive_;
    // True once an import, a meeting update or a reindex has bumped the document since this pass
    // began. From then on the pass must not write its results, as they belong to the older
    // version.
    auto stale = [this, id, generation] { return generationOf(id) != generation; };
    Lap lap;
    const std::optional<KnowledgeDocument> row = co_await store_->byId(id);
    times_.store += lap.take();
    if (!row)
        co_return;
    // Without a ready engine, or for a meeting whose text is not stored, nothing can be done now.
    // The row stays pending, where resumePending finds it.
    if (!knowledgeReady_() || (!row->content() && row->sourceType() == u"meeting")) {
        co_await store_->setStatus(id, QStringLiteral("pending"));
        co_return;
    }
    QString text;
    if (row->content()) {
        text = *row->content();
    } else {
        co_await store_->setStatus(id, QStringLiteral("parsing"));
        times_.store += lap.take();
        // A ParseException is a refusal whose message is shown on the document. Other exceptions
        // leave this method, and runQueue marks the document failed with the general text.
        std::optional<QString> refusal;
        ExtractedText extracted;
        try {
            extracted = co_await extractor_->extract(pathOfUri(row->sourceUri()));
        } catch (const ParseException& e) {
            refusal = e.message();
        }
        if (!*alive)
            co_return;
        times_.extract += lap.take();
        if (refusal) {
            // A refusal of the old file must not mark the newer version as failed.
            if (!stale())
                co_await store_->setStatus(id, QStringLiteral("failed"), *refusal);
            co_return;
        }
        // Storing this text now would put the old file's content into the row of the newer
        // version.
        if (stale())
            co_return;
        std::optional<qint64> pages;
        if (extracted.pageCount)
            pages = *extracted.pageCount;
        co_await store_->saveText(id, extracted.text, pages);
        text = extracted.text;
    }
    // Saving the text was another wait during which the document may have changed.
    if (stale())
        co_return;
    co_await store_->setStatus(id, QStringLiteral("indexing"));
    times_.store += lap.take();
    int chunks = -1;
    // The two outcomes differ in what follows: an unavailable engine puts the row back to pending,
    // to be taken up by resumePending, while a refusal sets failed, which resumePending does not
    // pick up.
    std::optional<QString> unavailable;
    std::optional<QString> refused;
    try {
        chunks = co_await engine_->indexDocument(id, row->name(), text, mimeTypeOfFormat(row->sourceType()));
    } catch (const KnowledgeUnavailableException& e) {
        unavailable = e.message();
    } catch (const KnowledgeException& e) {
        refused = e.message();
    }
    if (!*alive)
        co_return;
    times_.index += lap.take();
    if (unavailable) {
        if (!stale())
            co_await store_->setStatus(id, QStringLiteral("pending"), *unavailable);
        co_return;
    }
    if (refused) {
        if (!stale())
            co_await store_->setStatus(id, QStringLiteral("failed"), *refused);
        co_return;
    }
    // The row may have been deleted while the engine was indexing. The engine's delete may then
    // have run before the index entry existed, so it is sent again here.
    const std::optional<KnowledgeDocument> after = co_await store_->byId(id);
    if (!after) {
        co_await deleteRemote(id);
        co_return;
    }
    // The engine now holds the older text, but the row is not marked ready; the newer version has
    // its own pass.
    if (stale())
        co_return;
    co_await store_->markReady(id, chunks);
    times_.store += lap.take();
}

// --- deletes, resume, reindex ----------------------------------------------------------------

QCoro::Task<void> DocumentManager::deleteDocument(QString id)
{
    // The row goes first, so a pass that is indexing this document finds no row afterwards and
    // cleans up the engine too.
    co_await store_->remove(id);
    if (queuedIds_.remove(id))
        queue_.removeAll(id);
    Q_EMIT changed();
    co_await deleteRemote(id);
}

// Does not pass an engine failure on to the caller: it is logged and the id is recorded, so that
// replayPendingDeletes can try again. If recording fails too, that is only logged.
QCoro::Task<void> DocumentManager::deleteRemote(QString id)
{
    std::optional<QString> failure;
    try {
        co_await engine_->deleteDocument(id);
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (!failure)
        co_return;
    log(QStringLiteral("[DocumentManager] helper delete ") + id + QStringLiteral(" failed, will retry when ready: ")
        + *failure);
    std::optional<QString> recordFailure;
    try {
        co_await store_->recordPendingDelete(id);
    } catch (...) {
        recordFailure = errorTextOf(std::current_exception());
    }
    if (recordFailure)
        log(QStringLiteral("[DocumentManager] recording pending delete ") + id + QStringLiteral(" failed: ")
            + *recordFailure);
}

QCoro::Task<void> DocumentManager::replayPendingDeletes()
{
    std::optional<QString> failure;
    try {
        const QStringList ids = co_await store_->pendingDeletes();
        for (const QString& id : ids) {
            std::optional<QString> still;
            try {
                co_await engine_->deleteDocument(id);
            } catch (...) {
                still = errorTextOf(std::current_exception());
            }
            if (still) {
                log(QStringLiteral("[DocumentManager] pending delete ") + id + QStringLiteral(" still failing: ")
                    + *still);
                // One failure ends the round, and the ids not yet cleared stay recorded. With A, B
                // and C where B fails, A is cleared while B and C wait for the next call.
                break;
            }
            co_await store_->clearPendingDelete(id);
        }
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (failure)
        log(QStringLiteral("[DocumentManager] replaying pending deletes failed: ") + *failure);
}

QCoro::Task<void> DocumentManager::resumePending()
{
    auto alive = alive_;
    // Old deletes are replayed before documents are queued, and a failure among them does not stop
    // the resuming.
    co_await replayPendingDeletes();
    if (!*alive)
        co_return;
    // Parsing and indexing are included because a pass cut off midway, for example by the program
    // ending, leaves its row in one of these states.
    QSet<QString> open{QStringLiteral("pending"), QStringLiteral("parsing"), QStringLiteral("indexing")};
    const std::vector<DocumentListItem> rows = co_await store_->documentsWithStatus(open);
    if (!*alive)
        co_return;
    for (const DocumentListItem& row : rows) {
        // Queueing the document in work would process it a second time even if the current pass
        // succeeds, so it is only marked for runQueue to decide afterwards.
        if (currentId_ && *currentId_ == row.id)
            requeueAfterCurrent_.insert(row.id);
        else
            enqueue(row.id);
    }
}

QCoro::Task<void> DocumentManager::reindex(QString id)
{
    // Makes a pass already running on this document stale, so that it does not report the old
    // result as ready after the reset.
    bumpGeneration(id);
    co_await store_->resetToPending(id);
    enqueue(id);
}

QCoro::Task<void> DocumentManager::dispose()
{
    // Set before the queue is cleared: enqueue refuses new ids from here on, and the worker stops
    // after its current document.
    disposed_ = true;
    queue_.clear();
    queuedIds_.clear();
    if (!worker_)
        co_return;
    // A copy is needed because the worker resets worker_ when it ends, while this coroutine is
    // still waiting. The wait is limited, so a long extraction or indexing can outlast it.
    const Promise<void> done = *worker_;
    co_await waitAtMost(done, disposeWait);
}

}  // namespace orv
