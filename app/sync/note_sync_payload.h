#pragma once

// The note as one JSON object on its way to the backend, and the lists of a
// note coming back turned into local rows, so a note survives the round trip.

#include "app/core/app_exception.h"
#include "app/database/app_database.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace orv {

// An entry of a cloud note that cannot be read; nothing of the note is written.
class CloudNoteMalformed : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("CloudNoteMalformed"); }
};

struct CloudNoteContent {
    std::vector<TranscriptSegmentRow> segments;  // by index; the id carries "idx"
    std::optional<QString> brief;
    std::optional<QString> notes;
    std::vector<ActionItemRow> actionItems;
    QStringList keywords;
    std::vector<ExtraSummaryRow> extras;  // by creation time
};

// The keys of the outgoing object, in the order they are built.
const QStringList& notePayloadKeys();

// Nothing when the note is missing or not ready for upload.
std::optional<QJsonObject> buildNotePayload(AppDatabase& db, SqlSession& s, const QString& noteId);
QCoro::Task<std::optional<QJsonObject>> buildNotePayload(AppDatabase& db, const QString& noteId);

std::optional<QString> composeSummaryText(const std::optional<QString>& brief, const std::optional<QString>& notes);
std::pair<std::optional<QString>, std::optional<QString>> splitSummaryText(const QString& text);

// "S<n>" keeps n when above 0; the rest get the smallest unused numbers.
QHash<QString, int> speakerNumbers(const QStringList& keys);
QString speakerKeyFor(qint64 number);

std::vector<ActionItemRow> parseActionItemLines(const QString& text, const QString& meetingId);
// "03:12" or "1:02:03" in ms.
std::optional<qint64> parseClockText(const QString& text);
// The trimmed, non-empty texts of a JSON array; anything else is empty.
QStringList parseKeywordList(const QString& text);

std::optional<TranscriptSegmentRow> parseCloudSegment(const QJsonValue& entry, const QString& meetingId);
ExtraSummaryRow parseCloudExtra(const QJsonValue& entry);
CloudNoteContent parseCloudNote(const QString& meetingId, const QJsonArray& segments, const QJsonArray& summaries,
                                const QJsonArray& extras);
// "ended_at", else "started_at" + "duration_ms" when both are numbers.
std::optional<qint64> cloudNoteEnd(const QJsonObject& note);

}  // namespace orv
