#pragma once

#include "app/core/app_exception.h"
#include "app/core/audio_source.h"
#include "app/database/meeting_repository.h"
#include "app/database/segment_draft.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

class MeetingRecorder;
class SummaryRepository;

// A file that is not a readable note file.
ORV_DECLARE_EXCEPTION(FormatException, AppException)
// A value outside what the call accepts.
ORV_DECLARE_EXCEPTION(InvalidArgumentException, AppException)

// A note file that the given password (or its absence) does not open. Its
// text form is the message alone.
class NotePasswordException : public AppException {
public:
    explicit NotePasswordException(bool wrongPassword);
    bool wrongPassword() const { return wrongPassword_; }
    QString typeName() const override { return QStringLiteral("NotePasswordException"); }
    QString toString() const override { return message(); }

private:
    bool wrongPassword_;
};

inline constexpr char kNoteFormat[] = "skylance-note";
inline constexpr char kNoteJsonEntry[] = "note.json";
inline constexpr char kNoteFileSuffix[] = ".sknote";

// The entry name of a source's track: "mic.wav", "system.wav".
QString trackEntryName(AudioSource source);

// One entry of an archive being written: its bytes, or a file on disk that
// is read while the archive is written (never all in memory).
struct ZipEntry {
    QString name;
    QByteArray bytes;
    QString filePath;
};

// Writes the entries (deflate, mode 0644), every one under WinZip AES-256
// when the password is not empty. To a path: the archive goes to a
// temporary file beside it that replaces the path only once complete.
void writeZipFile(const QString& path, const std::vector<ZipEntry>& entries, const QString& password);
QByteArray zipToBytes(const std::vector<ZipEntry>& entries, const QString& password);
// One entry locked with a password of 6 characters or more; a shorter one
// throws InvalidArgumentException.
QByteArray zipWithPassword(const QString& entryName, const QByteArray& bytes, const QString& password);

// True when the data starts like a ZIP whose first entry is encrypted.
bool isEncryptedZip(const QByteArray& head);
// The segment object carries a speaker key (present and not null).
bool hasSpeakerKeys(const QJsonObject& segment);

// What note.json holds, as the reader takes it; segments as SegmentDraft.
struct NoteMark {
    QString kind;
    qint64 atMs = 0;
    std::optional<qint64> endMs;
    QString content;
    bool operator==(const NoteMark&) const = default;
};
struct NoteSummary {
    std::optional<QString> brief;
    std::optional<QString> notes;
    std::optional<QStringList> keywords;
    bool operator==(const NoteSummary&) const = default;
};
struct NoteContent {
    std::optional<qint64> startAt;
    QString title;
    qint64 startedAt = 0;
    std::optional<qint64> endedAt;
    QString language;
    QString participants;
    std::optional<QString> memo;
    OrderedSpeakerNames speakers;
    std::vector<SegmentDraft> segments;
    bool speakerAware = false;  // at least one segment carries a speaker key
    std::vector<NoteMark> marks;
    std::optional<NoteSummary> summary;
    bool operator==(const NoteContent&) const = default;
};

// The note object of a meeting as compact UTF-8 JSON, keys in file order.
QByteArray noteJsonBytes(const MeetingRow& meeting, const OrderedSpeakerNames& speakers,
                         const std::optional<MeetingSummaryRow>& summary,
                         const std::vector<TranscriptSegmentRow>& segments, const std::vector<NoteMarkRow>& marks,
                         std::optional<qint64> startAt);
// Reads and type-checks the whole note object with the reader's defaults;
// throws FormatException for a wrong format name or a value of a wrong type.
NoteContent parseNoteObject(const QJsonObject& note, qint64 now);

// Builds note files of stored meetings.
class NoteFileWriter {
public:
    NoteFileWriter(std::shared_ptr<MeetingRepository> meetings, std::shared_ptr<SummaryRepository> summaries,
                   std::shared_ptr<MeetingRecorder> recorder);

    // The complete file's bytes; an empty password counts as none.
    QCoro::Task<QByteArray> encodeNoteFile(MeetingRow meeting, bool includeAudio, std::optional<QString> password,
                                           std::optional<qint64> startAt);
    // The same file written to a path (tracks streamed from disk, off the
    // main thread); the path is replaced only by a complete file.
    QCoro::Task<void> writeNoteFile(QString path, MeetingRow meeting, bool includeAudio,
                                    std::optional<QString> password, std::optional<qint64> startAt);

private:
    QCoro::Task<std::vector<ZipEntry>> entriesFor(MeetingRow meeting, bool includeAudio,
                                                  std::optional<qint64> startAt);

    std::shared_ptr<MeetingRepository> meetings_;
    std::shared_ptr<SummaryRepository> summaries_;
    std::shared_ptr<MeetingRecorder> recorder_;
};

}  // namespace orv
