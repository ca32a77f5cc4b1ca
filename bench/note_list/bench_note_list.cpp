// Opening "전체 노트" and scrolling through it with 5,000 notes against 50,
// in the same run: the time to the first shown page, then the frame time
// while the list scrolls and pages on.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/note_library.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/notes/models/library_screens.h"
#include "app/screens/notes/models/search_history_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orv;

namespace {

// Blocks until the task is done and hands back its value by spinning a local event loop, so the
// straight-line benchmark code can call the coroutine API. QCoro starts a task as soon as it is
// called, so a task that never suspends has filled the result before the loop is reached.
template <typename T> T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> out;
    // The lambda captures nothing and takes its inputs as parameters, because a coroutine copies
    // its parameters into its own frame, while captures stay in the lambda object.
    auto run = [](QCoro::Task<T> t, std::optional<T>* result, QEventLoop* l) -> QCoro::Task<void> {
        try {
            *result = co_await std::move(t);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            // A failed task ends the process here. Without this the loop would never be told to
            // quit, and the benchmark would hang.
            std::exit(1);
        }
        l->quit();
    };
    auto running = run(std::move(task), &out, &loop);
    // A quit() sent before exec() has no effect, so the loop is entered only while the result is
    // still missing.
    if (!out)
        loop.exec();
    return std::move(*out);
}

// `count` ended notes with a first transcript line, a third of them in a folder.
void fill(AppDatabase& db, int count)
{
    static const char* lines[] = {"오늘은 다음 분기 출시 일정부터 보겠습니다.",
                                  "베타 피드백이 정리되어 있고 결제 흐름에서 이탈이 많았습니다.",
                                  "그 부분은 디자인 팀과 이번 주에 다시 보죠."};
    // One transaction holds the folder and the notes, so filling 5,000 notes costs one commit
    // instead of one per row. The folder goes in first because a third of the notes refer to its
    // id.
    auto writing = db.transaction([count](SqlSession& s) {
        s.execute(QStringLiteral("INSERT INTO note_folders (id, name, created_at) VALUES ('f1', '제품 기획', 0)"));
        for (int i = 0; i < count; ++i) {
            const QString id = newUuid();
            // Starts lie one hour apart, so no two notes tie when sorted by time. Lengths run from
            // 1 to 90 minutes and then repeat: i = 0 gives 1 minute, i = 89 gives 90, i = 90 gives
            // 1 again.
            const qint64 start = 1'700'000'000'000 + qint64(i) * 3'600'000;
            s.execute(QStringLiteral("INSERT INTO meetings (id, title, started_at, ended_at, status, origin, folder_id, sources) "
                                     "VALUES (?, ?, ?, ?, 'ended', ?, ?, '[\"mic\"]')"),
                      {id, QStringLiteral("주간 회의 %1").arg(i), start, start + (i % 90 + 1) * 60'000,
                       i % 4 == 0 ? QStringLiteral("upload") : QStringLiteral("live"),
                       i % 3 == 0 ? SqlValue(QStringLiteral("f1")) : SqlValue()});
            s.execute(QStringLiteral("INSERT INTO transcript_segments (meeting_id, source, start_ms, end_ms, content, created_at) "
                                     "VALUES (?, 'mic', 0, 4000, ?, 0)"),
                      {id, QString::fromUtf8(lines[i % 3])});
        }
        // The value itself is unused. The helper keeps its result in an optional, which can't hold
        // void, so the task has to return something.
        return 0;
    });
    await(std::move(writing));
}

struct Result {
    double openMs = 0;
    double mean = 0, p95 = 0, max = 0;
};

// Measures one library size. Each call builds its own database, models and view, so the small and
// the large run share no rows or page state. The locals are destroyed in reverse order: the view
// goes before the models it shows, and the database before its directory.
Result run(int notes, int frames)
{
    QTemporaryDir dir;
    AppDatabase db(dir.filePath(QStringLiteral("app.db")));
    fill(db, notes);
    auto meetings = std::make_shared<MeetingRepository>(db);
    auto library = std::make_shared<NoteLibrary>(*meetings, NoteLibrary::DeleteForever{}, NoteLibrary::EmptyTrash{});
    MainWindowState window;
    LibraryScreens::Deps deps;
    deps.meetings = meetings;
    deps.library = library;
    deps.history = std::make_shared<SearchHistoryStore>(db);
    deps.window = &window;
    LibraryScreens screens(std::move(deps));

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1200, 800);
    // The root object gets these while it is being created, so they have to be set before
    // setSource().
    view.setInitialProperties({{QStringLiteral("screens"), QVariant::fromValue<QObject*>(&screens)}});
    view.setSource(QUrl(QStringLiteral("qrc:/Orvane/Screens/Notes/LibraryPage.qml")));
    if (view.status() != QQuickView::Ready) {
        for (const auto& e : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        std::exit(1);
    }
    view.show();
    // Draws a few frames before timing starts, so that the cost of showing the window and its
    // first render stays out of the opening time.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        view.grabWindow();
    }

    Result r;
    QElapsedTimer timer;
    timer.start();
    // Selecting the entry is what starts the load, so the timer is started just before it. The
    // wait below ends at the first non-empty page and therefore needs a library with at least one
    // note.
    window.selectByKey(QStringLiteral("nav-all"));
    NoteListState* list = screens.list();
    while (!(list->ready() && !list->pageRows().isEmpty()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Grabbing the window renders it on the spot, so the opening time includes drawing the first
    // page and not just loading its rows.
    view.grabWindow();
    r.openMs = timer.nsecsElapsed() / 1e6;

    auto* cards = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("note-cards"));
    std::vector<double> times;
    for (int f = 0; f < frames; ++f) {
        timer.start();
        // Frames 29, 59, 89 and so on turn the page, wrapping to the first after the last, which
        // makes 20 turns in 600 frames. The others scroll from 0 to 560 in steps of 20. The max()
        // keeps the modulo away from zero when there are no pages.
        if (f % 30 == 29)
            list->setPage((list->shownPage() + 1) % std::max(1, list->pageCount()));
        else if (cards)
            cards->setProperty("contentY", (f % 30) * 20.0);
        QCoreApplication::processEvents();
        view.grabWindow();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    for (double t : times)
        r.mean += t;
    r.mean /= times.size();
    // The times are sorted by now. With 600 frames this reads index 570, so 29 frames were at
    // least as slow.
    r.p95 = times[size_t(times.size() * 0.95)];
    r.max = times.back();
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt reads the platform name when the application object is constructed, so the default has to
    // be in place before it. A value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int frames = 600;
    const Result small = run(50, frames);
    const Result large = run(5000, frames);
    std::printf("notes list \"전체 노트\": open, then %d frames scrolling with a page turn every 30\n", frames);
    std::printf("  50 notes:    open %.1f ms  frame mean %.2f ms  p95 %.2f ms  max %.2f ms\n", small.openMs, small.mean,
                small.p95, small.max);
    std::printf("  5,000 notes: open %.1f ms  frame mean %.2f ms  p95 %.2f ms  max %.2f ms\n", large.openMs, large.mean,
                large.p95, large.max);
    std::printf("  ratio 5,000/50: open %.2f  frame mean %.2f  p95 %.2f\n", large.openMs / small.openMs,
                large.mean / small.mean, large.p95 / small.p95);
    return 0;
}
