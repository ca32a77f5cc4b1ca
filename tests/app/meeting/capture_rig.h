/*
 * Every part a controller depends on is a member of one struct, so a test can drive the meeting
 * and inspect each part afterwards. The native host and the channel share one messenger, and the
 * controller reaches its collaborators through raw pointers into the struct. Two signal handlers
 * turn controller events into plain fields for tests to read. Teardown finishes the controller
 * first and shuts the host down after it.
 */
#pragma once

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/meeting/meeting_controller.h"
#include "app/meeting/repository_meeting_store.h"
#include "app/speech/whisper_backend.h"
#include "host/audio/meeting_native.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/host/audio/pulse_server.h"
#include "tests/support/run_task.h"
#include "tests/support/speech_data.h"

#include <memory>

namespace orv::test {

class NoActivity : public host::ProcessActivity {};

inline QCoro::Task<MeetingSettings> defaultSettings() { co_return MeetingSettings{}; }
inline QCoro::Task<bool> packInstalled() { co_return true; }

// One meeting over the real host capture on a private PulseAudio server, the
// real whisper worker, the real recorder and the meeting repository on a
// database file (with its disk reserve beside it). Made once the folders are
// in place, so the database's thread opens its file where the test put it.
struct CaptureRig {
    CaptureRig(PulseServer& server, const QString& dbFile, const QString& recordings)
        : db(dbFile), repository(db), store(repository, dbFile + QStringLiteral(".reserve")),
          recorder(recordings, log)
    {
        host::MeetingNative::Options options;
        options.soundServer = host::SoundServer{server.address(), std::chrono::milliseconds(3000)};
        options.activities = [](const QString&) { return std::make_unique<NoActivity>(); };
        options.log = [](const QString&) {};
        bridge = host::MeetingNative::create(messenger, std::move(options));
        engine.setSelectedPack(QStringLiteral("/packs/test"));
        MeetingController::Deps d;
        d.engine = &engine;
        d.gate = &gate;
        d.log = log;
        d.models = &models;
        d.channel = &channel;
        d.recorder = &recorder;
        d.store = &store;
        d.settings = [] { return defaultSettings(); };
        d.checkVoiceEngine = [](MeetingSettings, std::optional<QString>) { return packInstalled(); };
        d.recordAudio = [](const MeetingSettings&) { return true; };
        controller = std::make_unique<MeetingController>(std::move(d));
        QObject::connect(controller.get(), &MeetingController::meetingEvent, [this](const MeetingEvent& e) {
            ended += std::holds_alternative<MeetingEnded>(e) ? 1 : 0;
        });
        // The text is copied only during the recording phase, because the controller may hold a
        // different one once it is idle. A later text in the same phase replaces the earlier one.
        QObject::connect(controller.get(), &MeetingController::changed, [this] {
            if (controller->phase() == MeetingPhase::recording && controller->errorText())
                toldWhileRecording = *controller->errorText();
        });
    }
    ~CaptureRig()
    {
        // The controller shuts down while the bridge can still answer it. The explicit reset also
        // matters: toldWhileRecording is declared after controller, so implicit destruction would
        // remove that string before the controller whose handler writes to it.
        runTask(controller->shutdown(), 20'000);
        controller.reset();
        bridge->shutdown();
    }

    QStringList logs;
    // Must stay above recorder, whose initialiser receives it: members are built in declaration
    // order, whatever the constructor's list says.
    LogFn log = [this](const QString& l) { logs << l; };
    AppDatabase db;
    MeetingRepository repository;
    RepositoryMeetingStore store;
    Messenger messenger;
    std::shared_ptr<host::MeetingNative> bridge;
    MeetingChannel channel{&messenger};
    WhisperBackend backend;
    FakeEngineOpener opener;
    // Holds a pointer to backend, so backend has to be declared first and destroyed last.
    EngineAsr engine{&backend, opener.opener()};
    TranscriptionGate gate;
    MeetingRecorder recorder;
    ReadyModels models{speechData("for-tests-silero-v6.2.0-ggml.bin")};
    std::unique_ptr<MeetingController> controller;
    int ended = 0;
    QString toldWhileRecording;
};

}  // namespace orv::test
