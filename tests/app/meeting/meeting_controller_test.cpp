// The controller against a scripted host and the speech engines' doubles.
#include "app/meeting/meeting_controller.h"
#include "app/speech/wav_reader.h"
#include "tests/support/run_task.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/app/speech/fake_whisper_engine.h"
#include "tests/support/speech_data.h"
#include "tests/support/test_env.h"
#include "tests/support/read_only_path.h"
#include "app/meeting/meeting_user_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;

// Runs whole meetings through a real MeetingController, channel and recorder, with a scripted
// host, an in-memory store and fake recognition engines around them. A test starts a meeting,
// pushes PCM in from the host side, stops it, and then reads the outcome from the store's rows and
// lines, the track files in a temporary folder, and the collected events and log lines. Work is
// asynchronous: runTask drives a call to its end, and waitUntil covers effects that arrive later.
// The controller holds pointers to the fixture's members, so it is shut down and destroyed before
// them. HudPresenter gets a separate test without the fixture.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.setSelectedPack(QStringLiteral("/packs/test"));
        MeetingController::Deps d;
        d.engine = &engine;
        d.gate = &gate;
        // The recorder writes to the same list, so log counts in the tests cover both objects.
        d.log = [this](const QString& line) { logs << line; };
        d.models = &models;
        d.channel = &channel;
        d.recorder = &recorder;
        d.store = &store;
        // The field is read at the moment of the call, so a test can change the settings between
        // two starts without building a new controller.
        d.settings = [this] { return loadSettings(); };
        // The voice engine check says yes and recording is switched on, so neither stands in the
        // way of a start and tracks are written by default.
        d.checkVoiceEngine = [](MeetingSettings, std::optional<QString>) { return yes(); };
        d.recordAudio = [](const MeetingSettings&) { return true; };
        controller = std::make_unique<MeetingController>(std::move(d));
        QObject::connect(controller.get(), &MeetingController::meetingEvent, [this](const MeetingEvent& e) {
            events.push_back(e);
        });
    }
    void TearDown() override
    {
        // Awaited because a test may end with a meeting still running, for instance after a failed
        // assertion. Destroying the controller first would leave that work unfinished.
        runTask(controller->shutdown(), 20'000);
        controller.reset();
    }
    QCoro::Task<MeetingSettings> loadSettings() { co_return settings; }
    static QCoro::Task<bool> yes() { co_return true; }

    // Sends the samples as 1,600-sample PCM events on each source, paced so
    // voice activity keeps up, then a second of silence.
    void feed(const AudioSourceSet& sources, const std::vector<float>& samples)
    {
        std::vector<float> all = samples;
        // Sixteen thousand zero samples are one second at 16 kHz, the pause that lets the last
        // utterance be recognised as finished.
        all.resize(all.size() + 16000, 0.0f);
        // Only whole frames are sent. A tail shorter than 1,600 samples is dropped, which costs
        // nothing but silence because the padding is longer than a frame. For example, 16,000
        // samples plus padding make 32,000, or 20 frames.
        for (size_t at = 0; at + 1600 <= all.size(); at += 1600) {
            std::vector<float> frame(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + 1600));
            // All sources get the identical frame, which is what makes the microphone look like an
            // echo of the system sound when both are fed.
            for (AudioSource s : sources)
                host.sendPcm(s, frame);
            QElapsedTimer t;
            t.start();
            // A frame is 100 ms of sound but takes about 8 ms here. Events must be processed in
            // that time, since the delivery and recognition of the frames depend on the event
            // loop.
            while (t.elapsed() < 8)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }
    int countLogs(const QString& part) const
    {
        int n = 0;
        for (const QString& l : logs)
            n += l.contains(part) ? 1 : 0;
        return n;
    }
    // A meeting a killed process left "recording", with one stored line.
    test::MemoryStore::Row leftRecording()
    {
        test::MemoryStore::Row row;
        row.id = QStringLiteral("crashed1");
        row.status = QStringLiteral("recording");
        row.startedAt = 1'000'000;
        store.rows[row.id] = row;
        // The line ends 4,200 ms into the meeting, which is the offset the recovery tests expect
        // the meeting to end at unless something later is found.
        store.lines.push_back({1, row.id, AudioSource::system, 0, 4200, QStringLiteral("hello")});
        return row;
    }
    int endedEvents() const
    {
        int n = 0;
        for (const auto& e : events)
            n += std::holds_alternative<MeetingEnded>(e) ? 1 : 0;
        return n;
    }

    // The order of these members matters: each one is built from those above it and destroyed
    // before them. The host and the channel need the messenger, the engine needs its backend and
    // opener, and the controller comes last because it points at nearly all of them.
    Messenger messenger;
    test::FakeHost host{messenger};
    MeetingChannel channel{&messenger};
    test::FakeWhisperEngine backend;
    test::FakeEngineOpener opener;
    EngineAsr engine{&backend, opener.opener()};
    TranscriptionGate gate;
    test::MemoryStore store;
    QTemporaryDir dir;
    // The recordings live inside the temporary folder, so tracks and journals disappear with the
    // fixture.
    MeetingRecorder recorder{dir.filePath(QStringLiteral("recordings")), [this](const QString& l) { logs << l; }};
    test::ReadyModels models{test::speechData("for-tests-silero-v6.2.0-ggml.bin")};
    MeetingSettings settings;
    QStringList logs;
    std::vector<MeetingEvent> events;
    std::unique_ptr<MeetingController> controller;
};

// The database refuses the end of the meeting (a full disk): the stop still
// ends the recording, and the end is written before the next start.
TEST_F(ControllerTest, AnEndTheDatabaseRefusesIsWrittenBeforeTheNextStart)
{
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    const QString id = *controller->meetingId();
    int refusals = 1;
    // The hook runs when a status is written and can refuse it by throwing. The counter is touched
    // for "ended" alone: the first such write sees 1 and throws, the second sees 0 and passes,
    // while "recording" does not use up the refusal.
    store.onStatus = [&](const QString& status) {
        if (status == QLatin1String("ended") && refusals-- > 0)
            throw AppException(QStringLiteral("database or disk is full"));
    };
    runTask(controller->stop(), 20'000);
    EXPECT_EQ(controller->phase(), MeetingPhase::idle);
    EXPECT_EQ(endedEvents(), 1);
    // The controller is idle and has announced the end, yet the row still has its old status. That
    // gap is what the next start has to close.
    EXPECT_EQ(store.rows[id].status, QStringLiteral("recording"));
    EXPECT_EQ(countLogs(QStringLiteral("[MeetingController] setStatus: AppException: database or disk is full")), 1);

    // One call does two things in order: it writes the end still owed to the first meeting, then
    // opens a new one. The first row gets an end time but no error text, unlike a meeting
    // recovered after a killed process.
    runTask(controller->requestStart(), 30'000);
    EXPECT_EQ(store.rows[id].status, QStringLiteral("ended"));
    EXPECT_TRUE(store.rows[id].endedAt);
    EXPECT_FALSE(store.rows[id].error);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    runTask(controller->stop(), 20'000);
}

TEST_F(ControllerTest, StoresLinesInOrderWithMeetingTimesAndDropsMicEchoes)
{
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording) << controller->errorText().value_or(QString()).toStdString();
    const QString id = *controller->meetingId();
    EXPECT_EQ(store.rows[id].status, QStringLiteral("recording"));
    EXPECT_EQ(store.rows[id].sources, (AudioSourceSet{AudioSource::mic, AudioSource::system}));

    // The loudspeaker's sound reaches the microphone too.
    feed({AudioSource::mic, AudioSource::system}, test::jfkSamples());
    runTask(controller->stop(), 20'000);
    EXPECT_EQ(controller->phase(), MeetingPhase::idle);
    // Both sources share one opened recogniser for the meeting.
    ASSERT_EQ(opener.opened, 1);

    ASSERT_FALSE(store.lines.empty());
    // Starting at -1 lets a first line that begins at 0 ms pass the order check below.
    int64_t previous = -1;
    for (const auto& l : store.lines) {
        EXPECT_EQ(l.meetingId, id);
        // The same sound came in on both sources, so the microphone's line is the copy that has to
        // go and the system's line the one that stays.
        EXPECT_EQ(l.source, AudioSource::system) << l.text.toStdString();
        EXPECT_LT(l.startMs, l.endMs);
        EXPECT_GE(l.startMs, previous);
        // Samples times 1000 over 16000 gives the length of the speech in milliseconds; the extra
        // 1,000 is the second of silence that feed adds. A later end would mean that the meeting
        // times have drifted from the sound.
        EXPECT_LE(l.endMs, int64_t(test::jfkSamples().size() * 1000 / 16000) + 1000);
        EXPECT_TRUE(opener.texts.contains(l.text));
        previous = l.startMs;
    }
    // Every utterance of both sources was recognised; the mic copies are gone.
    EXPECT_GE(opener.calls, 2 * int(store.lines.size()));
    int stored = 0;
    for (const auto& e : events)
        stored += std::holds_alternative<SegmentStored>(e) ? 1 : 0;
    // Mic lines stored before their system copy arrived were announced, then retracted.
    EXPECT_EQ(stored, int(store.lines.size() + store.retracted.size()));
    // Exactly two recognitions per stored line: one for the system copy that was kept and one for
    // the microphone copy that was dropped.
    EXPECT_EQ(opener.calls, 2 * int(store.lines.size()));
    EXPECT_EQ(endedEvents(), 1);
    EXPECT_EQ(store.rows[id].status, QStringLiteral("ended"));
    for (AudioSource s : kAudioSources) {
        const QString track = recorder.trackFile(id, s);
        // The header is 44 bytes. Its data size plus 44 equals the file size only if the header
        // was rewritten when the track was closed.
        EXPECT_EQ(qint64(test::wavHeaderDataSize(track)) + 44, QFileInfo(track).size());
        // Samples are stored as 16 bits, hence two bytes for each one; the track must hold at
        // least the full speech.
        EXPECT_GE(QFileInfo(track).size(), qint64(test::jfkSamples().size() * 2));
    }
    // Stopping the meeting also unloads the model, so an idle app does not keep it in memory.
    EXPECT_FALSE(backend.loaded());
}

// A track the drive refuses to write for a reason other than a full disk
// stops alone: at the start (its file cannot be opened) or in the middle (the
// file becomes unwritable). The other track and the transcription go on, the
// meeting ends only when the user stops it, and the notice names the source.
TEST_F(ControllerTest, ATrackThatCannotBeWrittenStopsAloneAndTheMeetingGoesOn)
{
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "at the start" : "in the middle");
        const QString id = QStringLiteral("m%1").arg(store.counter + 1);  // the id the next start gets
        // The broken source changes with the round, so system audio is tested failing at the start
        // and the microphone failing in the middle.
        const AudioSource broken = atStart ? AudioSource::system : AudioSource::mic;
        const AudioSource kept = atStart ? AudioSource::mic : AudioSource::system;
        // A folder at the track's path makes opening the file fail even for a user with full
        // rights, which changed permissions would not guarantee.
        if (atStart)  // a folder where the track should be
            ASSERT_TRUE(QDir().mkpath(recorder.trackFile(id, broken)));
        // The store is shared by the rounds and keeps earlier lines, so progress is measured as
        // growth and not as a total.
        const size_t linesBefore = store.lines.size();
        runTask(controller->requestStart(), 30'000);
        ASSERT_EQ(controller->phase(), MeetingPhase::recording)
            << controller->errorText().value_or(QString()).toStdString();
        ASSERT_EQ(*controller->meetingId(), id);
        std::unique_ptr<test::ReadOnlyPath> readOnly;
        if (!atStart) {
            // A second of constant signal puts real data behind the 44-byte header, so the track
            // is open and in use before it becomes unwritable.
            feed({AudioSource::mic, AudioSource::system}, std::vector<float>(16000, 0.1f));
            ASSERT_GT(QFileInfo(recorder.trackFile(id, broken)).size(), 44);
            readOnly = std::make_unique<test::ReadOnlyPath>(recorder.trackFile(id, broken));
            // The recorder already has the file open, and ordinary permissions are checked when a
            // file is opened. Only the "immutable" method is taken to stop writes through an open
            // file. The skip leaves the whole test, so the case with neither track writable does
            // not run on such a machine.
            if (readOnly->how() != QLatin1String("immutable"))
                GTEST_SKIP() << "an open file cannot be made unwritable here (" << readOnly->how().toStdString() << ")";
        }
        feed({AudioSource::mic, AudioSource::system}, test::jfkSamples());
        EXPECT_EQ(controller->phase(), MeetingPhase::recording);
        // The failure shows up as a notice for one source; the error text stays empty because the
        // meeting itself has not failed.
        EXPECT_FALSE(controller->errorText());
        EXPECT_FALSE(recorder.isOpen(broken));
        EXPECT_TRUE(recorder.isOpen(kept));
        const auto notices = controller->notices();
        // Asserted, because at() on the next line throws when the source has no notice.
        ASSERT_TRUE(notices.count(broken));
        // The second argument says whether another track is still being written. It selects the
        // text that promises the rest goes on; the last part of this test expects the false
        // variant.
        EXPECT_EQ(notices.at(broken), trackStoppedText(broken, true));
        EXPECT_TRUE(notices.at(broken).endsWith(QStringLiteral("다른 입력의 녹음과 음성 기록은 계속됩니다")));
        EXPECT_FALSE(notices.count(kept));
        runTask(controller->stop(), 20'000);
        // The lock is held through the stop, so closing the track is also tested against an
        // unwritable file. It is released afterwards so that the temporary folder can be removed.
        readOnly.reset();

        EXPECT_EQ(controller->phase(), MeetingPhase::idle);
        EXPECT_FALSE(controller->errorText());
        EXPECT_EQ(store.rows[id].status, QStringLiteral("ended"));
        EXPECT_FALSE(store.rows[id].error);
        // The transcription went on.
        EXPECT_GT(store.lines.size(), linesBefore);
        // The kept track holds the whole speech, the broken one what it had.
        const QString keptTrack = recorder.trackFile(id, kept);
        EXPECT_GE(QFileInfo(keptTrack).size(), qint64(test::jfkSamples().size() * 2));
        EXPECT_EQ(qint64(test::wavHeaderDataSize(keptTrack)) + 44, QFileInfo(keptTrack).size());
        if (!atStart)
            EXPECT_LT(QFileInfo(recorder.trackFile(id, broken)).size(), qint64(test::jfkSamples().size() * 2));
        EXPECT_EQ(countLogs(QStringLiteral("[MeetingController] track stopped: ") + audioSourceName(broken)), 1);
        // Cleared so that the next round can again expect exactly one "track stopped" line.
        logs.clear();
    }
    // Neither track can be written: the transcription alone goes on, and the
    // notices do not promise another track.
    const QString id = QStringLiteral("m%1").arg(store.counter + 1);
    // With folders in both places neither track can open, yet the start below must still succeed
    // and lines must still be stored.
    for (AudioSource s : kAudioSources)
        ASSERT_TRUE(QDir().mkpath(recorder.trackFile(id, s)));
    const size_t linesBefore = store.lines.size();
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    feed({AudioSource::mic, AudioSource::system}, test::jfkSamples());
    for (AudioSource s : kAudioSources)
        EXPECT_EQ(controller->notices()[s], trackStoppedText(s, false));
    runTask(controller->stop(), 20'000);
    EXPECT_GT(store.lines.size(), linesBefore);
    EXPECT_TRUE(controller->notices().empty());
}

TEST_F(ControllerTest, AHungStopCaptureIsLoggedAndTheStopStillCompletes)
{
    // The host needs 10 seconds to answer stopCapture, far beyond the 3 seconds the controller is
    // willing to wait.
    host.stopDelayMs = 10'000;
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    const QString id = *controller->meetingId();
    QElapsedTimer t;
    t.start();
    runTask(controller->stop(), 20'000);
    EXPECT_LT(t.elapsed(), 7'000 + 4'000);
    EXPECT_GE(t.elapsed(), 2'500);  // coarse timers may fire a little early
    // This line is written when the wait is given up, so a count of one shows that the stop went
    // through the timeout and did not repeat it.
    EXPECT_EQ(countLogs(QStringLiteral("[MeetingController] stopCapture timed out after 3s")), 1);
    EXPECT_EQ(controller->phase(), MeetingPhase::idle);
    EXPECT_EQ(store.rows[id].status, QStringLiteral("ended"));
    EXPECT_EQ(endedEvents(), 1);
}

TEST_F(ControllerTest, StartRefusalsAndPermissionNotices)
{
    // With both inputs off there is nothing to capture. The refusal has to come before a row is
    // created, or an empty meeting would stay in the store.
    settings.captureMic = false;
    settings.captureSystem = false;
    runTask(controller->requestStart(), 30'000);
    EXPECT_EQ(controller->phase(), MeetingPhase::error);
    EXPECT_EQ(controller->errorText(), QStringLiteral("켤 입력이 없습니다. 마이크나 시스템 오디오를 켜세요"));
    EXPECT_TRUE(store.rows.empty());

    // Default settings switch both inputs on again. The next start begins from the error phase, so
    // a refused start must not block a later one.
    settings = MeetingSettings{};
    // A denied microphone is left out with a notice, while an unknown system permission still
    // counts as usable, so the meeting runs on one source.
    host.permissions = MeetingChannelContract::permissionsReply(QStringLiteral("denied"), QStringLiteral("unknown"));
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    EXPECT_EQ(controller->activeSources(), AudioSourceSet{AudioSource::system});
    EXPECT_EQ(controller->notices().at(AudioSource::mic), QStringLiteral("마이크는 권한이 없어 켜지 않았습니다"));
    runTask(controller->stop(), 20'000);

    // With no permitted source left the start fails as a whole, and the text names both of them.
    host.permissions = MeetingChannelContract::permissionsReply(QStringLiteral("denied"), QStringLiteral("denied"));
    runTask(controller->requestStart(), 30'000);
    EXPECT_EQ(controller->errorText(), QStringLiteral("녹음 권한이 필요합니다: 마이크, 시스템 오디오"));
}

TEST_F(ControllerTest, AttachEndsAMeetingAKilledProcessLeftRecording)
{
    // What a killed process leaves: the row still "recording" and a track
    // whose header still says empty, with a torn last sample.
    const test::MemoryStore::Row row = leftRecording();
    const QString track = recorder.trackFile(row.id, AudioSource::system);
    QDir().mkpath(QFileInfo(track).absolutePath());
    // 32,001 bytes are 16,000 whole samples and one stray byte, the half-written last sample.
    QByteArray samples(32001, '\x05');
    {
        QFile f(track);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The header announces zero data bytes although sound follows, so the recovery has to work
        // from the file's real length.
        f.write(QByteArray(wavHeader(0)) + samples);
    }
    runTask(controller->attach(), 10'000);
    EXPECT_EQ(store.rows[row.id].status, QStringLiteral("ended"));
    // The meeting ends at the later of its last line and its sound. The track holds one second,
    // 1,000 ms, so the line's end at 4,200 ms decides.
    EXPECT_EQ(store.rows[row.id].endedAt, 1'000'000 + 4200);
    EXPECT_EQ(store.rows[row.id].error, QStringLiteral("앱이 녹음 중에 종료되었습니다"));
    EXPECT_EQ(countLogs(QStringLiteral("[MeetingController] recovered 1 interrupted meeting(s)")), 1);
    // The stray byte is cut off and the header corrected to the 32,000 bytes that form whole
    // samples.
    EXPECT_EQ(test::wavHeaderDataSize(track), 32000u);
    QFile f(track);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().mid(44), samples.left(32000));
    EXPECT_FALSE(controller->attachFailed());
    // Recovery is one part of attach; the same call registers the hot key, once.
    EXPECT_EQ(host.count(QStringLiteral("registerHotkey")), 1);
}

// A process killed while the database refused lines leaves them in the
// meeting's journal: attach stores them before it ends the meeting.
TEST_F(ControllerTest, AttachStoresTheLinesAKilledProcessKeptInItsJournal)
{
    const test::MemoryStore::Row row = leftRecording();
    const QString journal = recorder.meetingDir(row.id) + QLatin1Char('/') + SegmentWriter::journalName();
    QDir().mkpath(recorder.meetingDir(row.id));
    {
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The journal holds one JSON object per line. The line break is a separate literal because
        // a backslash and n inside a raw string would stay two characters.
        f.write(R"({"meeting":"crashed1","source":"mic","start":5000,"end":9000,"text":"kept while full"})" "\n");
    }
    runTask(controller->attach(), 10'000);
    // Asserted before the index below is used: the first line is the seeded "hello", the second
    // comes from the journal.
    ASSERT_EQ(store.lines.size(), 2u);
    EXPECT_EQ(store.lines[1].text, QStringLiteral("kept while full"));
    EXPECT_EQ(store.lines[1].source, AudioSource::mic);
    // The journal is deleted once its lines are stored, so a later attach does not store them
    // twice.
    EXPECT_FALSE(QFile::exists(journal));
    // The meeting ends at its last line, the kept one, and is not taken for empty.
    EXPECT_EQ(store.rows[row.id].status, QStringLiteral("ended"));
    // The restored line ends at 9,000 ms, past the seeded 4,200, so the journal must be read
    // before the end time is worked out.
    EXPECT_EQ(store.rows[row.id].endedAt, 1'000'000 + 9000);
    EXPECT_EQ(controller->unsavedLines(), 0);
}

TEST_F(ControllerTest, AttachEndsKilledMeetingsWithTheirAudioAndRemovesThoseThatKeptNothing)
{
    struct Case {
        const char* id;
        int64_t trackBytes;  // -1: no track at all
        int64_t lastLineEnd;  // 0: no line
        std::optional<int64_t> endOffset;  // none: removed
    };
    // In the first row 96,001 bytes drop to 96,000, and at 32,000 bytes a second that is 3,000 ms,
    // later than the line's 1,000. In the last row the track is empty, so the line's 2,500 ms
    // decides. The two middle rows have neither sound nor lines, so the meeting is removed instead
    // of ended.
    const Case cases[] = {
        {"longaudio", 3 * 32000 + 1, 1000, 3000},  // the track outlasts the last line
        {"emptytrack", 0, 0, std::nullopt},        // killed before any sound arrived
        {"notrack", -1, 0, std::nullopt},          // killed before the tracks were opened
        {"lineonly", 0, 2500, 2500},
    };
    for (const Case& c : cases) {
        test::MemoryStore::Row row;
        row.id = QString::fromUtf8(c.id);
        row.status = QStringLiteral("recording");
        row.startedAt = 2'000'000;
        store.rows[row.id] = row;
        if (c.lastLineEnd > 0)
            store.lines.push_back({store.nextLine++, row.id, AudioSource::mic, 0, c.lastLineEnd, QStringLiteral("l")});
        // Zero bytes still writes a file that holds just the header, while -1 creates neither file
        // nor folder, so the recovery must cope with a meeting that has no folder.
        if (c.trackBytes >= 0) {
            const QString track = recorder.trackFile(row.id, AudioSource::mic);
            QDir().mkpath(QFileInfo(track).absolutePath());
            QFile f(track);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(wavHeader(0)) + QByteArray(qsizetype(c.trackBytes), '\x03'));
        }
    }
    runTask(controller->attach(), 10'000);
    for (const Case& c : cases) {
        const QString id = QString::fromUtf8(c.id);
        if (!c.endOffset) {
            // Removal covers both halves: the row in the store and the meeting's folder on disk.
            EXPECT_EQ(store.rows.count(id), 0u) << c.id;
            EXPECT_FALSE(QFileInfo::exists(recorder.meetingDir(id))) << c.id;
            continue;
        }
        ASSERT_EQ(store.rows.count(id), 1u) << c.id;
        EXPECT_EQ(store.rows[id].status, QStringLiteral("ended")) << c.id;
        EXPECT_EQ(store.rows[id].endedAt, 2'000'000 + *c.endOffset) << c.id;
    }
    // The recovered count covers all four meetings, including the two that were then removed as
    // empty.
    EXPECT_EQ(countLogs(QStringLiteral("[MeetingController] recovered 4 interrupted meeting(s)")), 1);
    EXPECT_EQ(countLogs(QStringLiteral("[MeetingController] removed 2 empty interrupted meeting(s)")), 1);
}

TEST_F(ControllerTest, ALateSegmentIsStoredUnfilteredForItsEndedMeeting)
{
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    const QString id = *controller->meetingId();
    runTask(controller->stop(), 20'000);
    // Emitting the signal by hand stands for a recogniser that delivers its last words after the
    // stop has completed.
    Q_EMIT controller->asr().segment(LiveSegment{AudioSource::mic, 100, 900, QStringLiteral("late words here")});
    ASSERT_TRUE(test::waitUntil([&] { return store.lines.size() == 1; }, 10'000));
    // No meeting is active any more, so the line must go to the one that has just ended and not be
    // lost.
    EXPECT_EQ(store.lines[0].meetingId, id);
    int stored = 0;
    for (const auto& e : events)
        stored += std::holds_alternative<SegmentStored>(e) ? 1 : 0;
    // No sound was fed, so the late line is the only possible source of a stored event, and it has
    // to reach the store without being announced.
    EXPECT_EQ(stored, 0);
}

TEST_F(ControllerTest, AStopWhileModelsArePreparedCancelsQuietly)
{
    // Holding the models keeps the start suspended in its preparing phase for as long as the test
    // needs.
    models.hold = true;
    // The task is kept and not run to its end, because stop has to be called while this start is
    // still pending.
    auto start = controller->requestStart();
    ASSERT_TRUE(test::waitUntil([&] { return controller->modelProgress().has_value(); }, 10'000));
    EXPECT_EQ(controller->phase(), MeetingPhase::preparing);
    auto stop = controller->stop();
    // The start is awaited first: the stop has to make it return by itself, although the models
    // are still held back.
    runTask(std::move(start), 10'000);
    runTask(std::move(stop), 10'000);
    EXPECT_EQ(controller->phase(), MeetingPhase::idle);
    EXPECT_FALSE(controller->errorText());
    EXPECT_FALSE(controller->modelProgress());
    // Cancelling this early leaves no trace: no row was created and the host was not asked to
    // capture.
    EXPECT_TRUE(store.rows.empty());
    EXPECT_EQ(host.count(QStringLiteral("startCapture")), 0);
}

// Either engine failing mid-meeting: the recording goes on, the engine is
// opened again, and the speech of the gap waits on the track for it.
TEST_F(ControllerTest, ASpeechEngineThatStopsIsRestartedAndTheMeetingGoesOn)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    // The first case kills the main backend, the second the recogniser made by the opener.
    // opener.last is looked up when the function runs, so it is the recogniser opened in that
    // round.
    const std::vector<Case> cases = {
        {"whisper worker died", [this] { backend.die(QStringLiteral("asr worker died: killed by signal 9")); }},
        {"second engine stopped", [this] { opener.last->stopByItself(QStringLiteral("vq_asr_worker died: x")); }},
    };
    QStringList told;
    // Notices are collected on each change because one may be replaced by the next before a
    // polling wait gets to see it.
    QObject::connect(controller.get(), &MeetingController::changed, [&] {
        if (auto n = controller->speechNotice(); n && !told.contains(*n))
            told << *n;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        // Events are cleared for each round so that exactly one ended event can be expected for
        // each meeting.
        events.clear();
        runTask(controller->requestStart(), 30'000);
        ASSERT_EQ(controller->phase(), MeetingPhase::recording);
        const QString id = *controller->meetingId();
        // Taken after the start, so this meeting's first load is already included and a restart
        // shows up as exactly one more.
        const size_t opens = backend.loads.size();
        std::vector<float> speech = test::jfkSamples();
        // Four seconds of speech plus the silence feed adds make 5 seconds a time. The three feeds
        // therefore cover about 0 to 5, 5 to 10 and 10 to 15 seconds of the meeting.
        speech.resize(16000 * 4);
        feed({AudioSource::system}, speech);
        c.fail();
        ASSERT_TRUE(test::waitUntil([&] { return controller->speechNotice().has_value(); }, 5'000));
        EXPECT_TRUE(told.contains(QStringLiteral("음성 인식 엔진이 멈춰 다시 시작하는 중입니다. 녹음은 계속됩니다")))
            << told.join('|').toStdString();
        // Speech during the failure is recorded and recognised after the restart.
        feed({AudioSource::system}, speech);
        // The backend is loaded again in both cases, even when the other engine was the one that
        // stopped. Readiness is awaited too, since a load may have begun without being finished.
        ASSERT_TRUE(test::waitUntil([&] { return backend.loads.size() == opens + 1 && engine.isReady(); }, 15'000));
        EXPECT_EQ(controller->phase(), MeetingPhase::recording);
        EXPECT_FALSE(controller->errorText());
        feed({AudioSource::system}, speech);
        // Speech that waited on the track during the gap counts as unheard; zero means the
        // restarted engine has caught up before the meeting is stopped.
        ASSERT_TRUE(test::waitUntil([&] { return controller->asr().unheardCount() == 0; }, 15'000));
        runTask(controller->stop(), 20'000);
        EXPECT_EQ(store.rows[id].status, QStringLiteral("ended"));
        EXPECT_FALSE(store.rows[id].error);
        EXPECT_EQ(endedEvents(), 1);
        int64_t lastEnd = 0;
        for (const auto& l : store.lines)
            if (l.meetingId == id)
                lastEnd = std::max(lastEnd, l.endMs);
        // The first feed ends at about 5,000 ms, so a line that ends after 8,000 ms must come from
        // sound fed after the failure.
        EXPECT_GT(lastEnd, 8000);  // lines past the failure
    }
}

// An engine that keeps failing is not restarted for ever: the recording goes on without it.
TEST_F(ControllerTest, AnEngineThatKeepsFailingLeavesTheRecordingRunning)
{
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    const size_t opened = backend.loads.size();
    for (int i = 0; i < MeetingController::kMaxRestarts; ++i) {
        backend.die(QStringLiteral("asr worker died: killed by signal 9"));
        // Each failure must be fully repaired before the next one is caused, otherwise two deaths
        // could be answered by a single restart.
        ASSERT_TRUE(test::waitUntil([&] { return backend.loads.size() == opened + size_t(i) + 1 && engine.isReady(); },
                                    10'000)) << i;
    }
    // One failure more than the limit allows: this time the notice must say that the engine stays
    // off.
    backend.die(QStringLiteral("asr worker died: killed by signal 9"));
    ASSERT_TRUE(test::waitUntil([&] {
        return controller->speechNotice() == QStringLiteral("음성 인식 엔진을 다시 시작하지 못했습니다. 녹음은 계속됩니다");
    }, 10'000));
    EXPECT_EQ(controller->phase(), MeetingPhase::recording);
    // The load count stays at the start plus the allowed restarts, so no further attempt was made
    // after the last failure.
    EXPECT_EQ(backend.loads.size(), opened + MeetingController::kMaxRestarts);
    runTask(controller->stop(), 20'000);
    EXPECT_EQ(controller->phase(), MeetingPhase::idle);
    EXPECT_EQ(endedEvents(), 1);
}

TEST_F(ControllerTest, TheHotKeyTogglesTheCardWhileRecordingAndCallsTheAppOtherwise)
{
    runTask(controller->attach(), 10'000);
    int shown = 0;
    QObject::connect(controller.get(), &MeetingController::showAppRequested, [&] { ++shown; });
    MethodChannel hostSide(MeetingChannelContract::channelName(), ChannelSide::Host, &messenger);
    // With no meeting running, a press asks the app to show itself and the host to bring it
    // forward, and leaves the card alone.
    runTask(hostSide.invokeMethod(MeetingChannelContract::onHotkey()));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(host.count(QStringLiteral("activateApp")), 1);
    EXPECT_EQ(host.count(QStringLiteral("showHud")), 0);

    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    ASSERT_TRUE(test::waitUntil([&] { return !host.hudStatuses.isEmpty(); }, 10'000));
    // The text stops in the middle of the seconds, so a status from 00:00 to 00:09 matches and the
    // check does not depend on exact timing.
    EXPECT_TRUE(host.hudStatuses.last().startsWith(QStringLiteral("듣는 중 · 00:0")));
    runTask(hostSide.invokeMethod(MeetingChannelContract::onHotkey()));
    // The visible flag has changed by the time the press is answered, while the hide call to the
    // host may follow later and is therefore awaited.
    EXPECT_FALSE(controller->hudVisible());
    ASSERT_TRUE(test::waitUntil([&] { return host.count(QStringLiteral("hideHud")) >= 1; }, 10'000));
    // The card has already been shown during this meeting, so the next press is measured against
    // the current count.
    const int before = host.count(QStringLiteral("showHud"));
    runTask(hostSide.invokeMethod(MeetingChannelContract::onHotkey()));
    ASSERT_TRUE(test::waitUntil([&] { return host.count(QStringLiteral("showHud")) == before + 1; }, 10'000));
    EXPECT_EQ(shown, 1);
    runTask(controller->stop(), 20'000);
}

TEST_F(ControllerTest, PauseKeepsTheTracksAndResumePadsThePausedTime)
{
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    const QString id = *controller->meetingId();
    // Two frames give a known length of 3,200 samples, or 200 ms. Waiting until they are written
    // keeps the pause from overtaking them.
    host.sendPcm(AudioSource::system, std::vector<float>(1600, 0.0f));
    host.sendPcm(AudioSource::system, std::vector<float>(1600, 0.0f));
    ASSERT_TRUE(test::waitUntil([&] { return recorder.samplesWritten(AudioSource::system) == 3200; }, 10'000));
    runTask(controller->pause(), 20'000);
    EXPECT_EQ(controller->phase(), MeetingPhase::paused);
    EXPECT_EQ(store.rows[id].status, QStringLiteral("paused"));
    // A pause keeps the file open, so the resumed sound continues the same track.
    EXPECT_TRUE(recorder.isOpen(AudioSource::system));
    // A condition that stays false turns this into a plain wait that keeps the event loop running.
    // The 1.2 seconds are longer than the half-second tolerance below; without padding the track
    // would stay at 3,200 samples and miss the lower bound of at least 11,200.
    test::waitUntil([] { return false; }, 1200);
    runTask(controller->resume(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording);
    EXPECT_EQ(store.rows[id].status, QStringLiteral("recording"));
    // The track now reaches the wall-clock offset of the resume.
    const int64_t elapsedSamples = controller->elapsed().count() * 16;
    EXPECT_GE(recorder.samplesWritten(AudioSource::system), elapsedSamples - 16000 / 2);
    EXPECT_LE(recorder.samplesWritten(AudioSource::system), elapsedSamples + 1600);
    const int64_t padded = recorder.samplesWritten(AudioSource::system);
    // The host is told where each run's first sample belongs: the start, then
    // the resume's offset the track was padded to, so a late stream is padded too.
    ASSERT_EQ(host.captureStarts.size(), 2u);
    EXPECT_EQ(host.captureStarts[0].since, store.rows[id].startedAt);
    ASSERT_TRUE(host.captureStarts[1].since);
    // The track's padded length, turned back into milliseconds, must equal the offset given to the
    // host. If the two differed, sound after the resume would sit at the wrong place in the track.
    EXPECT_EQ(*host.captureStarts[1].since - store.rows[id].startedAt, MeetingRecorder::samplesToMs(padded));
    host.sendPcm(AudioSource::system, std::vector<float>(1600, 0.0f));
    ASSERT_TRUE(test::waitUntil([&] { return recorder.samplesWritten(AudioSource::system) == padded + 1600; }, 10'000));
    const int64_t recorded = padded + 1600;
    // Stopped while paused again: the meeting ends where its sound ends.
    runTask(controller->pause(), 20'000);
    test::waitUntil([] { return false; }, 300);
    runTask(controller->stop(), 20'000);
    EXPECT_EQ(store.rows[id].status, QStringLiteral("ended"));
    EXPECT_EQ(endedEvents(), 1);
    ASSERT_TRUE(store.rows[id].endedAt);
    // The end comes from the samples in the track and not from the clock, so the 300 ms spent in
    // the second pause does not lengthen the meeting.
    EXPECT_EQ(*store.rows[id].endedAt - store.rows[id].startedAt, MeetingRecorder::samplesToMs(recorded));
}

TEST(HudPresenter, SendsTheFirstStateAtOnceAndTheNewestAfterTheInterval)
{
    Messenger messenger;
    test::FakeHost host(messenger);
    MeetingChannel channel(&messenger);
    HudPresenter hud(&channel, std::chrono::milliseconds(50), {});
    // The ten states are handed over without returning to the event loop. The first goes out at
    // once, s1 to s8 are each replaced while the interval runs, and s9 is what is left to send
    // when it ends.
    for (int i = 0; i < 10; ++i) {
        HudState s;
        s.status = QStringLiteral("s%1").arg(i);
        hud.show(s);
    }
    ASSERT_TRUE(test::waitUntil([&] { return host.hudStatuses.size() == 2; }, 2000));
    EXPECT_EQ(host.hudStatuses, (QStringList{QStringLiteral("s0"), QStringLiteral("s9")}));
    HudState same;
    same.status = QStringLiteral("s9");
    // This state equals the last one sent, so it must not cause another call; the 120 ms wait
    // spans more than two intervals to prove it.
    hud.show(same);
    test::waitUntil([] { return false; }, 120);
    EXPECT_EQ(host.hudStatuses.size(), 2);
    runTask(hud.hide());
    EXPECT_EQ(host.count(QStringLiteral("hideHud")), 1);
    // The card is already hidden, so a second hide completes without calling the host again.
    runTask(hud.hide());
    EXPECT_EQ(host.count(QStringLiteral("hideHud")), 1);
}

}  // namespace
}  // namespace orv
