// The note page in an offscreen window over a real database, the real
// wrap-up queue on a scripted model and the host's real player (its audio
// output unused: nothing here plays), driven by object names.

#include "app/core/method_channel.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_channel_contract.h"
#include "app/notes/template_summary.h"
#include "app/notes/wrap_up.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/note/models/note_screens.h"
#include "app/screens/note/models/timeline_items.h"
#include "app/screens/shared/models/app_theme.h"
#include "host/services/meeting_services.h"
#include "tests/app/screens/note/headless_host.h"
#include "host/services/recording_player.h"
#include "tests/app/database/repo_test_support.h"
#include "tests/app/notes/notes_scripted.h"
#include "tests/app/screens/home/quick_harness.h"
#include "tests/app/screens/note/scripted_refiner.h"
#include "tests/host/services/audio_fixtures.h"
#include "tests/support/wait_until.h"

#include <QClipboard>
#include <QQmlEngine>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::wait;
using test::waitUntil;

// The directory is made on each call. mkpath also succeeds when it already exists, so a test can
// ask for it right before saving.
QString shotsDir()
{
    const QString dir = QStringLiteral("/work/shots/notepage");
    QDir().mkpath(dir);
    return dir;
}

// Joins the real parts of the note page: repositories over the fixture's database, the wrap-up
// queue on a scripted model, and the host's services reached through a messenger in the same
// process. A test usually prepares rows, calls open, drives the page by object names and then
// compares both what is shown and what is stored. Members are initialised in the order they are
// declared, and several initialisers use earlier members, so the order matters.
struct NotePageTest : test::RepoFixture {
    test::ScriptedNotesModel s;
    // The repository belongs to the base fixture. The empty deleter lets the page hold a shared
    // pointer without deleting it.
    std::shared_ptr<MeetingRepository> meetings{&repo, [](MeetingRepository*) {}};
    std::shared_ptr<SummaryRepository> summaries = std::make_shared<SummaryRepository>(*db);
    MapReduce mapReduce{s.llm, [this](QString t) { return s.model.countTokens(t); }, [](const QString&) {}};
    ActionItems actionItems{s.llm, mapReduce, [](const QString&) {}};
    BriefWriter briefWriter{s.llm};
    KeywordExtractor keywordExtractor{s.llm};
    // makeWrapUp takes the addresses of the parts declared above and reads the summaries pointer,
    // so this line has to stay below them.
    std::shared_ptr<WrapUp> wrapUp = makeWrapUp();
    std::shared_ptr<TemplateSummary> templateSummary = makeTemplateSummary();
    Messenger messenger;
    MeetingChannel channel{&messenger};
    // Registers itself on the messenger, which must therefore be declared earlier.
    std::unique_ptr<host::MeetingServices> host = makeHost();
    MainWindowState windowState;
    QTemporaryDir audio;
    QString wav = audio.filePath(QStringLiteral("note.wav"));
    QString recordedId;
    QStringList clipboard;
    test::ScriptedRefiner refiner;
    std::unique_ptr<NoteScreens> screens;
    std::unique_ptr<test::ScreenHarness> view;
    // Database ids of the four stored lines, in time order. The object names of the line items end
    // in these ids.
    qint64 line1 = 0, line2 = 0, line3 = 0, line4 = 0;

    // Small coroutines that take their value as a parameter, which is copied into the coroutine's
    // frame. The lambdas in the Deps just return such a task and are no coroutines themselves, so
    // no task depends on a lambda's captures.
    static QCoro::Task<bool> boolTask(bool v) { co_return v; }
    static QCoro::Task<QString> textTask(QString v) { co_return v; }
    // The queue gets raw pointers to members of this fixture. TearDown waits for its worker to end
    // while they still exist.
    std::shared_ptr<WrapUp> makeWrapUp()
    {
        WrapUp::Deps d;
        d.mapReduce = &mapReduce;
        d.actionItems = &actionItems;
        d.briefWriter = &briefWriter;
        d.keywordExtractor = &keywordExtractor;
        d.meetings = &repo;
        d.summaries = summaries.get();
        d.isMeetingActive = [] { return false; };
        // Asked anew on each call, so a test that sets s.ready to false makes a run wait for the
        // model.
        d.isLlmReady = [this] { return s.ready; };
        d.autoSummarize = []() -> QCoro::Task<bool> { return boolTask(true); };
        d.outputLanguage = []() -> QCoro::Task<QString> { return textTask(QStringLiteral("auto")); };
        d.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
        d.log = [](const QString&) {};
        return std::make_shared<WrapUp>(std::move(d));
    }
    std::shared_ptr<TemplateSummary> makeTemplateSummary()
    {
        TemplateSummary::Deps d;
        d.llm = &s.llm;
        d.meetings = &repo;
        d.summaries = summaries.get();
        d.shouldWait = [] { return true; };  // nothing here writes template summaries
        d.wrapUpBusy = [](const QString&) { return false; };
        d.outputLanguage = []() -> QCoro::Task<QString> { return textTask(QStringLiteral("auto")); };
        d.log = [](const QString&) {};
        return std::make_shared<TemplateSummary>(std::move(d));
    }
    std::unique_ptr<host::MeetingServices> makeHost()
    {
        auto services = test::headlessMeetingServices();
        // The raw pointer stays right after the return, because moving a unique_ptr does not move
        // the object. The handler may be called as long as the host member lives.
        auto* raw = services.get();
        messenger.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host,
                             [raw](MethodCall call) { return raw->handle(std::move(call)); });
        return services;
    }

    void SetUp() override
    {
        // 90 * 16000 samples at 16000 a second make a track of 90 s, which the player shows as
        // 01:30.
        test::writeToneWav(wav, 16000, 1, 90 * 16000);
        NewMeetingOptions o;
        o.status = QStringLiteral("ended");
        o.participants = QStringLiteral("김민지, 박서준");
        // The start is built from local date and time, because the copied markdown prints it in
        // that form.
        recordedId = newMeeting(QDateTime(QDate(2026, 3, 5), QTime(9, 5)).toMSecsSinceEpoch(), QStringLiteral("주간 회의"), o);
        // S1 speaks for 5 + 5 + 10 = 20 s and S2 for 40 s, which gives the shares of 33% and 67%
        // used below. The first two lines follow each other with the same speaker, and the last
        // one comes after a gap of 10 s.
        std::vector<SegmentDraft> lines = {
            {AudioSource::mic, 0, 5000, QStringLiteral("오늘 회의를 시작합니다"), QStringLiteral("S1")},
            {AudioSource::mic, 5000, 10000, QStringLiteral("예산부터 봅시다"), QStringLiteral("S1")},
            {AudioSource::system, 10000, 50000, QStringLiteral("지난 회의 자료를 봤습니다"), QStringLiteral("S2")},
            {AudioSource::mic, 60000, 70000, QStringLiteral("좋습니다 마무리하죠"), QStringLiteral("S1")}};
        wait(repo.replaceSegments(recordedId, lines));
        // The ids are given out by the database, so the lines are read back. They come in the
        // order of the drafts.
        const auto stored = wait(repo.getSegments(recordedId));
        line1 = stored[0].id();
        line2 = stored[1].id();
        line3 = stored[2].id();
        line4 = stored[3].id();
        // Makes the meeting as long as its track, 90000 ms.
        db.exec(QStringLiteral("UPDATE meetings SET ended_at = started_at + 90000 WHERE id = ?"), {recordedId});
        // 12 s lies inside the third line, which runs from 10 s to 50 s, so that line counts as
        // bookmarked.
        wait(repo.addMark(recordedId, QStringLiteral("bookmark"), 12000));
    }
    void TearDown() override
    {
        // The view goes first because its QML still refers to the screens.
        view.reset();
        screens.reset();
        // The queues' workers end before the repositories they write go.
        wait(wrapUp->dispose());
        wait(templateSummary->dispose());
    }

    NoteScreens::Deps deps()
    {
        NoteScreens::Deps d;
        d.meetings = meetings;
        d.summaries = summaries;
        d.wrapUp = wrapUp;
        d.templateSummary = templateSummary;
        d.channel = &channel;
        // Path and id are copied when deps is called. A test that wants the track for another note
        // has to change recordedId before open.
        const QString path = wav;
        const QString id = recordedId;
        // Any other meeting gets nullopt, which means a note without a recording. The answer is
        // worked out before fileTask starts, so the coroutine needs none of the captures.
        d.playableFile = [path, id](QString meetingId) -> QCoro::Task<std::optional<QString>> {
            return fileTask(meetingId == id ? std::optional<QString>(path) : std::nullopt);
        };
        d.windowState = &windowState;
        // Copies land in a list, so the tests do not depend on the system clipboard.
        d.copyText = [this](const QString& text) { clipboard << text; };
        d.refiner = refiner.source();
        return d;
    }
    static QCoro::Task<std::optional<QString>> fileTask(std::optional<QString> file) { co_return file; }

    // Opens the note (optionally at a position) and shows the page at a width.
    QQuickItem* open(const QString& id, std::optional<int64_t> atMs = std::nullopt, int width = 1400)
    {
        // This assignment destroys earlier screens while an earlier view could still show them. A
        // test that opens twice has to reset the view first and then the screens.
        screens = std::make_unique<NoteScreens>(deps());
        view = std::make_unique<test::ScreenHarness>(width, 900);
        view->view().engine()->addImportPath(QStringLiteral("qrc:/"));  // the library's menu and dialogs
        // The note is chosen before the page is loaded, so the page finds its note and a pending
        // position when it starts.
        windowState.navigation().openNote(id, atMs);
        QQuickItem* root = view->load(QStringLiteral("Note/NotePage"), {{QStringLiteral("screens"), QVariant::fromValue(screens.get())}});
        // An ASSERT cannot be used in a function that returns a value, so a failed load is
        // recorded and null is returned.
        EXPECT_NE(root, nullptr) << view->errors().join(QLatin1Char('\n')).toStdString();
        return root;
    }
    NotePageModel* page() const { return screens->page(); }
    QQuickItem* find(const QString& name) { return view->find(name); }
    // Returns null when the time runs out. The result of waitUntil can be dropped because item
    // holds what the last look found.
    QQuickItem* waitFor(const QString& name)
    {
        QQuickItem* item = nullptr;
        waitUntil([&] { return (item = find(name)) != nullptr; });
        return item;
    }
    // A missing item gives a text that names it. Comparisons then fail with a readable message,
    // and no null pointer is used.
    QString text(const QString& name)
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("(no %1)").arg(name);
    }
    // Looks the item up again at each try, so it also works when the item is replaced while the
    // test waits.
    bool textIs(const QString& name, const QString& expected)
    {
        return waitUntil([&] { return text(name) == expected; });
    }
    // Waits for the item and then lets the layout settle for 50 ms, so that the click is not aimed
    // at a place the item is about to leave.
    bool click(const QString& name)
    {
        if (!waitFor(name))
            return false;
        view->settle(50);
        return view->click(name);
    }
    // The length in this text is known once the track is loaded. It also asks for position 0, so a
    // note opened at a position needs another check.
    bool loaded() { return waitUntil([&] { return text(QStringLiteral("player-position")) == QStringLiteral("00:00 / 01:30"); }); }
};

TEST_F(NotePageTest, ThePlayerLoadsTheTrackAndStepsAndSetsTheRate)
{
    open(recordedId);
    ASSERT_TRUE(loaded()) << text("player-position").toStdString() << " loaded " << page()->player()->loaded() << " loading " << page()->player()->loading() << " err " << page()->player()->errorTextOrEmpty().toStdString() << " status " << page()->status().toStdString();
    EXPECT_TRUE(host->player()->isLoaded());
    wait(page()->player()->seek(3000));
    EXPECT_TRUE(textIs(QStringLiteral("player-position"), QStringLiteral("00:03 / 01:30")));
    // Five seconds back from 3 s would be -2 s; the position stops at 0.
    ASSERT_TRUE(click(QStringLiteral("player-back5")));
    EXPECT_TRUE(waitUntil([&] { return page()->player()->positionMs() == 0; }));
    EXPECT_TRUE(textIs(QStringLiteral("player-position"), QStringLiteral("00:00 / 01:30")));
    // The host's own player is asked as well, which shows that the command crossed the channel and
    // not just that the page changed its number.
    EXPECT_EQ(host->player()->state().positionMs, 0);

    ASSERT_TRUE(click(QStringLiteral("player-rate")));
    ASSERT_TRUE(click(QStringLiteral("player-rate-1.25")));
    EXPECT_TRUE(waitUntil([&] { return page()->player()->rate() == 1.25; }));
    EXPECT_DOUBLE_EQ(host->player()->rate(), 1.25);
    EXPECT_TRUE(textIs(QStringLiteral("player-rate"), QStringLiteral("1.25x")));

    // The bookmark button offers deletion within a second of the bookmark at 12 s.
    wait(page()->player()->seek(12900));
    // 12900 is 900 ms after the bookmark and offers deletion. 13100 is 1100 ms after it and offers
    // a new bookmark.
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("player-bookmark"))->property("tooltip") == QStringLiteral("이 위치 북마크 삭제"); }));
    wait(page()->player()->seek(13100));
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("player-bookmark"))->property("tooltip") == QStringLiteral("지금 위치에 북마크"); }));
}

TEST_F(NotePageTest, APendingSeekIsAppliedOnceAfterLoadWithoutPlaying)
{
    windowState.navigation().openNote(QStringLiteral("other"), 5000);  // another note's seek stays
    open(recordedId, 30000);
    // Position and loaded state are polled together, because the jump to 30 s follows the load.
    ASSERT_TRUE(waitUntil([&] { return page()->player()->loaded() && page()->player()->positionMs() == 30000; }));
    EXPECT_FALSE(page()->player()->playing());
    EXPECT_EQ(page()->controller()->seekRequests(), 1);
    EXPECT_EQ(page()->controller()->requestedPositionMs(), std::optional<qint64>(30000));
    // The position has been taken out of the navigation, so opening the note again would not jump
    // a second time.
    EXPECT_FALSE(windowState.navigation().takeSeek(recordedId));
    // A late load event could repeat the seek, so the count is checked once more after 300 ms.
    view->settle(300);
    EXPECT_EQ(page()->controller()->seekRequests(), 1);
    EXPECT_EQ(host->player()->state().positionMs, 30000);
}

// Lanes and talk share of a transcript whose speakers are not separated:
// both count the lines by their source, and a share chip filters by it.
TEST_F(NotePageTest, LanesWithoutSpeakersAreTheTwoSources)
{
    NewMeetingOptions o;
    o.status = QStringLiteral("ended");
    const QString id = newMeeting(2'000'000, QStringLiteral("화자 없음"), o);
    // The lines have no speaker, so their source stands in for one and the keys read src:mic and
    // src:system. The microphone has 4 of 6 s, 67%, and the system 2 of 6 s, 33%.
    addLine(id, AudioSource::mic, 0, 4000, QStringLiteral("마이크 줄"));
    addLine(id, AudioSource::system, 4000, 6000, QStringLiteral("시스템 줄"));
    // Has to come before open, which copies this id for the recording's lookup.
    recordedId = id;  // its recording is the same track
    open(id);
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(textIs(QStringLiteral("player-lane-src:mic"), QStringLiteral("마이크")));
    EXPECT_TRUE(textIs(QStringLiteral("player-lane-src:system"), QStringLiteral("시스템")));
    ASSERT_TRUE(click(QStringLiteral("transcript-share")));
    EXPECT_TRUE(textIs(QStringLiteral("share-text-src:mic"), QStringLiteral("마이크 67%")));
    EXPECT_TRUE(textIs(QStringLiteral("share-text-src:system"), QStringLiteral("시스템 33%")));
    ASSERT_TRUE(click(QStringLiteral("share-src:system")));
    EXPECT_TRUE(textIs(QStringLiteral("speaker-filter"), QStringLiteral("시스템 발언만")));
    // One of the two lines is left, the one from the system.
    EXPECT_EQ(page()->lines()->rowCount(), 1);
}

TEST_F(NotePageTest, MinutesViewAndTalkShares)
{
    open(recordedId);
    ASSERT_TRUE(waitFor(QStringLiteral("line-") + QString::number(line4)));
    ASSERT_TRUE(click(QStringLiteral("view-minutes")));
    EXPECT_TRUE(waitFor(QStringLiteral("minutes-block-") + QString::number(line1)));
    EXPECT_TRUE(waitFor(QStringLiteral("minutes-block-") + QString::number(line3)));
    EXPECT_TRUE(waitFor(QStringLiteral("minutes-block-") + QString::number(line4)));
    // Three blocks for four lines: the first two join because S1 goes on speaking, while the last
    // line of S1 stands alone since S2 spoke in between.
    EXPECT_EQ(page()->minutesBlocks().size(), 3);
    // The block's name item holds the stored label, whereas the share texts below show the
    // numbered form of the same speaker.
    EXPECT_EQ(text(QStringLiteral("minutes-name-") + QString::number(line1)), QStringLiteral("S1"));
    ASSERT_TRUE(click(QStringLiteral("transcript-share")));
    // 40 of 60 s for S2 and 20 of 60 s for S1, rounded to whole percents. The gap between 50 s and
    // 60 s counts for nobody.
    EXPECT_TRUE(textIs(QStringLiteral("share-text-S2"), QStringLiteral("화자 2 67%")));
    EXPECT_TRUE(textIs(QStringLiteral("share-text-S1"), QStringLiteral("화자 1 33%")));
    // A chip filters by its speaker; the filter chip names it.
    ASSERT_TRUE(click(QStringLiteral("share-S2")));
    EXPECT_TRUE(textIs(QStringLiteral("speaker-filter"), QStringLiteral("화자 2 발언만")));
    EXPECT_EQ(page()->lines()->rowCount(), 1);
}

TEST_F(NotePageTest, SearchIgnoresBlanksAndReplaceReportsTheLines)
{
    open(recordedId);
    ASSERT_TRUE(click(QStringLiteral("note-search")));
    QQuickItem* field = waitFor(QStringLiteral("transcript-search"));
    ASSERT_TRUE(field);
    // The query has a blank inside a word that the lines write without one. It must still find the
    // first and the third line.
    field->setProperty("text", QStringLiteral("회 의"));
    EXPECT_TRUE(textIs(QStringLiteral("transcript-count"), QStringLiteral("2개 줄")));
    EXPECT_TRUE(waitFor(QStringLiteral("line-") + QString::number(line1)));
    EXPECT_TRUE(waitFor(QStringLiteral("line-") + QString::number(line3)));
    // Checked after the count and both hits are on screen, so the filter has surely been applied
    // by then.
    EXPECT_FALSE(find(QStringLiteral("line-") + QString::number(line2)));

    field->setProperty("text", QStringLiteral("회의"));
    ASSERT_TRUE(click(QStringLiteral("transcript-replace")));
    QQuickItem* from = waitFor(QStringLiteral("replace-from"));
    ASSERT_TRUE(from);
    // The dialog starts with the words searched for.
    EXPECT_EQ(from->property("text").toString(), QStringLiteral("회의"));
    waitFor(QStringLiteral("replace-to"))->setProperty("text", QStringLiteral("미팅"));
    ASSERT_TRUE(click(QStringLiteral("replace-save")));
    EXPECT_TRUE(textIs(QStringLiteral("note-snack-text"), QStringLiteral("2개 줄에서 바꿨습니다")));
    const auto stored = wait(repo.getSegments(recordedId));
    // The replacement is literal: the particle after the word stays as it was, even though the new
    // word would take another one.
    EXPECT_EQ(stored[0].content(), QStringLiteral("오늘 미팅를 시작합니다"));

    // Without a match the notice names the words looked for and gives no count.
    page()->replaceAll(QStringLiteral("없는말"), QStringLiteral("x"));
    EXPECT_TRUE(textIs(QStringLiteral("note-snack-text"), QStringLiteral("\"없는말\"을 찾지 못했습니다")));
}

TEST_F(NotePageTest, EditModeKeepsAnEmptiedLineAndStoresAChangedOne)
{
    open(recordedId);
    ASSERT_TRUE(click(QStringLiteral("transcript-edit")));
    QQuickItem* first = waitFor(QStringLiteral("line-edit-field-") + QString::number(line1));
    QQuickItem* second = waitFor(QStringLiteral("line-edit-field-") + QString::number(line2));
    ASSERT_TRUE(first && second);
    // Two edits at once: an emptied line must keep its old text, and a changed one must be stored
    // without the blanks around it.
    first->setProperty("text", QString());
    second->setProperty("text", QStringLiteral("  예산은 다음에  "));
    ASSERT_TRUE(click(QStringLiteral("transcript-edit")));  // "완료"
    EXPECT_TRUE(waitUntil([&] { return wait(repo.getSegments(recordedId))[1].content() == QStringLiteral("예산은 다음에"); }));
    // Read after the second line's change has arrived. Read earlier, the old text would prove
    // nothing, because the save might not have run yet.
    EXPECT_EQ(wait(repo.getSegments(recordedId))[0].content(), QStringLiteral("오늘 회의를 시작합니다"));
    EXPECT_FALSE(page()->controller()->editing());
}

TEST_F(NotePageTest, AHighlightOfASelectionStoresItsShareOfTheLine)
{
    open(recordedId);
    const QString textName = QStringLiteral("line-text-") + QString::number(line3);
    QQuickItem* lineText = waitFor(textName);
    ASSERT_TRUE(lineText);
    // "지난 회의 자료를 봤습니다" (14 characters) over 10 s … 50 s; "회의" is 3 … 5.
    QMetaObject::invokeMethod(lineText, "select", Q_ARG(int, 3), Q_ARG(int, 5));
    // Guards the positions: if the shown text were shifted, the test would stop here and not at
    // the times below.
    ASSERT_EQ(lineText->property("selectedText").toString(), QStringLiteral("회의"));
    ASSERT_TRUE(click(QStringLiteral("line-highlight-toggle-") + QString::number(line3)));
    ASSERT_TRUE(waitUntil([&] { return page()->highlights().size() == 1; }));
    const QVariantMap mark = page()->highlights().front().toMap();
    const auto marks = wait(repo.getMarks(recordedId));
    // The bookmark from SetUp is in the same list, so the highlight is looked up by its kind.
    const auto it = std::find_if(marks.begin(), marks.end(), [](const auto& m) { return m.kind() == QStringLiteral("highlight"); });
    ASSERT_NE(it, marks.end());
    // The selection's share of the characters is taken as a share of the time, in whole
    // milliseconds: 40000 * 3 / 14 = 8571 gives a start of 18571, and 40000 * 5 / 14 = 14285 gives
    // an end of 24285.
    EXPECT_EQ(it->atMs(), 10000 + 40000 * 3 / 14);
    EXPECT_EQ(it->endMs(), std::optional<qint64>(10000 + 40000 * 5 / 14));
    EXPECT_EQ(it->content(), QStringLiteral("회의"));
}

// A word replaced by nothing leaves two spaces in the stored line; the line is
// shown as rich text, which must neither collapse them nor shift what a
// selection stores.
TEST_F(NotePageTest, AHighlightAfterARunOfSpacesStoresTheSelectedText)
{
    open(recordedId);
    ASSERT_TRUE(loaded());
    page()->replaceAll(QStringLiteral("회의"), QString());
    const QString stored = QStringLiteral("지난  자료를 봤습니다");
    // The change is awaited in the database before the view is looked at, so the view is compared
    // with text that is really stored.
    ASSERT_TRUE(waitUntil([&] { return wait(repo.getSegments(recordedId))[2].content() == stored; }));
    // The line's view is made anew when the lines reload: find it each time.
    const auto lineView = [&] { return waitFor(QStringLiteral("line-text-") + QString::number(line3)); };
    ASSERT_TRUE(lineView());
    QString shown;
    EXPECT_TRUE(waitUntil([&] {
        QQuickItem* lineText = lineView();
        // getText gives the plain characters behind the rich text. Collapsed spaces would make the
        // string one character shorter and move the positions used below.
        QMetaObject::invokeMethod(lineText, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                                  Q_ARG(int, lineText->property("length").toInt()));
        return shown == stored;
    })) << shown.toStdString();
    // Of the 12 stored characters "자료를" is 4 … 7 and "봤습니다" 8 … 12.
    const struct {
        int start, end;
        const char* text;
    } cases[] = {{8, 12, "봤습니다"}, {4, 7, "자료를"}};
    // The two words lie behind the double space, so one lost character would show as a wrong
    // selection, a wrong stored text or wrong times.
    for (const auto& c : cases) {
        QQuickItem* lineText = lineView();
        ASSERT_TRUE(lineText);
        QMetaObject::invokeMethod(lineText, "select", Q_ARG(int, c.start), Q_ARG(int, c.end));
        ASSERT_EQ(lineText->property("selectedText").toString(), QString::fromUtf8(c.text));
        ASSERT_TRUE(click(QStringLiteral("line-highlight-toggle-") + QString::number(line3)));
        std::optional<NoteMarkRow> mark;
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& m : wait(repo.getMarks(recordedId)))
                if (m.kind() == QLatin1String("highlight"))
                    mark = m;
            return mark.has_value();
        })) << c.text;
        EXPECT_EQ(mark->content(), QString::fromUtf8(c.text));
        EXPECT_EQ(mark->content(), stored.mid(c.start, c.end - c.start));
        // The line has 12 characters over 40 s. For 8 to 12 the mark runs from 10000 + 26666 =
        // 36666 to 50000, and for 4 to 7 from 23333 to 33333.
        EXPECT_EQ(mark->atMs(), 10000 + 40000 * c.start / 12);
        EXPECT_EQ(mark->endMs(), std::optional<qint64>(10000 + 40000 * c.end / 12));
        // The next round takes the highlight it finds in the database as its own, so this one must
        // be gone first. The page has to have noticed too, because the line's button acts on what
        // the page knows.
        wait(repo.deleteMark(mark->id()));
        ASSERT_TRUE(waitUntil([&] { return page()->highlights().isEmpty(); }));
    }
}

TEST_F(NotePageTest, MemosAddAtThePositionAndABlankEditDeletes)
{
    open(recordedId);
    ASSERT_TRUE(loaded());
    // The memo takes its time from the player, so the position is set before the text is entered.
    wait(page()->player()->seek(20000));
    ASSERT_TRUE(click(QStringLiteral("marks-tab-memo")));
    QQuickItem* input = waitFor(QStringLiteral("memo-input"));
    ASSERT_TRUE(input);
    input->setProperty("text", QStringLiteral("  결정 사항 확인  "));
    // A wide window has no send button: Enter leaves the memo.
    input->forceActiveFocus();
    // The key goes to the window, which passes it to the item with focus.
    QTest::keyClick(input->window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page()->memos().size() == 1; }));
    const QVariantMap memo = page()->memos().front().toMap();
    EXPECT_EQ(memo.value("atMs").toLongLong(), 20000);
    EXPECT_EQ(memo.value("content").toString(), QStringLiteral("결정 사항 확인"));
    // The field is empty again after the memo is stored, ready for the next one.
    EXPECT_EQ(input->property("text").toString(), QString());

    const QString id = memo.value("id").toString();
    ASSERT_TRUE(click(QStringLiteral("mark-text-") + id));
    QQuickItem* edit = waitFor(QStringLiteral("memo-edit"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->property("text").toString(), QStringLiteral("결정 사항 확인"));
    // Blanks alone count as empty, and saving an empty memo removes it.
    edit->setProperty("text", QStringLiteral("   "));
    ASSERT_TRUE(click(QStringLiteral("memo-save")));
    EXPECT_TRUE(waitUntil([&] { return page()->memos().isEmpty(); }));
}

TEST_F(NotePageTest, AMemoWhoseInsertFailsComesBackWithANotice)
{
    open(recordedId);
    ASSERT_TRUE(click(QStringLiteral("marks-tab-memo")));
    QQuickItem* input = waitFor(QStringLiteral("memo-input"));
    ASSERT_TRUE(input);
    // From here on the database refuses each insert into note_marks. The trigger is made after
    // SetUp has stored its bookmark, which stays in place.
    db.exec(QStringLiteral("CREATE TRIGGER no_marks BEFORE INSERT ON note_marks BEGIN SELECT RAISE(ABORT, 'full'); END"));
    input->setProperty("text", QStringLiteral("잃으면 안 되는 메모"));
    // A wide window has no send button: Enter leaves the memo.
    input->forceActiveFocus();
    QTest::keyClick(input->window(), Qt::Key_Return);
    // The field also holds this text before Enter is handled, so the notice and the empty memo
    // list below are needed to show that a failed insert was really dealt with.
    EXPECT_TRUE(waitUntil([&] { return input->property("text").toString() == QStringLiteral("잃으면 안 되는 메모"); }));
    EXPECT_TRUE(textIs(QStringLiteral("note-snack-text"), QStringLiteral("메모를 저장하지 못했습니다")));
    EXPECT_TRUE(page()->memos().isEmpty());
}

TEST_F(NotePageTest, AKeywordChipTogglesTheTranscriptSearch)
{
    // Stored before the page opens, so the chips are there from the start.
    wait(summaries->saveKeywords(recordedId, {QStringLiteral("예산"), QStringLiteral("자료")}));
    open(recordedId);
    ASSERT_TRUE(click(QStringLiteral("keyword-예산")));
    EXPECT_TRUE(waitUntil([&] { return page()->controller()->query() == QStringLiteral("예산"); }));
    EXPECT_TRUE(page()->controller()->searchOpen());
    EXPECT_TRUE(waitFor(QStringLiteral("transcript-search")));
    // One of the four lines contains this keyword.
    EXPECT_EQ(page()->lines()->rowCount(), 1);
    // The second click clears the query but leaves the search field open, so the user can go on
    // typing.
    ASSERT_TRUE(click(QStringLiteral("keyword-예산")));
    EXPECT_TRUE(waitUntil([&] { return page()->controller()->query().isEmpty(); }));
    EXPECT_TRUE(page()->controller()->searchOpen());
    ASSERT_TRUE(click(QStringLiteral("keyword-delete-자료")));
    EXPECT_TRUE(waitUntil([&] { return page()->keywords() == QStringList{QStringLiteral("예산")}; }));
}

TEST_F(NotePageTest, SummaryPanelStatusesAndButtons)
{
    open(recordedId);
    // No summary row exists yet. This wording differs from the one for a stored row with the
    // status live, which comes first in the table below.
    ASSERT_TRUE(textIs(QStringLiteral("summary-status"), QStringLiteral("아직 요약이 없습니다.")));
    EXPECT_EQ(text(QStringLiteral("summary-run")), QStringLiteral("요약 만들기"));
    EXPECT_FALSE(find(QStringLiteral("summary-copy"))->isEnabled());
    EXPECT_FALSE(find(QStringLiteral("summary-dot")));
    EXPECT_EQ(text(QStringLiteral("summary-brief")), QStringLiteral("—"));
    EXPECT_EQ(text(QStringLiteral("summary-notes")), QStringLiteral("—"));

    struct Row {
        const char* status;
        const char* text;
        const char* button;
    };
    // These statuses are written straight to the database, with no job in the queue. A stored
    // running without a job therefore reads as waiting and still offers the button, as after a
    // restart in the middle of a run.
    const Row rows[] = {{"live", "아직 요약을 만들지 않았습니다.", "요약 만들기"},
                        {"done", "요약 완료", "요약 만들기"},
                        {"partial", "일부만 완료", "요약 만들기"},
                        {"failed", "요약 실패", "요약 만들기"},
                        {"cancelled", "요약을 멈췄습니다.", "요약 만들기"},
                        {"running", "요약 대기 중", "요약 만들기"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        wait(summaries->setStatus(recordedId, QString::fromUtf8(r.status)));
        EXPECT_TRUE(textIs(QStringLiteral("summary-status"), QString::fromUtf8(r.text)));
        EXPECT_EQ(text(QStringLiteral("summary-run")), QString::fromUtf8(r.button));
        // Copying is possible as soon as a summary row exists, even though none of these rows has
        // any text.
        EXPECT_TRUE(find(QStringLiteral("summary-copy"))->isEnabled());
    }

    // This meeting's run waits for the model: its stage with the spinner and "중단".
    s.ready = false;
    // With the model not ready the run stays at its first stage, which gives the test time to look
    // at the waiting text and the cancel button.
    wait(wrapUp->enqueue(recordedId));
    EXPECT_TRUE(textIs(QStringLiteral("summary-status"), QStringLiteral("녹음 종료와 모델 준비를 기다리는 중…")));
    EXPECT_TRUE(waitFor(QStringLiteral("summary-cancel")));
    EXPECT_FALSE(find(QStringLiteral("summary-dot")));
    wait(wrapUp->cancel(recordedId));
    // Waits for an idle queue. If the cancelled run were still in it, the meeting queued next
    // would not be the one in front.
    ASSERT_TRUE(waitUntil([&] { return !wrapUp->isQueuedOrRunning(recordedId) && !wrapUp->hasWork(); }));
    ASSERT_TRUE(waitFor(QStringLiteral("summary-run")));

    // Queued behind another meeting's run, which waits for the model.
    NewMeetingOptions o;
    o.status = QStringLiteral("ended");
    const QString other = newMeeting(3'000'000, QStringLiteral("앞선 회의"), o);
    addLine(other, AudioSource::mic, 0, 1000, QStringLiteral("앞선 줄"));
    // The order of the two calls matters: the other meeting holds the queue because the model is
    // still not ready, and this note waits behind it.
    wait(wrapUp->enqueue(other));
    wait(wrapUp->enqueue(recordedId));
    EXPECT_TRUE(textIs(QStringLiteral("summary-status"), QStringLiteral("요약 대기 중 (앞선 작업이 끝나면 시작합니다)")));
    EXPECT_TRUE(waitFor(QStringLiteral("summary-cancel")));
    EXPECT_FALSE(find(QStringLiteral("summary-run")));
    // Cancelling takes a waiting note out of the queue without its run having started.
    ASSERT_TRUE(click(QStringLiteral("summary-cancel")));
    EXPECT_TRUE(waitUntil([&] { return !wrapUp->isQueuedOrRunning(recordedId); }));
    wait(wrapUp->cancel(other));
}

TEST_F(NotePageTest, AWholeRunTheStaleNoticeAndTheMarkdownCopy)
{
    open(recordedId);
    ASSERT_TRUE(textIs(QStringLiteral("summary-status"), QStringLiteral("아직 요약이 없습니다.")));
    // The replies are queued in the order the run asks for them: notes, action items, brief and
    // keywords. In another order a step would get an answer meant for a different one.
    s.reply({"- 예산을 정했다"});
    s.reply({R"([{"task": "김대리가 예산안을 보낸다", "owner": "김대리"}])"});
    s.reply({"예산을 정한 회의다."});
    s.reply({R"(["예산"])"});
    ASSERT_TRUE(click(QStringLiteral("summary-run")));
    // Waits for the queue to be idle as well, since the status text may appear while the run is
    // still finishing. The limit is raised to 15000 because a whole run takes more steps than a
    // change on screen.
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("summary-status")) == QStringLiteral("요약 완료") && !wrapUp->hasWork(); }, 15000))
        << text(QStringLiteral("summary-status")).toStdString();
    EXPECT_EQ(text(QStringLiteral("summary-run")), QStringLiteral("다시 만들기"));
    EXPECT_EQ(text(QStringLiteral("summary-brief")), QStringLiteral("예산을 정한 회의다."));
    EXPECT_EQ(text(QStringLiteral("action-count")), QStringLiteral("0/1 완료"));
    EXPECT_FALSE(find(QStringLiteral("summary-stale")));
    // The item's id is made when it is stored, so it is read back.
    const QString item = wait(summaries->actionItemsFor(recordedId)).front().id();
    page()->summary()->setItemDone(item, true);
    EXPECT_TRUE(textIs(QStringLiteral("action-count"), QStringLiteral("1/1 완료")));
    // Back to undone before the copy below, which therefore expects an open box in front of the
    // item.
    page()->summary()->setItemDone(item, false);
    EXPECT_TRUE(textIs(QStringLiteral("action-count"), QStringLiteral("0/1 완료")));

    ASSERT_TRUE(click(QStringLiteral("summary-copy")));
    ASSERT_TRUE(waitUntil([&] { return !clipboard.isEmpty(); }));
    // The exact text fixes the order of the sections and their blank lines. The owner is written
    // after the dash even when the task already names the same person.
    EXPECT_EQ(clipboard.last(), QStringLiteral("# 주간 회의\n\n- 일시: 2026-03-05 09:05 · 01:30\n"
                                               "\n## 브리프\n\n예산을 정한 회의다.\n"
                                               "\n## 노트\n\n- 예산을 정했다\n"
                                               "\n## 액션 아이템\n\n- [ ] 김대리가 예산안을 보낸다 — 담당: 김대리\n"));
    EXPECT_TRUE(textIs(QStringLiteral("note-snack-text"), QStringLiteral("회의 요약을 마크다운으로 복사했습니다")));

    // One more line than the summary read: stale at once.
    addLine(recordedId, AudioSource::mic, 80000, 81000, QStringLiteral("늦게 온 줄"));
    EXPECT_TRUE(waitFor(QStringLiteral("summary-stale")));
}

TEST_F(NotePageTest, CopyAndEditMakesAnOwnTemplateFromTheMinutesTemplate)
{
    open(recordedId);
    ASSERT_TRUE(click(QStringLiteral("summary-add")));
    ASSERT_TRUE(waitFor(QStringLiteral("template-preview")));
    // The dialog opens with a template already selected, so the preview is filled before anything
    // is clicked.
    EXPECT_EQ(text(QStringLiteral("template-selected-title")), QStringLiteral("단락별 요약"));
    ASSERT_TRUE(click(QStringLiteral("template-builtin-minutes")));
    ASSERT_TRUE(textIs(QStringLiteral("template-selected-title"), QStringLiteral("회의록")));
    ASSERT_TRUE(click(QStringLiteral("template-copy")));
    // The copy gets a title of its own, and the built-in template stays as it is.
    ASSERT_TRUE(textIs(QStringLiteral("template-title"), QStringLiteral("회의록 (내 템플릿)")));
    ASSERT_TRUE(click(QStringLiteral("template-save")));
    ASSERT_TRUE(textIs(QStringLiteral("template-selected-title"), QStringLiteral("회의록 (내 템플릿)")));
    // The id is read from the list after the wait has seen one entry. The conditional keeps front
    // from being called on an empty list, and the ASSERT below then reports the failure.
    const auto own = wait(summaries->getTemplate(waitUntil([&] { return page()->summary()->ownTemplates().size() == 1; })
                                                     ? page()->summary()->ownTemplates().front().toMap().value("id").toString()
                                                     : QString()));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->title(), QStringLiteral("회의록 (내 템플릿)"));
}

TEST_F(NotePageTest, ATemplateSummaryOpensInItsTabAndDeletingItReturns)
{
    open(recordedId);
    // Leaves the notes tab on purpose, so that making the summary has to bring it back.
    ASSERT_TRUE(click(QStringLiteral("marks-tab-memo")));
    ASSERT_TRUE(click(QStringLiteral("summary-add")));
    ASSERT_TRUE(click(QStringLiteral("template-builtin-decisions")));
    ASSERT_TRUE(click(QStringLiteral("template-use")));
    // Made, selected, and the notes tab is shown again.
    ASSERT_TRUE(waitUntil([&] { return !page()->summary()->selectedSummary().isEmpty(); }));
    const QString id = page()->summary()->selectedSummary();
    EXPECT_TRUE(waitFor(QStringLiteral("summary-tab-") + id));
    EXPECT_TRUE(waitFor(QStringLiteral("summary-tab-default")));
    EXPECT_TRUE(waitFor(QStringLiteral("extra-status")));
    const QString status = text(QStringLiteral("extra-status"));
    // Both texts are accepted, because the test does not control how far the template queue has
    // got.
    EXPECT_TRUE(status == QStringLiteral("요약 만드는 중…") || status == QStringLiteral("요약 대기 중 (기본 요약과 녹음이 끝나면 시작합니다)"))
        << status.toStdString();
    EXPECT_FALSE(find(QStringLiteral("extra-copy")));  // no content yet
    ASSERT_TRUE(click(QStringLiteral("extra-delete")));
    // With the last extra summary gone the tabs disappear altogether, the default one included,
    // and the plain summary shows again.
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("summary-tab-default")) == nullptr; }));
    EXPECT_TRUE(waitFor(QStringLiteral("summary-status")));
    // The database is asked too: deleting the tab must not leave a queued or running summary
    // behind.
    EXPECT_TRUE(wait(summaries->getExtraSummariesByStatus({QStringLiteral("queued"), QStringLiteral("running")})).empty());
}

TEST_F(NotePageTest, APlannedNoteShowsItsStartAndMetaWithoutPlayerOrSidePanel)
{
    NewMeetingOptions o;
    o.status = QStringLiteral("planned");
    const QString id = newMeeting(5'000'000, QStringLiteral("다음 주 회의"), o);
    open(id);
    // The button and the empty transcript are awaited before the checks for absence further down.
    // On a page still loading, those checks would pass without meaning.
    ASSERT_TRUE(waitFor(QStringLiteral("planned-record")));
    EXPECT_TRUE(waitFor(QStringLiteral("note-meta")));
    EXPECT_TRUE(waitFor(QStringLiteral("note-created")));
    QQuickItem* empty = waitFor(QStringLiteral("transcript-empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->property("hint").toString(), QStringLiteral("녹음을 시작하거나 파일을 올리면 음성 기록이 여기에 적힙니다."));
    EXPECT_FALSE(find(QStringLiteral("note-side")));
    EXPECT_FALSE(find(QStringLiteral("player-bar")));
    EXPECT_FALSE(find(QStringLiteral("player-none")));
    EXPECT_FALSE(find(QStringLiteral("note-search")));
    EXPECT_FALSE(find(QStringLiteral("note-meta-toggle")));
}

TEST_F(NotePageTest, CompactHeaderCountsAndTheCopyTakesEveryLine)
{
    open(recordedId, std::nullopt, 600);
    ASSERT_TRUE(textIs(QStringLiteral("transcript-count-compact"), QStringLiteral("4개 줄")));
    // The two filters exclude each other: the line of S2 does not contain the word, and the line
    // with the word belongs to S1. Together they leave no line.
    page()->controller()->setSpeakerFilter(QStringLiteral("S2"));
    page()->controller()->setQuery(QStringLiteral("예산"));
    EXPECT_TRUE(textIs(QStringLiteral("transcript-count-compact"), QStringLiteral("0개 줄")));
    EXPECT_TRUE(waitFor(QStringLiteral("transcript-no-match")));
    page()->copyTranscript();
    ASSERT_FALSE(clipboard.isEmpty());
    // The copy ignores both filters and takes the four lines, with the start time and the numbered
    // speaker in front.
    EXPECT_EQ(clipboard.last(), QStringLiteral("[00:00] 화자 1: 오늘 회의를 시작합니다\n[00:05] 화자 1: 예산부터 봅시다\n"
                                               "[00:10] 화자 2: 지난 회의 자료를 봤습니다\n[01:00] 화자 1: 좋습니다 마무리하죠"));
    EXPECT_TRUE(textIs(QStringLiteral("note-snack-text"), QStringLiteral("음성 기록을 복사했습니다")));
    // Narrow: the side toggle shows the side panel alone at full width.
    ASSERT_TRUE(click(QStringLiteral("marks-toggle")));
    // In this width the side panel takes the place of the transcript and does not stand beside it.
    EXPECT_TRUE(waitFor(QStringLiteral("note-side")));
    EXPECT_FALSE(find(QStringLiteral("note-transcript")));
}

// Gives an item's rectangle in scene coordinates, so items with different parents can be compared.
QRectF sceneRect(QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Wide: the time range and the label in their columns beside the text.
// Compact: badge, bold label, start time and buttons on a row, the text below.
TEST_F(NotePageTest, TheLineInAWideAndACompactWindow)
{
    struct Case {
        int width;
        bool compact;
        const char* firstTime;
        const char* lastTime;
    };
    for (const Case c : {Case{1400, false, "00:00–00:05", "01:00–01:10"}, Case{600, true, "00:00", "01:00"}}) {
        SCOPED_TRACE(c.width);
        // The view goes before the screens: open replaces the screens first, and a view left from
        // the last round would then refer to deleted objects.
        view.reset();
        screens.reset();
        open(recordedId, std::nullopt, c.width);
        const QString one = QString::number(line1);
        QQuickItem* text = waitFor(QStringLiteral("line-text-") + one);
        QQuickItem* speaker = waitFor(QStringLiteral("speaker-") + one);
        QQuickItem* time = waitFor(QStringLiteral("line-time-") + one);
        ASSERT_TRUE(text && speaker && time);
        // The positions are read once, so the layout has to be finished.
        view->settle(50);
        EXPECT_EQ(time->property("text").toString(), QString::fromUtf8(c.firstTime));
        EXPECT_TRUE(textIs(QStringLiteral("line-time-") + QString::number(line4), QString::fromUtf8(c.lastTime)));
        // Only a bookmarked line keeps its bookmark button in a compact window.
        EXPECT_EQ(find(QStringLiteral("line-bookmark-toggle-") + one) != nullptr, !c.compact);
        // The third line holds the bookmark at 12 s, so its button is there at both widths.
        EXPECT_TRUE(find(QStringLiteral("line-bookmark-") + QString::number(line3)));
        EXPECT_EQ(find(QStringLiteral("line-highlight-toggle-") + one) != nullptr, !c.compact);
        // The menu exists at both widths and differs in opacity, so its place in the row stays
        // reserved in the wide window.
        EXPECT_EQ(find(QStringLiteral("line-menu-") + one)->opacity(), c.compact ? 1.0 : 0.0);
        const QRectF t = sceneRect(text), b = sceneRect(speaker);
        if (!c.compact) {
            EXPECT_EQ(speaker->property("text").toString(), QStringLiteral("S1"));
            // The text starts above the speaker's lower edge, so both share a row. In the compact
            // window further down the text has to start at or below that edge.
            EXPECT_LT(t.top(), b.bottom());
            EXPECT_GE(t.left(), sceneRect(time).left() + 104);
            // What follows concerns the compact row alone.
            continue;
        }
        // Searched inside this badge, because the badges of other lines have a part with the same
        // name.
        QQuickItem* glyph = test::ScreenHarness::find(speaker, QStringLiteral("speaker-badge-glyph"), true);
        ASSERT_TRUE(glyph);
        EXPECT_EQ(glyph->property("text").toString(), QStringLiteral("1"));
        EXPECT_DOUBLE_EQ(speaker->width(), 24);
        QQuickItem* label = find(QStringLiteral("speaker-label-") + one);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->property("text").toString(), QStringLiteral("화자 1"));
        EXPECT_EQ(label->property("font").value<QFont>().weight(), QFont::Bold);
        const QRectF l = sceneRect(label), tm = sceneRect(time);
        EXPECT_LE(l.right(), tm.left());
        // The label takes the free width: the time sits against the line's menu at the right.
        const QRectF menu = sceneRect(find(QStringLiteral("line-menu-") + one));
        // From right to left the row has 4 px of margin, the menu, a gap of 8 px and the time.
        EXPECT_NEAR(tm.right() + 8, menu.left(), 1);
        EXPECT_NEAR(menu.right(), sceneRect(find(QStringLiteral("line-") + one)).right() - 4, 1);
        EXPECT_GE(t.top(), b.bottom());
        // The text is indented by the badge's 24 px and a gap of 8 px, which puts it exactly under
        // the label.
        EXPECT_DOUBLE_EQ(t.left() - b.left(), 32);
        EXPECT_DOUBLE_EQ(t.left(), l.left());

        // A selection brings the highlight button back; a highlight keeps it.
        QMetaObject::invokeMethod(text, "select", Q_ARG(int, 3), Q_ARG(int, 6));
        EXPECT_TRUE(waitFor(QStringLiteral("line-highlight-toggle-") + one));
        // Without a selection or a stored highlight the button must go away again.
        QMetaObject::invokeMethod(text, "deselect");
        EXPECT_TRUE(waitUntil([&] { return !find(QStringLiteral("line-highlight-toggle-") + one); }));

        // Hidden speakers take the badge away and the text starts at the edge.
        page()->controller()->toggleSpeakers();
        // Toggling the speakers takes effect through the bindings, so the badge's disappearance is
        // awaited before the text's edge is measured.
        ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("speaker-") + one); }));
        EXPECT_FALSE(find(QStringLiteral("speaker-label-") + one));
        view->settle(50);
        EXPECT_DOUBLE_EQ(sceneRect(text).left(), sceneRect(time).left());
        // Shows the speakers again, because the dialog below is opened by a click on the badge.
        page()->controller()->toggleSpeakers();

        // The lines are made again from here on: items are looked up afresh.
        page()->toggleLineHighlight(line1);
        // The highlight button stays although nothing is selected, so the highlight can be taken
        // off again.
        EXPECT_TRUE(waitFor(QStringLiteral("line-highlight-toggle-") + one));

        // The badge opens the speaker dialog on its line.
        ASSERT_TRUE(click(QStringLiteral("speaker-") + one));
        QQuickItem* name = waitFor(QStringLiteral("speaker-name"));
        ASSERT_TRUE(name);
        EXPECT_EQ(name->property("text").toString(), QStringLiteral("화자 1"));
        // The choices include the meeting's participants set in SetUp.
        ASSERT_TRUE(click(QStringLiteral("speaker-choice-박서준")));
        ASSERT_TRUE(click(QStringLiteral("speaker-save")));
        EXPECT_TRUE(textIs(QStringLiteral("speaker-label-") + one, QStringLiteral("박서준")));
        // A named speaker's badge shows the first character of the name in place of the number.
        // The badge is looked up at each try, because saving makes the lines anew.
        EXPECT_TRUE(waitUntil([&] {
            QQuickItem* badge = find(QStringLiteral("speaker-") + one);
            QQuickItem* shown = badge ? test::ScreenHarness::find(badge, QStringLiteral("speaker-badge-glyph"), true) : nullptr;
            return shown && shown->property("text").toString() == QStringLiteral("박");
        }));
    }
}

// Lines nobody was assigned to show their source's icon on its colour.
TEST_F(NotePageTest, ACompactLineWithoutSpeakerShowsItsSourcesIcon)
{
    NewMeetingOptions o;
    o.status = QStringLiteral("ended");
    const QString id = newMeeting(2'000'000, QStringLiteral("화자 없음"), o);
    // addLine is called without a speaker and returns the id of the line, which the badge's object
    // name ends in.
    const qint64 mic = addLine(id, AudioSource::mic, 0, 4000, QStringLiteral("마이크 줄"));
    const qint64 system = addLine(id, AudioSource::system, 4000, 6000, QStringLiteral("시스템 줄"));
    open(id, std::nullopt, 600);
    struct Case {
        qint64 line;
        const char* icon;
        QColor color;
    };
    // The microphone follows the theme's primary colour, so it is read from the current theme. The
    // system source has a colour that does not come from the theme.
    for (const Case& c : {Case{mic, "microphone", Themes::instance()->current()->primary},
                          Case{system, "speaker-high", QColor(QStringLiteral("#0E9AA7"))}}) {
        QQuickItem* badge = waitFor(QStringLiteral("speaker-") + QString::number(c.line));
        ASSERT_TRUE(badge) << c.icon;
        QQuickItem* icon = test::ScreenHarness::find(badge, QStringLiteral("speaker-badge-icon"), true);
        ASSERT_TRUE(icon) << c.icon;
        EXPECT_EQ(icon->property("name").toString(), QString::fromUtf8(c.icon));
        EXPECT_DOUBLE_EQ(icon->property("size").toDouble(), 12);
        // An icon and a character exclude each other in a badge.
        EXPECT_FALSE(test::ScreenHarness::find(badge, QStringLiteral("speaker-badge-glyph"), true)) << c.icon;
        EXPECT_EQ(badge->property("color").value<QColor>(), c.color) << c.icon;
    }
    if (const QString out = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR"); !out.isEmpty())
        EXPECT_TRUE(view->grab(out + QStringLiteral("/transcript-compact-sources.png")));
}

// The compact transcript with an active line, a highlight, a memo and a bookmark.
TEST_F(NotePageTest, ScreenshotOfTheCompactTranscript)
{
    // The highlight covers the second line exactly, 5 s to 10 s, and the memo lies at the start of
    // the fourth. With the bookmark on the third line, the picture shows the different marks on
    // different lines.
    wait(repo.addMark(recordedId, QStringLiteral("highlight"), 5000, QStringLiteral("예산"), 10000));
    wait(repo.addMark(recordedId, QStringLiteral("memo"), 60000, QStringLiteral("다음 주에 다시")));
    // Renames the speaker for the whole note, starting from the third line.
    wait(repo.renameSpeaker(recordedId, line3, QStringLiteral("박서준"), SpeakerScope::all));
    open(recordedId, std::nullopt, 600);
    ASSERT_TRUE(loaded());
    // 25 s lies inside the third line, 10 s to 50 s, which therefore becomes the active one.
    wait(page()->player()->seek(25000));
    QQuickItem* active = waitFor(QStringLiteral("line-") + QString::number(line3));
    ASSERT_TRUE(active);
    ASSERT_TRUE(waitUntil([&] { return active->property("active").toBool(); }));
    const QColor tint = active->property("color").value<QColor>();
    // rgb leaves the alpha out, so the colour and its strength are checked apart. The tolerance
    // allows for rounding: 0.08 in eight bits is 20 of 255, or 0.078.
    EXPECT_EQ(tint.rgb(), Themes::instance()->current()->primary.rgb());
    EXPECT_NEAR(tint.alphaF(), 0.08, 0.005);
    ASSERT_TRUE(waitFor(QStringLiteral("line-memos-") + QString::number(line4)));
    if (const QString out = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR"); !out.isEmpty())
        EXPECT_TRUE(view->grab(out + QStringLiteral("/transcript-compact-600.png")));
}

TEST_F(NotePageTest, AWholeLineHighlightTogglesAndTheMarksListShowsTheLineOfABookmark)
{
    open(recordedId);
    const QString toggle = QStringLiteral("line-highlight-toggle-") + QString::number(line2);
    ASSERT_TRUE(waitFor(QStringLiteral("line-") + QString::number(line2)));
    // With nothing selected the whole line is marked: its start of 5 s and its full text.
    page()->toggleLineHighlight(line2);
    ASSERT_TRUE(waitUntil([&] { return page()->highlights().size() == 1; }));
    const QVariantMap whole = page()->highlights().front().toMap();
    EXPECT_EQ(whole.value("atMs").toLongLong(), 5000);
    EXPECT_EQ(whole.value("content").toString(), QStringLiteral("예산부터 봅시다"));
    // The same call takes the highlight off again when the line already has one.
    page()->toggleLineHighlight(line2);
    EXPECT_TRUE(waitUntil([&] { return page()->highlights().isEmpty(); }));

    // The bookmark at 12 s has no text of its own: the line it falls in.
    ASSERT_TRUE(click(QStringLiteral("marks-collect")));
    EXPECT_TRUE(textIs(QStringLiteral("marks-tab-bookmark"), QStringLiteral("북마크 1")));
    // The highlight removed above no longer counts, which shows that the tabs follow the stored
    // marks.
    EXPECT_TRUE(textIs(QStringLiteral("marks-tab-highlight"), QStringLiteral("하이라이트 0")));
    const QString bookmark = page()->bookmarks().front().toMap().value("id").toString();
    EXPECT_TRUE(textIs(QStringLiteral("mark-text-") + bookmark, QStringLiteral("지난 회의 자료를 봤습니다")));
    ASSERT_TRUE(click(QStringLiteral("mark-delete-") + bookmark));
    EXPECT_TRUE(textIs(QStringLiteral("marks-tab-bookmark"), QStringLiteral("북마크 0")));
}

TEST_F(NotePageTest, RenamingASpeakerFromTheMinutesView)
{
    open(recordedId);
    ASSERT_TRUE(click(QStringLiteral("view-minutes")));
    ASSERT_TRUE(click(QStringLiteral("minutes-name-") + QString::number(line3)));
    QQuickItem* name = waitFor(QStringLiteral("speaker-name"));
    ASSERT_TRUE(name);
    // The dialog shows the numbered form even though the stored label is S2.
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("화자 2"));
    ASSERT_TRUE(click(QStringLiteral("speaker-choice-박서준")));
    // A choice fills the field and nothing more. The name is stored on save.
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("박서준"));
    ASSERT_TRUE(click(QStringLiteral("speaker-save")));
    EXPECT_TRUE(textIs(QStringLiteral("minutes-name-") + QString::number(line3), QStringLiteral("박서준")));
    // The lane changes its text but keeps S2 in its object name: the label stays the key, and the
    // name is added to it.
    EXPECT_TRUE(textIs(QStringLiteral("player-lane-S2"), QStringLiteral("박서준")));
}

TEST_F(NotePageTest, TheRefinementCardFollowsTheStoredStatus)
{
    open(recordedId);
    ASSERT_TRUE(waitFor(QStringLiteral("line-") + QString::number(line1)));
    // Checked after a line is on screen, so the missing card is not due to a page still loading.
    EXPECT_FALSE(find(QStringLiteral("refine-bar")));
    const std::pair<const char*, const char*> rows[] = {{"queued", "정밀 회의록 대기 중"},
                                                        {"running", "정밀 회의록 만드는 중"},
                                                        {"failed", "정밀 회의록을 만들지 못했습니다"},
                                                        {"skipped", "정밀 회의록 없음"}};
    for (const auto& [status, shown] : rows) {
        // Writes the status to the repository while the page is open. The card must follow without
        // being opened again.
        wait(repo.setRefineStatus(recordedId, QString::fromUtf8(status)));
        EXPECT_TRUE(textIs(QStringLiteral("refine-text"), QString::fromUtf8(shown))) << status;
    }
    wait(repo.setRefineStatus(recordedId, QStringLiteral("done")));
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("refine-bar")) == nullptr; }));
}

// Like shotsDir, with a directory of its own for the pictures of the card and the header.
QString pageShotsDir()
{
    const QString dir = QStringLiteral("/work/shots/page25a");
    QDir().mkpath(dir);
    return dir;
}

TEST_F(NotePageTest, TheRefinementCardRunsOnceAndShowsTheJobsProgress)
{
    // A stale "running" status from before a restart, without a job in the refiner.
    wait(repo.setRefineStatus(recordedId, QStringLiteral("running")));
    open(recordedId);
    QQuickItem* bar = waitFor(QStringLiteral("refine-bar"));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(textIs(QStringLiteral("refine-text"), QStringLiteral("정밀 회의록 만드는 중")));
    QQuickItem* run = nullptr;
    // Looked up inside the card, because the keyword row can have a button with the same name.
    ASSERT_TRUE(waitUntil([&] { return (run = test::ScreenHarness::find(bar, QStringLiteral("refine-run"), true)) != nullptr; }));
    // No job is known for this note, so there is no progress to show, and the run is offered again
    // despite the stored status.
    EXPECT_FALSE(find(QStringLiteral("refine-progress")));
    EXPECT_EQ(run->property("text").toString(), QStringLiteral("만들기"));

    // Pressed twice: one job, and the card shows it at once.
    view->settle(50);
    // The point is computed once before the first press. The button may be gone by the second one,
    // which then has to land on the same spot.
    const QPoint at = run->mapToScene(QPointF(run->width() / 2, run->height() / 2)).toPoint();
    QTest::mouseClick(&view->view(), Qt::LeftButton, {}, at);
    QTest::mouseClick(&view->view(), Qt::LeftButton, {}, at);
    // Two presses in a row must not start two jobs.
    EXPECT_EQ(refiner.enqueued, 1);
    EXPECT_TRUE(waitUntil([&] { return test::ScreenHarness::find(bar, QStringLiteral("refine-run"), true) == nullptr; }));
    wait(repo.setRefineStatus(recordedId, QStringLiteral("queued")));  // as the refiner stores it
    EXPECT_TRUE(textIs(QStringLiteral("refine-text"), QStringLiteral("정밀 회의록 대기 중")));
    QQuickItem* progress = waitFor(QStringLiteral("refine-progress"));
    ASSERT_TRUE(progress);
    // A job that has not reported a share yet shows a bar without a value.
    EXPECT_TRUE(progress->property("indeterminate").toBool());

    wait(repo.setRefineStatus(recordedId, QStringLiteral("running")));
    // The share appears as 40% in the text and as 0.4 * 120 = 48 px in the bar. The width is
    // polled, since it may take a moment to get there.
    refiner.report(recordedId, 0.4);
    EXPECT_TRUE(textIs(QStringLiteral("refine-text"), QStringLiteral("정밀 회의록 만드는 중 40%")));
    EXPECT_FALSE(progress->property("indeterminate").toBool());
    QQuickItem* fill = waitFor(QStringLiteral("refine-progress-fill"));
    ASSERT_TRUE(fill);
    EXPECT_TRUE(waitUntil([&] { return std::abs(fill->width() - 0.4 * progress->width()) < 0.5; })) << fill->width();
    EXPECT_DOUBLE_EQ(progress->width(), 120);
    EXPECT_DOUBLE_EQ(progress->height(), 4);
    EXPECT_TRUE(view->grab(pageShotsDir() + QStringLiteral("/refine-card-progress.png")));

    // The job ends before the status changes to done, so the card is taken away by both the
    // refiner and the database agreeing.
    refiner.end(recordedId);
    wait(repo.setRefineStatus(recordedId, QStringLiteral("done")));
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("refine-bar")) == nullptr; }));
    EXPECT_EQ(refiner.enqueued, 1);
}

TEST_F(NotePageTest, TheKeywordRowsButtonRepeatsARefinementOnce)
{
    // The note counts as refined before it opens, so the run is offered on the keyword row with
    // the wording for a repeat.
    wait(repo.setRefineStatus(recordedId, QStringLiteral("done")));
    open(recordedId);
    QQuickItem* keywords = waitFor(QStringLiteral("keywords"));
    ASSERT_TRUE(keywords);
    QQuickItem* button = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (button = test::ScreenHarness::find(keywords, QStringLiteral("refine-run"), true)) != nullptr; }));
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("다시 만들기"));
    EXPECT_FALSE(find(QStringLiteral("refine-bar")));  // a refined note shows no card
    view->settle(50);
    const QPoint at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    QTest::mouseClick(&view->view(), Qt::LeftButton, {}, at);
    QTest::mouseClick(&view->view(), Qt::LeftButton, {}, at);
    // A repeat goes through the refiner's other entry, which is counted apart. The plain counter
    // has to stay at zero, and the second press must not count.
    EXPECT_EQ(refiner.withNotice, 1);
    EXPECT_EQ(refiner.enqueued, 0);
    EXPECT_TRUE(waitUntil([&] { return test::ScreenHarness::find(keywords, QStringLiteral("refine-run"), true) == nullptr; }));
    // The card shows the waiting text although the test has stored no new status: the refiner's
    // job is enough.
    EXPECT_TRUE(textIs(QStringLiteral("refine-text"), QStringLiteral("정밀 회의록 대기 중")));

    // A failed refinement offers its run on the card only.
    refiner.end(recordedId);
    // The job was ended just before, so what the card shows now comes from the stored status
    // alone.
    wait(repo.setRefineStatus(recordedId, QStringLiteral("failed")));
    QQuickItem* bar = waitFor(QStringLiteral("refine-bar"));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(waitUntil([&] { return test::ScreenHarness::find(bar, QStringLiteral("refine-run"), true) != nullptr; }));
    // One of the two places offers the run at a time: the keyword row for a refined note, the card
    // for one that failed.
    EXPECT_FALSE(test::ScreenHarness::find(keywords, QStringLiteral("refine-run"), true));
    EXPECT_FALSE(find(QStringLiteral("keywords")));  // nothing left on that row
    EXPECT_EQ(find(QStringLiteral("refine-icon"))->property("name").toString(), QStringLiteral("warning"));
}

TEST_F(NotePageTest, TheHeaderPutsTheTitleUnderTheButtonsInACompactWindow)
{
    // Eight repeats make a title too long for both widths, so truncation is tested in each round.
    // The blank at the end is trimmed before storing and comparing.
    QString longTitle;
    for (int i = 0; i < 8; ++i)
        longTitle += QStringLiteral("제품 로드맵과 채용 계획 논의 ");
    struct Case {
        int width;
        bool compact;
        int lines;
    };
    for (const Case c : {Case{700, true, 2}, Case{900, false, 1}}) {
        view.reset();
        screens.reset();
        // Each round ends with the short title, so the long one is stored again before the page
        // opens.
        wait(repo.rename(recordedId, longTitle.trimmed()));
        open(recordedId, std::nullopt, c.width);
        QQuickItem* back = waitFor(QStringLiteral("note-back"));
        QQuickItem* title = waitFor(QStringLiteral("pane-title"));
        QQuickItem* search = waitFor(QStringLiteral("note-search"));
        ASSERT_TRUE(back && title && search) << c.width;
        ASSERT_TRUE(waitUntil([&] { return title->property("text").toString() == longTitle.trimmed(); })) << c.width;
        view->settle(100);
        const QRectF b = back->mapRectToScene(QRectF(0, 0, back->width(), back->height()));
        const QRectF t = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
        const QRectF a = search->mapRectToScene(QRectF(0, 0, search->width(), search->height()));
        // The two comparisons describe opposite layouts: under the button in the compact window,
        // to the right of it in the wide one. For each width exactly one of them has to hold.
        EXPECT_EQ(t.top() >= b.bottom(), c.compact) << c.width;
        EXPECT_EQ(t.left() > b.right(), !c.compact) << c.width;
        EXPECT_NEAR(a.top(), b.top(), 1) << c.width;  // the actions stay on the back button's row
        EXPECT_LE(t.right(), c.width) << c.width;
        // Two lines in the compact window and one in the wide one, and the title is cut at the end
        // in both.
        EXPECT_EQ(title->property("lineCount").toInt(), c.lines) << c.width;
        EXPECT_TRUE(title->property("truncated").toBool()) << c.width;
        if (c.compact)
            EXPECT_TRUE(view->grab(pageShotsDir() + QStringLiteral("/header-compact-700.png")));
        else
            EXPECT_TRUE(view->grab(pageShotsDir() + QStringLiteral("/header-wide-900.png")));
        // A short title is shown whole on one line.
        wait(repo.rename(recordedId, QStringLiteral("주간 회의")));
        ASSERT_TRUE(waitUntil([&] { return title->property("text").toString() == QStringLiteral("주간 회의"); }));
        view->settle(100);
        EXPECT_FALSE(title->property("truncated").toBool()) << c.width;
        EXPECT_EQ(title->property("lineCount").toInt(), 1) << c.width;
    }
}

TEST_F(NotePageTest, TheSelectionMenuHighlightsTheSelectedWords)
{
    open(recordedId);
    QQuickItem* text = waitFor(QStringLiteral("line-text-") + QString::number(line1));
    ASSERT_TRUE(text);
    view->settle(50);
    // The place is worked out on each call from the text's present size. A quarter of the width
    // lies within the line's words.
    auto rightClick = [&] {
        const QPoint at = text->mapToScene(QPointF(text->width() / 4, text->height() / 2)).toPoint();
        QTest::mouseClick(&view->view(), Qt::RightButton, {}, at);
    };
    // Without a selection the menu holds only the standard items.
    rightClick();
    ASSERT_TRUE(waitFor(QStringLiteral("line-selection-all")));
    EXPECT_FALSE(find(QStringLiteral("line-selection-highlight")));
    // Closes the menu before text is selected, so that the next right click opens a new one.
    QTest::keyClick(&view->view(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("line-selection-all")) == nullptr; }));

    // "오늘 회의를 시작합니다" over 0 … 5 s: characters 3 … 6 are 1.25 s … 2.5 s.
    QMetaObject::invokeMethod(text, "select", Q_ARG(int, 3), Q_ARG(int, 6));
    ASSERT_EQ(text->property("selectedText").toString(), QStringLiteral("회의를"));
    rightClick();
    // A right click must not clear the selection, or the menu would have nothing to highlight.
    EXPECT_EQ(text->property("selectedText").toString(), QStringLiteral("회의를"));
    ASSERT_TRUE(click(QStringLiteral("line-selection-highlight")));
    std::vector<NoteMarkRow> highlights;
    EXPECT_TRUE(waitUntil([&] {
        // Emptied at each try, since otherwise a repeated read could list the same highlight
        // twice.
        highlights.clear();
        for (const auto& m : wait(repo.getMarks(recordedId)))
            if (m.kind() == QLatin1String("highlight"))
                highlights.push_back(m);
        return !highlights.empty();
    }));
    ASSERT_EQ(highlights.size(), 1u);
    EXPECT_EQ(highlights[0].content(), QStringLiteral("회의를"));
    EXPECT_EQ(highlights[0].atMs(), 1250);
    EXPECT_EQ(highlights[0].endMs(), std::optional<qint64>(2500));
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("line-selection-highlight")) == nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("line-selection-all")) == nullptr; }));
}

TEST_F(NotePageTest, LayoutAtFourWidthsAndTheSplitter)
{
    open(recordedId, std::nullopt, 1000);
    ASSERT_TRUE(waitFor(QStringLiteral("note-side")));
    NotePageModel* p = page();
    // Asks for the layout just below and at both limits. Narrow ends at 640 and the side toggle at
    // 900, where the panel is simply visible.
    const QVariantMap at639 = p->layout(639, 380), at640 = p->layout(640, 380), at899 = p->layout(899, 380),
                      at900 = p->layout(900, 380);
    EXPECT_TRUE(at639.value("narrow").toBool());
    EXPECT_FALSE(at640.value("narrow").toBool());
    EXPECT_TRUE(at899.value("sideToggle").toBool());
    EXPECT_FALSE(at900.value("sideToggle").toBool());
    EXPECT_TRUE(at900.value("sideVisible").toBool());
    // The splitter drags within 300 … 600 at 1,000 px and a double click resets it.
    screens->dragSplitter(-500, 1000);
    // A drag to the left widens the panel: 380 + 500 = 880, held at 600. The drag back gives 600 -
    // 500 = 100, held at 300.
    EXPECT_DOUBLE_EQ(screens->sidePanelWidth(), 600);
    screens->dragSplitter(500, 1000);
    EXPECT_DOUBLE_EQ(screens->sidePanelWidth(), 300);
    screens->resetSplitter();
    EXPECT_DOUBLE_EQ(screens->sidePanelWidth(), 380);
    QQuickItem* side = find(QStringLiteral("note-side"));
    // The item follows the model's width through the layout, so it is polled with a tolerance
    // below one pixel.
    EXPECT_TRUE(waitUntil([&] { return std::abs(side->width() - 380) < 1; }));
}

TEST_F(NotePageTest, ScreenshotsWideNarrowAndTheTimelineAtZoom16)
{
    // One reply for each step of the run, in the order it asks: notes with a link, an action item
    // with a due day, the brief and two keywords.
    s.reply({"- 예산을 정했다\n- 다음 주에 [자료](https://example.org)를 보낸다"});
    s.reply({R"([{"task": "김대리가 예산안을 보낸다", "owner": "김대리", "due": "금요일"}])"});
    s.reply({"예산을 정한 회의다."});
    s.reply({R"(["예산", "자료"])"});
    // The queue is driven directly and finishes before the page opens, so the pictures show a
    // completed summary.
    wait(wrapUp->enqueue(recordedId));
    ASSERT_TRUE(waitUntil([&] { return !wrapUp->hasWork(); }, 15000));
    open(recordedId);
    ASSERT_TRUE(loaded());
    // Even peaks of 0.6 replace what was read from the track, so the waveform in the picture does
    // not depend on the audio.
    page()->player()->setPeaks(std::vector<float>(1600, 0.6f));
    wait(page()->player()->seek(25000));
    ASSERT_TRUE(textIs(QStringLiteral("summary-status"), QStringLiteral("요약 완료")));
    EXPECT_TRUE(view->grab(shotsDir() + QStringLiteral("/note-wide.png")));
    // Each press doubles the zoom, and four of them give 2 * 2 * 2 * 2 = 16, the largest value.
    // The button is disabled after that.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(click(QStringLiteral("player-zoom-in")));
    EXPECT_FALSE(find(QStringLiteral("player-zoom-in"))->isEnabled());
    ASSERT_TRUE(click(QStringLiteral("player-time")));
    QQuickItem* bar = find(QStringLiteral("player-bar"));
    view->settle(300);
    // The picture is cut down to the player bar. Its place in the scene is also its place in the
    // window's picture.
    const QPointF at = bar->mapToScene(QPointF(0, 0));
    const QImage shot = view->view().grabWindow().copy(QRect(at.toPoint(), bar->size().toSize()));
    EXPECT_TRUE(shot.save(shotsDir() + QStringLiteral("/timeline-zoom16.png")));
    // The same view is made smaller without loading again, so the narrow layout has to follow from
    // the resize alone. 600 lies below the limit of 640.
    view->view().resize(600, 900);
    view->settle(200);
    EXPECT_TRUE(view->grab(shotsDir() + QStringLiteral("/note-narrow.png")));
}

// The painters drawn into images and probed pixel by pixel.
TEST_F(NotePageTest, PainterProbes)
{
    // A note without a recording: no peaks, duration 0.
    const QString emptyId = newMeeting(4'000'000, QStringLiteral("빈 노트"));
    open(emptyId);
    // The painter reads the page's data, so the note must be loaded before it draws.
    ASSERT_TRUE(waitUntil([&] { return page()->known(); }));
    // The item is in no window. It gets its page, size and colours by hand, and paint is called
    // directly.
    TimelineItem timeline;
    timeline.setPage(page());
    timeline.setWidth(299);
    timeline.setHeight(44);
    // Black on white keeps the grey values far apart, so softened edges do not blur the limits
    // used below.
    timeline.setProperty("grid", QColor(Qt::black));
    timeline.setProperty("primary", QColor(Qt::black));
    timeline.setProgress(-1);  // the playhead left of the canvas
    QImage image(299, 44, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The painter lives in a block of its own, so it has finished with the image before the
        // pixels are read.
        QPainter painter(&image);
        timeline.paint(&painter);
    }
    // Walks along the middle row and counts each change from light to dark as the start of a bar.
    int runs = 0;
    bool inRun = false;
    for (int x = 0; x < 299; ++x) {
        const bool dark = qGray(image.pixel(x, 22)) < 200;
        if (dark && !inRun)
            ++runs;
        inRun = dark;
    }
    // A bar of 2 px and a gap of 1 px repeat every 3 px, and 299 / 3 leaves 99 whole bars.
    EXPECT_EQ(runs, 99);
    // 9.5 px centred in 44: from 17.25 to 26.75.
    EXPECT_LT(qGray(image.pixel(0, 18)), 200);
    // Row 26 is covered for three quarters, up to 26.75, and still has to come out darker than
    // 200. Rows 16 and 28 lie clear of the bar and stay almost white.
    EXPECT_LT(qGray(image.pixel(0, 26)), 200);
    EXPECT_GT(qGray(image.pixel(0, 16)), 240);
    EXPECT_GT(qGray(image.pixel(0, 28)), 240);
    EXPECT_GT(qGray(image.pixel(2, 22)), 240);  // the 1 px gap
    image.save(shotsDir() + QStringLiteral("/probe-bars.png"));
}

}  // namespace
}  // namespace orv
