// A two-hour note (two 16 kHz tracks, 5,000 lines) written as a locked note
// file and imported again, against zipping the same files with AES-256 by
// the system's archiver (7-Zip) and testing that archive, in the same run.
#include "app/database/meeting_repository.h"
#include "app/database/summary_repository.h"
#include "app/export/note_file.h"
#include "app/export/note_import.h"
#include "app/meeting/meeting_recorder.h"
#include "app/meeting/wav_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdio>
#include <random>

using namespace orv;

namespace {

// Runs a coroutine to its end from ordinary code by spinning a local event loop. For a void task a
// bool takes the place of the value, so that a filled optional means "finished" in both cases.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    // The captures refer to locals of run(), which stay valid because run() does not return before
    // the wrapped task has finished.
    auto runner = [&]() -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.emplace(true);
        } else {
            auto value = co_await std::move(task);
            out.emplace(std::move(value));
        }
        loop.quit();
    };
    auto r = runner();
    // A task that never had to suspend has already filled the result and called quit() on a loop
    // that was not running yet. Entering the loop then would wait forever.
    if (!out)
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return std::move(*out);
}

// Two hours of a quiet voice-like signal with noise, as the recorder writes it.
void writeTrack(const QString& path, quint32 seed)
{
    // 115,200,000 samples, or 230,400,000 bytes at 16 bits each, which fits the 32-bit length
    // passed to the header.
    constexpr qint64 kSamples = 2LL * 3600 * 16000;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
    // The length can be given up front because the loop below writes exactly kSamples samples.
    f.write(wavHeader(quint32(kSamples * 2)));
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.f, 300.f);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    qint64 written = 0;
    double phase = 0;
    while (written < kSamples) {
        // A full chunk holds 524,288 samples. After 219 of them 380,928 remain, and the last pass
        // is cut to that.
        const qint64 n = std::min<qint64>(chunk.size() / 2, kSamples - written);
        for (qint64 i = 0; i < n; ++i) {
            // Position in the whole track, not in the chunk, so the bursts run on across chunk
            // borders. Each block of 24,000 samples lasts 1.5 s, and one in three is quiet: sample
            // 24,000 falls in block 1 and talks, sample 72,000 falls in block 3 and is silent.
            const qint64 t = written + i;
            // Speech-like bursts: a tone that comes and goes, over noise.
            const bool talking = (t / 24000) % 3 != 0;
            // The phase is accumulated so that the tone has no jumps while its pitch drifts. The
            // step stays between 0.03 and 0.07 radians, roughly 76 to 178 Hz at 16 kHz.
            phase += 0.05 + 0.02 * std::sin(double(t) / 8000.0);
            const float v = (talking ? float(3000.0 * std::sin(phase)) : 0.f) + noise(rng);
            // Clamped first, because converting an out-of-range float to a 16-bit integer is
            // undefined. WAV samples are little-endian on every host.
            qToLittleEndian(qint16(std::clamp(v, -32768.f, 32767.f)), chunk.data() + i * 2);
        }
        f.write(chunk.constData(), n * 2);
        written += n;
    }
}

// Takes the first of the two program names found on the PATH. An empty result means neither is
// installed, which main checks before any work.
QString sevenZip()
{
    for (const char* name : {"7z", "7zz"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// Wall time in milliseconds, including the start of the process. Any failure ends the benchmark,
// since there would be nothing to compare with.
qint64 timeArchiver(const QStringList& args, const QString& workDir)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(sevenZip(), args);
    // -1 waits without a time limit. The call also returns false when the program could not be
    // started.
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "7z failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    return t.elapsed();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (sevenZip().isEmpty()) {
        std::fprintf(stderr, "the archiver (Debian's 7zip) is needed\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString recordings = dir.filePath(QStringLiteral("recordings"));
    AppDatabase db(dir.filePath(QStringLiteral("app.db")));
    auto meetings = std::make_shared<MeetingRepository>(db);
    auto summaries = std::make_shared<SummaryRepository>(db);
    // Used here only for where tracks lie and which ones exist; nothing is recorded.
    auto recorder = std::make_shared<MeetingRecorder>(recordings, LogFn{});
    NoteFileWriter writer(meetings, summaries, recorder);
    NoteImporter importer(meetings, recordings);

    const QString id = run(meetings->createMeeting({AudioSource::mic, AudioSource::system}, 1709600820000,
                                                   QStringLiteral("두 시간 회의")));
    // The end lies 7,200,000 ms, two hours, after the start.
    run(meetings->setStatus(id, QStringLiteral("ended"), 1709600820000 + 7200000));
    std::vector<SegmentDraft> lines;
    // A line starts every 1,440 ms and lasts 1,300, so the last one (i = 4999) ends at 7,199,860
    // ms, just inside the two hours. Sources alternate and four speaker labels rotate, which puts
    // S1 and S3 on the microphone and S2 and S4 on the system track.
    for (int i = 0; i < 5000; ++i)
        lines.push_back({i % 2 ? AudioSource::system : AudioSource::mic, qint64(i) * 1440, qint64(i) * 1440 + 1300,
                         QStringLiteral("%1번째 줄: 예산과 일정, 배포 계획을 다시 검토하고 다음 주까지 정리합니다.").arg(i),
                         QStringLiteral("S%1").arg(i % 4 + 1)});
    run(meetings->replaceSegments(id, lines, {{QStringLiteral("S1"), QStringLiteral("김하나")}}));
    run(summaries->saveNotes(id, QStringLiteral("## 결정\n- 출시 연기"), false, 0, 5000));
    std::fprintf(stderr, "writing two 2-hour tracks...\n");
    // The seeds differ so that the two tracks carry different noise; the tone beneath is the same
    // in both.
    writeTrack(recorder->trackFile(id, AudioSource::mic), 1);
    writeTrack(recorder->trackFile(id, AudioSource::system), 2);
    // Read back only after the status, lines and notes are stored, so the export starts from the
    // finished row.
    const MeetingRow meeting = *run(meetings->getMeeting(id));
    const QString password = QStringLiteral("k3x9mq2p");

    QElapsedTimer t;
    t.start();
    const QString ours = dir.filePath(QStringLiteral("ours.sknote"));
    run(writer.writeNoteFile(ours, meeting, true, password, std::nullopt));
    const qint64 exportMs = t.elapsed();

    t.restart();
    const NoteImportResult imported = run(importer.importNoteFile(ours, password));
    const qint64 importMs = t.elapsed();
    // An import that skipped a track would have done less work, and its time would mean nothing.
    if (recorder->existingTracks(imported.meetingId).size() != 2 || !imported.droppedTracks.isEmpty()) {
        std::fprintf(stderr, "import lost a track\n");
        return 1;
    }

    // The same files, zipped and tested by the archiver (all its threads).
    const QString work = dir.filePath(QStringLiteral("plain"));
    QDir().mkpath(work);
    QFile json(work + QStringLiteral("/note.json"));
    json.open(QIODevice::WriteOnly);
    json.write(noteJsonBytes(meeting, run(meetings->speakerNames(id)), run(summaries->getSummary(id)),
                             run(meetings->getSegments(id)), run(meetings->getMarks(id)), std::nullopt));
    // Closing flushes the JSON to disk before the archiver opens it.
    json.close();
    // Links spare copying about 460 MB of audio. The working directory lets the archiver be given
    // plain entry names.
    QFile::link(recorder->trackFile(id, AudioSource::mic), work + QStringLiteral("/mic.wav"));
    QFile::link(recorder->trackFile(id, AudioSource::system), work + QStringLiteral("/system.wav"));
    const QString theirs = dir.filePath(QStringLiteral("theirs.zip"));
    const qint64 zipMs = timeArchiver({QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                                       QStringLiteral("-p") + password, theirs, QStringLiteral("note.json"),
                                       QStringLiteral("mic.wav"), QStringLiteral("system.wav")},
                                      work);
    // A second archive name is needed because the "a" command updates an archive that already
    // exists instead of starting over.
    const qint64 zip1Ms = timeArchiver({QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                                        QStringLiteral("-mmt=1"), QStringLiteral("-p") + password,
                                        dir.filePath(QStringLiteral("theirs1.zip")), QStringLiteral("note.json"),
                                        QStringLiteral("mic.wav"), QStringLiteral("system.wav")},
                                       work);
    // Testing unpacks and checks every entry without writing files, whereas the import also has to
    // leave its tracks on disk.
    const qint64 testMs =
        timeArchiver({QStringLiteral("t"), QStringLiteral("-p") + password, theirs}, work);

    // Both tracks have the same length, so one size is doubled: about 439 MiB.
    const double mb = double(QFileInfo(recorder->trackFile(id, AudioSource::mic)).size() * 2) / (1 << 20);
    std::printf("2-hour note: %.0f MiB of tracks, 5,000 lines, AES-256\n", mb);
    std::printf("  export (note file)      %6lld ms  %7.1f MiB\n", (long long)exportMs,
                double(QFileInfo(ours).size()) / (1 << 20));
    std::printf("  7z a, all threads       %6lld ms  %7.1f MiB\n", (long long)zipMs,
                double(QFileInfo(theirs).size()) / (1 << 20));
    std::printf("  7z a, one thread        %6lld ms\n", (long long)zip1Ms);
    std::printf("  import (checked, atomic)%6lld ms\n", (long long)importMs);
    std::printf("  7z t (inflate + check)  %6lld ms\n", (long long)testMs);
    // Below 1 means the note file was faster than the archiver.
    std::printf("ratio export / 7z a: %.2f (one thread: %.2f); import / 7z t: %.2f\n", double(exportMs) / zipMs,
                double(exportMs) / zip1Ms, double(importMs) / testMs);
    return 0;
}
