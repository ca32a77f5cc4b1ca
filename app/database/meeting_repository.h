#pragma once

#include "app/core/audio_source.h"
#include "app/database/speaker_scope.h"
#include "app/database/speaker_name_cache.h"
#include "app/database/app_database.h"
#include "app/database/note_list_item.h"
#include "app/database/note_search_hit.h"
#include "app/database/segment_draft.h"

#include <QCoro/QCoroTask>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

// The segments changed since the caller read them; nothing was written.
ORV_DECLARE_EXCEPTION(SegmentsChangedError, AppException)


template <typename R>
using Stream = std::shared_ptr<SqlWatch<R>>;

// Speaker key to display name in the order the rows came.
using OrderedSpeakerNames = std::vector<std::pair<QString, QString>>;

// Options of a new meeting beyond its sources, start and title.
struct NewMeetingOptions {
    QString status = QStringLiteral("recording");
    std::optional<QString> folderId = {};
    std::optional<QString> memo = {};
    QString participants = {};
    QString language = QStringLiteral("ko");
    QString origin = QStringLiteral("live");
};

// What the recovery of interrupted meetings did.
struct InterruptedRecovery {
    int ended = 0;
    QStringList removed;  // ids of the meetings that held nothing and were deleted
    bool operator==(const InterruptedRecovery&) const = default;
};

// The one access object for meetings and everything hanging off a meeting
// row: transcript lines, insights links, marks, speakers, folders, the
// trash, the notes list and the note search. It neither opens nor closes the
// database, and catches nothing.
class MeetingRepository {
public:
    using WorkspaceGetter = std::function<std::optional<QString>()>;

    explicit MeetingRepository(AppDatabase& db, WorkspaceGetter workspace = {});

    AppDatabase& database() const { return db_; }
    // The current-workspace getter, asked afresh for every new meeting and folder.
    void setWorkspaceGetter(WorkspaceGetter getter) { workspace_ = std::move(getter); }
    // The workspace a new meeting is stamped with, for writers that make
    // meeting rows inside a transaction of their own.
    std::optional<QString> workspaceForNewRows() const { return currentWorkspace(); }

    // --- meetings and transcript lines --------------------------------------
    QCoro::Task<std::optional<MeetingRow>> getMeeting(QString id);
    Stream<std::optional<MeetingRow>> watchMeeting(const QString& id);
    QCoro::Task<std::vector<MeetingRow>> getAllMeetings();
    // Lines of a meeting by start, then id; with afterSegmentId only those
    // whose id is greater (the live briefing's newer lines).
    SqlSelect segmentsQuery(const QString& meetingId, std::optional<qint64> afterSegmentId = std::nullopt) const;
    QCoro::Task<std::vector<TranscriptSegmentRow>> getSegments(QString meetingId);
    Stream<std::vector<TranscriptSegmentRow>> watchSegments(const QString& meetingId);
    QCoro::Task<QStringList> pendingRefineIds();
    QCoro::Task<QStringList> recentEndedIds(qint64 cutoffMs);

    QCoro::Task<QString> createMeeting(AudioSourceSet sources, qint64 startedAt, QString title,
                                       NewMeetingOptions options = {});
    QCoro::Task<int> setStatus(QString id, QString status, std::optional<qint64> endedAt = std::nullopt,
                               std::optional<QString> error = std::nullopt);
    QCoro::Task<int> setRefineStatus(QString id, std::optional<QString> refineStatus);
    QCoro::Task<int> markRecording(QString id, QString language, AudioSourceSet sources, qint64 startedAt);
    QCoro::Task<int> markUploaded(QString id);
    QCoro::Task<int> markShared(QString id, QStringList recipients);
    QCoro::Task<int> saveBriefing(QString id, QString briefing, QStringList terms);
    QCoro::Task<int> saveMemoAndParticipants(QString id, std::optional<QString> memo,
                                             std::optional<QStringList> participants);
    QCoro::Task<int> rename(QString id, QString title);
    QCoro::Task<int> setCorrectedLines(QString id, qint64 count);

    QCoro::Task<qint64> addSegment(QString meetingId, AudioSource source, qint64 startMs, qint64 endMs, QString text);
    QCoro::Task<void> retractSegment(qint64 segmentId, std::optional<qint64> replacementId = std::nullopt);
    // `unchanged`, when given, sees the stored segments inside the write's
    // transaction; false leaves everything as it was and throws
    // SegmentsChangedError, so an edit made meanwhile is never overwritten.
    using SegmentsCheck = std::function<bool(const std::vector<TranscriptSegmentRow>&)>;
    QCoro::Task<void> replaceSegments(QString meetingId, std::vector<SegmentDraft> lines,
                                      OrderedSpeakerNames speakers = {}, SegmentsCheck unchanged = {});
    // Gives the meeting's lines speaker keys without replacing them: keysFor
    // sees the stored lines inside the write's transaction and answers one key
    // (or none) per line; the names are added for keys that have none yet.
    // Lines keep their ids, text and times. Returns the lines given a key.
    using SpeakerAssignment = std::function<std::vector<std::optional<QString>>(const std::vector<TranscriptSegmentRow>&)>;
    QCoro::Task<int> assignSpeakers(QString meetingId, SpeakerAssignment keysFor, OrderedSpeakerNames speakers = {});
    // Ends every meeting left recording or paused; returns how many.
    QCoro::Task<int> recoverInterrupted();
    // The same, knowing the audio each meeting kept (ms of its longest track,
    // 0 for none): a meeting ends no earlier than its audio, and one that
    // kept no audio and nothing else (no lines, marks, notes, memo,
    // participants, and the title the app gave it) is deleted instead.
    // Meetings missing from the map are ended by their lines alone.
    QCoro::Task<InterruptedRecovery> recoverInterrupted(std::map<QString, qint64> audioMs);

    // --- marks, speakers, transcript edits ----------------------------------
    QCoro::Task<QString> addMark(QString meetingId, QString kind, qint64 atMs, QString content = {},
                                 std::optional<qint64> endMs = std::nullopt);
    QCoro::Task<void> toggleBookmark(QString meetingId, std::vector<NoteMarkRow> shown, qint64 atMs);
    QCoro::Task<int> updateMarkContent(QString markId, QString content);
    QCoro::Task<int> deleteMark(QString markId);
    Stream<std::vector<NoteMarkRow>> watchMarks(const QString& meetingId);
    QCoro::Task<std::vector<NoteMarkRow>> getMarks(QString meetingId);

    QCoro::Task<OrderedSpeakerNames> speakerNames(QString meetingId);
    Stream<OrderedSpeakerNames> watchSpeakerNames(const QString& meetingId);
    QCoro::Task<void> renameSpeaker(QString meetingId, qint64 segmentId, QString name, SpeakerScope scope);
    QCoro::Task<int> updateSegmentText(qint64 segmentId, QString text);
    QCoro::Task<int> replaceInTranscript(QString meetingId, QString search, QString replacement);

    // --- folders, trash, notes list -----------------------------------------
    Stream<std::vector<NoteListItem>> watchNoteList(const QString& scope = QStringLiteral("mine"),
                                                    const std::optional<QString>& folderId = std::nullopt);
    Stream<std::vector<NoteFolderRow>> watchFolders();
    QCoro::Task<QString> createFolder(QString name);
    QCoro::Task<int> renameFolder(QString folderId, QString name);
    QCoro::Task<void> deleteFolder(QString folderId);
    QCoro::Task<void> ensureDefaultFolder();
    QCoro::Task<int> setFolder(QString meetingId, std::optional<QString> folderId);
    QCoro::Task<int> moveManyToFolder(QStringList meetingIds, std::optional<QString> folderId);
    QCoro::Task<int> trash(QString meetingId);
    QCoro::Task<int> trashMany(QStringList meetingIds);
    QCoro::Task<int> restore(QString meetingId);
    Stream<std::vector<MeetingRow>> watchTrash();
    QCoro::Task<QStringList> trashedIds(std::optional<qint64> cutoffMs = std::nullopt);
    Stream<std::vector<MeetingRow>> watchActiveOwnMeetings();

    // --- note search ---------------------------------------------------------
    static constexpr int kSearchLimit = 100;
    QCoro::Task<std::vector<MeetingRow>> searchCandidates(QString query);
    QCoro::Task<std::vector<NoteSearchHit>> search(QString query);
    // The search narrows its scan through the derived index beside the
    // database file (on by default); off, it scans every line.
    void setSearchIndexUsed(bool used) { searchIndexUsed_ = used; }

    // The synchronous forms of the reads that transactions reuse.
    static std::vector<TranscriptSegmentRow> segmentsIn(SqlSession& s, const AppDatabase& db,
                                                        const QString& meetingId);
    static OrderedSpeakerNames speakerNamesIn(SqlSession& s, const AppDatabase& db, const QString& meetingId);

private:
    std::optional<QString> currentWorkspace() const;

    AppDatabase& db_;
    WorkspaceGetter workspace_;
    bool searchIndexUsed_ = true;
};

// A new random UUID version 4 text.
QString newUuid();

}  // namespace orv
