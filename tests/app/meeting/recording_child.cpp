// A meeting being recorded until the test kills it: starts one meeting, then
// sends one frame per source every 100 ms. Prints "started <id>" once
// recording, and after each frame sent "sent <source> <samples so far>".
// With --planned it records a planned note made just before and sends nothing.
#include "tests/app/meeting/recording_rig.h"
#include "app/database/meeting_titles.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

void report(const QByteArray& line)
{
    // Unbuffered: a line printed is in the pipe when the kill comes.
    const QByteArray out = line + '\n';
    ssize_t written = 0;
    while (written < out.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, out.constData() + written, size_t(out.size() - written));
        if (n <= 0)
            return;
        written += n;
    }
}

QCoro::Task<void> record(orv::test::RecordingRig& rig, QTimer& frames, bool planned)
{
    std::optional<QString> plannedId;
    if (planned) {
        // A note made ahead with its default title, recorded in the same minute.
        orv::NewMeetingOptions options;
        options.status = QStringLiteral("planned");
        const QDateTime now = QDateTime::currentDateTime();
        plannedId = co_await rig.repository.createMeeting({}, now.toMSecsSinceEpoch(), orv::defaultMeetingTitle(now),
                                                          options);
    }
    co_await rig.controller->requestStart(std::nullopt, plannedId);
    if (rig.controller->phase() != orv::MeetingPhase::recording) {
        report("failed " + rig.controller->errorText().value_or(QString()).toUtf8());
        QCoreApplication::exit(2);
        co_return;
    }
    report("started " + rig.controller->meetingId()->toUtf8());
    if (!planned)
        frames.start();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && !(args.size() == 4 && args[3] == QLatin1String("--planned"))) {
        std::fprintf(stderr, "usage: %s <database file> <recordings folder> [--planned]\n", argv[0]);
        return 1;
    }
    orv::test::RecordingRig rig(args[1], args[2]);
    int64_t sent = 0;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(100);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        const std::vector<float> frame = orv::test::fedFrame(sent, 1600);
        sent += 1600;
        for (orv::AudioSource source : orv::kAudioSources) {
            rig.host.sendPcm(source, frame);
            report("sent " + orv::audioSourceName(source).toUtf8() + ' ' + QByteArray::number(qlonglong(sent)));
        }
    });
    auto run = record(rig, frames, args.size() == 4);
    return app.exec();
}
