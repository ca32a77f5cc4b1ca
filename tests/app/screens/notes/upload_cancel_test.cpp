// Audio files made into notes and a cancelled recording removing its note
// and audio, over a real database file.

#include "app/database/meeting_deleter.h"
#include "app/database/recording_folder.h"
#include "app/meeting/audio_importer.h"
#include "app/screens/home/models/meeting_view_model.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/home/models/upload_flow.h"
#include "notes_fixture.h"
#include "tests/app/screens/home/fakes.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace orv;
using namespace orv::test;

namespace {

// Follows audio files through the upload flow, from the dialog and the import callback to the
// message and the page shown afterwards, and a cancelled recording through to its deleted row and
// folder. The upload tests replace the importer with small coroutines that return ids or throw,
// and answer the dialog from its signal, so handlers must be connected before an upload starts.
// Several files lead to the note list, a single one to its note. The last test joins the view
// model to the real deleter over the fixture's database and a temporary folder.
struct UploadTest : NotesFixture {
    NavigationState navigation;
};

TEST_F(UploadTest, ThreeFilesMakeThreeNotesAndShowTheList)
{
    const QString folder = wait(library->createFolder(QStringLiteral("업로드")));
    // Only the navigation tells the flow about this folder, since the dialog is confirmed with
    // empty values. The new notes are looked for in it at the end.
    navigation.showView(LibraryView::all, folder);
    UploadFlow flow(
        {},
        [this](QStringList paths, std::optional<QString> folderId, std::optional<QString>, QStringList,
               std::optional<QString>) -> QCoro::Task<QStringList> {
            QStringList ids;
            // Notes are made one after another in the order of the paths. Only the file name is
            // used, as in 하나 from /a/하나.wav, so the files need not exist.
            for (const QString& p : paths) {
                NewMeetingOptions o;
                o.status = QStringLiteral("ended");
                o.origin = QStringLiteral("upload");
                o.folderId = folderId;
                auto creating = repo.createMeeting({}, 1000, QFileInfo(p).completeBaseName(), o);
                ids << co_await creating;
            }
            co_return ids;
        },
        &navigation);
    // Answers the dialog as soon as it is asked for; without this connection nobody would confirm
    // the upload being waited for below.
    QObject::connect(&flow, &UploadFlow::dialogRequested, [](UploadDialogModel* model) {
        model->confirm({}, {}, {});
    });
    QSignalSpy snack(&flow, &UploadFlow::snack);
    wait(flow.uploadFiles({QStringLiteral("/a/하나.wav"), QStringLiteral("/a/둘.m4a"), QStringLiteral("/a/셋.mp3")}));
    ASSERT_EQ(snack.size(), 1);
    EXPECT_EQ(snack[0][0].toString(), QStringLiteral("노트 3개를 만들었습니다. 차례로 변환합니다."));
    EXPECT_EQ(navigation.view(), LibraryView::all);
    EXPECT_EQ(navigation.folderId(), folder);
    // With three notes made, none of them is opened.
    EXPECT_FALSE(navigation.selectedNote().has_value());
    auto notes = library->watchNotes(QStringLiteral("mine"), folder);
    EXPECT_EQ(withSize(notes, 3).size(), 3u);
}

// Files that could not be converted among others: the notes are listed, and
// the message is the importer's own, without a contradiction.
TEST_F(UploadTest, FilesThatCouldNotBeConvertedAreToldWithTheNotesThatWereMade)
{
    // The ids the importer reports as already made when it throws, the message expected, and
    // whether the list of all notes is expected.
    struct Case {
        QStringList created;
        const char* snack;
        bool listShown;
    };
    // With no note made the importer's text stands alone and the page does not change. With one
    // made, the sentence with the count comes first.
    const Case cases[] = {
        {{}, "파일을 올리지 못했습니다: 둘.m4a (오디오가 없는 파일입니다). 다시 올리세요", false},
        {{QStringLiteral("m1")}, "노트 1개를 만들었습니다. 파일을 올리지 못했습니다: 둘.m4a (오디오가 없는 파일입니다). 다시 올리세요",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snack);
        // A new navigation for each case, so a view chosen in one cannot pass for the result of
        // the next.
        NavigationState nav;
        UploadFlow flow(
            {},
            [&c](QStringList, std::optional<QString>, std::optional<QString>, QStringList,
                 std::optional<QString>) -> QCoro::Task<QStringList> {
                throw AudioImportFailed(QStringLiteral("파일을 올리지 못했습니다: 둘.m4a (오디오가 없는 파일입니다). 다시 올리세요"),
                                        c.created);
                // Never reached, but its presence makes the lambda a coroutine. The exception is
                // then kept in the task and thrown where the flow awaits it, not at the call.
                co_return QStringList{};
            },
            &nav);
        QObject::connect(&flow, &UploadFlow::dialogRequested, [](UploadDialogModel* model) { model->confirm({}, {}, {}); });
        QSignalSpy snack(&flow, &UploadFlow::snack);
        // Two files are sent, so even the case with a single note made shows the list and opens no
        // note.
        wait(flow.uploadFiles({QStringLiteral("/a/하나.wav"), QStringLiteral("/a/둘.m4a")}));
        ASSERT_EQ(snack.size(), 1);
        EXPECT_EQ(snack[0][0].toString(), QString::fromUtf8(c.snack));
        EXPECT_EQ(nav.view() == LibraryView::all, c.listShown);
        EXPECT_FALSE(nav.selectedNote());
    }
}

// One file that could not be converted: its note stays and is opened, with
// the importer's message.
TEST_F(UploadTest, AFileThatCouldNotBeConvertedOpensItsNote)
{
    NavigationState nav;
    UploadFlow flow(
        {},
        [](QStringList, std::optional<QString>, std::optional<QString>, QStringList,
           std::optional<QString>) -> QCoro::Task<QStringList> {
            throw AudioImportFailed(QStringLiteral("파일을 올리지 못했습니다: 둘.m4a (오디오가 없는 파일입니다). 다시 올리세요"),
                                    {QStringLiteral("m1")});
            // As above, this keeps the lambda a coroutine although the throw comes first.
            co_return QStringList{};
        },
        &nav);
    QObject::connect(&flow, &UploadFlow::dialogRequested, [](UploadDialogModel* model) { model->confirm({}, {}, {}); });
    QSignalSpy snack(&flow, &UploadFlow::snack);
    wait(flow.uploadFiles({QStringLiteral("/a/둘.m4a")}));
    ASSERT_EQ(snack.size(), 1);
    // For a single file the importer's text is shown by itself, without the sentence that counts
    // the notes.
    EXPECT_EQ(snack[0][0].toString(), QStringLiteral("파일을 올리지 못했습니다: 둘.m4a (오디오가 없는 파일입니다). 다시 올리세요"));
    EXPECT_EQ(nav.selectedNote(), QStringLiteral("m1"));
}

TEST_F(UploadTest, AFileForAPlannedNoteSkipsTheDialog)
{
    QStringList imported;
    // The usual import callback is left empty, because a file for a planned note goes through the
    // one set next.
    UploadFlow flow({}, {}, &navigation);
    flow.setImportInto([&imported](QString id, QString path) -> QCoro::Task<void> {
        // The id and the path are joined, so one comparison checks that the file went to the right
        // note.
        imported << id + u' ' + path;
        co_return;
    });
    QSignalSpy dialogs(&flow, &UploadFlow::dialogRequested);
    QSignalSpy snack(&flow, &UploadFlow::snack);
    // Two files are offered, but a planned note takes one: the first is imported and the second
    // left out.
    wait(flow.uploadIntoPlanned(QStringLiteral("p1"), {QStringLiteral("/a/첫째.wav"), QStringLiteral("/a/둘째.wav")}));
    EXPECT_EQ(imported, QStringList{QStringLiteral("p1 /a/첫째.wav")});
    EXPECT_EQ(dialogs.size(), 0);
    ASSERT_EQ(snack.size(), 1);
    EXPECT_EQ(snack[0][0].toString(), QStringLiteral("파일을 올렸습니다. 변환이 끝나면 음성 기록이 나타납니다."));
    // A failure is reported with the importer's message.
    flow.setImportInto([](QString, QString) -> QCoro::Task<void> {
        throw AppException(QStringLiteral("지원하지 않는 형식"));
        co_return;
    });
    // The spy still holds the earlier success message, so the failure is entry 1. Its text is a
    // fixed beginning followed by the exception's own message.
    wait(flow.uploadIntoPlanned(QStringLiteral("p1"), {QStringLiteral("/a/셋째.txt")}));
    ASSERT_EQ(snack.size(), 2);
    EXPECT_EQ(snack[1][0].toString(), QStringLiteral("파일을 올리지 못했습니다: 지원하지 않는 형식"));
}

// Removes a meeting's recordings folder, as the app's audio remover does.
struct FolderRemover : SummaryWorkCanceller, MeetingAudioRemover {
    RecordingFolder folder;
    explicit FolderRemover(QString root) : folder(std::move(root)) {}
    // There is no summary work in this test, so nothing has to be cancelled; the deleter still
    // needs an object in that role.
    QCoro::Task<void> cancel(QString) override { co_return; }
    QCoro::Task<void> deleteMeetingAudio(QString id) override
    {
        folder.remove(id);
        co_return;
    }
};

TEST_F(UploadTest, CancellingARecordingDeletesItsNoteAndAudio)
{
    QTemporaryDir root;
    FolderRemover remover(root.filePath(QStringLiteral("recordings")));
    // One object fills both roles, the summary canceller and the audio remover.
    MeetingDeleter deleter(repo, remover, remover);
    // Made with newMeeting, because note() would turn a recording status into an ended one and set
    // an end time.
    const QString id = newMeeting(1000, QStringLiteral("녹음 중"));
    // A second note that must survive, to show that only the cancelled one is deleted.
    const QString kept = note(QStringLiteral("남는 노트"), 500);
    const QString dir = remover.folder.dirFor(id);
    // A real file is put in the folder, so the removal has to deal with a folder that is not
    // empty.
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile audio(dir + QStringLiteral("/mic.wav"));
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("RIFF");
    audio.close();

    FakeMeeting meeting;
    // The fake reports the same id as the row, so the view model sees that note as the one being
    // recorded.
    meeting.meetingId_ = id;
    meeting.phase_ = MeetingPhase::recording;
    MeetingViewModel vm(&meeting);
    // The view model reaches deletion only through this callback, which here leads to the real
    // deleter, and from there to the row and the audio.
    vm.setDeleteForever([&deleter](QString meetingId) -> QCoro::Task<void> {
        auto deleting = deleter.deleteMeetingsForever({meetingId});
        co_await deleting;
    });
    // The note is opened first, so that its closing can be observed.
    navigation.openNote(id);
    vm.setCloseNote([this] { navigation.closeNote(); });
    vm.cancelRecording(id);
    // cancelRecording is not awaited. The test waits until the work is over and the note closed
    // before it looks at the database and the disk.
    ASSERT_TRUE(waitUntil([&] { return !vm.cancelling() && !navigation.selectedNote(); }));
    EXPECT_EQ(meeting.stops, 1);
    EXPECT_FALSE(wait(repo.getMeeting(id)).has_value());
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(wait(repo.getMeeting(kept)).has_value());
}

}  // namespace
