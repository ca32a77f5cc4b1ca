#pragma once

#include "app/database/tables.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace orv {

// What goes into a note file: the password (none for an open file), the
// position the receiver's player starts from and whether the recordings go along.
struct NoteFileOptions {
    std::optional<QString> password;
    std::optional<int64_t> startMs;
    bool includeAudio = true;
    bool operator==(const NoteFileOptions&) const = default;
};

// A person a note file is sent to.
struct ShareRecipient {
    QString id;
    QString name;
    QString email;
    bool operator==(const ShareRecipient&) const = default;
};

enum class NoteDownloadKind { transcript, summary, audio };

// The choices of the download options dialog: (memo times) for a summary,
// (time stamps, speakers) for a transcript.
struct DownloadChoice {
    bool first = true;
    bool second = true;
    bool operator==(const DownloadChoice&) const = default;
};

// What the share and download dialogs hand over to the note export. Each
// action throws with a message the dialog shows when it fails.
class NoteShareServices {
public:
    virtual ~NoteShareServices() = default;
    virtual QString generatePassword() = 0;
    // Milliseconds of "mm:ss" or "h:mm:ss"; none when it does not parse.
    virtual std::optional<int64_t> parseStartOffset(const QString& text) = 0;
    // The file name of a note without its extension.
    virtual QString noteBaseName(const MeetingRow& meeting) = 0;
    // The "fileLock" setting: every note file gets its password.
    virtual QCoro::Task<bool> fileLock() = 0;
    // Saves the note file where the user picks; false when the user cancelled.
    virtual QCoro::Task<bool> saveToFile(MeetingRow meeting, NoteFileOptions options) = 0;
    virtual QCoro::Task<void> sendByMail(MeetingRow meeting, NoteFileOptions options,
                                         std::vector<ShareRecipient> to) = 0;
    virtual QCoro::Task<void> shareWithSystem(MeetingRow meeting, NoteFileOptions options,
                                              std::vector<ShareRecipient> to) = 0;
    // Writes a note's transcript, summary or audio where the user picks.
    virtual QCoro::Task<void> download(MeetingRow meeting, NoteDownloadKind kind, DownloadChoice choice) = 0;
};

}  // namespace orv
