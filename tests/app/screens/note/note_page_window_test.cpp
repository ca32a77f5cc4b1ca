// The note page in the real main window over the app's own services: its
// share and download buttons, its note menu and a planned note's upload run
// the library's dialogs and the real note export. The host side of the
// meeting channel is the host's real player; the save panel and the file
// picker answer what the test chose.

#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/display_format.h"
#include "app/core/method_channel.h"
#include "app/database/meeting_titles.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "app/export/note_file.h"
#include "app/meeting/meeting_channel_contract.h"
#include "app/meeting/meeting_hud.h"
#include "app/meeting/meeting_recorder.h"
#include "host/services/hud.h"
#include "host/services/meeting_services.h"
#include "tests/app/llm/provisioning/scripted_http_server.h"
#include "tests/app/screens/note/headless_host.h"
#include "tests/app/screens/notes/library_window_fixture.h"
#include "tests/host/audio/pulse_server.h"
#include "tests/host/services/audio_fixtures.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QQuickView>

namespace orv::test {
namespace {

class NotePageWindowTest : public LibraryWindowFixture {
protected:
    void SetUp() override
    {
        services = headlessMeetingServices();
        Messenger::instance().setHandler(MeetingChannelContract::channelName(), ChannelSide::Host,
                                         [this](MethodCall call) { return answer(std::move(call)); });
        LibraryWindowFixture::SetUp();
    }
    // An ended note of an hour ago whose stored times say `storedMs` and
    // whose microphone track plays `trackMs`.
    QString noteWithMicTrack(const QString& title, qint64 storedMs, qint64 trackMs)
    {
        const QString id = note(title, QDateTime::currentMSecsSinceEpoch() - 3'600'000, storedMs);
        auto recorder = locator->services().get<MeetingRecorder>();
        QDir().mkpath(recorder->meetingDir(id));
        writeToneWav(recorder->trackFile(id, AudioSource::mic), 16000, 1, 16 * trackMs);
        return id;
    }
    void TearDown() override
    {
        LibraryWindowFixture::TearDown();
        Messenger::instance().setHandler(MeetingChannelContract::channelName(), ChannelSide::Host, {});
    }

    QCoro::Task<Value> answer(MethodCall call)
    {
        asked << call.method;
        if (call.method == QLatin1String("saveFilePanel")) {
            proposed << call.arguments.toString();
            co_return savePath ? Value(*savePath) : Value();
        }
        if (call.method == QLatin1String("pickAudioFiles")) {
            ValueList picked;
            for (const QString& p : pickedFiles)
                picked.push_back(Value(p));
            co_return Value(picked);
        }
        auto handled = services->handle(std::move(call));
        Value v = co_await handled;
        co_return v;
    }

    // An ended note of two minutes with a recording and a transcript.
    QString recordedNote()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString id = note(QStringLiteral("주간 제품 회의"), now - 3'600'000, 120'000);
        auto recorder = locator->services().get<MeetingRecorder>();
        QDir().mkpath(recorder->meetingDir(id));
        writeToneWav(recorder->trackFile(id, AudioSource::mic), 16000, 1, 120 * 16000);
        std::vector<SegmentDraft> lines = {
            {AudioSource::mic, 0, 5000, QStringLiteral("오늘 회의를 시작합니다"), QStringLiteral("S1")},
            {AudioSource::system, 5000, 9000, QStringLiteral("예산부터 봅시다"), QStringLiteral("S2")}};
        runTask(meetings->replaceSegments(id, lines));
        return id;
    }

    // Through "공유 받은 노트": the picker hands the file to the import, which
    // opens the note. The note's id, empty when none opened.
    QString importReceived(const QString& file)
    {
        const MethodChannel picker(QStringLiteral("skylance/knowledge"), ChannelSide::Host, &Messenger::instance());
        picker.setMethodCallHandler([file](MethodCall call) -> QCoro::Task<Value> {
            if (call.method != QLatin1String("pickFiles"))
                throw MissingPluginException(call.method);
            co_return Value(ValueList{Value(file)});
        });
        const bool opened = click(QStringLiteral("nav-received")) && click(QStringLiteral("received-import"))
                            && waitUntil([&] { return nav().selectedNote().has_value(); }, 10000);
        picker.setMethodCallHandler({});
        return opened ? *nav().selectedNote() : QString();
    }

    // The paths the server heard, once a request made beside the page has
    // arrived (the server answers whoever asks).
    QStringList pathsAskedBesideThePage(const ScriptedHttpServer& server)
    {
        QNetworkAccessManager direct;
        std::unique_ptr<QNetworkReply> control(direct.get(QNetworkRequest(server.url(QStringLiteral("/control")))));
        waitUntil([&] {
            for (const HttpRequest& r : server.requests())
                if (r.path == "/control")
                    return true;
            return false;
        }, 10000);
        QTest::qWait(200);
        QStringList paths;
        for (const HttpRequest& r : server.requests())
            paths << QString::fromUtf8(r.path);
        return paths;
    }

    std::unique_ptr<host::MeetingServices> services;
    QStringList asked;
    QStringList proposed;
    std::optional<QString> savePath;
    QStringList pickedFiles;
};

// The card over the app's own refiner: its job shows while the refiner holds
// it (named as whisper's, since no pack here separates speakers); without an
// engine pack it ends "skipped", and its run is then whisper's precise pass.
TEST_F(NotePageWindowTest, TheRefinementCardFollowsTheAppsRefiner)
{
    const QString id = recordedNote();
    nav().openNote(id);
    ASSERT_TRUE(has(QStringLiteral("line-text-") + QString::number(runTask(meetings->getSegments(id)).front().id())));
    EXPECT_FALSE(find(QStringLiteral("refine-bar")));
    auto refiner = locator->ports().refiner;
    ASSERT_TRUE(refiner);
    EXPECT_FALSE(refiner->progressOf(id));
    auto job = refiner->enqueue(id);
    EXPECT_EQ(refiner->progressOf(id), 0.0);
    ASSERT_TRUE(has(QStringLiteral("refine-progress")));
    EXPECT_EQ(text(QStringLiteral("refine-text")), QStringLiteral("Whisper 받아쓰기 대기 중"));
    EXPECT_FALSE(runTask(std::move(job)));
    EXPECT_FALSE(refiner->progressOf(id));
    EXPECT_TRUE(waitUntil([&] { return text(QStringLiteral("refine-text")) == QStringLiteral("정밀 회의록 없음"); }))
        << text(QStringLiteral("refine-text")).toStdString();
    EXPECT_FALSE(find(QStringLiteral("refine-progress")));
    EXPECT_TRUE(find(QStringLiteral("refine-run")));
}

TEST_F(NotePageWindowTest, ShareStartsAtThePlaybackPositionAndADownloadWritesTheTranscript)
{
    const QString id = recordedNote();
    nav().openNote(id, 95'000);
    ASSERT_TRUE(has(QStringLiteral("note-page-root")));
    EXPECT_FALSE(find(QStringLiteral("library-notes")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("player-position")) == QStringLiteral("01:35 / 02:00"); }))
        << text(QStringLiteral("player-position")).toStdString();

    ASSERT_TRUE(click(QStringLiteral("note-share-button")));
    ASSERT_TRUE(has(QStringLiteral("share-file")));
    EXPECT_EQ(text(QStringLiteral("share-file")), QStringLiteral("주간 제품 회의.sknote"));
    EXPECT_EQ(text(QStringLiteral("share-start")), QStringLiteral("01:35"));
    EXPECT_TRUE(find(QStringLiteral("share-start-on"))->property("checked").toBool());
    EXPECT_TRUE(find(QStringLiteral("share-start"))->isEnabled());
    screenshot(QStringLiteral("note-page-share"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("share-file")) == nullptr; }));

    // With the file lock on (the default) a download asks for the file's
    // password first: cancelled, nothing is asked or written; given, the
    // locked ZIP is saved where the user picks.
    ASSERT_TRUE(click(QStringLiteral("note-download")));
    ASSERT_TRUE(click(QStringLiteral("dl-menu-transcript")));
    ASSERT_TRUE(click(QStringLiteral("dl-save")));
    ASSERT_TRUE(has(QStringLiteral("lock-password")));
    EXPECT_GE(text(QStringLiteral("lock-password")).size(), 6);
    ASSERT_TRUE(click(QStringLiteral("lock-dialog-cancel")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("lock-password")) == nullptr; }));
    EXPECT_TRUE(proposed.isEmpty());
    QTemporaryDir lockedOut;
    savePath = lockedOut.filePath(QStringLiteral("기록.zip"));
    ASSERT_TRUE(click(QStringLiteral("note-download")));
    ASSERT_TRUE(click(QStringLiteral("dl-menu-transcript")));
    ASSERT_TRUE(click(QStringLiteral("dl-save")));
    ASSERT_TRUE(click(QStringLiteral("lock-save")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(*savePath) && QFileInfo(*savePath).size() > 0; }));
    ASSERT_EQ(proposed.size(), 1);
    EXPECT_TRUE(proposed.front().endsWith(QStringLiteral(".zip"))) << proposed.front().toStdString();
    proposed.clear();
    runTask(locator->settings().update([](const AppSettings& s) {
        AppSettings::Changes change;
        change.fileLock = false;
        return s.copyWith(change);
    }));

    // The transcript without speakers: the options dialog, then the save panel.
    QTemporaryDir out;
    savePath = out.filePath(QStringLiteral("기록.txt"));
    ASSERT_TRUE(click(QStringLiteral("note-download")));
    ASSERT_TRUE(click(QStringLiteral("dl-menu-transcript")));
    ASSERT_TRUE(has(QStringLiteral("dl-speaker")));
    screenshot(QStringLiteral("note-page-download-options"));
    ASSERT_TRUE(click(QStringLiteral("dl-speaker")));
    ASSERT_TRUE(click(QStringLiteral("dl-save")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(*savePath); }));
    ASSERT_EQ(proposed.size(), 1);
    EXPECT_TRUE(proposed.front().startsWith(QStringLiteral("주간 제품 회의"))) << proposed.front().toStdString();
    QFile written(*savePath);
    ASSERT_TRUE(waitUntil([&] { return written.size() > 0; }));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(content.contains(QStringLiteral("오늘 회의를 시작합니다"))) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("예산부터 봅시다")));
    EXPECT_FALSE(content.contains(QStringLiteral("S1")));

    // A cancelled save panel writes nothing.
    savePath.reset();
    ASSERT_TRUE(click(QStringLiteral("note-download")));
    ASSERT_TRUE(click(QStringLiteral("dl-menu-summary")));
    ASSERT_TRUE(click(QStringLiteral("dl-save")));
    ASSERT_TRUE(waitUntil([&] { return proposed.size() == 2; }));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("기록.txt")});
}

TEST_F(NotePageWindowTest, TheHeadersNoteMenuRunsTheNoteActionsOnThePage)
{
    const QString id = recordedNote();
    ASSERT_TRUE(click(QStringLiteral("nav-all")));
    ASSERT_TRUE(has(QStringLiteral("meeting-") + id));
    nav().openNote(id);
    ASSERT_TRUE(has(QStringLiteral("note-page-root")));
    ASSERT_TRUE(click(QStringLiteral("note-menu")));
    ASSERT_TRUE(has(QStringLiteral("note-dl-audio")));
    for (const char* entry : {"note-rename", "note-move", "note-briefing", "note-correct", "note-memory", "note-share",
                              "note-dl-transcript", "note-dl-summary", "note-trash"})
        EXPECT_NE(find(QLatin1String(entry)), nullptr) << entry;
    // Hangs under the button, right-aligned with it.
    QQuickItem* button = find(QStringLiteral("note-menu"));
    QQuickItem* first = find(QStringLiteral("note-rename"));
    const QPointF buttonCorner = button->mapToScene(QPointF(button->width(), button->height()));
    EXPECT_GT(first->mapToScene(QPointF(0, 0)).y(), buttonCorner.y());
    EXPECT_LE(first->mapToScene(QPointF(first->width(), 0)).x(), buttonCorner.x());
    screenshot(QStringLiteral("note-page-menu"));

    // Share from the menu carries no start position.
    ASSERT_TRUE(click(QStringLiteral("note-share")));
    ASSERT_TRUE(has(QStringLiteral("share-file")));
    EXPECT_EQ(text(QStringLiteral("share-start")), QStringLiteral("00:00"));
    EXPECT_FALSE(find(QStringLiteral("share-start-on"))->property("checked").toBool());
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("share-file")) == nullptr; }));

    // Rename from the menu; the page's title follows.
    ASSERT_TRUE(click(QStringLiteral("note-menu")));
    ASSERT_TRUE(click(QStringLiteral("note-rename")));
    ASSERT_TRUE(has(QStringLiteral("name-field")));
    EXPECT_EQ(text(QStringLiteral("name-field")), QStringLiteral("주간 제품 회의"));
    find(QStringLiteral("name-field"))->setProperty("text", QStringLiteral("주간 회의 정리"));
    ASSERT_TRUE(click(QStringLiteral("name-save")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("pane-title")) == QStringLiteral("주간 회의 정리"); }));

    // Trash closes the page and the list offers the undo.
    ASSERT_TRUE(click(QStringLiteral("note-menu")));
    ASSERT_TRUE(click(QStringLiteral("note-trash")));
    ASSERT_TRUE(waitUntil([&] { return !nav().selectedNote().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("library-snack-text")) == QStringLiteral("휴지통으로 옮겼습니다"); }));
    EXPECT_TRUE(runTask(meetings->getMeeting(id))->trashedAt().has_value());
}

TEST_F(NotePageWindowTest, APlannedNotesUploadImportsThePickedFileIntoThatNote)
{
    const QString planned = runTask(meetings->createMeeting({}, QDateTime::currentMSecsSinceEpoch(),
                                                            QStringLiteral("분기 계획"), {.status = QStringLiteral("planned")}));
    nav().openNote(planned);
    ASSERT_TRUE(has(QStringLiteral("planned-upload")));
    EXPECT_TRUE(find(QStringLiteral("planned-record")));
    EXPECT_TRUE(find(QStringLiteral("note-menu")));
    EXPECT_FALSE(find(QStringLiteral("note-share-button")));

    // A cancelled picker changes nothing.
    ASSERT_TRUE(click(QStringLiteral("planned-upload")));
    ASSERT_TRUE(waitUntil([&] { return asked.contains(QStringLiteral("pickAudioFiles")); }));
    QTest::qWait(100);
    EXPECT_EQ(runTask(meetings->getMeeting(planned))->status(), QStringLiteral("planned"));
    EXPECT_FALSE(find(QStringLiteral("upload-dialog")));

    QTemporaryDir in;
    const QString file = in.filePath(QStringLiteral("회의 녹음.wav"));
    writeToneWav(file, 16000, 1, 3 * 16000);
    pickedFiles = {file};
    ASSERT_TRUE(click(QStringLiteral("planned-upload")));
    ASSERT_TRUE(waitUntil([&] {
        return text(QStringLiteral("snack-text")) == QStringLiteral("파일을 올렸습니다. 변환이 끝나면 음성 기록이 나타납니다.");
    })) << text(QStringLiteral("snack-text")).toStdString();
    EXPECT_TRUE(waitUntil([&] { return runTask(meetings->getMeeting(planned))->status() != QStringLiteral("planned"); }));
    EXPECT_EQ(nav().selectedNote(), planned);
}

// Home's recent notes are the library's cards: display titles, the kind's
// badge, the status or length, and the note menu.
TEST_F(NotePageWindowTest, HomeShowsTheLibrarysNoteCards)
{
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    const QString recorded = note(defaultMeetingTitle(start), start.toMSecsSinceEpoch(), 120'000);
    const QString planned = runTask(meetings->createMeeting({}, QDateTime::currentMSecsSinceEpoch(),
                                                            QStringLiteral("분기 계획"), {.status = QStringLiteral("planned")}));
    ASSERT_TRUE(has(QStringLiteral("note-") + recorded));
    QQuickItem* card = find(QStringLiteral("note-") + recorded);
    EXPECT_EQ(card->property("title").toString(), displayMeetingTitle(defaultMeetingTitle(start), start));
    EXPECT_FALSE(card->property("title").toString().contains(u"회의 2"));
    EXPECT_EQ(card->property("statusText").toString(), QStringLiteral("2분"));
    EXPECT_EQ(card->property("badgeColor").value<QColor>(), QColor(0xFF, 0x6F, 0x0F));
    ASSERT_TRUE(has(QStringLiteral("note-") + planned));
    QQuickItem* plannedCard = find(QStringLiteral("note-") + planned);
    EXPECT_EQ(plannedCard->property("statusText").toString(), QStringLiteral("녹음 전"));
    EXPECT_EQ(plannedCard->property("badgeColor").value<QColor>(), QColor(0x1F, 0x92, 0x54));
    screenshot(QStringLiteral("home-note-cards"));

    // The card's menu is the library's note menu. (The list may have made its
    // cards anew meanwhile: find the card again.)
    // On a busy machine the list can make it anew after the move, too: move
    // over whichever card is there until one says it is hovered.
    ASSERT_TRUE(waitUntil([&] {
        card = find(QStringLiteral("note-") + recorded);
        if (!card)
            return false;
        QTest::mouseMove(&window, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
        return card->property("hovered").toBool();
    }));
    ASSERT_TRUE(click(QStringLiteral("note-menu-") + recorded));
    ASSERT_TRUE(has(QStringLiteral("note-rename")));
    key(Qt::Key_Escape);

    // A tap opens the note.
    ASSERT_TRUE(click(QStringLiteral("meeting-") + recorded));
    ASSERT_TRUE(waitUntil([&] { return nav().selectedNote() == recorded; }));
}

// Under 720 px the player is one row; "파형·북마크 펼치기" brings the lanes
// and the timeline under it.
TEST_F(NotePageWindowTest, TheCompactPlayerExpandsToItsLanesAndTimeline)
{
    window.resize(700, 860);
    const QString id = recordedNote();
    nav().openNote(id);
    ASSERT_TRUE(has(QStringLiteral("player-mini-track")));
    EXPECT_FALSE(find(QStringLiteral("player-slider")));
    EXPECT_EQ(text(QStringLiteral("player-expand")), QStringLiteral("파형·북마크 펼치기"));
    ASSERT_TRUE(click(QStringLiteral("player-expand")));
    ASSERT_TRUE(has(QStringLiteral("player-slider")));
    EXPECT_TRUE(find(QStringLiteral("player-lanes")));
    EXPECT_TRUE(find(QStringLiteral("player-lane-S1")));
    EXPECT_TRUE(find(QStringLiteral("player-lane-S2")));
    EXPECT_TRUE(find(QStringLiteral("player-back5")));
    EXPECT_EQ(text(QStringLiteral("player-expand")), QStringLiteral("접기"));
    screenshot(QStringLiteral("note-page-compact-expanded"));
    ASSERT_TRUE(click(QStringLiteral("player-expand")));
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("player-slider")) == nullptr; }));
}

// A seek from a memo brings its line to a third of the "회의록" view.
TEST_F(NotePageWindowTest, AMemoSeekScrollsTheMinutesViewToItsBlock)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString id = note(QStringLiteral("긴 회의"), now - 3'600'000, 400'000);
    auto recorder = locator->services().get<MeetingRecorder>();
    QDir().mkpath(recorder->meetingDir(id));
    writeToneWav(recorder->trackFile(id, AudioSource::mic), 16000, 1, 400 * 16000);
    std::vector<SegmentDraft> lines;
    for (int i = 0; i < 80; ++i)
        lines.push_back({AudioSource::mic, i * 5000, i * 5000 + 4000,
                         QStringLiteral("%1번째 발언입니다. 안건을 하나씩 살펴봅니다.").arg(i + 1),
                         i % 2 == 0 ? QStringLiteral("S1") : QStringLiteral("S2")});
    runTask(meetings->replaceSegments(id, lines));
    const auto segments = runTask(meetings->getSegments(id));
    const QString memo = runTask(meetings->addMark(id, QStringLiteral("memo"), 60 * 5000 + 1000, QStringLiteral("여기 다시")));
    nav().openNote(id);
    ASSERT_TRUE(click(QStringLiteral("view-minutes")));
    ASSERT_TRUE(has(QStringLiteral("minutes")));
    QQuickItem* minutes = find(QStringLiteral("minutes"));
    EXPECT_LE(minutes->property("contentY").toDouble(), 1.0);
    ASSERT_TRUE(click(QStringLiteral("marks-tab-memo")));
    ASSERT_TRUE(click(QStringLiteral("mark-time-") + memo));
    const QString block = QStringLiteral("minutes-block-") + QString::number(segments.at(60).id());
    const auto placed = [&] {
        QQuickItem* b = find(block);
        return b && std::abs(b->mapToItem(minutes, QPointF(0, 0)).y() - 0.3 * minutes->height()) < 8;
    };
    EXPECT_TRUE(waitUntil(placed)) << (find(block) ? find(block)->mapToItem(minutes, QPointF(0, 0)).y() : -1);
    screenshot(QStringLiteral("note-page-minutes-after-seek"));
}

// A track of 16.6 s is 17초 in the header, as the list rounds its length.
TEST_F(NotePageWindowTest, TheHeadersLengthIsRoundedAsTheListsIs)
{
    const QString id = noteWithMicTrack(QStringLiteral("짧은 통화"), 16'600, 16'600);
    nav().openNote(id);
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("note-subtitle")).contains(QStringLiteral("17초")); }))
        << text(QStringLiteral("note-subtitle")).toStdString();
    EXPECT_EQ(formatShortDuration(16'600), QStringLiteral("17초"));
}

// Right after a stop the meeting card says "정리 중" over the main window that
// fills the screen; it covers none of the note's buttons ("템플릿 선택", the
// summary's and the header's), at the smallest and a common size, light and dark.
TEST_F(NotePageWindowTest, TheMeetingCardAfterAStopCoversNoneOfTheNotesButtons)
{
    const QString id = note(QStringLiteral("방금 끝난 회의"), QDateTime::currentMSecsSinceEpoch() - 60'000, 60'000);
    runTask(meetings->addSegment(id, AudioSource::mic, 0, 2000, QStringLiteral("일정부터 보겠습니다.")));
    const std::optional<HudState> recording =
        MeetingHud::stateFor(MeetingPhase::recording, std::chrono::milliseconds(61'000));
    const std::optional<HudState> stopping = MeetingHud::stateFor(MeetingPhase::stopping, std::chrono::milliseconds(0));
    ASSERT_TRUE(recording && stopping);
    const QStringList buttons = {QStringLiteral("summary-add"),        QStringLiteral("summary-run"),
                                 QStringLiteral("summary-copy"),       QStringLiteral("summary-cancel"),
                                 QStringLiteral("note-search"),        QStringLiteral("note-share-button"),
                                 QStringLiteral("note-download"),      QStringLiteral("note-menu"),
                                 QStringLiteral("transcript-share"),   QStringLiteral("transcript-speakers"),
                                 QStringLiteral("transcript-replace"), QStringLiteral("transcript-copy"),
                                 QStringLiteral("transcript-more")};
    for (const QSize size : {QSize(1000, 640), QSize(1440, 900)}) {
        // The window fills the work area, as a maximised one does; the card
        // first shows over the home page, as when the meeting started there.
        window.setGeometry(QRect(QPoint(0, 0), size));
        ASSERT_TRUE(click(QStringLiteral("nav-home")));
        QTest::qWait(200);
        const QRect area(window.frameGeometry().topLeft(), size);
        host::Hud hud({}, [](const QString&) {}, [this]() -> QWindow* { return &window; });
        hud.show(recording->toValue());
        ASSERT_TRUE(waitUntil([&] { return hud.isShown() && hud.geometry().height() > 1; }));
        QTest::qWait(100);
        const QSize cardSize = hud.geometry().size();
        const QPoint first = host::Hud::firstPlacement(area, cardSize, &window);

        // The stop opens the ended note under the card, which now says "정리 중".
        nav().openNote(id);
        ASSERT_TRUE(has(QStringLiteral("note-search")));
        // The side panel with "템플릿 선택" stands beside the transcript in the wide layout.
        QTest::qWait(200);
        EXPECT_EQ(find(QStringLiteral("summary-add")) != nullptr, size.width() >= 1440);
        hud.show(stopping->toValue());
        QTest::qWait(200);
        const QRect card(host::Hud::placementFor(area, hud.geometry().size(), first, &window), hud.geometry().size());
        // Still at the right edge, in the upper half.
        EXPECT_EQ(card.right() + 1, area.right() + 1 - host::Hud::kMargin);
        EXPECT_LT(card.top(), area.top() + area.height() / 2);
        for (const QString& name : buttons) {
            QQuickItem* b = find(name);
            if (!b)
                continue;
            const QRect r = b->mapRectToScene(QRectF(0, 0, b->width(), b->height())).toAlignedRect().translated(
                window.geometry().topLeft());
            EXPECT_FALSE(card.intersects(r)) << name.toStdString() << " at " << size.width() << "x" << size.height();
        }
        // Where nothing moved under it, it stays.
        EXPECT_EQ(host::Hud::placementFor(area, card.size(), card.topLeft(), &window), card.topLeft());

        const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        for (const char* mode : {"light", "dark"}) {
            Themes::instance()->setMode(QLatin1String(mode));
            QTest::qWait(300);
            if (dir.isEmpty())
                continue;
            // The card drawn where it stands over the window.
            QImage shot = window.grabWindow();
            QPainter painter(&shot);
            painter.drawImage(card.topLeft() - window.geometry().topLeft(), hud.window()->grabWindow());
            painter.end();
            shot.save(dir + QStringLiteral("/note-after-stop-card-%1x%2-%3.png")
                                .arg(size.width()).arg(size.height()).arg(QLatin1String(mode)));
        }
        Themes::instance()->setMode(QStringLiteral("light"));
    }
}

// While the recording plays, the play button's tooltip says what a click does
// ("일시정지"), and "재생" again once paused; at the smallest and a common
// window size, in light and dark.
TEST_F(NotePageWindowTest, ThePlayButtonsTooltipSaysWhatAClickDoes)
{
    // A sound server of its own, so that the recording really plays.
    PulseServer pulse(PulseServer::nullSinkModules(QStringLiteral("orvtest")));
    ASSERT_TRUE(pulse.started()) << pulse.error().toStdString();
    qputenv("PULSE_SERVER", pulse.address());
    const QString id = recordedNote();
    nav().openNote(id);
    ASSERT_TRUE(has(QStringLiteral("player-toggle")));
    auto tip = [&]() -> QString {
        QQuickItem* t = find(QStringLiteral("app-tooltip-text"));
        return t ? t->property("text").toString() : QString();
    };
    for (const QSize size : {QSize(1000, 640), QSize(1440, 900)}) {
        window.resize(size);
        QTest::qWait(100);
        QQuickItem* toggle = find(QStringLiteral("player-toggle"));
        ASSERT_NE(toggle, nullptr);
        const QPoint centre = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint();
        QTest::mouseMove(&window, centre);
        ASSERT_TRUE(waitUntil([&] { return tip() == QStringLiteral("재생"); })) << tip().toStdString();
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre);
        ASSERT_TRUE(waitUntil([&] { return tip() == QStringLiteral("일시정지"); })) << tip().toStdString()
            << " icon=" << toggle->property("icon").toString().toStdString();
        for (const char* mode : {"light", "dark"}) {
            Themes::instance()->setMode(QLatin1String(mode));
            screenshot(QStringLiteral("player-tooltip-playing-%1x%2-%3").arg(size.width()).arg(size.height()).arg(QLatin1String(mode)));
            EXPECT_EQ(tip(), QStringLiteral("일시정지"));
        }
        Themes::instance()->setMode(QStringLiteral("light"));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre);
        EXPECT_TRUE(waitUntil([&] { return tip() == QStringLiteral("재생"); })) << tip().toStdString();
        QTest::mouseMove(&window, QPoint(5, 5));
    }
}

// The wide page: the header tells the length the player plays (the track's,
// not the stored times' 54 s), a source's name is not cut, the talk share
// counts the lines without speaker, and the download menu stays inside the
// window at its widest and its smallest.
TEST_F(NotePageWindowTest, TheWidePageTellsTheTracksLengthAndKeepsNamesAndMenusWhole)
{
    const QString id = noteWithMicTrack(QStringLiteral("짧은 통화"), 54'000, 53'400);
    std::vector<SegmentDraft> lines = {
        {AudioSource::mic, 0, 1000, QStringLiteral("여보세요"), QStringLiteral("S1")},
        // Longer than the row: its unwrapped width must not squeeze the name.
        {AudioSource::system, 1000, 52000,
         QStringLiteral("네, 지난번 견적 건으로 연락드렸습니다. 일정은 다음 주로 잡겠습니다. ").repeated(4).trimmed(), std::nullopt}};
    runTask(meetings->replaceSegments(id, lines));
    const auto segments = runTask(meetings->getSegments(id));
    runTask(meetings->renameSpeaker(id, segments.at(0).id(), QStringLiteral("김민수"), SpeakerScope::all));
    nav().openNote(id);
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("player-position")) == QStringLiteral("00:00 / 00:53"); }))
        << text(QStringLiteral("player-position")).toStdString();
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("note-subtitle")).contains(QStringLiteral("53초")); }))
        << text(QStringLiteral("note-subtitle")).toStdString();
    EXPECT_FALSE(text(QStringLiteral("note-subtitle")).contains(QStringLiteral("54초")));

    QQuickItem* label = find(QStringLiteral("speaker-") + QString::number(segments.at(1).id()));
    ASSERT_TRUE(label);
    auto* name = label->findChild<QQuickItem*>(QStringLiteral("speaker-label-text"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("시스템"));
    EXPECT_FALSE(name->property("truncated").toBool());

    ASSERT_TRUE(click(QStringLiteral("transcript-share")));
    EXPECT_TRUE(waitUntil([&] { return text(QStringLiteral("share-text-src:system")) == QStringLiteral("시스템 98%"); }))
        << text(QStringLiteral("share-text-src:system")).toStdString();
    EXPECT_EQ(text(QStringLiteral("share-text-S1")), QStringLiteral("김민수 2%"));
    screenshot(QStringLiteral("note-page-wide"));

    for (const QSize size : {QSize(1440, 860), QSize(1000, 640)}) {
        window.resize(size);
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("note-download")) != nullptr; }));
        QTest::qWait(100);
        ASSERT_TRUE(click(QStringLiteral("note-download")));
        ASSERT_TRUE(has(QStringLiteral("dl-menu-audio")));
        QQuickItem* item = find(QStringLiteral("dl-menu-audio"));
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_GE(r.left(), 0) << size.width();
        EXPECT_LE(r.right(), window.width()) << size.width();
        key(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("dl-menu-audio")) == nullptr; }));
    }

    // The template picker at the smallest window: inside it, its preview wrapped inside the picker.
    ASSERT_TRUE(click(QStringLiteral("marks-toggle")));  // the side panel, shown alone at this width
    ASSERT_TRUE(click(QStringLiteral("summary-add")));
    ASSERT_TRUE(has(QStringLiteral("template-preview")));
    QTest::qWait(100);
    QQuickItem* preview = find(QStringLiteral("template-preview"));
    ASSERT_TRUE(preview);
    // The dialog's own item: the preview's ancestor that stands on the overlay.
    QQuickItem* picker = preview;
    while (picker->parentItem() && !QByteArray(picker->parentItem()->metaObject()->className()).contains("Overlay"))
        picker = picker->parentItem();
    const QRectF d = picker->mapRectToScene(QRectF(0, 0, picker->width(), picker->height()));
    const QRectF p = preview->mapRectToScene(QRectF(0, 0, preview->width(), preview->height()));
    EXPECT_GE(d.left(), 0);
    EXPECT_LE(d.right(), window.width());
    EXPECT_LE(d.bottom(), window.height());
    EXPECT_LE(p.right(), d.right());
    screenshot(QStringLiteral("note-page-template-picker"));
    ASSERT_TRUE(click(QStringLiteral("template-close")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("templates-dialog")) == nullptr; }));
    ASSERT_TRUE(click(QStringLiteral("marks-toggle")));

    // Compact: the name beside the badge has the row's width.
    window.resize(700, 860);
    const QString compactName = QStringLiteral("speaker-label-") + QString::number(segments.at(1).id());
    ASSERT_TRUE(waitUntil([&] { return find(compactName) != nullptr; }));
    QTest::qWait(100);
    EXPECT_EQ(text(compactName), QStringLiteral("시스템 오디오"));
    EXPECT_FALSE(find(compactName)->property("truncated").toBool());
    screenshot(QStringLiteral("note-page-compact-lines"));
}

TEST_F(NotePageWindowTest, TheHeadersSearchButtonGivesTheFieldTheFocus)
{
    const QString id = recordedNote();
    nav().openNote(id);
    ASSERT_TRUE(click(QStringLiteral("note-search")));
    ASSERT_TRUE(has(QStringLiteral("transcript-search")));
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("transcript-search"))->hasActiveFocus(); }));
    for (const char c : std::string("budget"))
        QTest::keyClick(&window, c);
    EXPECT_EQ(text(QStringLiteral("transcript-search")), QStringLiteral("budget"));
}

// Records the links the app asks the desktop to open.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// The summary is selectable text; a tapped link in it opens nothing.
TEST_F(NotePageWindowTest, ALinkInTheSummaryOpensNothing)
{
    const QString id = recordedNote();
    auto summaries = locator->services().get<SummaryRepository>();
    runTask(summaries->saveBrief(id, QStringLiteral("예산을 정했다")));
    runTask(summaries->saveNotes(id, QStringLiteral("링크: [예시 자료](https://example.com/x)"), false, 1, 1));
    LinkCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    nav().openNote(id);
    ASSERT_TRUE(has(QStringLiteral("summary-notes")));
    QQuickItem* notes = find(QStringLiteral("summary-notes"));
    EXPECT_TRUE(notes->property("selectByMouse").toBool());
    EXPECT_TRUE(find(QStringLiteral("summary-brief"))->property("selectByMouse").toBool());
    ASSERT_TRUE(waitUntil([&] { return notes->property("text").toString().contains(u"예시"); }));
    screenshot(QStringLiteral("note-page-player-summary"));
    QTest::qWait(100);  // laid out
    QRectF at;
    QMetaObject::invokeMethod(notes, "positionToRectangle", Q_RETURN_ARG(QRectF, at), Q_ARG(int, 5));
    const QPoint point = notes->mapToScene(at.center()).toPoint();
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, point);
    QTest::qWait(200);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_TRUE(catcher.opened.isEmpty());
}

// Every image form a note's Markdown can hold, each naming its own path of
// the server.
QString imageFormsAt(const ScriptedHttpServer& server, const QString& prefix)
{
    auto at = [&](const char* name) { return server.url(prefix + QString::fromLatin1(name)).toString(); };
    return QStringLiteral("## 결정 사항\n\n- 인라인 ![로고](%1)\n- 참조 ![로고][r]\n- 단축 ![shortcut]\n"
                          "- 중첩 ![a [b] c](%2)\n- 원시 <img src=\"%3\">\n- 자동 <%4>\n\n"
                          "<div><img src=\"%5\"></div>\n\n[r]: %6\n[shortcut]: %7\n")
        .arg(at("inline.png"), at("nested.png"), at("raw.png"), at("auto.png"), at("block.png"), at("ref.png"),
             at("shortcut.png"));
}

// A received note file whose notes hold every image form (and whose title
// holds an image tag): imported and opened on the note page, its summary and
// a template summary show their text and the server they name hears nothing.
TEST_F(NotePageWindowTest, AReceivedNotesImagesAreShownAsTextAndFetchNothing)
{
    QByteArray png;
    {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    ScriptedHttpServer server([&png](const HttpRequest&) {
        HttpResponse r;
        r.headers = {{"Content-Type", "image/png"}};
        r.body = png;
        return r;
    });
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QJsonObject note{
        {QStringLiteral("format"), QString::fromLatin1(kNoteFormat)},
        {QStringLiteral("version"), 1},
        {QStringLiteral("title"), QStringLiteral("받은 그림 회의 <img src=\"%1\">").arg(server.url(QStringLiteral("/title.png")).toString())},
        {QStringLiteral("startedAt"), now - 3'600'000},
        {QStringLiteral("endedAt"), now - 3'000'000},
        {QStringLiteral("segments"),
         QJsonArray{QJsonObject{{QStringLiteral("source"), QStringLiteral("mic")},
                                {QStringLiteral("start"), 0},
                                {QStringLiteral("end"), 4000},
                                {QStringLiteral("text"), QStringLiteral("그림을 봅시다")}}}},
        {QStringLiteral("summary"),
         QJsonObject{{QStringLiteral("brief"), QStringLiteral("그림 이야기")},
                     {QStringLiteral("notes"), imageFormsAt(server, QStringLiteral("/notes/"))}}}};
    const QString file = home.path() + QStringLiteral("/받은 그림.sknote");
    writeZipFile(file, {ZipEntry{QString::fromLatin1(kNoteJsonEntry), QJsonDocument(note).toJson(), {}}}, QString());

    const QString id = importReceived(file);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(runTask(meetings->getMeeting(id))->title().startsWith(QStringLiteral("받은 그림 회의")));

    auto shownText = [&](const QString& name) {
        QQuickItem* item = find(name);
        if (!item)
            return QString();
        QString plain;
        QMetaObject::invokeMethod(item, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0),
                                  Q_ARG(int, item->property("length").toInt()));
        return plain;
    };
    ASSERT_TRUE(waitUntil([&] { return shownText(QStringLiteral("summary-notes")).contains(u"단축 shortcut"); }))
        << shownText(QStringLiteral("summary-notes")).toStdString();
    const QString notes = shownText(QStringLiteral("summary-notes"));
    for (const char* text : {"결정 사항", "인라인 로고", "참조 로고", "중첩 a [b] c", "원시 <img src=", "/notes/auto.png",
                             "<div><img src="})
        EXPECT_TRUE(notes.contains(QString::fromUtf8(text))) << text << " in " << notes.toStdString();
    screenshot(QStringLiteral("note-page-received-images"));

    // A template summary of the same forms, in its tab.
    auto summaries = locator->services().get<SummaryRepository>();
    const QString extra = runTask(summaries->createExtraSummary(id, QStringLiteral("본문"), QStringLiteral("그림 요약")));
    runTask(summaries->updateExtraSummary(extra, QStringLiteral("done"), std::nullopt,
                                          imageFormsAt(server, QStringLiteral("/extra/"))));
    ASSERT_TRUE(click(QStringLiteral("summary-tab-") + extra));
    ASSERT_TRUE(waitUntil([&] { return shownText(QStringLiteral("extra-content")).contains(u"단축 shortcut"); }))
        << shownText(QStringLiteral("extra-content")).toStdString();
    EXPECT_TRUE(shownText(QStringLiteral("extra-content")).contains(u"중첩 a [b] c"));
    QTest::qWait(100);
    window.grabWindow();  // painted

    EXPECT_EQ(pathsAskedBesideThePage(server), QStringList{QStringLiteral("/control")});
}


// Text items under `from` that are drawn and whose text holds `mark`.
std::vector<QQuickItem*> shownTextsHolding(QQuickItem* from, const QString& mark)
{
    std::vector<QQuickItem*> out;
    if (!from || !from->isVisible())
        return out;
    if (from->property("textFormat").isValid() && from->property("text").toString().contains(mark))
        out.push_back(from);
    for (QQuickItem* child : from->childItems())
        for (QQuickItem* item : shownTextsHolding(child, mark))
            out.push_back(item);
    return out;
}

// A text item draws its text as written: plain, and as wide as the written
// text (markup drawn would leave only "굵게" and an empty image).
void expectDrawnAsWritten(QQuickItem* item, const char* what)
{
    ASSERT_TRUE(item) << what;
    const QString written = item->property("text").toString();
    EXPECT_EQ(item->property("textFormat").toInt(), 0) << what << ": " << written.toStdString();
    const qreal natural = QFontMetricsF(item->property("font").value<QFont>()).horizontalAdvance(written);
    EXPECT_GT(item->implicitWidth(), natural * 0.8) << what << ": " << written.toStdString();
}

// A received note whose title, memo, speaker's name and keyword hold markup:
// the note list's card and the note page draw the tags as written, and the
// server an image tag names hears nothing.
TEST_F(NotePageWindowTest, MarkupInAReceivedNotesTextsIsShownAsWrittenAndFetchesNothing)
{
    ScriptedHttpServer server([](const HttpRequest&) {
        HttpResponse r;
        r.headers = {{"Content-Type", "image/png"}};
        return r;
    });
    const QString bold = QStringLiteral("<b>굵게</b>");
    auto tagged = [&](const QString& before, const char* image) {
        return before + bold + QStringLiteral(" <img src='%1'>").arg(server.url(QString::fromLatin1(image)).toString());
    };
    const QString title = tagged(QStringLiteral("받은 회의 "), "/title.png");
    const QString memo = tagged(QStringLiteral("메모 "), "/memo.png");
    const QString speaker = tagged(QStringLiteral("김 "), "/speaker.png");
    const QString keyword = tagged(QString(), "/keyword.png");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QJsonObject note{
        {QStringLiteral("format"), QString::fromLatin1(kNoteFormat)},
        {QStringLiteral("version"), 1},
        {QStringLiteral("title"), title},
        {QStringLiteral("memo"), memo},
        {QStringLiteral("startedAt"), now - 3'600'000},
        {QStringLiteral("endedAt"), now - 3'000'000},
        {QStringLiteral("speakers"), QJsonObject{{QStringLiteral("S1"), speaker}}},
        {QStringLiteral("segments"),
         QJsonArray{QJsonObject{{QStringLiteral("source"), QStringLiteral("mic")},
                                {QStringLiteral("start"), 0},
                                {QStringLiteral("end"), 4000},
                                {QStringLiteral("speaker"), QStringLiteral("S1")},
                                {QStringLiteral("text"), QStringLiteral("그림을 봅시다")}}}},
        {QStringLiteral("summary"),
         QJsonObject{{QStringLiteral("brief"), QStringLiteral("그림 이야기")},
                     {QStringLiteral("keywords"), QString::fromUtf8(QJsonDocument(QJsonArray{keyword}).toJson())}}}};
    const QString file = home.path() + QStringLiteral("/받은 표시.sknote");
    writeZipFile(file, {ZipEntry{QString::fromLatin1(kNoteJsonEntry), QJsonDocument(note).toJson(), {}}}, QString());

    const QString id = importReceived(file);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(runTask(meetings->getMeeting(id))->title(), title);
    const auto segments = runTask(meetings->getSegments(id));
    ASSERT_EQ(segments.size(), 1u);

    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("pane-title")) == title; }))
        << text(QStringLiteral("pane-title")).toStdString();
    expectDrawnAsWritten(find(QStringLiteral("pane-title")), "title");
    const QString line = QString::number(segments.front().id());
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("speaker-") + line) || find(QStringLiteral("speaker-label-") + line); }));
    QQuickItem* speakerItem = find(QStringLiteral("speaker-label-") + line);
    if (!speakerItem)
        speakerItem = find(QStringLiteral("speaker-") + line)->findChild<QQuickItem*>(QStringLiteral("speaker-label-text"));
    ASSERT_TRUE(speakerItem);
    EXPECT_EQ(speakerItem->property("text").toString(), speaker);
    expectDrawnAsWritten(speakerItem, "speaker");
    ASSERT_TRUE(has(QStringLiteral("keyword-") + keyword));
    const auto keywordTexts = shownTextsHolding(find(QStringLiteral("keyword-") + keyword), keyword);
    ASSERT_EQ(keywordTexts.size(), 1u);
    expectDrawnAsWritten(keywordTexts.front(), "keyword");
    // The memo in its tab, and in the note's information, where it is edited.
    ASSERT_TRUE(click(QStringLiteral("marks-tab-memo")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("note-memo")) == memo; }))
        << text(QStringLiteral("note-memo")).toStdString();
    expectDrawnAsWritten(find(QStringLiteral("note-memo")), "memo");
    ASSERT_TRUE(click(QStringLiteral("note-meta-toggle")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("note-memo-field")) == memo; }))
        << text(QStringLiteral("note-memo-field")).toStdString();
    expectDrawnAsWritten(find(QStringLiteral("note-memo-field")), "memo field");
    // Whatever else the page draws of them is drawn as written too.
    for (QQuickItem* item : shownTextsHolding(window.contentItem(), bold))
        expectDrawnAsWritten(item, qPrintable(item->objectName()));
    screenshot(QStringLiteral("markup-as-text-note-page"));

    // Its card in the received notes.
    nav().closeNote();
    for (const char* tab : {"nav-received"}) {
        ASSERT_TRUE(click(QString::fromLatin1(tab)));
        const QString name = QStringLiteral("note-") + id;
        ASSERT_TRUE(waitUntil([&] { return !shownTextsHolding(find(name), title).empty(); })) << "no card on " << tab;
        for (QQuickItem* shown : shownTextsHolding(find(name), title))
            expectDrawnAsWritten(shown, tab);
        for (QQuickItem* shown : shownTextsHolding(window.contentItem(), bold))
            expectDrawnAsWritten(shown, qPrintable(shown->objectName()));
        screenshot(QStringLiteral("markup-as-text-") + QString::fromLatin1(tab));
    }
    window.grabWindow();  // painted

    EXPECT_EQ(pathsAskedBesideThePage(server), QStringList{QStringLiteral("/control")});
}

}  // namespace
}  // namespace orv::test

#include "note_page_window_test.moc"
