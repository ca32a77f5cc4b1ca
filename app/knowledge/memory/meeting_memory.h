#pragma once

#include "app/database/app_settings.h"
#include "app/database/related_meeting.h"
#include "app/database/tables.h"
#include "app/core/serial_queue.h"
#include "app/core/worker_promise.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace orv {

class AppDatabase;
class DocumentManager;
class DocumentStore;
class KnowledgeEngine;
class MeetingRepository;
class SqlWatchBase;

// "2025-03-07 (금) 오후 2:05".
QString meetingDateLabel(const QDateTime& local);
// The text a meeting is indexed as.
QString meetingNoteText(const std::vector<ExtraSummaryRow>& extras, const MeetingRow& meeting,
                        const std::vector<NoteMarkRow>& marks,
                        const std::vector<std::pair<QString, QString>>& speakerNames,
                        const std::vector<TranscriptSegmentRow>& segments,
                        const std::optional<MeetingSummaryRow>& summary, const std::vector<ActionItemRow>& actionItems);
// The first 7 bytes of the text's SHA-1, most significant first.
qint64 meetingChangeHash(const QString& text);
// The display title, " · ", month "월 " day "일".
QString meetingDocumentName(const MeetingRow& meeting);

// Title words: split at blanks and punctuation, shorter than 2 and stop words
// dropped, lower-cased.
QSet<QString> titleWords(const QString& title);
// Participants split at ",", line breaks, "·" and "/", trimmed, case kept.
QSet<QString> participantSet(const QString& participants);
// 0.7 × title-word overlap (0.7 for the same title) + 0.4 × participant
// overlap, clamped to 0..1. An empty title compares nothing.
double relatednessScore(const QString& title, const QSet<QString>& participants, const MeetingRow& candidate);
QString clipText(const QString& text, int n);

// Keeps every finished meeting in the knowledge base as one document, and
// finds the earlier meetings a meeting leans on. Without a document manager
// (or engine) it answers the reference queries from titles and participants.
class MeetingMemory : public QObject {
    Q_OBJECT
public:
    using Ready = std::function<bool()>;
    using LoadSettings = std::function<QCoro::Task<AppSettings>()>;
    using Log = std::function<void(const QString&)>;

    MeetingMemory(AppDatabase& db, std::shared_ptr<MeetingRepository> meetings, DocumentStore* store,
                  DocumentManager* manager, KnowledgeEngine* engine, Ready knowledgeReady,
                  LoadSettings loadSettings = {}, Log log = {}, QObject* parent = nullptr);
    ~MeetingMemory() override;

    void attach();
    void restartDebounce();
    QCoro::Task<void> scheduleSync();
    QCoro::Task<bool> isExcluded(QString meetingId);
    QCoro::Task<void> setExcluded(QString meetingId, bool excluded);
    QCoro::Task<QSet<QString>> excludedIds();
    QCoro::Task<bool> isEligible(MeetingRow meeting);
    QCoro::Task<QString> noteText(MeetingRow meeting);
    QCoro::Task<void> dispose();

    // Related meetings; every one is empty while the setting is off.
    QCoro::Task<QVector<RelatedMeeting>> related(QString meetingId, int limit = 3);
    QCoro::Task<QVector<RelatedMeeting>> relatedMeetings(QString meetingId);
    QCoro::Task<QStringList> referenceIds(QString meetingId);
    QCoro::Task<void> setReferences(QString meetingId, QStringList ids);
    QCoro::Task<QStringList> referenceTerms(QString meetingId, int limit = 60);
    QCoro::Task<QVector<RelatedMeeting>> pickerSuggestions(QString meetingId);
    QCoro::Task<RelatedMeeting> toRelatedMeeting(MeetingRow row);

    int referencesVersion() const { return referencesVersion_; }

    std::chrono::milliseconds debounce{6000};

Q_SIGNALS:
    void referencesVersionChanged();

private:
    QCoro::Task<void> sync();
    QCoro::Task<bool> enabled();
    void log(const QString& line) const;

    AppDatabase& db_;
    std::shared_ptr<MeetingRepository> meetings_;
    DocumentStore* store_;
    DocumentManager* manager_;
    KnowledgeEngine* engine_;
    Ready knowledgeReady_;
    LoadSettings loadSettings_;
    Log log_;
    std::shared_ptr<SqlWatchBase> subscription_;
    QTimer* timer_ = nullptr;
    SerialQueue chain_;
    std::optional<Promise<void>> running_;  // the sync in progress
    bool disposed_ = false;
    int referencesVersion_ = 0;
};

}  // namespace orv
