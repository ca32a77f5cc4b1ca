// What live recognition could not take, and the catalog model's precise
// pass, over the locator exactly as the app builds it: a real database on a
// temporary HOME, the real meeting controller over a scripted host, the real
// whisper workers (the live one and the one for files) with the test
// voice-activity model, and the real after-meeting chain with its wrap-up
// queue. In the second case the language model is real too (random weights).

#include "app/core/task_helpers.h"
#include "app/database/meeting_repository.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "app/llm/provisioning/live_speed.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/startup_controller.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_collaborators.h"
#include "app/meeting/meeting_controller.h"
#include "app/meeting/meeting_recorder.h"
#include "app/notes/wrap_up.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/note/models/note_screens.h"
#include "app/screens/note/models/note_page_model.h"
#include "app/screens/note/models/precise_minutes.h"
#include "app/startup/screen_sources.h"
#include "app/speech/whisper_backend.h"
#include "app/speech/whisper_file_transcriber.h"
#include "app/startup/service_locator.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/app/startup/main_window_harness.h"
#include "tests/app/startup/recording_doubles.h"
#include "tests/app/startup/whisper_worker_double.h"
#include "tests/lm_runtime/gguf_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/speech_data.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

constexpr int64_t kRate = 16000;

// A track as a killed recording leaves it: the header's sizes still 0.
void writeUnfinishedWav(const QString& path, const std::vector<float>& samples)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray header;
    auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) header.append(char((v >> (8 * i)) & 0xff)); };
    auto u16 = [&](quint16 v) { header.append(char(v & 0xff)); header.append(char(v >> 8)); };
    header.append("RIFF");
    u32(0);
    header.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    header.append("data");
    u32(0);
    f.write(header);
    QByteArray data;
    for (float s : samples) {
        const qint16 v = qint16(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
        data.append(char(v & 0xff));
        data.append(char((v >> 8) & 0xff));
    }
    f.write(data);
}

class SpeechGapsTest : public ::testing::Test {
protected:
    // The text model is made once per test process: it goes with it.
    static void TearDownTestSuite() { QFile::remove(textWhisperModel()); }
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Each case runs in its own process (ctest), so the environment is ours.
        useHome(home.path());
        qputenv("ORVANE_LLM_THREADS", "2");
        paths = AppPaths(home.path() + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
    }
    void TearDown() override
    {
        if (controller && (controller->phase() == MeetingPhase::recording || controller->phase() == MeetingPhase::paused))
            runTask(controller->stop(), 30'000);
        if (locator)
            runTask(locator->disposeOnce(), 60'000);
    }

    // The catalog's speech files "installed" (grown sparsely to the catalog's
    // sizes; the worker doubles load the test models in their place) and its
    // first language model, a random-weight model that gives short answers.
    void placeModels()
    {
        const ModelCatalog builtIn(ModelCatalog::builtIn());
        const ModelFiles files(paths.supportDir());
        placeModel(files, *builtIn.asrModel());
        placeModel(files, *builtIn.vadModel());
        placeModel(files, *builtIn.liveAsrModel());
        const CatalogModel llm = builtIn.llmModels().at(0);
        const QString path = files.pathOf(llm);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(QFile::copy(ggufFixture({QStringLiteral("--eos-scale"), QStringLiteral("3"), QStringLiteral("--seed"),
                                             QStringLiteral("3")}),
                                path));
        QFile file(path);
        ASSERT_TRUE(file.resize(llm.sizeBytes));
        llmId = llm.id;
    }
    void startModel()
    {
        AppSettings::Changes c;
        c.modelId = std::optional<QString>(llmId);
        c.captureMic = false;
        // The correction by the model is the wrap-up's: these cases look at the transcript's own changes.
        c.aiCorrection = false;
        runTask(locator->settings().update([c](const AppSettings& s) { return s.copyWith(c); }));
        auto startup = locator->services().get<StartupController>();
        runTask(startup->start(), 240'000);
        ASSERT_EQ(startup->stage(), InitStage::ready) << startup->errorTextOrEmpty().toStdString();
    }

    // The locator with both whisper workers given, each answering with the
    // text model or with its own scripted text.
    void make(std::optional<QString> liveText = std::nullopt, std::optional<QString> fileText = std::nullopt)
    {
        const QString model = textWhisperModel();
        placeModels();
        db = std::make_shared<AppDatabase>(paths.databaseFile());
        ServiceRegistry given;
        given.put(std::make_shared<MeetingChannel>(&messenger));
        live = std::make_shared<WhisperBackend>(nullptr, [this, model, liveText] {
            auto w = std::make_unique<TestModelWhisperWorker>(&liveRecord, liveText);
            w->whisperModel = model;
            liveWorker = w.get();
            return w;
        });
        given.put(live);
        auto file = std::make_shared<FileWhisperBackend>(nullptr, [this, model, fileText] {
            auto w = std::make_unique<TestModelWhisperWorker>(&fileRecord, fileText);
            w->whisperModel = model;
            w->loadDelay = fileLoadDelay;
            return w;
        });
        given.put(file);
        locator = std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            paths, db, std::nullopt, std::move(given), nullptr, [this](const QString& l) { log << l; }, nullptr});
        meetings = locator->services().get<MeetingRepository>();
        controller = locator->services().get<MeetingController>();
        wrapUp = locator->services().get<WrapUp>();
        catalog = locator->services().get<ModelCatalog>();
        files = locator->services().get<ModelFiles>();
        // The lines as they stood when the meeting's notes began to be written.
        QObject::connect(wrapUp.get(), &WrapUp::changed, [this] {
            const auto& p = wrapUp->progress();
            if (!atNotes && !id.isEmpty() && p && p->meetingId == id && p->stage != WrapUpStage::waiting) {
                atNotes = std::make_shared<std::optional<std::vector<TranscriptSegmentRow>>>();
                detach(snapshot(meetings, id, atNotes));
            }
        });
    }
    static QCoro::Task<void> snapshot(std::shared_ptr<MeetingRepository> meetings, QString id,
                                      std::shared_ptr<std::optional<std::vector<TranscriptSegmentRow>>> into)
    {
        // Read in the database's order: after every write made before the notes were queued.
        auto reading = meetings->getSegments(id);
        *into = co_await reading;
    }

    void start()
    {
        runTask(controller->requestStart(), 60'000);
        ASSERT_EQ(controller->phase(), MeetingPhase::recording)
            << controller->errorText().value_or(QString()).toStdString();
        id = *controller->meetingId();
    }
    // One utterance: 1.6 s of jfk.wav (a new stretch each time), then 1.2 s
    // of silence, four times as fast as real time. Kept as its track span.
    void say()
    {
        const std::vector<float>& jfk = jfkSamples();
        const size_t from = size_t(spoken.size() % 6) * size_t(1.6 * kRate) + size_t(0.3 * kRate);
        std::vector<float> chunk(jfk.begin() + std::ptrdiff_t(from), jfk.begin() + std::ptrdiff_t(from + size_t(1.6 * kRate)));
        chunk.resize(chunk.size() + size_t(1.2 * kRate), 0.0f);
        spoken.emplace_back(sent, sent + int64_t(1.6 * kRate));
        play(chunk);
    }
    void silence(double seconds) { play(std::vector<float>(size_t(seconds * kRate), 0.0f)); }
    void play(const std::vector<float>& samples)
    {
        for (size_t at = 0; at + 1600 <= samples.size(); at += 1600) {
            host.sendPcm(AudioSource::system, std::vector<float>(samples.begin() + std::ptrdiff_t(at),
                                                                 samples.begin() + std::ptrdiff_t(at + 1600)));
            sent += 1600;
            waitUntil([] { return false; }, 25);
        }
    }
    std::vector<TranscriptSegmentRow> lines() { return runTask(meetings->getSegments(id)); }
    QString meetingLog() const
    {
        QFile f(paths.logsDir() + QStringLiteral("/meeting.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Each utterance said has a line over its middle.
    void expectEveryUtteranceHasALine(const std::vector<TranscriptSegmentRow>& rows)
    {
        for (size_t u = 0; u < spoken.size(); ++u) {
            const int64_t from = spoken[u].first * 1000 / kRate + 300, to = spoken[u].second * 1000 / kRate - 300;
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const TranscriptSegmentRow& l) {
                return l.source() == QLatin1String("system") && l.startMs() < to && l.endMs() > from
                       && !l.content().trimmed().isEmpty();
            })) << "utterance " << u << " at " << from << "-" << to << "ms\n"
                << meetingLog().toStdString();
        }
    }

    QTemporaryDir home;
    AppPaths paths{QString()};
    QStringList log;
    Messenger messenger;
    FakeHost host{messenger};
    WhisperWorkerRecord liveRecord;
    WhisperWorkerRecord fileRecord;
    TestModelWhisperWorker* liveWorker = nullptr;
    std::chrono::milliseconds fileLoadDelay{0};
    std::shared_ptr<WhisperBackend> live;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<ServiceLocator> locator;
    std::shared_ptr<MeetingRepository> meetings;
    std::shared_ptr<MeetingController> controller;
    std::shared_ptr<WrapUp> wrapUp;
    std::shared_ptr<ModelCatalog> catalog;
    std::shared_ptr<ModelFiles> files;
    QString id;
    QString llmId;
    int64_t sent = 0;                                  // samples sent so far: the track's length
    std::vector<std::pair<int64_t, int64_t>> spoken;   // track samples of each utterance
    std::shared_ptr<std::optional<std::vector<TranscriptSegmentRow>>> atNotes;
};

// The speech worker is killed four times in one meeting: three restarts,
// then recording goes on without recognition (the spans said meanwhile are
// given up live). Every utterance on the track still has its line by the
// time the meeting's notes are queued: what the live recogniser could not
// take is recognised from the track by the file transcription.
TEST_F(SpeechGapsTest, FourSpeechWorkerKillsInOneMeetingEveryUtteranceOnTheTrackHasALineByTheNotes)
{
    make();
    startModel();
    start();
    say();
    say();
    ASSERT_TRUE(waitUntil([&] { return !lines().empty(); }, 60'000)) << meetingLog().toStdString();
    for (int kill = 1; kill <= 4; ++kill) {
        SCOPED_TRACE(kill);
        const qint64 pid = liveWorker->processId();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        say();  // while the worker is dead or starting again
        if (kill < 4) {
            ASSERT_TRUE(waitUntil([&] { return liveRecord.starts == kill + 1 && live->loaded(); }, 60'000))
                << meetingLog().toStdString();
            say();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return meetingLog().contains(QStringLiteral("recording goes on without it")); }, 30'000))
        << meetingLog().toStdString();
    say();
    say();
    silence(1.5);
    EXPECT_EQ(controller->phase(), MeetingPhase::recording);
    runTask(controller->stop(), 30'000);
    ASSERT_TRUE(waitUntil([&] { return atNotes && atNotes->has_value(); }, 180'000)) << meetingLog().toStdString();

    // The notes had a line for every utterance.
    expectEveryUtteranceHasALine(**atNotes);
    // The given-up speech came from the track, by the file transcription's worker.
    EXPECT_GT(fileRecord.utterances, 0);
    EXPECT_TRUE(meetingLog().contains(QRegularExpression(id + QStringLiteral(": (\\d+) of \\1 unheard utterance"))))
        << meetingLog().toStdString();
    // Lines stay in time order without doubles of one utterance.
    const auto rows = lines();
    EXPECT_LE(rows.size(), spoken.size() * 2) << meetingLog().toStdString();
}

// An app killed while the model loaded at the start: the utterance said
// then is on the track and has no line. At the next start the recovery finds
// it and recognises it before the notes made at start-up are queued.
TEST_F(SpeechGapsTest, AMeetingKilledWhileTheModelLoadedGetsItsLineBeforeItsNotesAtTheNextStart)
{
    // The meeting as the killed app left it: recording, its track with one
    // utterance under a header that never got its final size, no line.
    {
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        MeetingRepository repository(*db);
        id = runTask(repository.createMeeting({AudioSource::system}, QDateTime::currentMSecsSinceEpoch() - 60'000,
                                              QStringLiteral("회의")));
        std::vector<float> speech(jfkSamples().begin(), jfkSamples().begin() + 3 * kRate);
        speech.resize(speech.size() + 3 * kRate, 0.0f);
        spoken.emplace_back(0, 3 * kRate);
        MeetingRecorder recorder(paths.recordingsDir(), {});
        writeUnfinishedWav(recorder.trackFile(id, AudioSource::system), speech);
        // The app has written notes for a while: recent meetings get theirs at start-up.
        runTask(db->query(QStringLiteral("INSERT INTO settings (key, value) VALUES ('notes_since', '0')"), {}));
    }
    make();
    startModel();
    locator->startAttaches();
    ASSERT_TRUE(waitUntil([&] { return atNotes && atNotes->has_value(); }, 180'000)) << meetingLog().toStdString();
    expectEveryUtteranceHasALine(**atNotes);
    EXPECT_EQ(runTask(meetings->getMeeting(id))->status(), QStringLiteral("ended"));
}

// A meeting recognised live by the faster live model (this machine measured
// the catalog model too slow): after its notes, the catalog model recognises
// the track again at background priority and its lines take the live ones'
// place. The user's edit and bookmark made before the pass stand; the notes
// were written from the live transcript before the pass ended; the
// notification is the refinement's.
TEST_F(SpeechGapsTest, APrecisePassByTheCatalogModelReplacesTheLiveModelsLinesAndKeepsTheUsersEditAndMark)
{
    const QString liveText = QStringLiteral("실시간 모델의 문장");
    const QString catalogText = QStringLiteral("카탈로그 모델의 문장");
    fileLoadDelay = std::chrono::milliseconds(4000);
    make(liveText, catalogText);
    locator->services().get<SpeechModelPreparer>()->recordLiveSpeed(files->pathOf(*catalog->asrModel()), 0.93);
    startModel();
    start();
    ASSERT_FALSE(liveRecord.loads.empty());
    EXPECT_EQ(liveRecord.loads.back().whisperModelPath, files->pathOf(*catalog->liveAsrModel()));
    for (int i = 0; i < 4; ++i)
        say();
    silence(1.5);
    ASSERT_TRUE(waitUntil([&] { return lines().size() >= 4; }, 60'000)) << meetingLog().toStdString();
    runTask(controller->stop(), 30'000);

    // Once the file worker is loading (the gaps go first), the user edits a
    // line and sets a bookmark: both before the pass.
    ASSERT_TRUE(waitUntil([&] { return !fileRecord.loads.empty(); }, 60'000)) << meetingLog().toStdString();
    auto before = lines();
    ASSERT_GE(before.size(), 4u);
    const QString edited = QStringLiteral("사용자가 고친 문장");
    runTask(meetings->updateSegmentText(before[1].id(), edited));
    const int64_t markAt = before[2].startMs() + 100;
    const QString mark = runTask(meetings->addMark(id, QStringLiteral("bookmark"), markAt));

    ASSERT_TRUE(waitUntil([&] { return runTask(meetings->getMeeting(id))->refineStatus() == QStringLiteral("done"); },
                          240'000))
        << meetingLog().toStdString();
    // Recognised by the catalog model's file, on the file worker.
    EXPECT_EQ(fileRecord.loads.back().whisperModelPath, files->pathOf(*catalog->asrModel()));
    const auto after = lines();
    ASSERT_GE(after.size(), 4u);
    int fromCatalog = 0;
    for (const auto& l : after) {
        EXPECT_NE(l.content(), liveText) << l.startMs();
        fromCatalog += l.content() == catalogText ? 1 : 0;
    }
    EXPECT_GE(fromCatalog, 3);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const auto& l) {
        return l.content() == edited && l.startMs() == before[1].startMs();
    }));
    const auto marks = runTask(meetings->getMarks(id));
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].id(), mark);
    EXPECT_EQ(marks[0].atMs(), markAt);

    // The notes came from the live transcript, and before the pass ended.
    ASSERT_TRUE(atNotes && atNotes->has_value());
    for (const auto& l : **atNotes)
        EXPECT_TRUE(l.content() == liveText || l.content() == edited) << l.content().toStdString();
    QStringList kinds;
    waitUntil([&] {
        kinds.clear();
        for (const auto& r : runTask(db->query(QStringLiteral("SELECT kind, title FROM app_notifications "
                                                              "WHERE meeting_id = ? ORDER BY created_at, rowid"),
                                               {SqlValue(id)})))
            kinds << r.at(0).toText() + QLatin1Char(':') + r.at(1).toText();
        return kinds.size() >= 2;
    }, 30'000);
    ASSERT_EQ(kinds.size(), 2) << kinds.join('\n').toStdString();
    EXPECT_TRUE(kinds[0].startsWith(QStringLiteral("summary:"))) << kinds.join('\n').toStdString();
    EXPECT_EQ(kinds[1], QStringLiteral("refine:정밀 회의록을 만들었습니다"));

    // The note's precise-transcript action, in the real main window, runs it
    // again on request, on the file worker.
    MainWindowHarness ui;
    ui.show(*locator, QSize(1600, 1000));
    ui.models->mainWindowState()->navigation().openNote(id);
    NotePageModel* page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = ui.models->noteScreens()->page();
        return page && page->meetingId() == id && page->exists()
               && page->refine()->buttonLabel() == QStringLiteral("다시 만들기");
    }, 30'000));
    const int recognised = fileRecord.utterances;
    page->refine()->runRefine();
    ASSERT_TRUE(waitUntil([&] { return fileRecord.utterances > recognised; }, 60'000)) << meetingLog().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return !locator->ports().fileTranscriber->hasWork()
               && runTask(meetings->getMeeting(id))->refineStatus() == QStringLiteral("done");
    }, 240'000)) << meetingLog().toStdString();
    EXPECT_EQ(runTask(meetings->getMarks(id)).size(), 1u);
}

// The stop's limit runs out while the recogniser still works on the last
// utterance ("asr stop timed out"): that utterance has one line, and it is
// there by the notes, whether the live recogniser finished it or the track
// gave it.
TEST_F(SpeechGapsTest, AStopWhoseTimeRanOutStillHasTheLastUtterancesLineOnceByTheNotes)
{
    make(QStringLiteral("실시간 문장"), QStringLiteral("파일 문장"));
    startModel();
    start();
    say();
    ASSERT_TRUE(waitUntil([&] { return lines().size() == 1; }, 60'000)) << meetingLog().toStdString();
    liveWorker->transcribeDelay = std::chrono::milliseconds(7000);
    const int before = liveRecord.utterances;
    say();
    ASSERT_TRUE(waitUntil([&] { return liveRecord.utterances > before; }, 30'000)) << meetingLog().toStdString();
    runTask(controller->stop(), 30'000);
    EXPECT_TRUE(meetingLog().contains(QStringLiteral("asr stop timed out after 5s"))) << meetingLog().toStdString();
    ASSERT_TRUE(waitUntil([&] { return atNotes && atNotes->has_value(); }, 180'000)) << meetingLog().toStdString();
    expectEveryUtteranceHasALine(**atNotes);
    // One line per utterance: the late one is not recognised twice.
    const auto rows = lines();
    EXPECT_EQ(rows.size(), spoken.size()) << meetingLog().toStdString();
}

}  // namespace
}  // namespace orv::test
