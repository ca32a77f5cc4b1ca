// Recordings to and from the bucket against the PostgreSQL-backed test
// backend, with the host's real AAC encoder and WAV converter behind the
// meeting channel.

#include "app/sync/sync_audio.h"

#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_channel_contract.h"
#include "app/meeting/meeting_recorder.h"
#include "app/speech/wav_reader.h"
#include "app/sync/sync_service.h"
#include "host/services/aac_encoder.h"
#include "host/services/audio_file_converter.h"
#include "tests/support/backend/backend_env.h"
#include "tests/support/run_task.h"
#include "tests/support/speech_data.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Random on every call, so notes of different tests never share an id on the backend they have in
// common.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The times are those addMeeting writes to the local row, so cloud and computer agree on when the
// note began and ended. Segments, speakers and marks are empty because only the recording matters
// here.
QJsonObject notePayload(const QString& id)
{
    return QJsonDocument::fromJson(QStringLiteral(R"({"id":"%1","title":"녹음 회의","started_at":1000,"ended_at":12000,
        "origin":"live","memo":null,"participants":"","trashed_at":null,"folder_id":null,"folder_name":null,
        "segments":[],"speakers":[],"summary":null,"action_items":null,"keywords":null,"marks":[],"extras":[]})")
                                       .arg(id)
                                       .toUtf8())
        .object();
}

// Every file and folder under a folder, relative to it, but the database's.
QStringList filesUnder(const QString& root)
{
    // A folder that doesn't exist gives an empty list, so an emptiness check on the temp folder
    // also holds when it was never created.
    QStringList out;
    // Hidden entries and folders are listed too, so a leftover dot file or an empty folder fails a
    // comparison just as a stray recording would.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(root).relativeFilePath(it.next());
        // The prefix also drops SQLite's side files such as app.db-wal, which come and go with
        // database use and would make two listings differ.
        if (!path.startsWith(QLatin1String("app.db")))
            out << path;
    }
    // QDirIterator promises no order; sorted lists can be compared directly.
    out.sort();
    return out;
}

// The host's side of the two file methods, with a switch for a host that
// cannot encode.
QCoro::Task<Value> answerOnHost(MethodCall call, bool canEncode)
{
    const QString input = call.arguments[QStringLiteral("input")].toString();
    const QString output = call.arguments[QStringLiteral("output")].toString();
    const bool encode = call.method == QLatin1String("encodeAudio");
    // Answers two methods only. Any other name fails as it would on a host without the method,
    // instead of running a conversion by mistake.
    if (!encode && call.method != QLatin1String("convertAudio"))
        throw MissingPluginException(call.method);
    // The switch affects encoding alone: with canEncode off, convertAudio still works, so
    // downloads are not disturbed.
    if (encode && !canEncode)
        throw PlatformException(QStringLiteral("encode_failed"), QStringLiteral("no AAC encoder"));
    // The host classes report failure with their own exception type. It is turned into a
    // PlatformException with a code for each method, which is what reaches the caller through the
    // channel.
    try {
        co_return Value(encode ? host::AacEncoder::encode(input, output) : host::AudioFileConverter::convert(input, output));
    } catch (const host::AudioConversionFailure& e) {
        throw PlatformException(encode ? QStringLiteral("encode_failed") : QStringLiteral("convert_failed"),
                                e.message());
    }
}

// The note moves on in the cloud while its recording is encoded.
QCoro::Task<std::optional<UploadFile>> encodeAfterNewVersion(AppDatabase* db, QString id, UploadEncoder encoder)
{
    SqlArgs args;
    args.emplace_back(id);
    // Runs before the encoding, so the change falls after the step has picked the note and before
    // it can mark it uploaded. 99 is far above the versions the backend gives in these tests, so
    // overwriting it would show.
    auto bump = db->execute(QStringLiteral("UPDATE meetings SET server_version = 99 WHERE id = ?"), std::move(args));
    co_await bump;
    auto encoding = encodeMeetingAudioForUpload(std::move(id), std::move(encoder));
    std::optional<UploadFile> file = co_await encoding;
    co_return file;
}

// One computer: its own database, recordings, host and sync service, signed
// in to the shared account.
struct Computer {
    // SyncService needs its steps when it is built, and SyncAudio needs the finished SyncService.
    // The circle is closed at the end of the constructor by setting uploadAudioStep on the steps
    // object, which the service shares.
    Computer(const QString& email, const QString& workspace, const qint64* clock)
        : db(std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("app.db")))),
          recorder(dir.filePath(QStringLiteral("recordings")), {}), rpc(std::make_shared<SyncRpcClient>(signedInClient(email)))
    {
        // This handler and the callbacks below capture this, so a Computer must stay where it was
        // built. Tests keep it as a local or behind a unique_ptr. canEncode is read on each call
        // and can be switched midway.
        messenger.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host,
                             [this](MethodCall call) { return answerOnHost(std::move(call), canEncode); });
        auto steps = std::make_shared<RpcSyncSteps>(rpc);
        SyncServiceDeps deps;
        deps.steps = steps;
        deps.currentWorkspaceId = [workspace]() -> std::optional<QString> { return workspace; };
        // Reads through the pointer each time, so a test moves time for every Computer by changing
        // one variable.
        deps.now = [clock] { return *clock; };
        sync = std::make_unique<SyncService>(*db, std::move(deps));
        SyncAudio::Deps a;
        // Builds a new encoder for each note: the recorder finds the playable file, the channel
        // encodes it, and tempDir takes the output. newVersionWhileEncoding is looked at here, on
        // each call.
        a.encodeForUpload = [this](QString id) {
            UploadEncoder encoder;
            encoder.playableFile = [this](QString meeting) { return recorder.playableFile(std::move(meeting)); };
            encoder.encodeAudio = [this](QString in, QString out) {
                return channel.encodeAudio(std::move(in), std::move(out));
            };
            encoder.tempDir = tempDir();
            if (newVersionWhileEncoding)
                return encodeAfterNewVersion(db.get(), std::move(id), std::move(encoder));
            return encodeMeetingAudioForUpload(std::move(id), std::move(encoder));
        };
        a.log = [this](const QString& line) { log << line; };
        a.now = [clock] { return *clock; };
        // Must be the folder the recorder was given. Otherwise the track paths that download
        // passes would lie outside the root and be refused.
        a.recordingsRoot = dir.filePath(QStringLiteral("recordings"));
        audio = std::make_unique<SyncAudio>(*db, *sync, rpc, std::move(a));
        // Lets a full sync run reach the same SyncAudio object that step calls directly, so both
        // ways share its skipped notes and the service's retry times.
        steps->uploadAudioStep = [this](QString ws, bool autoOn, bool download) {
            return audio->uploadAudio(std::move(ws), autoOn, download);
        };
    }
    // The destructor body runs before any member is destroyed, so the handler is gone while the
    // recorder and channel it refers to still exist.
    ~Computer() { messenger.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host, {}); }

    // Lies beside the recordings, not inside them, so leftovers of an encoding can be told from
    // tracks. Tests expect it empty after successes and failures alike.
    QString tempDir() const { return dir.filePath(QStringLiteral("private-tmp")); }

    // An ended local note bound to the workspace.
    void addMeeting(const QString& id, const QString& ws, std::optional<qint64> serverVersion,
                    const QString& mode = QStringLiteral("auto"), std::optional<QString> remoteAudio = {})
    {
        // Missing optionals are stored as NULL: no server version means the note was never
        // uploaded, and no remote_audio means its recording is not known to be in the cloud.
        runTask(db->execute(QStringLiteral("INSERT INTO meetings (id, title, started_at, ended_at, status, sources, "
                                           "sync_ws, server_version, sync_mode, remote_audio) "
                                           "VALUES (?, '회의', 1000, 12000, 'ended', 'mic', ?, ?, ?, ?)"),
                            {id, ws, serverVersion ? SqlValue(*serverVersion) : SqlValue(), mode,
                             remoteAudio ? SqlValue(*remoteAudio) : SqlValue()}));
    }
    // QFile::copy neither creates folders nor overwrites, hence the mkpath first, and a second
    // call for the same note fails the assertion.
    void addTrack(const QString& id)
    {
        const QString track = recorder.trackFile(id, AudioSource::mic);
        QDir().mkpath(QFileInfo(track).absolutePath());
        ASSERT_TRUE(QFile::copy(speechData("jfk.wav"), track));
    }
    // NULL becomes nullopt, which the tests read as not uploaded. The note must exist, since the
    // first row is taken without a check.
    std::optional<QString> remoteAudio(const QString& id)
    {
        const auto rows = runTask(db->query(QStringLiteral("SELECT remote_audio FROM meetings WHERE id = ?"), {id}));
        return rows.at(0).at(0).isNull() ? std::nullopt : std::optional<QString>(rows.at(0).at(0).toText());
    }
    qint64 serverVersion(const QString& id)
    {
        return runTask(db->query(QStringLiteral("SELECT server_version FROM meetings WHERE id = ?"), {id}))
            .at(0)
            .at(0)
            .toInteger();
    }
    // Runs the audio step alone, without pushing or pulling notes. The long limit leaves room for
    // real encoding of up to three recordings.
    void step(const QString& ws, bool autoOn = true, bool download = true)
    {
        runTask(audio->uploadAudio(ws, autoOn, download), 60'000);
    }
    SyncAudio::Converter converter()
    {
        return [this](QString in, QString out) { return channel.convertAudio(std::move(in), std::move(out)); };
    }
    // The target is the recorder's own mic path, so playableFile finds the track afterwards. False
    // means there was nothing to fetch; refusals and failed conversions throw.
    bool download(const QString& id)
    {
        return runTask(audio->downloadCloudAudio(id, recorder.trackFile(id, AudioSource::mic), converter()), 60'000);
    }

    // Declared first because db and recorder take their paths from it. Being destroyed last, it
    // removes the folder only after the database is closed.
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    MeetingRecorder recorder;
    Messenger messenger;
    MeetingChannel channel{&messenger};
    bool canEncode = true;
    bool newVersionWhileEncoding = false;
    std::shared_ptr<SyncRpcClient> rpc;
    std::unique_ptr<SyncService> sync;
    // Declared after the database, rpc and service it works with, so it is destroyed before them.
    std::unique_ptr<SyncAudio> audio;
    QStringList log;
};

class SyncAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The backend outlives a single test, so each one gets an account of its own and sees no
        // notes from the others.
        email = QStringLiteral("audio-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
        const QString user = backend().createUser(email, QStringLiteral("녹음"));
        // The policy is read here, so a derived fixture has to set it in its constructor; its test
        // body would be too late.
        ws = backend().createWorkspace(QStringLiteral("개인"), QStringLiteral("personal"), QStringLiteral("active"),
                                       policy);
        backend().addMember(ws, user, QStringLiteral("owner"));
        a = std::make_unique<Computer>(email, ws, &clock);
    }
    // A test that stops at a failed assertion would otherwise leave uploads failing for the tests
    // after it.
    void TearDown() override { backend().clearUploadFailure(); }

    // A note in the cloud and on computer A with a recorded mic track.
    QString recordedNote(const QString& mode = QStringLiteral("auto"))
    {
        const QString id = newId();
        // The push comes first because the local row needs the version it returns. With it the
        // note counts as already sent, and only its recording is left to upload.
        const qint64 version = runTask(a->rpc->pushNote(ws, notePayload(id), std::nullopt));
        a->addMeeting(id, ws, version, mode);
        a->addTrack(id);
        return id;
    }

    QString policy = QStringLiteral("{}");
    QString email;
    QString ws;
    // Milliseconds. Declared before the Computer that holds a pointer to it, so it outlives that
    // Computer.
    qint64 clock = 1'000'000'000;
    std::unique_ptr<Computer> a;
};

TEST_F(SyncAudioTest, ARecordingGoesUpAsAacAndComesDownOnTheOtherComputerAsAPlayableTrack)
{
    const QString id = recordedNote();
    a->step(ws);
    const auto path = a->remoteAudio(id);
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->endsWith(QLatin1String(".m4a"))) << path->toStdString();
    EXPECT_EQ(backend().storedContentTypes().at(*path), QStringLiteral("audio/mp4"));
    // The new version of the note (its recording) is taken over.
    EXPECT_EQ(a->serverVersion(id), 2);
    EXPECT_TRUE(a->audio->audioSkipped().empty());
    EXPECT_TRUE(a->sync->audioRetries().empty());
    EXPECT_TRUE(filesUnder(a->tempDir()).isEmpty());
    // Uploaded notes are never sent again.
    const int requests = backend().storageRequests();
    a->step(ws);
    // An unchanged request count shows the second step didn't contact storage at all, not merely
    // that it stored nothing new.
    EXPECT_EQ(backend().storageRequests(), requests);

    // Same account and clock, but a folder of its own, so the track can only arrive by download.
    Computer b(email, ws, &clock);
    const auto cloud = runTask(b.rpc->getNote(id));
    ASSERT_TRUE(cloud.has_value());
    ASSERT_EQ(cloud->value("audio_path").toString(), *path);
    // Copies by hand what a pull would have written, so this test depends on the download alone.
    b.addMeeting(id, ws, cloud->value("version").toInt(), QStringLiteral("auto"), *path);
    EXPECT_FALSE(runTask(b.recorder.playableFile(id)).has_value());
    ASSERT_TRUE(b.download(id));
    const auto playable = runTask(b.recorder.playableFile(id));
    ASSERT_TRUE(playable.has_value());
    EXPECT_EQ(*playable, b.recorder.trackFile(id, AudioSource::mic));
    const std::vector<float> samples = WavReader::readAll(*playable);
    // Dividing by the 16000 Hz rate compares seconds. AAC works in fixed-size frames and pads the
    // ends, so the lengths need only agree within 0.2 s.
    EXPECT_NEAR(double(samples.size()) / 16000.0, double(jfkSamples().size()) / 16000.0, 0.2);
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.1f);  // speech, not silence
    // Only the track is left in the meeting's folder.
    EXPECT_EQ(filesUnder(b.recorder.meetingDir(id)), QStringList{QStringLiteral("mic.wav")});

    // A note without a cloud recording has nothing to fetch.
    const QString other = newId();
    b.addMeeting(other, ws, 1);
    EXPECT_FALSE(b.download(other));
    // An id with no local row gives false as well, not an exception.
    EXPECT_FALSE(b.download(newId()));
}

// Unlike the tests that call the step directly, this one goes through sync() on both sides and
// inserts nothing by hand on computer B.
TEST_F(SyncAudioTest, TheRunSendsTheNoteThenItsRecordingAndThePullBringsThePathToTheOtherComputer)
{
    // Recorded here, never uploaded.
    const QString id = newId();
    // Without a server version the note itself is still unsent. The recording can go up only once
    // the same run has pushed the note.
    a->addMeeting(id, ws, std::nullopt);
    a->addTrack(id);
    runTask(a->sync->setAutoSync(true));
    runTask(a->sync->sync(), 60'000);
    const auto path = a->remoteAudio(id);
    ASSERT_TRUE(path.has_value()) << a->log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(path->endsWith(QLatin1String(".m4a")));

    Computer b(email, ws, &clock);
    runTask(b.sync->setAutoSync(true));
    runTask(b.sync->sync(), 60'000);
    // Reading the row at all proves that the pull created the note on B; the equal path proves
    // that it carried the recording along.
    ASSERT_EQ(b.remoteAudio(id), path);
    EXPECT_FALSE(runTask(b.recorder.playableFile(id)).has_value());
    ASSERT_TRUE(b.download(id));
    const auto playable = runTask(b.recorder.playableFile(id));
    ASSERT_TRUE(playable.has_value());
    // Compared in samples here: 0.2 s at 16000 Hz allows a difference of 3200.
    EXPECT_NEAR(double(WavReader::readAll(*playable).size()), double(jfkSamples().size()), 0.2 * 16000);
}

TEST_F(SyncAudioTest, AFailedUploadIsNotMarkedAndIsRetriedOnTheSchedule)
{
    const QString id = recordedNote();
    backend().failUploads(500);
    const qint64 minute = 60'000;
    // Minutes to wait after each failure in a row. The repeated 360 shows that the wait stops
    // growing there.
    const qint64 waits[] = {1, 5, 30, 120, 360, 360};
    for (qint64 wait : waits) {
        SCOPED_TRACE(wait);
        a->step(ws);
        EXPECT_FALSE(a->remoteAudio(id).has_value());
        ASSERT_EQ(a->sync->audioRetries().count(id), 1u);
        // The entry's first value is the time the next attempt is due, its second the number of
        // failures. The first failure at 1,000,000,000 is due again at 1,000,060,000.
        EXPECT_EQ(a->sync->audioRetries().at(id).first, clock + wait * minute);
        // The whole line is compared, so the log carries the kind of error and neither the note's
        // id nor its path.
        EXPECT_EQ(a->log.last(), QStringLiteral("[sync] 녹음 올리기 실패 StorageError"));
        EXPECT_TRUE(filesUnder(a->tempDir()).isEmpty());
        // Not attempted before its time.
        const int requests = backend().storageRequests();
        // One millisecond short of the due time: 1,000,059,999 in the first round must do nothing.
        // The later step by 1 lands exactly on it, so the next round's attempt also proves that
        // the due time itself counts.
        clock += wait * minute - 1;
        a->step(ws);
        EXPECT_EQ(backend().storageRequests(), requests);
        clock += 1;
    }
    // Six rounds, six failures: the early steps that did nothing were not counted.
    EXPECT_EQ(a->sync->audioRetries().at(id).second, 6);

    backend().clearUploadFailure();
    // The last round left the clock at the due time, so this attempt runs without further waiting.
    a->step(ws);
    EXPECT_TRUE(a->remoteAudio(id).has_value());
    EXPECT_TRUE(a->sync->audioRetries().empty());
}

TEST_F(SyncAudioTest, WithoutAnEncoderTheWavIsSentAndAnExistingObjectCountsAsUploaded)
{
    // Encoding now fails with encode_failed, and the upload falls back to the recorded file
    // instead of being put off.
    a->canEncode = false;
    const QString wavNote = recordedNote();
    a->step(ws);
    const auto path = a->remoteAudio(wavNote);
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->endsWith(QLatin1String(".wav"))) << path->toStdString();
    EXPECT_EQ(backend().storedContentTypes().at(*path), QStringLiteral("audio/wav"));
    EXPECT_TRUE(filesUnder(a->tempDir()).isEmpty());
    // The WAV itself is the track: it stays.
    EXPECT_TRUE(QFile::exists(a->recorder.trackFile(wavNote, AudioSource::mic)));

    // The object was stored before the note was marked (a crash in between).
    a->canEncode = true;
    const QString again = recordedNote();
    // The steps an upload takes are done by hand up to storing the object, and the local row is
    // left unmarked. The later step must be given this same path again for its upload to meet the
    // existing object.
    const QString pending = runTask(a->rpc->audioBegin(again, QStringLiteral("m4a")));
    const QString earlier = a->dir.filePath(QStringLiteral("earlier.m4a"));
    runTask(a->channel.encodeAudio(a->recorder.trackFile(again, AudioSource::mic), earlier));
    runTask(a->rpc->uploadObject(pending, earlier, QStringLiteral("audio/mp4")));
    a->step(ws);
    // The equal path shows that the object already there was accepted, and the empty retry list
    // that it didn't count as a failure.
    EXPECT_EQ(a->remoteAudio(again), pending);
    EXPECT_TRUE(a->sync->audioRetries().empty());
}

TEST_F(SyncAudioTest, ANoteThatMovedOnWhileUploadingKeepsItsNewerVersion)
{
    const QString id = recordedNote();
    a->newVersionWhileEncoding = true;
    a->step(ws);
    EXPECT_TRUE(a->remoteAudio(id).has_value());
    // The path is saved, but the version that came with the upload must not replace a higher one:
    // the row held 99 by then and keeps it.
    EXPECT_EQ(a->serverVersion(id), 99);
}

TEST_F(SyncAudioTest, AStepAttemptsAtMostThreeNotesAndManualOnesOnlyWithAutoOff)
{
    QStringList ids;
    // Two more than one step takes, so the rest must wait for the second step.
    for (int i = 0; i < 5; ++i)
        ids << recordedNote();
    // Gives the state in creation order, so one string shows both how many went up and which.
    const auto uploaded = [&] {
        QStringList out;
        for (const QString& id : ids)
            out << (a->remoteAudio(id) ? QStringLiteral("up") : QStringLiteral("-"));
        return out.join(QLatin1Char(' '));
    };
    a->step(ws);
    EXPECT_EQ(uploaded(), QStringLiteral("up up up - -"));
    a->step(ws);
    EXPECT_EQ(uploaded(), QStringLiteral("up up up up up"));

    // Auto sync off: the manual note goes even after an automatic one.
    const QString automatic = recordedNote();
    const QString manual = recordedNote(QStringLiteral("manual"));
    // Auto sync is off for this step. The automatic note was created first, so the manual one gets
    // its turn only if automatic notes are passed over, not waited for.
    a->step(ws, false);
    EXPECT_FALSE(a->remoteAudio(automatic).has_value());
    EXPECT_TRUE(a->remoteAudio(manual).has_value());
    // A note without any recording is given up until the app quits.
    const QString noRecording = newId();
    // No track is added, so there is no playable file to encode. The note lands in the skipped set
    // instead of the retry schedule.
    a->addMeeting(noRecording, ws, runTask(a->rpc->pushNote(ws, notePayload(noRecording), std::nullopt)));
    a->step(ws);
    EXPECT_TRUE(a->remoteAudio(automatic).has_value());
    EXPECT_TRUE(a->audio->audioSkipped().count(noRecording));
}

TEST_F(SyncAudioTest, ARecordingTheCloudAlreadyHasIsTakenOverOrGivenUp)
{
    const QString id = recordedNote();
    a->step(ws);
    const auto path = a->remoteAudio(id);
    ASSERT_TRUE(path.has_value());

    // Computer B recorded the same note (its server version known, no path).
    for (bool download : {true, false}) {
        SCOPED_TRACE(download);
        Computer b(email, ws, &clock);
        // Version 2 is what the cloud has since A's upload, so B's note is current in all but the
        // path.
        b.addMeeting(id, ws, 2);
        b.addTrack(id);
        const int requests = backend().storageRequests();
        b.step(ws, true, download);
        // Neither case sends the recording again: what the cloud already has is found out without
        // a storage request.
        EXPECT_EQ(backend().storageRequests(), requests);
        // With downloads allowed the cloud's path is saved, and B can fetch that recording later.
        // With them off no path is saved and the note is skipped.
        EXPECT_EQ(b.remoteAudio(id), download ? path : std::nullopt);
        EXPECT_EQ(b.audio->audioSkipped().count(id), download ? 0u : 1u);
    }
}

TEST_F(SyncAudioTest, ServerPathsNeverChooseALocalFile)
{
    struct Case {
        const char* path;
        bool webOnly;
    };
    // The refused paths climb upwards, hold dot or empty segments, a backslash or an encoded
    // slash, or have a missing or overlong extension. The last three are well formed but in web
    // recording formats, recognised whatever the letter case.
    const Case cases[] = {
        {"w/n/../../../../escape.m4a", false},
        {"w/n/a.m4a/../../x", false},
        {"w/n/./a.m4a", false},
        {"w//a.m4a", false},
        {"w/n/a.m4a\\..\\x", false},
        {"w/n/noextension", false},
        {"w/n/a.toolongext9", false},
        {"w/n/a.m4a%2f..", false},
        {"w/n/a.WEBM", true},
        {"w/n/a.Ogg", true},
        {"w/n/a.opus", true},
    };
    // The rows added below change only the database files, which the listing leaves out, so any
    // difference comes from a download.
    const QStringList before = filesUnder(a->dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString id = newId();
        a->addMeeting(id, ws, 1, QStringLiteral("auto"), QString::fromLatin1(c.path));
        const int requests = backend().storageRequests();
        // Each path must end in one of the two exceptions. Returning normally is reported as a
        // failure, and any other exception escapes and fails the test.
        try {
            a->download(id);
            ADD_FAILURE() << "fetched";
        } catch (const WebAudioOnly&) {
            EXPECT_TRUE(c.webOnly);
        } catch (const CloudAudioPathException&) {
            EXPECT_FALSE(c.webOnly);
        }
        // The path is judged before storage is asked for anything.
        EXPECT_EQ(backend().storageRequests(), requests);
    }
    // Nothing was written, inside the meeting folders or outside them.
    EXPECT_EQ(filesUnder(a->dir.path()), before);
    EXPECT_EQ(WebAudioOnly().toString(), QStringLiteral("웹에서 녹음한 노트는 웹에서 들을 수 있어요"));

    // A target outside the recordings' meeting folders is refused too.
    const QString id = newId();
    // The cloud path is well formed this time, so only the target can be the reason for the
    // refusal.
    a->addMeeting(id, ws, 1, QStringLiteral("auto"), QStringLiteral("w/n/a.m4a"));
    const QString outside = a->dir.filePath(QStringLiteral("elsewhere/mic.wav"));
    EXPECT_THROW(runTask(a->audio->downloadCloudAudio(id, outside, a->converter())), CloudAudioPathException);
    // Not even the parent folder is made: the target is checked before anything is created on
    // disk.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(outside).absolutePath()));
}

TEST_F(SyncAudioTest, AFailedConversionLeavesTheTargetAsItWas)
{
    // An object that is no audio at all, as the note's cloud recording.
    const QString id = newId();
    runTask(a->rpc->pushNote(ws, notePayload(id), std::nullopt));
    const QString path = runTask(a->rpc->audioBegin(id, QStringLiteral("m4a")));
    const QString junk = a->dir.filePath(QStringLiteral("junk.m4a"));
    {
        // The inner block closes the file, so all 4096 bytes are on disk before the upload reads
        // it.
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    runTask(a->rpc->uploadObject(path, junk, QStringLiteral("audio/mp4")));
    a->addMeeting(id, ws, 1, QStringLiteral("auto"), path);
    const QString target = a->recorder.trackFile(id, AudioSource::mic);
    QDir().mkpath(QFileInfo(target).absolutePath());
    {
        // Stands for a track that was there before. Its content shows later whether the failed
        // download touched it.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // The download itself succeeds; the host's converter then rejects the bytes, and its
    // convert_failed error surfaces as this type.
    EXPECT_THROW(a->download(id), MeetingPlatformException);
    // The fetched object and any partial output must be gone too, leaving the old track alone in
    // the folder.
    EXPECT_EQ(filesUnder(a->recorder.meetingDir(id)), QStringList{QStringLiteral("mic.wav")});
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
}

class ForbiddenDownloadTest : public SyncAudioTest {
protected:
    // A constructor runs before SetUp, so the workspace is created with this policy already in
    // place.
    ForbiddenDownloadTest() { policy = QStringLiteral(R"({"allow_pc_download": false})"); }
};

TEST_F(ForbiddenDownloadTest, ThePolicyRefusesBeforeAnyTransfer)
{
    const QString id = newId();
    // The path is well formed and the target valid, so nothing but the policy can refuse. No such
    // object has to exist, as it is never asked for.
    a->addMeeting(id, ws, 1, QStringLiteral("auto"), QStringLiteral("w/n/a.m4a"));
    // Before any run the policy of this workspace is not known yet.
    EXPECT_FALSE(a->sync->isPcDownloadBlocked());
    // The run brings the policy from the backend; the block takes effect from then on.
    runTask(a->sync->sync(), 60'000);
    ASSERT_TRUE(a->sync->isPcDownloadBlocked());
    const int requests = backend().storageRequests();
    EXPECT_THROW(a->download(id), PcDownloadDisabled);
    EXPECT_EQ(backend().storageRequests(), requests);
    // The refusal comes before the meeting's folder is created.
    EXPECT_FALSE(QFileInfo::exists(a->recorder.meetingDir(id)));
    EXPECT_EQ(PcDownloadDisabled().toString(), QStringLiteral("조직 정책으로 이 PC에 내려받지 않아요"));
}

}  // namespace
}  // namespace orv::test
