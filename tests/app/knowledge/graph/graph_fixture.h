/*
 * Tests fill the fake helper's public fields, and its coroutines answer from them while recording
 * each call. The database half opens one temporary database and hands it to both the store and the
 * documents source, so they work on the same rows a test inserts. Nothing links the two halves: a
 * document added here has no vector or chunks until the test scripts them under the same id.
 */
#pragma once

// A real database file with documents, and a scripted knowledge helper.

#include "app/knowledge/graph/graph_sources.h"
#include "app/knowledge/graph/knowledge_store.h"
#include "app/knowledge/knowledge_exceptions.h"
#include "tests/app/database/db_test_support.h"

#include <QHash>
#include <QSet>
#include <map>

namespace orv::test {

class FakeGraphHelper : public GraphHelper {
public:
    std::map<QString, QVector<float>> vectors;
    QHash<QString, QList<ChunkHit>> chunks;
    QSet<QString> failingChunks;  // listChunks throws KnowledgeException
    QList<ChunkHit> passages;     // what retrieve answers
    bool unavailable = false;
    std::vector<QStringList> vectorCalls;
    QStringList chunkCalls;
    int retrieveCalls = 0;

    QCoro::Task<QList<DocumentVectorResult>> documentVectors(QStringList ids) override
    {
        // Recorded before the unavailable check, so calls that end in an exception count too.
        vectorCalls.push_back(ids);
        if (unavailable)
            throw KnowledgeUnavailableException(QStringLiteral("지식 엔진 준비 중"));
        QList<DocumentVectorResult> out;
        // Ids without a scripted vector are skipped, so the answer can be shorter than the
        // request.
        for (const QString& id : ids)
            if (vectors.count(id))
                out.push_back({id, vectors[id], 2});
        co_return out;
    }
    QCoro::Task<QList<ChunkHit>> listChunks(QString documentId) override
    {
        chunkCalls << documentId;
        if (unavailable)
            throw KnowledgeUnavailableException(QStringLiteral("지식 엔진 준비 중"));
        if (failingChunks.contains(documentId))
            throw KnowledgeException(QStringLiteral("chunks lost"));
        co_return chunks.value(documentId);
    }
    QCoro::Task<QList<ChunkHit>> retrieve(QString, QStringList allowed, int, double) override
    {
        ++retrieveCalls;
        if (unavailable)
            throw KnowledgeUnavailableException(QStringLiteral("지식 엔진 준비 중"));
        QList<ChunkHit> out;
        // Only the allowed ids filter the passages; the query, count and minimum are ignored, and
        // the scripted order is kept.
        for (const ChunkHit& p : passages)
            if (allowed.contains(p.documentId))
                out << p;
        co_return out;
    }
};

struct GraphDb {
    // Must stay the first member: the store and documents are built from it, and members
    // initialise in declaration order.
    TempDb db;
    KnowledgeStore store{*db};
    DatabaseGraphDocuments documents{*db};

    void addDocument(const QString& id, qint64 embeddedAt = 1000, const QString& sourceType = QStringLiteral("txt"),
                     const QString& status = QStringLiteral("ready"), const QString& content = QString())
    {
        db.exec(QStringLiteral("INSERT INTO documents (id, name, source_uri, source_type, content, size_bytes, status, "
                               "created_at, embedded_at) VALUES (?, ?, ?, ?, ?, 1, ?, 1, ?)"),
                {id, QStringLiteral("이름 ") + id, QStringLiteral("file:///docs/") + id, sourceType,
                 content.isNull() ? SqlValue() : SqlValue(content), status, embeddedAt});
    }
    // SQLite's running count of changed rows on the connection; compare two readings to show that
    // nothing was written between them.
    qint64 changes() { return db.scalar(QStringLiteral("SELECT total_changes()")); }
    QString text(const QString& sql, SqlArgs args = {})
    {
        auto rows = db.query(sql, std::move(args));
        // An empty result and an SQL NULL both give "(null)".
        return rows.empty() || rows.front().at(0).isNull() ? QStringLiteral("(null)") : rows.front().at(0).toText();
    }
};

}  // namespace orv::test
