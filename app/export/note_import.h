#pragma once

#include "app/export/note_file.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

class AppDatabase;
class MeetingRepository;

// What one imported file became.
struct NoteImportResult {
    QString meetingId;
    // Track entries left out because they were no 16 kHz mono 16-bit PCM WAV.
    QStringList droppedTracks;
};

// The bounds put on a received file.
struct NoteImportLimits {
    qint64 maxFileBytes = 5LL << 30;
    qint64 maxNoteJsonBytes = 64LL << 20;
    qint64 maxTrackBytes = 2LL << 30;
    // Left free on the disk after the tracks are written.
    qint64 spareDiskBytes = 64LL << 20;
};

// Turns a received note file into a note of this computer, all or nothing:
// note.json is read and checked whole first, the tracks are unpacked into a
// staging folder, the meeting and its rows are written in one transaction,
// and the tracks are moved into the meeting's folder after the commit. Any
// failure leaves no meeting, no rows and no files behind.
class NoteImporter {
public:
    NoteImporter(std::shared_ptr<MeetingRepository> meetings, QString recordingsDir, NoteImportLimits limits = {});

    // Throws NotePasswordException when the file is encrypted and the
    // password is missing or wrong, FormatException for a file that is not
    // a (readable) note file, else the underlying failure.
    QCoro::Task<NoteImportResult> importNoteFile(QString path, std::optional<QString> password);

    // Removes staging folders that an interrupted import left behind.
    static void removeStaleStaging(const QString& recordingsDir);

    const NoteImportLimits& limits() const { return limits_; }

private:
    std::shared_ptr<MeetingRepository> meetings_;
    QString recordingsDir_;
    NoteImportLimits limits_;
};

// True when the first 44 bytes are the header of a 16 kHz mono 16-bit PCM WAV.
bool isRecordingWavHeader(const QByteArray& head);

}  // namespace orv
