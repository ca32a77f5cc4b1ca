// The HUD card and the drop layer on a private X server.
#include "host/services/knowledge_channel.h"
#include "host/services/meeting_services.h"

#include "tests/support/wait_until.h"
#include "tests/app/screens/shared/screenshot_theme.h"
#include "tests/host/services/xvfb_server.h"

#include "tests/support/run_task.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickView>

#include "app/screens/shared/models/app_theme.h"
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

using namespace orv;
using orv::host::MeetingServices;

using orv::test::waitUntil;

namespace {

// Set by main for the length of the run and not owned here; lets a test send real pointer input
// through the X server.
orv::test::XvfbServer* gServer = nullptr;

// Handles events for the whole time given, with no early end. Used where there is no condition to
// wait for, such as a window settling or a check that nothing happens.
void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Bounding box of the pixels that differ from the black root window.
QRect paintedArea(const QImage& shot)
{
    // The box starts inside out, so the first bright pixel sets all four sides. If there is none,
    // `right` stays at -1 and the result is a null rectangle.
    int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = 0; y < shot.height(); ++y) {
        // Reading the line as QRgb needs 32-bit pixels; the caller converts the screenshot to
        // RGB32 first.
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = line[x];
            // Near-black counts as background: (10, 10, 10) adds up to 30 and is skipped, (11, 10,
            // 10) is painted.
            if (qRed(p) + qGreen(p) + qBlue(p) > 30) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Drives the card through MeetingServices::handle, the way the app does, and plays the app's side
// itself: calls to the app are recorded, and the meter and main window are whatever the test last
// put in the members.
class HudWindowTest : public ::testing::Test {
protected:
    HudWindowTest()
    {
        MeetingServices::Deps deps;
        // The callbacks capture `this` and read the members when called, so a test can change
        // `meter` while the card is up and the next tick sees it.
        deps.callApp = [this](const QString& m, Value a) { appCalls.push_back({m, std::move(a)}); };
        deps.levels = [this] { return meter; };
        deps.window = [this] { return mainWindow; };
        services = std::make_unique<MeetingServices>(std::move(deps));
    }
    void show(Value args = {})
    {
        // The card exists only after the first showHud, hence the null check before its window is
        // used. The pause at the end lets size and position settle before they are measured.
        orv::test::runTask(services->handle({QStringLiteral("showHud"), std::move(args)}));
        ASSERT_NE(services->hud(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(services->hud()->window()));
        settle(150);
    }
    // Searches the visual tree: items made by a Repeater have no QObject parent.
    static QQuickItem* find(QQuickItem* from, const QString& name)
    {
        // Depth first, and hidden items are found as well, which the tests need in order to check
        // that something is not visible.
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* hit = find(child, name))
                return hit;
        return nullptr;
    }
    // A missing item fails the test, but a blank item is returned so that chained calls such as
    // item(...)->isVisible() still run. The bars and texts are therefore expected to exist while
    // hidden.
    QQuickItem* item(const char* name) const
    {
        QQuickItem* hit = find(services->hud()->window()->rootObject(), QString::fromLatin1(name));
        EXPECT_NE(hit, nullptr) << name;
        static QQuickItem placeholder;
        return hit ? hit : &placeholder;
    }
    // In window coordinates, as QTest takes them; input through the X server needs them mapped to
    // the screen.
    QPoint centreOf(const char* name) const
    {
        QQuickItem* i = item(name);
        return i ? i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint() : QPoint();
    }
    // Keeps the order of the clicks and leaves out calls to other methods of the app.
    QStringList actions() const
    {
        QStringList out;
        for (const MethodCall& c : appCalls)
            if (c.method == QLatin1String("onHudAction"))
                out << c.arguments.toString();
        return out;
    }

    host::HudLevels::Levels meter;
    QWindow* mainWindow = nullptr;
    std::vector<MethodCall> appCalls;
    // Declared last and so destroyed first, while the members its callbacks read are still alive.
    std::unique_ptr<MeetingServices> services;
};

TEST_F(HudWindowTest, ShowsAtTheTopRightOfThePrimaryScreen)
{
    show();
    host::Hud* hud = services->hud();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect g = hud->geometry();
    EXPECT_EQ(g.width(), 340);
    EXPECT_GE(g.height(), 30);
    EXPECT_LE(g.height(), 60);
    // QRect::right() is the last pixel inside, so one is added to get the true edge. On a work
    // area 1280 wide that edge is 1280 and the card ends at 1256, 24 short of it.
    EXPECT_EQ(g.right() + 1, screen.right() + 1 - 24);
    EXPECT_EQ(g.top(), screen.top() + 24);
    EXPECT_TRUE(hud->window()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(hud->window()->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(hud->window()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));

    // What is on the screen: the card, and nothing else.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    const QRect painted = paintedArea(shot);
    // A few pixels of slack, since edge pixels below the brightness limit do not count as painted.
    EXPECT_NEAR(painted.left(), g.left(), 3);
    EXPECT_NEAR(painted.right(), g.right(), 3);
    EXPECT_NEAR(painted.top(), g.top(), 3);
    EXPECT_NEAR(painted.bottom(), g.bottom(), 3);
    EXPECT_NE(item("closeButton"), nullptr);
    EXPECT_FALSE(item("closeButton")->isVisible());
    EXPECT_FALSE(item("queryText")->isVisible());
}

TEST_F(HudWindowTest, FollowsTheLevelsWhileShown)
{
    meter = {{"system", 0.8}};
    show();
    host::Hud* hud = services->hud();
    EXPECT_TRUE(hud->levelsRunning());
    ASSERT_TRUE(waitUntil([&] { return hud->levels()->levels().count("system") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return item("bars_system")->isVisible(); }));
    EXPECT_FALSE(item("bars_mic")->isVisible());
    // The level creeps up by smoothing: 0.48, 0.672, 0.749, 0.780, 0.792, so it passes 0.79 on the
    // fifth tick. at() throws on an absent source, which is why the entry was waited for first.
    ASSERT_TRUE(waitUntil([&] { return hud->levels()->levels().at("system") > 0.79; }));

    meter = {{"system", 0.8}, {"mic", 0.5}};
    ASSERT_TRUE(waitUntil([&] { return item("bars_mic")->isVisible(); }));
    // The mic group sits to the left of the system group.
    EXPECT_TRUE(waitUntil([&] {
        // The right edge of one group against the left edge of the other. Polled, because the
        // layout may move them a moment after the bars become visible.
        return item("bars_mic")->mapToScene({0, 0}).x() + item("bars_mic")->width()
            < item("bars_system")->mapToScene({0, 0}).x();
    }));
    if (qEnvironmentVariableIsSet("ORVANE_HUD_SHOT")) {
        if (!orv::test::screenshotTheme().isEmpty())
            orv::Themes::instance()->setMode(orv::test::screenshotTheme());
        QTest::qWait(100);
        services->hud()->window()->grabWindow().save(qEnvironmentVariable("ORVANE_HUD_SHOT"));
    }
    meter = {};
    ASSERT_TRUE(waitUntil([&] { return !hud->levels()->active(); }));

    // Hidden: no timer, no levels; shown again where it was, one timer.
    meter = {{"mic", 1.0}};
    const QRect before = hud->geometry();
    // The meter still reports a loud mic here, so the levels can only be gone because hiding
    // cleared them.
    orv::test::runTask(services->handle({QStringLiteral("hideHud"), Value()}));
    EXPECT_FALSE(hud->isShown());
    EXPECT_FALSE(hud->levelsRunning());
    EXPECT_FALSE(hud->levels()->active());
    show();
    show(ValueMap{{"status", Value("녹음 중 00:05")}});
    EXPECT_TRUE(hud->levelsRunning());
    EXPECT_EQ(hud->geometry().topLeft(), before.topLeft());
}

// The card and its texts take the app's theme in force, also while shown.
TEST_F(HudWindowTest, TheCardFollowsTheAppsTheme)
{
    show(ValueMap{{"mode", Value("answer")}, {"query", Value("다음 회의는 언제?")}, {"answer", Value("목요일 오후 3시입니다.")}});
    orv::Themes* themes = orv::Themes::instance();
    // Light, dark and light again, so that the switch is checked in both directions. The colours
    // are read right after it, without a wait.
    for (bool dark : {false, true, false}) {
        themes->setMode(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const orv::AppTheme* t = themes->current();
        const QColor card = item("hudBackground")->property("color").value<QColor>();
        // rgb() leaves the alpha out, so the card's opacity plays no part in this comparison.
        EXPECT_EQ(card.rgb(), t->surface.rgb()) << dark;
        EXPECT_EQ(item("queryText")->property("color").value<QColor>(), t->onSurface) << dark;
        EXPECT_EQ(item("statusText")->property("color").value<QColor>(), t->onSurfaceVariant) << dark;
        if (qEnvironmentVariableIsSet("ORVANE_HUD_SHOT")) {
            QTest::qWait(200);
            QString path = qEnvironmentVariable("ORVANE_HUD_SHOT");
            path.replace(QStringLiteral(".png"), dark ? QStringLiteral("-answer-dark.png") : QStringLiteral("-answer-light.png"));
            services->hud()->window()->grabWindow().save(path);
        }
    }
}

TEST_F(HudWindowTest, ButtonsSendActionsAndNothingElse)
{
    show();
    QQuickView* view = services->hud()->window();
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centreOf("openAppButton"));
    // A real click through the X server on the stop button.
    const QPoint stop = view->mapToGlobal(centreOf("stopMeetingButton"));
    // The first click was handed straight to the window; this one moves the X pointer, so it also
    // proves that the card receives real input at its place on the screen.
    ASSERT_TRUE(gServer->xdotool({QStringLiteral("mousemove"), QString::number(stop.x()), QString::number(stop.y()),
                                  QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitUntil([&] { return actions().size() == 2; }));
    EXPECT_EQ(actions(), (QStringList{"openApp", "stopMeeting"}));

    // A question without an answer yet: the waiting text shows, the close button appears and the
    // card takes its wider form.
    show(ValueMap{{"mode", Value("question")}, {"query", Value("오늘 회의에서 정한 일정은?")}});
    ASSERT_TRUE(item("closeButton")->isVisible());
    EXPECT_TRUE(item("waitingText")->isVisible());
    EXPECT_EQ(services->hud()->geometry().width(), 420);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centreOf("closeButton"));
    ASSERT_TRUE(waitUntil([&] { return actions().size() == 3; }));
    EXPECT_EQ(actions().last(), QStringLiteral("close"));
    // Only the app decides to hide the card.
    settle(100);
    EXPECT_TRUE(services->hud()->isShown());
}

TEST_F(HudWindowTest, KeepsItsTopLeftCornerAfterBeingMoved)
{
    show();
    host::Hud* hud = services->hud();
    hud->window()->setPosition(100, 120);
    // Lets the move be reported back before the next show reads where the card is.
    settle(100);
    const QString longQuery = QStringLiteral("이번 분기 목표와 담당자를 정리해 주세요. ").repeated(6);
    show(ValueMap{{"mode", Value("answer")}, {"query", Value(longQuery)}, {"answer", Value("짧은 답")},
                  {"sources", ValueList{Value("회의 A"), Value("문서 B")}}});
    const QRect g = hud->geometry();
    // The width grew from 340 to 420. Had the right edge been kept instead, at 440, the left one
    // would have moved from 100 to 20.
    EXPECT_EQ(g.topLeft(), QPoint(100, 120));
    EXPECT_EQ(g.width(), 420);
    // The long query wraps onto several lines: the card grows downwards.
    EXPECT_GT(g.height(), 100);
    EXPECT_TRUE(item("sourcesText")->isVisible());
    EXPECT_FALSE(item("waitingText")->isVisible());
}

// The card keeps the top-right corner of the work area unless the app's
// window reaches it: then it sits below the window's title bar and page
// header, where it covers none of the window's buttons.
TEST_F(HudWindowTest, StaysOffTheMainWindowsToolbar)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QRect window;
        int top;
    };
    // Where the card belongs under a window that starts at the top of the work area: the band of
    // title bar and header, then a gap.
    const int below = area.top() + host::Hud::kToolbarBand + host::Hud::kBelowToolbar;
    // In the first case the window ends 600 pixels from the left, well short of the card, so the
    // plain margin applies. The third starts 10 pixels lower, and the card moves down with it.
    const Case cases[] = {
        {"a window away from the corner", QRect(area.left(), area.top(), 600, 400), area.top() + host::Hud::kMargin},
        {"a maximised window", area, below},
        {"a window whose top right is under the corner", QRect(area.right() - 900, area.top() + 10, 900, 700),
         area.top() + 10 + host::Hud::kToolbarBand + host::Hud::kBelowToolbar},
    };
    for (const auto& c : cases) {
        QWindow window;
        window.setFlags(Qt::FramelessWindowHint);
        window.setGeometry(c.window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << c.name;
        mainWindow = &window;
        // A card that was shown before keeps its place, so each case needs new services to have it
        // placed afresh.
        services = nullptr;
        MeetingServices::Deps deps;
        deps.levels = [this] { return meter; };
        deps.window = [this] { return mainWindow; };
        services = std::make_unique<MeetingServices>(std::move(deps));
        show();
        const QRect g = services->hud()->geometry();
        EXPECT_EQ(g.right() + 1, area.right() + 1 - host::Hud::kMargin) << c.name;
        EXPECT_EQ(g.top(), c.top) << c.name;
        // The strip to keep free: the window's full width, from the top of its frame to
        // kToolbarBand below the top of its content.
        const QRect band(window.frameGeometry().topLeft(),
                         QSize(window.frameGeometry().width(),
                               window.geometry().top() - window.frameGeometry().top() + host::Hud::kToolbarBand));
        EXPECT_FALSE(band.intersects(g)) << c.name;
        // The services and the pointer are cleared while `window` still exists; it is a local of
        // this round and goes at its end.
        services = nullptr;
        mainWindow = nullptr;
    }
}

// Sends drag events straight to a window with the filter attached. Local files are accepted and
// reported as one list in their order, a folder like any other path; plain text and web links are
// left alone.
TEST(FileDrop, FilesAreReportedOtherDragsPassThrough)
{
    QWindow window;
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<QStringList> drops;
    host::FileDropFilter filter([&](const QStringList& p) { drops.push_back(p); });
    filter.attach(&window);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/d/a.pdf")), QUrl::fromLocalFile(QStringLiteral("/d/b.md")),
                   QUrl::fromLocalFile(QStringLiteral("/d/folder"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The drag offers copy and move; the filter has to settle on copy.
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // One report for the pair of events: entering the window tells nothing yet, the drop does.
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], (QStringList{"/d/a.pdf", "/d/b.md", "/d/folder"}));

    QMimeData text;
    text.setText(QStringLiteral("dragged words"));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/a.png"))});
    for (QMimeData* mime : {&text, &web}) {
        QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        // The event starts out refused, so an accepted state afterwards could only come from its
        // delivery.
        e.ignore();
        QGuiApplication::sendEvent(&window, &e);
        EXPECT_FALSE(e.isAccepted());
        QDropEvent d(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        d.ignore();
        QGuiApplication::sendEvent(&window, &d);
        EXPECT_FALSE(d.isAccepted());
    }
    EXPECT_EQ(drops.size(), 1u);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orv::test::XvfbServer server;
    if (!server.startAsDisplay(1280, 800))
        return 1;
    // Set once the server runs and cleared before it goes out of scope, so the pointer does not
    // outlast it.
    gServer = &server;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    gServer = nullptr;
    return rc;
}
