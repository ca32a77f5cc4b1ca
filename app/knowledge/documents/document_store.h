#pragma once

#include "app/database/tables.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

class AppDatabase;
template <typename R> class SqlWatch;

// A document without its text.
struct DocumentListItem {
    QString id;
    QString name;
    QString sourceUri;
    QString sourceType;
    std::optional<qint64> pageCount;
    qint64 sizeBytes = 0;
    QString status;
    std::optional<QString> error;
    std::optional<qint64> chunkCount;
    std::optional<qint64> embeddedAt;
    bool operator==(const DocumentListItem&) const = default;
};

// The processed-file record of one source URI.
struct ProcessedRecord {
    QString uri;
    QString documentId;
    qint64 sizeBytes = 0;
    qint64 modifiedAt = 0;
    bool operator==(const ProcessedRecord&) const = default;
};

// The knowledge base's access to "documents", "processed_uris" and the
// pending helper deletes in "settings". Holds nothing but the database.
class DocumentStore {
public:
    static const QString kPendingDeletePrefix;  // "pending_remote_delete:"

    explicit DocumentStore(AppDatabase& db);

    AppDatabase& database() const { return db_; }

    QCoro::Task<std::optional<KnowledgeDocument>> byId(QString id);
    QCoro::Task<int> setStatus(QString id, QString status, std::optional<QString> error = std::nullopt);
    QCoro::Task<int> saveText(QString id, QString content, std::optional<qint64> pageCount = std::nullopt);
    QCoro::Task<int> markReady(QString id, qint64 chunkCount);
    QCoro::Task<int> resetToPending(QString id);
    QCoro::Task<int> rename(QString id, QString name);
    QCoro::Task<int> remove(QString id);  // the Part's "delete"
    QCoro::Task<QString> insertImported(qint64 modifiedAt, QString name, qint64 sizeBytes, QString sourceType,
                                        QString sourceUri);
    QCoro::Task<void> markChanged(QString id, qint64 modifiedAt, qint64 sizeBytes, QString sourceUri);
    QCoro::Task<std::optional<ProcessedRecord>> processedByUri(QString uri);
    // The first 400 characters of the text; none without a row or a text.
    QCoro::Task<std::optional<QString>> contentOf(QString id);
    QCoro::Task<std::vector<DocumentListItem>> documentsWithStatus(QSet<QString> statuses);
    QCoro::Task<std::vector<DocumentListItem>> readyDocuments();
    // Imported documents (no meetings), newest first, then by name.
    std::shared_ptr<SqlWatch<std::vector<DocumentListItem>>> watchLibrary();
    QCoro::Task<void> recordPendingDelete(QString id);
    // Oldest first.
    QCoro::Task<QStringList> pendingDeletes();
    QCoro::Task<int> clearPendingDelete(QString id);

    // Meeting id to its document.
    QCoro::Task<QHash<QString, DocumentListItem>> meetingDocuments();
    std::shared_ptr<SqlWatch<int>> watchMeetingMemoryCount();

private:
    AppDatabase& db_;
};

}  // namespace orv
