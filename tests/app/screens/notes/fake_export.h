/*
 * Stands in for the export services behind the dialogs: the calls that would write, mail or share
 * a note append their arguments to lists the test reads afterwards. The coroutines finish without
 * suspending, so a record is complete as soon as the call returns. Passwords come from a counter,
 * which makes them predictable.
 */
#pragma once

// The note export as the share and download dialogs see it: records each
// hand-over.

#include "app/core/app_exception.h"
#include "app/screens/notes/models/note_share_services.h"

#include <QStringList>

namespace orv::test {

// The note export as the dialog sees it: records each hand-over.
struct FakeExport : NoteShareServices {
    // Downloads are recorded here alone and add nothing to calls.
    std::vector<std::pair<NoteDownloadKind, DownloadChoice>> downloads;
    int passwords = 0;
    bool lock = false;
    // When set, saveToFile() throws it as an AppException, after the attempt has been recorded.
    std::optional<QString> failWith;
    QStringList calls;
    std::vector<NoteFileOptions> files;
    // Filled by mail and share but not by a save, so an index here need not match the same index
    // in files.
    std::vector<std::vector<ShareRecipient>> recipients;
    QString generatePassword() override { return QStringLiteral("pw-%1").arg(++passwords); }
    // Reads minutes and seconds into milliseconds: "01:05" gives (1 * 60 + 5) * 1000 = 65000. Text
    // without exactly one colon, or with a part that isn't a number, gives no value.
    std::optional<int64_t> parseStartOffset(const QString& text) override
    {
        const QStringList p = text.split(u':');
        if (p.size() != 2)
            return std::nullopt;
        bool a = false, b = false;
        const int m = p[0].toInt(&a), s = p[1].toInt(&b);
        return a && b ? std::optional<int64_t>((m * 60 + s) * 1000) : std::nullopt;
    }
    QString noteBaseName(const MeetingRow& m) override { return m.title() + QStringLiteral("_노트"); }
    QCoro::Task<bool> fileLock() override { co_return lock; }
    QCoro::Task<bool> saveToFile(MeetingRow, NoteFileOptions o) override
    {
        calls << QStringLiteral("save");
        files.push_back(o);
        if (failWith)
            throw AppException(*failWith);
        co_return true;
    }
    QCoro::Task<void> sendByMail(MeetingRow, NoteFileOptions o, std::vector<ShareRecipient> to) override
    {
        calls << QStringLiteral("mail");
        files.push_back(o);
        recipients.push_back(to);
        co_return;
    }
    QCoro::Task<void> shareWithSystem(MeetingRow, NoteFileOptions o, std::vector<ShareRecipient> to) override
    {
        calls << QStringLiteral("share");
        files.push_back(o);
        recipients.push_back(to);
        co_return;
    }
    QCoro::Task<void> download(MeetingRow, NoteDownloadKind kind, DownloadChoice choice) override
    {
        downloads.push_back({kind, choice});
        co_return;
    }
};

}  // namespace orv::test
