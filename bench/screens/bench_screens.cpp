// Frame time of the live transcript while lines arrive at 5 a second: with
// 5,000 lines already shown against an empty list, in the same run.

#include "app/screens/home/models/live_transcript_model.h"
#include "app/screens/home/models/meeting_view_model.h"
#include "tests/app/screens/home/fakes.h"

#include <QQmlEngine>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orv;

namespace {

// A meeting that only records; nothing of it changes during the run.
class StillMeeting : public test::FakeMeeting {
public:
    StillMeeting()
    {
        phase_ = MeetingPhase::recording;
        elapsed_ = 60'000;
        // The same id is given to LiveTranscriptModel in run(), so the model and the meeting refer
        // to one meeting.
        meetingId_ = QStringLiteral("m1");
    }
};

// Builds a line from its index alone, so equal indexes give equal lines in both runs. For i = 4
// that is id s4, source mic, speaker S1 (4 % 4 + 1), time 800 and the second text. When i divides
// by 3, as for i = 3, the line has no speaker.
StoredLine line(int i)
{
    static const char* texts[] = {"오늘은 다음 분기 출시 일정부터 보겠습니다.",
                                  "네, 베타 피드백이 정리되어 있고 결제 흐름에서 이탈이 많았다는 의견이 제일 많았습니다.",
                                  "그 부분은 디자인 팀과 이번 주에 다시 보죠."};
    return {QStringLiteral("s%1").arg(i), i % 2 ? QStringLiteral("system") : QStringLiteral("mic"),
            i % 3 ? std::optional<QString>(QStringLiteral("S%1").arg(i % 4 + 1)) : std::nullopt,
            int64_t(i) * 200, QString::fromUtf8(texts[i % 3])};
}

struct Stats {
    double mean = 0, p95 = 0, max = 0;
};

// Renders `frames` frames at a simulated 60 frames a second, adding a line
// every 12th frame (5 a second), and times each frame.
Stats run(int prefilled, int frames)
{
    // The view model and the partials model take a pointer to this meeting, so it is declared
    // first and destroyed last.
    StillMeeting meeting;
    MeetingViewModel vm(&meeting);
    LiveTranscriptModel lines(QStringLiteral("m1"));
    LivePartialsModel partials(&meeting);
    QVector<StoredLine> initial;
    for (int i = 0; i < prefilled; ++i)
        initial.append(line(i));
    // The whole prefill goes in before the view exists, so its cost stays out of the frame times.
    lines.setSegments(initial);

    // Declared after the models, so it is destroyed before the objects its properties point to.
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1000, 760);
    // Initial properties are applied while the root item is created, so they have to be set before
    // setSource().
    view.setInitialProperties({{QStringLiteral("meeting"), QVariant::fromValue<QObject*>(&vm)},
                               {QStringLiteral("lines"), QVariant::fromValue<QObject*>(&lines)},
                               {QStringLiteral("partials"), QVariant::fromValue<QObject*>(&partials)},
                               {QStringLiteral("title"), QStringLiteral("주간 회의")},
                               {QStringLiteral("notices"), QVariant::fromValue<QObject*>(nullptr)},
                               {QStringLiteral("briefingCard"), QVariant::fromValue<QObject*>(nullptr)},
                               {QStringLiteral("referencesCard"), QVariant::fromValue<QObject*>(nullptr)}});
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setSource(QUrl(QStringLiteral("qrc:/Orvane/Screens/LiveMeetingScreen.qml")));
    if (view.status() != QQuickView::Ready) {
        for (const auto& e : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        std::exit(1);
    }
    view.show();
    for (int i = 0; i < 10; ++i) {  // warm up
        QCoreApplication::processEvents();
        view.grabWindow();
    }

    std::vector<double> times;
    // New ids carry on after the prefill: with 5,000 lines the first one added is s5000, which
    // keeps ids unique.
    int next = prefilled;
    QElapsedTimer timer;
    for (int f = 0; f < frames; ++f) {
        timer.start();
        // The append falls inside the timed span, so frames 0, 12, 24 and so on also carry the
        // cost of inserting a line.
        if (f % 12 == 0)
            lines.append(line(next++));
        QCoreApplication::processEvents();
        // grabWindow() renders the scene and reads the image back before it returns, so the frame
        // is finished when the clock is read.
        view.grabWindow();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    Stats s;
    for (double t : times)
        s.mean += t;
    s.mean /= times.size();
    // With 600 sorted times the index is 570, which leaves 29 slower frames above it. This and
    // back() need at least one frame.
    s.p95 = times[static_cast<size_t>(times.size() * 0.95)];
    s.max = times.back();
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen when QGuiApplication is constructed, so the default must be in
    // place before that. A value already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int frames = 600;  // ten seconds at 60 frames a second, 50 new lines
    // This list starts empty but holds 50 lines at the end; the full one grows from 5,000 to
    // 5,050.
    const Stats empty = run(0, frames);
    const Stats full = run(5000, frames);
    std::printf("live transcript, lines arriving at 5/s, %d frames each\n", frames);
    std::printf("  empty list:  mean %.2f ms  p95 %.2f ms  max %.2f ms\n", empty.mean, empty.p95, empty.max);
    std::printf("  5,000 lines: mean %.2f ms  p95 %.2f ms  max %.2f ms\n", full.mean, full.p95, full.max);
    std::printf("  ratio 5,000/empty: mean %.2f  p95 %.2f\n", full.mean / empty.mean, full.p95 / empty.p95);
    return 0;
}
