#pragma once

#include "app/core/serial_queue.h"
#include "app/core/worker_promise.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

class DocumentStore;
class DocumentTextExtractor;
class KnowledgeEngine;

// What one import did.
struct ImportReport {
    int added = 0;
    int updated = 0;
    int unchanged = 0;
    int unsupported = 0;
    int tooLarge = 0;
    QStringList errors;

    // The one-line Korean summary for the snack bar.
    QString summary() const;
};

// Where the queue's time went, summed over the documents it processed, in
// nanoseconds of wall time. Read by profiling runs.
struct DocumentStageTimes {
    qint64 extract = 0;  // text extraction: the worker or the host's PDF reader
    qint64 store = 0;    // the pipeline's database reads and writes
    qint64 index = 0;    // the helper's indexing call, as this side waits for it
    qint64 between = 0;  // the loop between one document's end and the next one's start
    int documents = 0;
};

// Turns files and meeting texts into indexed documents: imports decide per
// file whether it is new, changed or unchanged, and one loop runs each queued
// document through extraction and the helper. Helper deletes that fail are
// recorded and repeated when the helper is back.
class DocumentManager : public QObject {
    Q_OBJECT
public:
    using Ready = std::function<bool()>;
    using Log = std::function<void(const QString&)>;

    static constexpr qint64 kMaxFileBytes = 52428800;

    DocumentManager(KnowledgeEngine* engine, Ready knowledgeReady, DocumentTextExtractor* extractor,
                    DocumentStore* store, Log log = {}, QObject* parent = nullptr);
    ~DocumentManager() override;

    QCoro::Task<ImportReport> importPaths(QStringList paths);
    QCoro::Task<QString> upsertMeetingDocument(QString text, QString title, qint64 changeHash, QString sourceUri);
    QCoro::Task<void> reindex(QString id);
    QCoro::Task<void> deleteDocument(QString id);
    QCoro::Task<void> resumePending();
    int pendingCount() const;
    const DocumentStageTimes& stageTimes() const { return times_; }
    QCoro::Task<void> dispose();

    std::chrono::milliseconds disposeWait{5000};

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<ImportReport> importFiles(QStringList paths);
    QCoro::Task<QString> upsertMeeting(QString text, QString title, qint64 changeHash, QString sourceUri);
    QStringList listFiles(const QStringList& paths, ImportReport& report);
    void enqueue(const QString& id);
    QCoro::Task<void> runQueue(Promise<void> done);
    QCoro::Task<void> processDocument(QString id);
    QCoro::Task<void> deleteRemote(QString id);
    QCoro::Task<void> replayPendingDeletes();
    int bumpGeneration(const QString& id);
    int generationOf(const QString& id) const { return generations_.value(id, 0); }
    void log(const QString& line) const;

    KnowledgeEngine* engine_;
    Ready knowledgeReady_;
    DocumentTextExtractor* extractor_;
    DocumentStore* store_;
    Log log_;
    QQueue<QString> queue_;
    QSet<QString> queuedIds_;
    std::optional<QString> currentId_;
    std::optional<Promise<void>> worker_;
    bool disposed_ = false;
    SerialQueue importChain_;
    QHash<QString, int> generations_;
    QSet<QString> requeueAfterCurrent_;
    DocumentStageTimes times_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
