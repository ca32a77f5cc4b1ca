#pragma once

#include "app/database/tables.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

class AppNotificationStore;
class MeetingChannel;
class MeetingRepository;
class NoteFileWriter;

// 8 characters from a-z without i, l, o and the digits 2-9, each drawn
// evenly from the system's secure random source.
QString generateSharePassword();
inline constexpr char kSharePasswordAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
// The base of every exported file name of a note: its display title with
// the characters file systems refuse turned into blanks, "note" when empty.
QString noteBaseName(const MeetingRow& meeting);
// "42", "1:30", "1:02:03" as milliseconds; none for anything else.
std::optional<qint64> parseStartOffset(const QString& text);
// "공유하지 못했습니다: " with the failure's text form.
QString shareFailureMessage(const std::exception_ptr& failure);

// What the share dialog's state hands to an action.
struct ShareRequest {
    MeetingRow meeting;
    bool passwordOption = true;  // "설정 안 함" unticked
    bool fileLock = false;       // the setting was on when the dialog opened
    QString password;
    bool includeAudio = true;
    bool startOption = false;
    QString startText;
};

// The share dialog's actions: save, mail, the file manager. They never show
// anything themselves; the dialog runs them with its busy flag and shows a
// failure's shareFailureMessage.
class ShareActions {
public:
    // The channel labels recorded with a share.
    static inline const QString kSaveLabel = QStringLiteral("파일 저장");
    static inline const QString kMailLabel = QStringLiteral("메일");
    static inline const QString kFileManagerLabel = QStringLiteral("파일 관리자");
    // Share copies older than this are removed at start-up.
    static constexpr qint64 kShareCopyKeepMs = 3LL * 24 * 60 * 60 * 1000;

    ShareActions(std::shared_ptr<NoteFileWriter> writer, std::shared_ptr<MeetingRepository> meetings,
                 std::shared_ptr<AppNotificationStore> notifications, std::shared_ptr<MeetingChannel> channel,
                 QString supportDir);

    // noteBaseName + ".sknote".
    static QString noteFileName(const MeetingRow& meeting);
    // The password of the file (with the option or the file lock), and the
    // start position (none when off or unreadable).
    static std::optional<QString> filePassword(const ShareRequest& request);
    static std::optional<qint64> fileStart(const ShareRequest& request);
    // The mail's subject and body.
    static QString mailSubject(const MeetingRow& meeting);
    static QString mailBody(const ShareRequest& request);

    QCoro::Task<QByteArray> buildNoteFile(ShareRequest request);
    // Asks where to save; none when the panel was cancelled (nothing written
    // or recorded), else the snack text "공유 파일을 저장했습니다: <name>".
    // The dialog closes after a text.
    QCoro::Task<std::optional<QString>> saveToFile(ShareRequest request);
    // Writes the share copy, opens the mail composer with it and records the
    // share; the dialog closes afterwards.
    QCoro::Task<void> sendByMail(ShareRequest request, std::vector<ShareContactRow> contacts);
    // Writes the share copy and shows it in the file manager (the system
    // share picker of this desktop); the dialog stays open.
    QCoro::Task<void> showInFileManager(ShareRequest request, std::vector<ShareContactRow> contacts);
    // "share/<uuid>/<note file name>" in the support folder; gives its path.
    QCoro::Task<QString> writeShareCopy(ShareRequest request);
    QCoro::Task<void> recordShare(MeetingRow meeting, std::vector<ShareContactRow> contacts, QString channelLabel);

    QString shareDir() const;
    // Removes share copies older than kShareCopyKeepMs; gives how many.
    static int removeOldShareCopies(const QString& shareDir, qint64 nowMs);

private:
    std::shared_ptr<NoteFileWriter> writer_;
    std::shared_ptr<MeetingRepository> meetings_;
    std::shared_ptr<AppNotificationStore> notifications_;
    std::shared_ptr<MeetingChannel> channel_;
    QString supportDir_;
};

}  // namespace orv
