// The note page with a 10,000-line note against a 100-line note, in the same
// run: the time to open it (lines listed and the first frame drawn), and the
// frame time after each 200 ms position tick while it plays. The host's
// player is a stand-in on the channel that answers at once, so only the
// page's own work is timed.

#include "app/core/method_channel.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/summary_repository.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_channel_contract.h"
#include "app/screens/shared/models/icon_font.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/note/models/note_screens.h"
#include "tests/support/test_env.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace orv;

namespace {

// Runs a value-returning task to its end on a local event loop. The wrapper coroutine stores the
// value and then quits the loop.
template <typename T> T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    auto run = [](QCoro::Task<T> t, std::optional<T>* o, QEventLoop* l) -> QCoro::Task<void> {
        *o = co_await t;
        l->quit();
    };
    auto running = run(std::move(task), &out, &loop);
    // The task may already have finished inside the call above. Its quit() would then have come
    // too early to stop exec(), so the stored value decides whether to enter the loop at all.
    if (!out)
        loop.exec();
    return std::move(*out);
}
// The same wait for tasks without a value. An optional of void isn't possible, so a flag records
// that the task is done.
void waitVoid(QCoro::Task<void> task)
{
    bool done = false;
    QEventLoop loop;
    auto run = [](QCoro::Task<void> t, bool* d, QEventLoop* l) -> QCoro::Task<void> {
        co_await t;
        *d = true;
        l->quit();
    };
    auto running = run(std::move(task), &done, &loop);
    if (!done)
        loop.exec();
}

// Processes events until the condition holds, and returns false once the limit in milliseconds has
// passed. The condition is tested first, so one that is already true returns without handling any
// event.
template <typename F> bool spinUntil(F f, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!f()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Result {
    double openMs = 0;
    double meanTickMs = 0, p95TickMs = 0, maxTickMs = 0;
    int ticks = 0;
};

// Fills a fresh database with the given number of lines, opens that note in a new window and plays
// it. The icon font comes from outside, so loading it counts in neither run.
Result run(int lines, IconFont& icons)
{
    QTemporaryDir dir;
    AppDatabase db(dir.filePath(QStringLiteral("bench.db")));
    auto meetings = std::make_shared<MeetingRepository>(db);
    auto summaries = std::make_shared<SummaryRepository>(db);
    NewMeetingOptions o;
    o.status = QStringLiteral("ended");
    const QString id = wait(meetings->createMeeting({AudioSource::mic}, 1'000'000, QStringLiteral("긴 회의"), o));
    std::vector<SegmentDraft> drafts;
    static const char* texts[] = {"오늘은 다음 분기 출시 일정부터 보겠습니다.",
                                  "네, 베타 피드백이 정리되어 있고 결제 흐름에서 이탈이 많았다는 의견이 제일 많았습니다.",
                                  "그 부분은 디자인 팀과 이번 주에 다시 보죠."};
    for (int i = 0; i < lines; ++i)
        drafts.push_back({i % 2 ? AudioSource::system : AudioSource::mic, qint64(i) * 3000, qint64(i) * 3000 + 2500,
                          QString::fromUtf8(texts[i % 3]), QStringLiteral("S%1").arg(i % 4 + 1)});
    waitVoid(meetings->replaceSegments(id, drafts));
    const qint64 duration = qint64(lines) * 3000;

    // The host's player: answers at once, the position moving 200 ms a tick.
    Messenger messenger;
    // Shared by reference with the handler below. It moves with each state request and not with
    // the clock, so a slow page sees the same even steps as a fast one.
    qint64 position = 0;
    messenger.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host,
                         [&](MethodCall call) -> QCoro::Task<Value> {
                             // Methods other than the two handled here get this default value
                             // back, so they too are answered at once.
                             Value reply;
                             if (call.method == QLatin1String("playerLoad"))
                                 reply = Value(duration);
                             else if (call.method == QLatin1String("playerState")) {
                                 position += 200;
                                 reply = ValueMap{{QStringLiteral("pos"), Value(position)},
                                                  {QStringLiteral("playing"), Value(true)}};
                             }
                             co_return reply;
                         });
    MeetingChannel channel(&messenger);
    MainWindowState windowState;
    NoteScreens::Deps d;
    d.meetings = meetings;
    d.summaries = summaries;
    d.channel = &channel;
    d.windowState = &windowState;
    d.playableFile = [](QString) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(QStringLiteral("/dev/null"));
    };
    d.peaks = [](QString, int n) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>(size_t(n), 0.5f); };
    d.copyText = [](const QString&) {};
    NoteScreens screens(std::move(d));

    QQuickView view;
    // The page's bindings look this name up while it loads, so it has to be in the context before
    // setSource(), as do the import path and the initial properties.
    view.engine()->rootContext()->setContextProperty(QStringLiteral("Icons"), &icons);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1400, 900);
    view.setInitialProperties({{QStringLiteral("screens"), QVariant::fromValue(&screens)}});
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setSource(QUrl(QStringLiteral("qrc:/Orvane/Screens/Note/NotePage.qml")));
    view.show();
    bool swapped = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    // Waits for the empty window's first frame, so creating the window and compiling the page
    // don't count as opening the note.
    spinUntil([&] { return swapped; });

    Result r;
    QElapsedTimer opening;
    opening.start();
    swapped = false;
    windowState.navigation().openNote(id);
    // The page is tested for null first, since it may not exist until the note has opened. Opening
    // then needs both halves: the model holding exactly the expected number of lines, and the
    // player having its recording loaded.
    spinUntil([&] { return screens.page() && screens.page()->lines()->rowCount() == lines && screens.page()->player()->loaded(); });
    // Frames may have been shown while the lines were still loading. Clearing the flag again makes
    // the wait below accept only a frame that comes after everything is in place.
    swapped = false;
    spinUntil([&] { return swapped; });
    r.openMs = double(opening.nsecsElapsed()) / 1e6;

    // Playing: each tick's notification until the frame that shows it.
    RecordingPlayer* player = screens.page()->player();
    std::vector<double> ticks;
    QElapsedTimer tick;
    bool waiting = false;
    // A single tick may notify more than once before it is drawn. Just the first one starts the
    // timer: with changes at 0 and 3 ms and a frame at 12 ms, the sample is 12 ms, not 9.
    QObject::connect(player, &RecordingPlayer::changed, [&] {
        if (!waiting) {
            tick.start();
            waiting = true;
        }
    });
    // Frames with no change pending, such as those drawn by an animation, add no sample.
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] {
        if (waiting) {
            ticks.push_back(double(tick.nsecsElapsed()) / 1e6);
            waiting = false;
        }
    });
    waitVoid(player->play());
    // At one tick every 200 ms, 25 samples take about 5 seconds, and the limit leaves room for a
    // slow page. The number of ticks really measured is printed beside the results.
    spinUntil([&] { return ticks.size() >= 25; }, 30000);
    waitVoid(player->pause());
    std::sort(ticks.begin(), ticks.end());
    r.ticks = int(ticks.size());
    if (!ticks.empty()) {
        double sum = 0;
        for (double t : ticks)
            sum += t;
        r.meanTickMs = sum / double(ticks.size());
        // Works on the sorted samples. With 25 of them, 24 x 0.95 = 22.8 reads index 22, the third
        // slowest. Counting from size minus one keeps the index in range for a single sample too.
        r.p95TickMs = ticks[size_t(double(ticks.size() - 1) * 0.95)];
        r.maxTickMs = ticks.back();
    }
    // Closes the note while the channel, the repositories and the database behind it still exist.
    screens.closeNote();
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    IconFont icons;
    icons.load(test::prebuiltDir() + QStringLiteral("/phosphor/src"));
    const Result small = run(100, icons);
    const Result large = run(10000, icons);
    std::printf("note page         open ms   tick mean ms  p95 ms  max ms  ticks\n");
    std::printf("100 lines        %8.1f   %11.2f %7.2f %7.2f  %5d\n", small.openMs, small.meanTickMs, small.p95TickMs,
                small.maxTickMs, small.ticks);
    std::printf("10,000 lines     %8.1f   %11.2f %7.2f %7.2f  %5d\n", large.openMs, large.meanTickMs, large.p95TickMs,
                large.maxTickMs, large.ticks);
    // The floor of 0.001 ms keeps the ratios finite when a run recorded no ticks and its times
    // stayed at zero.
    std::printf("ratio (10,000 / 100): open %.1fx, tick mean %.2fx, tick p95 %.2fx\n", large.openMs / small.openMs,
                large.meanTickMs / std::max(0.001, small.meanTickMs), large.p95TickMs / std::max(0.001, small.p95TickMs));
    return 0;
}
