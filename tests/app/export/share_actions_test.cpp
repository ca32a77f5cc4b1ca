// The share actions: the file name, password and start position they take
// from the dialog, what they hand the host, and how a share is recorded.

#include "app/export/share_actions.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_channel_contract.h"
#include "app/sync/app_notification_store.h"
#include "tests/app/export/export_test_support.h"
#include "tests/support/read_only_path.h"

#include <QDirIterator>
#include <QSet>
#include <utime.h>

namespace orv::test {
namespace {

// Follows a share from the dialog's choices to its record: ShareActions has the note file built,
// reaches the platform through a MeetingChannel, then marks the meeting as shared and adds a
// notification. ShareHost answers at the other end of the same Messenger and keeps the calls for
// inspection; a test sets its fields, such as the chosen path, before it starts the action. The
// checks read the database, the written files and the recorded calls together, because a share
// that fails or is cancelled must leave no record. Passwords, start positions and file names are
// tested without the host.
class ShareActionsTest : public ::testing::Test, public ExportFixture {
protected:
    // The members are built in the order they stand here. The host needs the messenger, and the
    // actions need the writer, the notifications and the support folder, so they come last. The
    // database and the meetings belong to the base class and exist before all of these.
    Messenger messenger;
    ShareHost host{messenger};
    QTemporaryDir support;
    std::shared_ptr<AppNotificationStore> notifications = std::make_shared<AppNotificationStore>(*db);
    std::shared_ptr<NoteFileWriter> fileWriter = std::make_shared<NoteFileWriter>(meetings, summaries, recorder);
    ShareActions actions{fileWriter, meetings, notifications, std::make_shared<MeetingChannel>(&messenger),
                         support.path()};

    // Reads the meeting anew, so the request carries its current row. Left at their defaults, the
    // password option is on while the file lock and the start option are off; the tests below
    // depend on that.
    ShareRequest request(const QString& id)
    {
        ShareRequest r{row(id)};
        r.password = QStringLiteral("abcd2345");
        return r;
    }
    // Oldest first. The rowid settles the order of rows written within the same millisecond, so
    // back() is the newest one.
    std::vector<AppNotificationRow> notes()
    {
        return wait(db->select(db->appNotifications(), {.orderBy = QStringLiteral("\"created_at\" ASC, rowid ASC")}));
    }
    // Searches the subfolders too, because a copy lies in a folder of its own below the share
    // directory.
    QStringList shareCopies()
    {
        QStringList out;
        QDirIterator it(actions.shareDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(actions.shareDir()).relativeFilePath(it.next());
        return out;
    }
};

// An empty address makes a contact that can be named in the record but can't receive mail.
ShareContactRow contact(const QString& name, const QString& email)
{
    return ShareContactRow(newUuid(), name, QString(), email, 0);
}

TEST(SharePassword, EightEvenlyDrawnCharactersOfTheAlphabet)
{
    const QString alphabet = QString::fromLatin1(kSharePasswordAlphabet);
    EXPECT_EQ(alphabet.size(), 31);
    for (QChar confusing : QStringLiteral("ilo01"))
        EXPECT_FALSE(alphabet.contains(confusing));
    std::map<QChar, int> counts;
    QSet<QString> seen;
    constexpr int kDraws = 20000;
    // The draws give 160000 characters. The standard deviation of one character's count is about
    // 71, so the limits below lie more than six deviations from 5161 and chance won't fail the
    // test.
    for (int i = 0; i < kDraws; ++i) {
        const QString p = generateSharePassword();
        ASSERT_EQ(p.size(), 8);
        for (QChar c : p) {
            ASSERT_TRUE(alphabet.contains(c)) << p.toStdString();
            ++counts[c];
        }
        seen.insert(p);
    }
    // Every character comes up, none far from its share (8 x 20000 / 31 = 5161).
    EXPECT_EQ(counts.size(), 31u);
    for (const auto& [c, n] : counts) {
        EXPECT_GT(n, 4700) << QString(c).toStdString();
        EXPECT_LT(n, 5650) << QString(c).toStdString();
    }
    // There are 31^8, about 8.5 x 10^11, passwords. The chance of any repeat among 20000 draws is
    // roughly 1 in 4000.
    EXPECT_EQ(seen.size(), kDraws);
}

TEST(ShareStart, ParsesSecondsMinutesAndHours)
{
    // Up to three fields are read, each worth 60 times the next: 1:02:03 is 3600 + 120 + 3 = 3723
    // seconds. A field may exceed 59, so 1:75 is 60 + 75 = 135 seconds. Spaces around the whole
    // text are ignored, but one before a colon is refused. A plus sign passes and a minus sign
    // doesn't. A number too large to hold gives no value instead of a wrapped one.
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"42", 42000},         {"1:30", 90000},     {"1:02:03", 3723000}, {"1:75", 135000},
        {" 2:05 ", 125000},    {"0", 0},            {"00:00", 0},         {"+5", 5000},
        {"a:b", std::nullopt}, {"1:2:3:4", std::nullopt}, {"-5", std::nullopt}, {"", std::nullopt},
        {"1::2", std::nullopt}, {"1:-2", std::nullopt},   {"1.5", std::nullopt}, {"1 :2", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, ms] : cases)
        EXPECT_EQ(parseStartOffset(QString::fromUtf8(text)), ms) << text;
}

TEST_F(ShareActionsTest, BaseNamesComeFromTheDisplayTitle)
{
    struct Case {
        QString title;
        qint64 startedAt;
        QString base;
    };
    // 2024-03-05 14:07 in Seoul: an afternoon meeting.
    const Case cases[] = {
        {QStringLiteral("///"), 0, QStringLiteral("note")},
        {QStringLiteral("회의 2024-03-05 14:07"), 1709615220000, QStringLiteral("오후 회의")},
        {QStringLiteral(" a/b:c*d?e\"f<g>h|i\\j "), 0, QStringLiteral("a b c d e f g h i j")},
        {QStringLiteral("::계획::"), 0, QStringLiteral("계획")},
    };
    for (const Case& c : cases) {
        const QString id = wait(meetings->createMeeting({}, c.startedAt, c.title));
        EXPECT_EQ(noteBaseName(row(id)), c.base) << c.title.toStdString();
        EXPECT_EQ(ShareActions::noteFileName(row(id)), c.base + QStringLiteral(".sknote"));
    }
}

TEST_F(ShareActionsTest, TheFileFollowsTheDialogsChoices)
{
    const QString id = makeFullMeeting();
    ShareRequest r = request(id);
    EXPECT_EQ(ShareActions::filePassword(r), QStringLiteral("abcd2345"));
    r.passwordOption = false;
    EXPECT_EQ(ShareActions::filePassword(r), std::nullopt);
    r.fileLock = true;  // the lock always encrypts
    EXPECT_EQ(ShareActions::filePassword(r), QStringLiteral("abcd2345"));
    // The text alone has no effect while the start option is off.
    r.startText = QStringLiteral("1:00");
    EXPECT_EQ(ShareActions::fileStart(r), std::nullopt);
    r.startOption = true;
    EXPECT_EQ(ShareActions::fileStart(r), 60000);
    // Text that can't be parsed gives a file without a start position, not an error.
    r.startText = QStringLiteral("soon");
    EXPECT_EQ(ShareActions::fileStart(r), std::nullopt);

    ShareRequest locked = request(id);
    locked.includeAudio = false;
    // Goes through the real writer, to show that the choice of password reaches the bytes of the
    // file and not only the helper functions.
    EXPECT_TRUE(isEncryptedZip(wait(actions.buildNoteFile(locked))));
    locked.passwordOption = false;
    EXPECT_FALSE(isEncryptedZip(wait(actions.buildNoteFile(locked))));
}

// The notice names an untitled note as every list does, not by its stored
// default title.
TEST_F(ShareActionsTest, TheNoticeNamesAnUntitledNoteAsTheListsDo)
{
    // Built in local time, so it agrees with the 09:07 in the title below whatever zone the test
    // runs in. That agreement is what makes the title count as a default one.
    const qint64 nineAm = QDateTime(QDate(2024, 3, 5), QTime(9, 7)).toMSecsSinceEpoch();
    const QString id = wait(meetings->createMeeting({AudioSource::mic}, nineAm, QStringLiteral("회의 2024-03-05 09:07")));
    wait(meetings->setStatus(id, QStringLiteral("ended"), nineAm + 60'000));
    // The folder has to exist before the save, which does not create it; the next test checks
    // exactly that.
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    host.chosenPath = dir.filePath(QStringLiteral("out/회의.sknote"));
    ASSERT_TRUE(wait(actions.saveToFile(request(id))).has_value());
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes().back().body(), QStringLiteral("오전 회의"));
}

TEST_F(ShareActionsTest, SavingAsksWhereWritesAndRecordsWithoutContacts)
{
    const QString id = makeFullMeeting();
    // An earlier share with a name, so that the test can show that a save without contacts keeps
    // it.
    wait(meetings->markShared(id, {QStringLiteral("예전 사람")}));
    // Cancelled: nothing written, nothing recorded.
    EXPECT_EQ(wait(actions.saveToFile(request(id))), std::nullopt);
    EXPECT_TRUE(notes().empty());

    const QString target = dir.filePath(QStringLiteral("out/my note.sknote"));
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    // The target already exists, so this save also covers replacing a file.
    writeFile(target, "old contents");
    host.chosenPath = target;
    const qint64 before = nowMs();
    EXPECT_EQ(wait(actions.saveToFile(request(id))), QStringLiteral("공유 파일을 저장했습니다: my note.sknote"));
    EXPECT_EQ(host.calls.back().method, QStringLiteral("saveFilePanel"));
    // The suggested name comes from the title with its double quotes turned into spaces. The
    // notification further down keeps the quotes, since it isn't a file name.
    EXPECT_EQ(host.calls.back().arguments, Value(QStringLiteral("주간 \"제품\" 회의.sknote").replace('"', ' ')));
    EXPECT_TRUE(isEncryptedZip(readFile(target)));
    // The target is the only file listed in the folder, so no partly written file is left next to
    // it.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files), QStringList{QStringLiteral("my note.sknote")});
    const MeetingRow m = row(id);
    EXPECT_GE(*m.sharedAt(), before);
    // The share time is new while the earlier name stays: saving to a file names nobody and must
    // not wipe out who received the note before.
    EXPECT_EQ(m.sharedWith(), QStringLiteral("예전 사람"));
    const auto rows = notes();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind(), QStringLiteral("share"));
    EXPECT_EQ(rows[0].title(), QStringLiteral("노트를 공유했습니다 (파일 저장)"));
    EXPECT_EQ(rows[0].body(), QStringLiteral("주간 \"제품\" 회의"));
    EXPECT_EQ(rows[0].meetingId(), id);
    EXPECT_TRUE(shareCopies().isEmpty());

    // A save that fails leaves the old file as it was.
    host.chosenPath = dir.filePath(QStringLiteral("missing-folder/x.sknote"));
    EXPECT_ANY_THROW(wait(actions.saveToFile(request(id))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing-folder"))));
    // Here the target exists but its folder refuses writes. The old contents must survive, so a
    // save may not empty the file before the new one is complete.
    const QString kept = dir.filePath(QStringLiteral("locked/kept.sknote"));
    writeFile(kept, "the user's old file");
    {
        ReadOnlyPath folder(dir.filePath(QStringLiteral("locked")));
        // The case is passed over when the folder can't be made read-only for this process,
        // because the save would then succeed.
        if (folder.effective()) {
            host.chosenPath = kept;
            EXPECT_ANY_THROW(wait(actions.saveToFile(request(id))));
            EXPECT_EQ(readFile(kept), QByteArray("the user's old file"));
        }
    }
}

TEST_F(ShareActionsTest, MailGoesToTheContactsWithAddressesAndNamesEveryone)
{
    const QString id = makeFullMeeting(false);
    // One contact has an address and one has none. Only the first becomes a recipient, while the
    // record and the notification name both.
    const std::vector<ShareContactRow> people = {contact(QStringLiteral("김하나"), QStringLiteral("kim@example.com")),
                                                 contact(QStringLiteral("안두리"), QString())};
    ShareRequest r = request(id);
    wait(actions.sendByMail(r, people));
    const MethodCall call = host.calls.back();
    EXPECT_EQ(call.method, QStringLiteral("shareFile"));
    const Value& args = call.arguments;
    EXPECT_EQ(args[QStringLiteral("mode")], Value(QStringLiteral("mail")));
    EXPECT_EQ(args[QStringLiteral("recipients")], Value(ValueList{Value(QStringLiteral("kim@example.com"))}));
    EXPECT_EQ(args[QStringLiteral("subject")], Value(QStringLiteral("[Orvane] 주간 \"제품\" 회의")));
    const QString name = noteBaseName(row(id)) + QStringLiteral(".sknote");
    // The body uses the displayed title with its quotes but the cleaned file name. It announces a
    // password without containing it.
    EXPECT_EQ(args[QStringLiteral("body")].toString(),
              QStringLiteral("\"주간 \"제품\" 회의\" 노트를 공유합니다.\n첨부한 ") + name +
                  QStringLiteral(" 파일을 Orvane의 공유 받은 노트에서 가져오거나 창에 끌어다 놓으면 열립니다.\n"
                                 "비밀번호는 따로 알려 드리겠습니다."));
    const QString path = args[QStringLiteral("path")].toString();
    EXPECT_TRUE(path.startsWith(actions.shareDir() + QLatin1Char('/')));
    EXPECT_TRUE(path.endsWith(QLatin1Char('/') + name));
    EXPECT_TRUE(isEncryptedZip(readFile(path)));
    EXPECT_EQ(row(id).sharedWith(), QStringLiteral("김하나, 안두리"));
    EXPECT_EQ(notes().back().title(), QStringLiteral("노트를 공유했습니다 (메일)"));
    EXPECT_EQ(notes().back().body(), QStringLiteral("주간 \"제품\" 회의 · 김하나, 안두리"));

    // Without the password option the body keeps quiet about one.
    r.passwordOption = false;
    EXPECT_FALSE(ShareActions::mailBody(r).contains(QStringLiteral("비밀번호")));
    // The lock encrypts the file even with the password option off, so the sentence about the
    // password has to come back.
    r.fileLock = true;
    EXPECT_TRUE(ShareActions::mailBody(r).contains(QStringLiteral("비밀번호는 따로 알려 드리겠습니다.")));

    // The file manager: its own copy, the share recorded, no mail.
    wait(actions.showInFileManager(request(id), {}));
    EXPECT_EQ(host.calls.back().arguments[QStringLiteral("mode")], Value(QStringLiteral("picker")));
    EXPECT_EQ(notes().back().title(), QStringLiteral("노트를 공유했습니다 (파일 관리자)"));
    // Two shares of one note never share a copy.
    EXPECT_EQ(shareCopies().size(), 2);
    EXPECT_NE(host.calls.back().arguments[QStringLiteral("path")].toString(), path);
}

TEST_F(ShareActionsTest, ANoMailHostFailsTheActionBeforeTheShareIsRecorded)
{
    const QString id = makeFullMeeting(false);
    host.noMail = true;
    // The exception is kept as a pointer because shareFailureMessage takes it in that form and
    // makes the user's text from it.
    std::exception_ptr failure;
    try {
        wait(actions.sendByMail(request(id), {contact(QStringLiteral("김하나"), QStringLiteral("kim@example.com"))}));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(shareFailureMessage(failure), QStringLiteral("공유하지 못했습니다: MeetingPlatformException: 메일 앱을 열 수 없습니다"));
    EXPECT_EQ(shareCopies().size(), 1);  // written before the host was asked
    // The record is written only after the host has accepted the file. In the reverse order this
    // note would count as shared although no mail was opened.
    EXPECT_FALSE(row(id).sharedAt());
    EXPECT_TRUE(notes().empty());
}

TEST_F(ShareActionsTest, OldShareCopiesGoAtStartUp)
{
    const QString id = makeFullMeeting(false);
    const QString fresh = wait(actions.writeShareCopy(request(id)));
    const QString old = wait(actions.writeShareCopy(request(id)));
    // The age is read from the copy's folder, so the time is changed there and not on the file. It
    // has to happen after the copy is written, since adding a file renews the folder's time.
    const QString oldDir = QFileInfo(old).absolutePath();
    const time_t longAgo = time_t(QDateTime::currentDateTime().addDays(-4).toSecsSinceEpoch());
    const utimbuf times{longAgo, longAgo};
    ASSERT_EQ(utime(oldDir.toLocal8Bit().constData(), &times), 0);
    // Returns the number of copies removed. The one set back four days goes together with its
    // folder; the one just written stays.
    EXPECT_EQ(ShareActions::removeOldShareCopies(actions.shareDir(), nowMs()), 1);
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_FALSE(QFile::exists(oldDir));
    // A share directory that doesn't exist counts as nothing to remove and is no error.
    EXPECT_EQ(ShareActions::removeOldShareCopies(dir.filePath(QStringLiteral("none")), nowMs()), 0);
}

}  // namespace
}  // namespace orv::test
