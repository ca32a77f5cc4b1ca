/*
 * Declares the access layer for a meeting's generated content on top of AppDatabase. One-off reads
 * and writes are coroutines that must be awaited for their result or failure, while the watch
 * methods return streams. Writers of the summary row all go through upsert, and upsertIn offers
 * the same step to code that already holds a session.
 */
#pragma once

#include "app/database/action_item_draft.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <optional>
#include <vector>

namespace orv {

// Reads and writes what is generated for a meeting: its summary row, action
// items, template summaries, the user's templates, free-text note saves and
// the "notes_since" marker. No state of its own; catches nothing.
class SummaryRepository {
public:
    // Keeps a reference and takes no ownership, so the database must outlive the repository.
    explicit SummaryRepository(AppDatabase& db);

    AppDatabase& database() const { return db_; }

    // Coroutine members take their arguments by value, because a reference could dangle once the
    // coroutine suspends. Keep that when adding new ones.
    QCoro::Task<std::optional<MeetingSummaryRow>> getSummary(QString meetingId);
    Stream<std::optional<MeetingSummaryRow>> watchSummary(const QString& meetingId);
    // With both defaults the stored error is left untouched; pass clearError to erase it.
    QCoro::Task<void> setStatus(QString meetingId, QString status, std::optional<QString> error = std::nullopt,
                                bool clearError = false);
    QCoro::Task<void> saveNotes(QString meetingId, QString notes, bool usedMapReduce, qint64 chunkCount,
                                qint64 segmentCount);
    QCoro::Task<void> saveBrief(QString meetingId, QString brief);
    QCoro::Task<void> saveKeywords(QString meetingId, QStringList keywords);
    // Update of the present columns, else an insert with the given status.
    QCoro::Task<void> upsert(QString meetingId, QString status, MeetingSummariesCompanion changes);
    QCoro::Task<std::vector<MeetingSummaryRow>> getSummariesByStatus(QSet<QString> statuses);

    Stream<std::vector<ActionItemRow>> watchActionItems(const QString& meetingId);
    QCoro::Task<std::vector<ActionItemRow>> actionItemsFor(QString meetingId);
    QCoro::Task<void> setActionItemDone(QString itemId, bool done);
    // Done marks carry over by similarity of the task text, not by id.
    QCoro::Task<void> replaceActionItems(QString meetingId, std::vector<ActionItemDraft> items);

    QCoro::Task<QString> createExtraSummary(QString meetingId, QString body, QString title);
    QCoro::Task<std::optional<ExtraSummaryRow>> getExtraSummary(QString id);
    Stream<std::vector<ExtraSummaryRow>> watchExtraSummaries(const QString& meetingId);
    // Omitting content keeps the stored content.
    QCoro::Task<void> updateExtraSummary(QString id, QString status, std::optional<QString> error = std::nullopt,
                                         std::optional<QString> content = std::nullopt);
    QCoro::Task<void> deleteExtraSummary(QString id);
    QCoro::Task<std::vector<ExtraSummaryRow>> getExtraSummariesByStatus(QSet<QString> statuses);

    Stream<std::vector<SummaryTemplateRow>> watchTemplates();
    QCoro::Task<std::optional<SummaryTemplateRow>> getTemplate(QString id);
    QCoro::Task<QString> saveTemplate(QString title, QString body, std::optional<QString> id = std::nullopt);
    QCoro::Task<void> deleteTemplate(QString id);

    QCoro::Task<void> saveNote(QString noteId, QString content, QString title);
    QCoro::Task<qint64> notesSince();

    // Inside a transaction already running.
    static void upsertIn(SqlSession& s, const AppDatabase& db, const QString& meetingId, const QString& status,
                         const MeetingSummariesCompanion& changes);

private:
    // Coroutines reach the database through this object, so the repository has to stay alive until
    // they finish.
    AppDatabase& db_;
};

}  // namespace orv
