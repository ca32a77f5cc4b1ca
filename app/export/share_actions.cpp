/*
 * Carries out the ways of sharing a note: as bytes, as a saved file, by mail or through the file
 * manager. Mail and file manager first write a copy into a folder of its own under the share
 * directory and hand its path to the channel; saving writes straight to the chosen path. These
 * three end in recordShare, which runs after the file work has succeeded, so a failed or cancelled
 * share leaves no record. Copies stay on disk until removeOldShareCopies finds them old enough.
 */
#include "app/export/share_actions.h"

#include "app/core/error_text.h"
#include "app/core/text_lists.h"
#include "app/core/time_text.h"
#include "app/database/meeting_repository.h"
#include "app/database/meeting_titles.h"
#include "app/export/note_file.h"
#include "app/meeting/meeting_channel.h"
#include "app/sync/app_notification_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace orv {

// Draws eight characters from the system's random source by rejection: a byte from 0 to 247 picks
// a letter by its remainder, so 200 gives index 14, while 248 to 255 are drawn again.
QString generateSharePassword()
{
    static const QString alphabet = QString::fromLatin1(kSharePasswordAlphabet);
    // The size counts the terminating zero, hence the minus one. The limit 248 and the divisor 31
    // below depend on this length, so a changed alphabet stops the build until they are adapted.
    static_assert(sizeof(kSharePasswordAlphabet) - 1 == 31);
    QString out;
    QRandomGenerator* random = QRandomGenerator::system();
    while (out.size() < 8) {
        const quint32 byte = random->generate() & 0xFFu;
        if (byte >= 248)  // 248 = 8 x 31: beyond it some letters would come up more often
            continue;
        out += alphabet.at(qsizetype(byte % 31));
    }
    return out;
}

// Makes the displayed title usable as a file name: "Q3: plan/risks?" becomes "Q3  plan risks".
// Blanks inside the name are kept, even doubled ones, and a name with nothing left becomes "note".
QString noteBaseName(const MeetingRow& meeting)
{
    QString name = displayMeetingTitle(meeting.title(), QDateTime::fromMSecsSinceEpoch(meeting.startedAt()));
    for (QChar& c : name) {
        switch (c.unicode()) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    // Only blanks are trimmed, as the replaced characters become blanks.
    qsizetype from = 0;
    qsizetype to = name.size();
    while (from < to && name.at(from) == QLatin1Char(' '))
        ++from;
    while (to > from && name.at(to - 1) == QLatin1Char(' '))
        --to;
    name = name.mid(from, to - from);
    return name.isEmpty() ? QStringLiteral("note") : name;
}

// Reads seconds, minutes:seconds or hours:minutes:seconds and gives milliseconds. "1:02:03" runs
// through 1, 62 and 3723 and gives 3723000. Parts are not held below 60, so "1:75" is 135 seconds.
// Blank text splits into one empty part and gives nullopt.
std::optional<qint64> parseStartOffset(const QString& text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;
    qint64 total = 0;
    for (const QString& part : parts) {
        // An optional sign and decimal digits, nothing else.
        QStringView digits(part);
        if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-')))
            digits = digits.mid(1);
        if (digits.isEmpty())
            return std::nullopt;
        // toLongLong would also accept blanks around the number; this check refuses such a part,
        // as in "1: 02". A minus sign gets through here, and the value test below then turns "-5"
        // away.
        for (QChar c : digits)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        if (!ok || value < 0 || total > (std::numeric_limits<qint64>::max() / 1000 - value) / 60)
            return std::nullopt;
        total = total * 60 + value;
    }
    return total * 1000;
}

QString shareFailureMessage(const std::exception_ptr& failure)
{
    return QStringLiteral("공유하지 못했습니다: ") + errorTextOf(failure);
}

ShareActions::ShareActions(std::shared_ptr<NoteFileWriter> writer, std::shared_ptr<MeetingRepository> meetings,
                           std::shared_ptr<AppNotificationStore> notifications, std::shared_ptr<MeetingChannel> channel,
                           QString supportDir)
    : writer_(std::move(writer)),
      meetings_(std::move(meetings)),
      notifications_(std::move(notifications)),
      channel_(std::move(channel)),
      supportDir_(std::move(supportDir))
{
}

QString ShareActions::noteFileName(const MeetingRow& meeting)
{
    return noteBaseName(meeting) + QString::fromLatin1(kNoteFileSuffix);
}

// A password left in the request is ignored unless one of the two flags is set. mailBody tests the
// same flags, so the mail announces a password exactly when one is handed to the writer.
std::optional<QString> ShareActions::filePassword(const ShareRequest& request)
{
    if (request.passwordOption || request.fileLock)
        return request.password;
    return std::nullopt;
}

// nullopt stands both for the option being off and for text that parseStartOffset can't read.
std::optional<qint64> ShareActions::fileStart(const ShareRequest& request)
{
    if (!request.startOption)
        return std::nullopt;
    return parseStartOffset(request.startText);
}

QString ShareActions::mailSubject(const MeetingRow& meeting)
{
    return QStringLiteral("[Orvane] ") +
           displayMeetingTitle(meeting.title(), QDateTime::fromMSecsSinceEpoch(meeting.startedAt()));
}

QString ShareActions::mailBody(const ShareRequest& request)
{
    const QString title =
        displayMeetingTitle(request.meeting.title(), QDateTime::fromMSecsSinceEpoch(request.meeting.startedAt()));
    QStringList lines;
    lines << QStringLiteral("\"") + title + QStringLiteral("\" 노트를 공유합니다.");
    lines << QStringLiteral("첨부한 ") + noteFileName(request.meeting) +
                 QStringLiteral(" 파일을 Orvane의 공유 받은 노트에서 가져오거나 창에 끌어다 놓으면 열립니다.");
    if (request.passwordOption || request.fileLock)
        lines << QStringLiteral("비밀번호는 따로 알려 드리겠습니다.");
    return lines.join(QLatin1Char('\n'));
}

// Gives the file's bytes without writing a copy or recording a share. The request is taken by
// value so that it lives in the coroutine while the encoding is awaited.
QCoro::Task<QByteArray> ShareActions::buildNoteFile(ShareRequest request)
{
    auto encoding = writer_->encodeNoteFile(request.meeting, request.includeAudio, filePassword(request),
                                            fileStart(request));
    co_return co_await encoding;
}

// Gives the message to show, or nullopt when the save panel is cancelled; in that case nothing is
// written or recorded.
QCoro::Task<std::optional<QString>> ShareActions::saveToFile(ShareRequest request)
{
    auto asking = channel_->saveFilePanel(noteFileName(request.meeting));
    const std::optional<QString> path = co_await asking;
    if (!path)
        co_return std::nullopt;
    // Written beside the chosen path and renamed over it once complete.
    auto writing = writer_->writeNoteFile(*path, request.meeting, request.includeAudio, filePassword(request),
                                          fileStart(request));
    co_await writing;
    // No contacts are known for a saved file, so the record carries the title alone.
    auto recording = recordShare(request.meeting, {}, kSaveLabel);
    co_await recording;
    co_return QStringLiteral("공유 파일을 저장했습니다: ") + fileNameOf(*path);
}

QString ShareActions::shareDir() const
{
    return QDir(supportDir_).filePath(QStringLiteral("share"));
}

QCoro::Task<QString> ShareActions::writeShareCopy(ShareRequest request)
{
    // One folder per share: two notes with the same title never overwrite
    // a copy that a mail is still attaching.
    const QString dir = QDir(shareDir()).filePath(newUuid());
    // mkpath also creates the share directory itself when this is the first copy.
    if (!QDir().mkpath(dir))
        throw MeetingPlatformException(dir + QStringLiteral(": 폴더를 만들 수 없습니다"));
    const QString path = QDir(dir).filePath(noteFileName(request.meeting));
    auto writing = writer_->writeNoteFile(path, request.meeting, request.includeAudio, filePassword(request),
                                          fileStart(request));
    co_await writing;
    co_return path;
}

// Contacts without a mail address are left out of the recipients but still go into the share
// record. The copy is not deleted afterwards, because the mail program may still need to read it.
QCoro::Task<void> ShareActions::sendByMail(ShareRequest request, std::vector<ShareContactRow> contacts)
{
    auto copying = writeShareCopy(request);
    const QString path = co_await copying;
    QStringList recipients;
    for (const ShareContactRow& c : contacts)
        if (!c.email().trimmed().isEmpty())
            recipients << c.email().trimmed();
    auto mailing = channel_->shareFile(path, true, recipients, mailSubject(request.meeting), mailBody(request));
    co_await mailing;
    auto recording = recordShare(request.meeting, std::move(contacts), kMailLabel);
    co_await recording;
}

// Contacts are not passed to the channel here; they serve the share record alone.
QCoro::Task<void> ShareActions::showInFileManager(ShareRequest request, std::vector<ShareContactRow> contacts)
{
    auto copying = writeShareCopy(request);
    const QString path = co_await copying;
    auto showing = channel_->shareFile(path, false);
    co_await showing;
    auto recording = recordShare(request.meeting, std::move(contacts), kFileManagerLabel);
    co_await recording;
}

// Marks the meeting first and adds the notification second, so a failure to mark leaves no
// notification. With the title "Weekly" and contacts A and B the body reads "Weekly · A, B";
// without contacts it is the title alone.
QCoro::Task<void> ShareActions::recordShare(MeetingRow meeting, std::vector<ShareContactRow> contacts,
                                            QString channelLabel)
{
    QStringList names;
    for (const ShareContactRow& c : contacts)
        names << c.name();
    auto marking = meetings_->markShared(meeting.id(), names);
    co_await marking;
    // The title as every list shows it: an untitled note is named by its time.
    QString body = displayMeetingTitle(meeting.title(), QDateTime::fromMSecsSinceEpoch(meeting.startedAt()));
    if (!names.isEmpty())
        body += QStringLiteral(" · ") + names.join(QStringLiteral(", "));
    auto adding = notifications_->add(QStringLiteral("share"),
                                      QStringLiteral("노트를 공유했습니다 (") + channelLabel + QStringLiteral(")"), body,
                                      meeting.id());
    co_await adding;
}

// Gives the number of top-level entries removed, where a folder counts as one whatever it holds. A
// missing share directory gives 0. An entry that can't be deleted is not counted and is tried
// again on the next call.
int ShareActions::removeOldShareCopies(const QString& shareDir, qint64 nowMs)
{
    QDir root(shareDir);
    if (!root.exists())
        return 0;
    int removed = 0;
    const QFileInfoList entries = root.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        // Age comes from the entry's own modification time, for a folder too. An entry exactly
        // kShareCopyKeepMs old is removed; one dated in the future has a negative age and stays.
        if (nowMs - entry.lastModified().toMSecsSinceEpoch() < kShareCopyKeepMs)
            continue;
        const bool gone = entry.isDir() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                        : QFile::remove(entry.absoluteFilePath());
        removed += gone ? 1 : 0;
    }
    return removed;
}

}  // namespace orv
