// The upload flow and the notices strip over doubles of their services.

#include "app/startup/screen_sources.h"
#include "app/meeting/meeting_channel.h"
#include "app/screens/home/models/meeting_notices_model.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/home/models/upload_dialog_model.h"
#include "app/screens/home/models/upload_flow.h"
#include "tests/app/screens/home/fakes.h"
#include "tests/support/run_task.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// One recorded import request, with the arguments as the flow passed them. The optionals stay
// optional so that a test can tell a value never given from an empty one.
struct ImportCall {
    QStringList paths;
    std::optional<QString> folderId;
    std::optional<QString> memo;
    QStringList participants;
    std::optional<QString> title;
};

// Drives an UploadFlow through scripted pick and import callbacks. The callbacks read picked,
// created and failure when they run, so a test can set these after the flow has been built.
class UploadFlowTest : public ::testing::Test {
protected:
    UploadFlow::Pick pick = [this]() -> QCoro::Task<QStringList> {
        ++picks;
        QStringList paths = picked;  // co_return of a member would move it out
        co_return paths;
    };
    // The arguments are taken by value, so the coroutine owns them however long the caller's own
    // strings live.
    UploadFlow::Import import = [this](QStringList paths, std::optional<QString> folderId, std::optional<QString> memo,
                                       QStringList participants,
                                       std::optional<QString> title) -> QCoro::Task<QStringList> {
        // Recorded before the failure check, so a refused import still counts as a call.
        calls.push_back(ImportCall{paths, folderId, memo, participants, title});
        // An empty failure means success; other text is thrown as the host's message.
        if (!failure.isEmpty())
            throw MeetingPlatformException(failure);
        QStringList ids = created;
        co_return ids;
    };

    // Answers the dialog as soon as the flow asks for it.
    void answerWith(std::function<void(UploadDialogModel*)> answer)
    {
        // The dialog is noted before it is answered, so even one dismissed at once is counted.
        // Signal and context are the same object on one thread, so the answer runs inside the
        // emit, and the connection ends with the flow.
        QObject::connect(&flow, &UploadFlow::dialogRequested, &flow, [answer](UploadDialogModel* m) {
            dialogs << m;
            answer(m);
        });
    }

    // Declaration order matters from here: the flow is built from pick, import and navigation, and
    // the spy from the flow. The script values below are initialised later still, which holds only
    // while the callbacks aren't run during construction.
    NavigationState navigation;
    UploadFlow flow{pick, import, &navigation};
    QSignalSpy snacks{&flow, &UploadFlow::snack};
    QStringList picked;
    QStringList created;
    QString failure;
    int picks = 0;
    std::vector<ImportCall> calls;
    // Static, so the lambda in answerWith reaches it without capturing the fixture. It outlives a
    // test and would keep the previous one's pointers, hence the clear at the start of each test.
    static inline QVector<UploadDialogModel*> dialogs;
};

TEST_F(UploadFlowTest, OneFileBecomesANoteThatOpens)
{
    dialogs.clear();
    created = {"m1"};
    answerWith([](UploadDialogModel* m) { m->confirm("주간 회의", "민지, 준호", "메모"); });
    runTask(flow.uploadFiles({"/home/u/녹음.m4a"}));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0]->dialogTitle(), "파일 업로드");
    // The suggested title is the file name without folder and extension: /home/u/녹음.m4a gives 녹음.
    EXPECT_EQ(dialogs[0]->initialTitle(), "녹음");
    EXPECT_EQ(picks, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].paths, QStringList({"/home/u/녹음.m4a"}));
    EXPECT_EQ(calls[0].title, QString("주간 회의"));
    // The participants field is split at the comma and the space after it dropped: "민지, 준호"
    // becomes two names.
    EXPECT_EQ(calls[0].participants, QStringList({"민지", "준호"}));
    EXPECT_EQ(calls[0].memo, QString("메모"));
    EXPECT_FALSE(calls[0].folderId);  // home is not a folder view
    EXPECT_EQ(navigation.selectedNote(), QString("m1"));
    ASSERT_EQ(snacks.count(), 1);
    EXPECT_EQ(snacks[0][0].toString().toStdString(), "노트를 만들었습니다. 변환이 끝나면 음성 기록이 나타납니다.");
}

TEST_F(UploadFlowTest, SeveralFilesGoToTheFolderBeingViewed)
{
    dialogs.clear();
    navigation.showView(LibraryView::all, QString("f1"));
    picked = {"/a.mp3", "/b.wav", "/c.flac"};
    created = {"m1", "m2", "m3"};
    answerWith([](UploadDialogModel* m) { m->confirm("", "", ""); });
    // Unlike uploadFiles, upload() isn't awaited here, so the test waits for the closing snack
    // before it looks at the results.
    flow.upload();
    ASSERT_TRUE(waitUntil([&] { return snacks.count() == 1; }));
    EXPECT_EQ(picks, 1);
    ASSERT_EQ(calls.size(), 1u);
    // Three files make one import call with the whole list, not three calls.
    EXPECT_EQ(calls[0].paths, picked);
    EXPECT_EQ(calls[0].folderId, QString("f1"));
    EXPECT_FALSE(dialogs[0]->hasTitleField());
    // With three notes created none is opened, and the folder view stays where it was.
    EXPECT_FALSE(navigation.selectedNote());
    EXPECT_EQ(navigation.view(), LibraryView::all);
    EXPECT_EQ(navigation.folderId(), QString("f1"));
    EXPECT_EQ(snacks[0][0].toString().toStdString(), "노트 3개를 만들었습니다. 차례로 변환합니다.");
}

TEST_F(UploadFlowTest, NothingHappensWithoutFilesOrWhenTheDialogIsDismissed)
{
    dialogs.clear();
    answerWith([](UploadDialogModel* m) { m->dismiss(); });
    // An empty list makes the flow ask the picker. Since picked is empty too, it ends there: one
    // pick and no dialog.
    runTask(flow.uploadFiles({}));  // the picker gave nothing
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(dialogs.isEmpty());
    runTask(flow.uploadFiles({"/a.mp3"}));
    EXPECT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(snacks.count(), 0);
    EXPECT_EQ(navigation.view(), LibraryView::home);
}

TEST_F(UploadFlowTest, AFailedImportIsToldWithTheHostsMessage)
{
    dialogs.clear();
    failure = "지원하지 않는 형식입니다";
    answerWith([](UploadDialogModel* m) { m->confirm("t", "", ""); });
    runTask(flow.uploadFiles({"/a.xyz"}));
    ASSERT_EQ(snacks.count(), 1);
    // The shown text is a fixed opening followed by the exception's message.
    EXPECT_EQ(snacks[0][0].toString().toStdString(), "파일을 올리지 못했습니다: 지원하지 않는 형식입니다");
    EXPECT_FALSE(navigation.selectedNote());
}

// The strip's rows by the recorder's state.
class FakeNotices : public FakeMeeting, public MeetingNoticeSource {
public:
    QStringList sourceNotices() const override { return sources; }
    std::optional<QString> errorText() const override { return error; }
    std::optional<QString> setupNotice() const override { return setup; }
    std::optional<QString> speechNotice() const override { return speech; }
    bool attachFailed() const override { return failed; }
    bool attachRunning() const override { return running; }
    void retryAttach() override { ++retries; }

    QStringList sources;
    std::optional<QString> error;
    std::optional<QString> setup;
    std::optional<QString> speech;
    bool failed = false;
    bool running = false;
    int retries = 0;
};

TEST(MeetingNoticesModel, RowsFollowTheRecorderInOrder)
{
    using Row = MeetingNoticesModel::Row;
    struct Case {
        const char* name;
        QStringList sources;
        std::optional<QString> error;
        std::optional<QString> setup;
        bool failed;
        bool running;
        QVector<Row> rows;
        // Last and defaulted, so that cases without a speech notice can leave it out.
        std::optional<QString> speech = std::nullopt;
    };
    const QString catchingUp = "밀린 말을 전사하는 중입니다";
    const QString silent = "시스템 오디오 신호가 끊겼습니다. 권한과 장치를 확인하세요";
    const QString setupText = "회의 초기화에 실패했습니다: x";
    // Expected rows are key, text, tone and whether retry is offered. An error that is set but
    // empty counts as none, and the speech row stands between the sources and the error.
    const std::vector<Case> cases = {
        {"nothing", {}, std::nullopt, std::nullopt, false, false, {}},
        {"empty error takes no row", {}, QString(), std::nullopt, false, false, {}},
        {"source then error", {silent}, QString("오류"), std::nullopt, false, false,
         {{"meeting-notice-0", silent, "warning", false}, {"meeting-error", "오류", "error", false}}},
        {"failed attach offers retry", {}, std::nullopt, setupText, true, false,
         {{"meeting-setup-notice", setupText, "warning", true}}},
        {"no retry while attaching", {}, std::nullopt, setupText, true, true,
         {{"meeting-setup-notice", setupText, "warning", false}}},
        {"notice kept after a good attach has no retry", {}, std::nullopt, setupText, false, false,
         {{"meeting-setup-notice", setupText, "warning", false}}},
        {"the recogniser catching up, after the sources", {silent}, QString("오류"), std::nullopt, false, false,
         {{"meeting-notice-0", silent, "warning", false},
          {"meeting-speech-notice", catchingUp, "warning", false},
          {"meeting-error", "오류", "error", false}},
         catchingUp},
    };
    for (const Case& c : cases) {
        FakeNotices source;
        source.sources = c.sources;
        source.error = c.error;
        source.setup = c.setup;
        source.failed = c.failed;
        source.running = c.running;
        source.speech = c.speech;
        // The one fake is passed twice, once for each of the two roles it inherits.
        MeetingNoticesModel model(&source, &source);
        EXPECT_EQ(model.rowList(), c.rows) << c.name;
        EXPECT_EQ(model.empty(), c.rows.isEmpty()) << c.name;
        // Called even where no retry is offered, to show that the model itself refuses it. The
        // three setup cases give 1, 0 and 0 retries: failed, failed but still running, and not
        // failed.
        model.retry();
        EXPECT_EQ(source.retries, c.failed && !c.running ? 1 : 0) << c.name;
    }
}

TEST(MeetingNoticesModel, ChangesOfTheRecorderAreAnnounced)
{
    FakeNotices source;
    MeetingNoticesModel model(&source, &source);
    QSignalSpy changed(&model, &MeetingNoticesModel::changed);
    source.error = "녹음 권한이 필요합니다: 마이크";
    // Setting a field on the fake tells nobody; the model rereads its source on this signal.
    Q_EMIT source.changed();
    EXPECT_EQ(changed.count(), 1);
    // The strip's rows follow: key, text, tone and retry by role.
    ASSERT_EQ(model.rows()->rowCount(), 1);
    EXPECT_EQ(model.rows()->value(0, "text").toString(), *source.error);
    EXPECT_EQ(model.rows()->value(0, "key").toString(), "meeting-error");
    EXPECT_EQ(model.rows()->value(0, "tone").toString(), "error");
    EXPECT_FALSE(model.rows()->value(0, "retry").toBool());
    // Clearing the error must take its row away again, not leave a blank one.
    source.error.reset();
    Q_EMIT source.changed();
    EXPECT_EQ(model.rows()->rowCount(), 0);
    EXPECT_TRUE(model.empty());
}

}  // namespace
}  // namespace orv::test
