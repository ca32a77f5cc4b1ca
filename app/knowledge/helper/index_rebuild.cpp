/*
 * Finds ready documents for which the helper returns no vector and indexes them again from the
 * text in the database. run() admits one pass at a time and turns its failure into a log line,
 * while pass() does the work, one document after another. Each document's status goes from ready
 * to indexing and then to ready or failed, and progress is signalled after each one.
 */
#include "app/knowledge/helper/index_rebuild.h"

#include "app/core/error_text.h"
#include "app/core/time_text.h"
#include "app/database/app_database.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "app/knowledge/knowledge_exceptions.h"

#include <QSet>

namespace orv {

// The lookup is case-sensitive, and a key not in the table, "PDF" for example, gets the general
// binary type.
QString mimeTypeOfFormat(const QString& sourceType)
{
    static const QHash<QString, QString> types = {
        { QStringLiteral("pdf"), QStringLiteral("application/pdf") },
        { QStringLiteral("md"), QStringLiteral("text/markdown") },
        { QStringLiteral("txt"), QStringLiteral("text/plain") },
        { QStringLiteral("docx"),
            QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document") },
        { QStringLiteral("pptx"),
            QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation") },
        { QStringLiteral("xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") },
        { QStringLiteral("meeting"), QStringLiteral("text/plain") },
    };
    return types.value(sourceType, QStringLiteral("application/octet-stream"));
}

namespace {

// Statements as plain constants and arguments as named values: g++ 12
// rejects braced temporaries around a co_await.
const char* const kReadyIds
    = "SELECT id FROM documents WHERE status = 'ready' AND content IS NOT NULL ORDER BY created_at";
// The status is tested again because a document may have been removed or changed since the list of
// ids was read.
const char* const kOneText = "SELECT name, source_type, content FROM documents WHERE id = ? AND status = 'ready'";
const char* const kIndexing = "UPDATE documents SET status = 'indexing' WHERE id = ?";
// The status test in this and the next two statements keeps a result from overwriting a status
// that other code has set during the indexing.
const char* const kBackToReady = "UPDATE documents SET status = 'ready' WHERE id = ? AND status = 'indexing'";
const char* const kMarkReady = "UPDATE documents SET status = 'ready', error = NULL, chunk_count = ?, embedded_at = ? "
                               "WHERE id = ? AND status = 'indexing'";
const char* const kMarkFailed = "UPDATE documents SET status = 'failed', error = ? WHERE id = ? AND status = 'indexing'";

} // namespace

IndexRebuild::IndexRebuild(AppDatabase& db, KnowledgeEngine& engine, Log log)
    : db_(db)
    , engine_(engine)
    , log_(std::move(log))
{
}

void IndexRebuild::setProgress(int done, int total)
{
    done_ = done;
    total_ = total;
    Q_EMIT progressChanged();
}

// A call during a running pass returns at once without waiting for it. The last signal goes out
// after running_ is cleared, so listeners see the pass as ended.
QCoro::Task<void> IndexRebuild::run()
{
    if (running_)
        co_return;
    running_ = true;
    QString failure;
    try {
        co_await pass();
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    running_ = false;
    if (!failure.isEmpty() && log_)
        log_(QString::fromUtf8("[HelperSupervisor] index rebuild stopped: ") + failure);
    Q_EMIT progressChanged();
}

QCoro::Task<void> IndexRebuild::pass()
{
    const SqlRows ready = co_await db_.query(QString::fromUtf8(kReadyIds));
    if (ready.empty())
        co_return;
    QStringList ids;
    for (const SqlRow& row : ready)
        ids.append(row.value(QString::fromUtf8("id")).toText());
    QSet<QString> known;
    const QList<DocumentVectorResult> vectors = co_await engine_.documentVectors(ids);
    for (const DocumentVectorResult& v : vectors)
        known.insert(v.documentId);
    // Keeps the order of creation: with ids a, b, c and vectors for a and c, only b is missing and
    // the total is 1.
    QStringList missing;
    for (const QString& id : ids)
        if (!known.contains(id))
            missing.append(id);
    if (missing.isEmpty())
        co_return;
    if (log_)
        log_(QString::fromUtf8("[HelperSupervisor] %1 documents are missing from the index; indexing them again")
                 .arg(missing.size()));
    setProgress(0, int(missing.size()));
    for (int i = 0; i < missing.size(); ++i) {
        const QString id = missing[i];
        const SqlArgs byId { id };
        // Read one text at a time: documents may be large.
        const SqlRows rows = co_await db_.query(QString::fromUtf8(kOneText), byId);
        if (rows.empty()) {
            // A skipped document counts as done, so the progress still reaches the total.
            setProgress(i + 1, total_);
            continue;
        }
        const SqlRow& row = rows.front();
        co_await db_.execute(QString::fromUtf8(kIndexing), byId);
        // Stays at -1 unless the helper answers; a count of 0 chunks is still a success.
        int chunks = -1;
        QString refusal;
        bool unavailable = false;
        // The handlers only record what happened, because the database updates that follow need
        // co_await, which is not allowed inside a catch handler.
        try {
            const QString name = row.value(QString::fromUtf8("name")).toText();
            const QString text = row.value(QString::fromUtf8("content")).toText();
            const QString mime = mimeTypeOfFormat(row.value(QString::fromUtf8("source_type")).toText());
            chunks = co_await engine_.indexDocument(id, name, text, mime);
        } catch (const KnowledgeUnavailableException&) {
            unavailable = true;
        } catch (const KnowledgeException& e) {
            refusal = e.message();
        }
        if (unavailable) {
            // Still ready in the app; the next pass tries it again.
            co_await db_.execute(QString::fromUtf8(kBackToReady), byId);
            // Ends the whole pass, so the remaining documents are not touched; run() logs the
            // message.
            throw KnowledgeUnavailableException(QString::fromUtf8("헬퍼를 쓸 수 없어 색인 복구를 멈췄습니다"));
        }
        if (chunks >= 0) {
            // The values follow the order of the placeholders: chunk count, time, id.
            const SqlArgs args { chunks, qint64(nowMs()), id };
            co_await db_.execute(QString::fromUtf8(kMarkReady), args);
        } else {
            const SqlArgs args { refusal, id };
            co_await db_.execute(QString::fromUtf8(kMarkFailed), args);
        }
        setProgress(i + 1, total_);
    }
    if (log_)
        log_(QString::fromUtf8("[HelperSupervisor] index rebuilt: %1 documents indexed again").arg(total_));
}

} // namespace orv
