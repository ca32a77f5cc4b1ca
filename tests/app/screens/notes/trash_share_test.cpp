// The trash page's actions, the share dialog over a double of the note
// export, and the download options.

#include "app/export/share_contacts_store.h"
#include "app/screens/notes/models/share_dialog_state.h"
#include "app/screens/notes/models/trash_state.h"
#include "fake_export.h"
#include "notes_fixture.h"

#include <QSignalSpy>

using namespace orv;
using namespace orv::test;

namespace {

// Drives the trash page, the share dialog and the download options through their state objects
// alone, with no page or dialog on screen. The trash and share tests use the fixture's database
// file, and repository or store changes reach the states through watched lists, so counts are
// waited for before they are read. Questions to the user leave a state as signals; the tests play
// the user by calling the answering method themselves. Sharing ends in an export double, which can
// be told to fail or to report a file lock and which keeps the recipients it was given.
struct TrashTest : NotesFixture {
    // Built after the base's library and destroyed before it, as C++ orders members of a derived
    // struct.
    TrashState trash{library};
};

TEST_F(TrashTest, RestoreDeleteForeverAndEmptyWithTheStoredTitle)
{
    trash.attach();
    ASSERT_TRUE(waitUntil([&] { return !trash.canEmpty(); }));
    // A default title shows in its display form; the confirmation quotes it stored.
    const QString a = note(QStringLiteral("회의 2024-03-05 09:07"), 1000);
    const QString b = note(QStringLiteral("두 번째"), 2000);
    // A note without a title, left in the trash until the emptying step.
    const QString c = note(QString(), 3000);
    // The notes are trashed through the repository and not through the page's state, so a count of
    // 3 can only come from the state following the database.
    for (const QString& id : {a, b, c})
        wait(repo.trash(id));
    ASSERT_TRUE(waitUntil([&] { return trash.count() == 3; }));
    EXPECT_EQ(trash.countText(), QStringLiteral("노트 3개"));
    QSignalSpy asked(&trash, &TrashState::confirmRequested);
    trash.askDeleteForever(a);
    ASSERT_EQ(asked.size(), 1);
    // Argument 2 is the short action text and argument 3 the full warning.
    EXPECT_EQ(asked[0][2].toString(), QStringLiteral("영구 삭제"));
    EXPECT_EQ(asked[0][3].toString(), QStringLiteral("\"회의 2024-03-05 09:07\"의 음성 기록과 요약을 모두 지웁니다. 되돌릴 수 없습니다."));
    // The title goes between the quotes as it is, so a null title leaves an empty pair.
    EXPECT_EQ(deleteForeverMessage(QString()), QStringLiteral("\"\"의 음성 기록과 요약을 모두 지웁니다. 되돌릴 수 없습니다."));
    // Not confirmed: nothing deleted.
    EXPECT_TRUE(deletedForever.isEmpty());
    // The answer carries the action word and the note's id. The fixture's first callback notes the
    // id and then deletes the row, so deletedForever is already filled when the count drops from 3
    // to 2.
    trash.confirmed(QStringLiteral("delete"), a);
    ASSERT_TRUE(waitUntil([&] { return trash.count() == 2; }));
    EXPECT_EQ(deletedForever, QStringList{a});
    // Restoring asks nothing and keeps the row: only its trashed time is cleared.
    trash.restore(b);
    ASSERT_TRUE(waitUntil([&] { return trash.count() == 1; }));
    EXPECT_FALSE(meetingRow(b).trashedAt().has_value());
    trash.askEmptyTrash();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1][2].toString(), QStringLiteral("휴지통 비우기"));
    EXPECT_EQ(asked[1][3].toString(), QStringLiteral("휴지통의 노트를 모두 영구 삭제합니다. 되돌릴 수 없습니다."));
    // Emptying names no note. The fixture's second callback reads the ids still in the trash, by
    // now only c, so the list grows from {a} to {a, c} and the restored b stays out of it.
    trash.confirmed(QStringLiteral("empty"), {});
    ASSERT_TRUE(waitUntil([&] { return trash.count() == 0; }));
    EXPECT_EQ(deletedForever, (QStringList{a, c}));
    EXPECT_FALSE(trash.canEmpty());
}

// The exporter and the contacts are handed to each dialog state as plain pointers, so a state must
// not outlive the test's fixture; the local unique_ptrs in the tests see to that.
struct ShareTest : NotesFixture {
    FakeExport exporter;
    ShareContactsStore contacts{*db};
    std::unique_ptr<ShareDialogState> open(std::optional<int64_t> startMs)
    {
        // Each call makes a new note, and the title given here is where the expected file name
        // below comes from.
        const QString id = note(QStringLiteral("주간"), 1000);
        return std::make_unique<ShareDialogState>(meetingRow(id), startMs, &exporter, &contacts);
    }
};

TEST_F(ShareTest, StartPositionPasswordAndFile)
{
    // Position 0 is the beginning anyway, so the start option begins switched off, though its text
    // still reads 00:00.
    auto atZero = open(0);
    EXPECT_FALSE(atZero->startOn());
    EXPECT_EQ(atZero->startText(), QStringLiteral("00:00"));
    // 95'000 ms are 95 seconds, which is 1 minute and 35 seconds.
    auto at95 = open(95'000);
    EXPECT_TRUE(at95->startOn());
    EXPECT_EQ(at95->startText(), QStringLiteral("01:35"));
    EXPECT_EQ(at95->fileName(), QStringLiteral("주간_노트.sknote"));
    EXPECT_EQ(at95->tab(), 0);

    auto s = open(std::nullopt);
    // The password is made by the dialog and not known beforehand, so it is kept here for the
    // comparisons.
    const QString first = s->password();
    EXPECT_EQ(s->passwordText(), first);
    // Switching the password off hides it and leaves it out of the file options, but the state
    // keeps the old value and shows it again when switched on.
    s->setPasswordOff(true);
    EXPECT_EQ(s->passwordText(), QStringLiteral("없음"));
    EXPECT_FALSE(s->buildNoteFile().password.has_value());
    s->refreshPassword();  // disabled while off
    s->setPasswordOff(false);
    EXPECT_EQ(s->passwordText(), first);
    s->refreshPassword();
    EXPECT_NE(s->password(), first);
    s->setStartOn(true);
    s->setStartText(QStringLiteral("02:05"));
    s->setAudio(false);
    // 02:05 is 2 * 60 + 5 = 125 seconds, so 125'000 ms; the last value is the audio choice made
    // above.
    EXPECT_EQ(s->buildNoteFile(), (NoteFileOptions{s->password(), 125'000, false}));
    // Text that is no time gives no start at all, neither 0 nor the earlier 125'000.
    s->setStartText(QStringLiteral("엉망"));
    EXPECT_FALSE(s->buildNoteFile().startMs.has_value());

    // A failing save stays open, says why and clears the busy flag; a good one closes.
    exporter.failWith = QStringLiteral("디스크가 가득 찼습니다");
    QSignalSpy failed(s.get(), &ShareDialogState::failed);
    QSignalSpy closing(s.get(), &ShareDialogState::closeRequested);
    wait(s->runShareAction(0));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString(), QStringLiteral("공유하지 못했습니다: 디스크가 가득 찼습니다"));
    EXPECT_FALSE(s->busy());
    EXPECT_EQ(closing.size(), 0);
    // The same dialog is used for the second try, which works only because the failure left it
    // open and not busy.
    exporter.failWith.reset();
    wait(s->runShareAction(0));
    EXPECT_EQ(closing.size(), 1);
    wait(s->runShareAction(2));  // "공유…" stays open
    EXPECT_EQ(closing.size(), 1);
}

TEST_F(ShareTest, FileLockForcesThePassword)
{
    // Set before the dialog is opened, since the state asks for the lock itself and the answer is
    // waited for below.
    exporter.lock = true;
    auto s = open(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return s->fileLockOn(); }));
    // With the lock on, the request to drop the password has no effect on the file: the options
    // still carry it.
    s->setPasswordOff(true);
    EXPECT_TRUE(s->locked());
    EXPECT_EQ(s->buildNoteFile().password, s->password());
}

TEST_F(ShareTest, ContactsTickedMailAndAdded)
{
    const QString withMail = wait(contacts.save(QStringLiteral("kim@example.com"), QStringLiteral("김하나"), QStringLiteral("팀장")));
    const QString noMail = wait(contacts.save(QString(), QStringLiteral("이둘"), QString()));
    auto s = open(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return s->contactsModel()->count() == 2; }));
    EXPECT_EQ(s->mailLabel(), QStringLiteral("메일 보내기"));
    EXPECT_FALSE(s->mailEnabled());
    s->setTicked(noMail, true);
    EXPECT_FALSE(s->mailEnabled());  // nobody ticked has an e-mail
    s->setTicked(withMail, true);
    // The label counts both ticked people, with or without an address, while one address among
    // them is enough to enable the button.
    EXPECT_EQ(s->mailLabel(), QStringLiteral("2명에게 메일 보내기"));
    EXPECT_EQ(s->peopleTabText(), QStringLiteral("접근 계정 2"));
    EXPECT_TRUE(s->mailEnabled());
    wait(s->runShareAction(1));
    // One entry is kept for each export call, so this is a single call with both ticked people in
    // it.
    ASSERT_EQ(exporter.recipients.size(), 1u);
    EXPECT_EQ(exporter.recipients[0].size(), 2u);
    // A contact deleted elsewhere drops out of the count and the actions.
    wait(contacts.remove(noMail));
    ASSERT_TRUE(waitUntil([&] { return s->contactsModel()->count() == 1; }));
    EXPECT_EQ(s->peopleTabText(), QStringLiteral("접근 계정 1"));
    EXPECT_EQ(s->selectedContacts().size(), 1u);
    // A blank name adds nobody; a new person shows up ticked.
    wait(s->addContactNamed(QStringLiteral("  "), {}, {}));
    // The spaces around the three texts are trimmed before saving. The count of 2 below is this
    // person and the one still ticked from before.
    wait(s->addContactNamed(QStringLiteral(" 박셋 "), QStringLiteral(" 디자인 "), QStringLiteral(" park@example.com ")));
    ASSERT_TRUE(waitUntil([&] { return s->contactsModel()->count() == 2; }));
    EXPECT_EQ(s->peopleTabText(), QStringLiteral("접근 계정 2"));
    const auto picked = s->selectedContacts();
    // Looks for the person anywhere in the list, so the test does not depend on the order of the
    // selection.
    EXPECT_TRUE(std::any_of(picked.begin(), picked.end(), [](const ShareRecipient& r) {
        return r.name == QStringLiteral("박셋") && r.email == QStringLiteral("park@example.com");
    }));
    // A blank name gives no answer even when the other two fields are filled.
    EXPECT_FALSE(shareContactAnswer(QStringLiteral(" "), QStringLiteral("t"), QStringLiteral("e")).has_value());
}

TEST(DownloadOptions, AnswersByTheTicks)
{
    // Made with a null parent, so the unique_ptr is the one owner.
    std::unique_ptr<DownloadOptionsState> summary(DownloadOptionsState::forSummary(nullptr));
    EXPECT_EQ(summary->title(), QStringLiteral("요약·메모 내려받기"));
    EXPECT_EQ(summary->keys(), QStringList{QStringLiteral("dl-memo-time")});
    EXPECT_EQ(summary->result(), (DownloadChoice{true, true}));
    // The summary has a single tick, which drives the first value; the second stays true.
    summary->setTicked(0, false);
    EXPECT_EQ(summary->result(), (DownloadChoice{false, true}));
    std::unique_ptr<DownloadOptionsState> transcript(DownloadOptionsState::forTranscript(nullptr));
    EXPECT_EQ(transcript->labels(), (QStringList{QStringLiteral("시간 기록 포함"), QStringLiteral("참석자 포함")}));
    EXPECT_EQ(transcript->result(), (DownloadChoice{true, true}));
    transcript->setTicked(1, false);
    EXPECT_EQ(transcript->result(), (DownloadChoice{true, false}));
    QSignalSpy answered(transcript.get(), &DownloadOptionsState::answered);
    transcript->cancel();
    // The first answer counts: after cancel has answered false, confirm adds no second signal.
    transcript->confirm();  // answered once
    ASSERT_EQ(answered.size(), 1);
    EXPECT_FALSE(answered[0][0].toBool());
}

}  // namespace
