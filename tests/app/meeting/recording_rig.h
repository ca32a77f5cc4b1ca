#pragma once

// One recording with the speech engines' and the host's doubles, the real
// recorder and the meeting repository on a database file: the process that
// the kill test kills, and the start-up that recovers after it.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/meeting/meeting_controller.h"
#include "app/meeting/repository_meeting_store.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/app/speech/fake_whisper_engine.h"
#include "tests/support/speech_data.h"

#include <memory>

namespace orv::test {

// The value of sample n of each fed track: a saw that no shifted or torn
// copy can match, exact in 16 bits.
inline int16_t fedValue(int64_t n)
{
    return int16_t((n * 7) % 20001 - 10000);
}

inline std::vector<float> fedFrame(int64_t first, size_t count)
{
    std::vector<float> frame(count);
    for (size_t i = 0; i < count; ++i)
        frame[i] = float(fedValue(first + int64_t(i))) / 32767.0f;
    return frame;
}

class RecordingRig {
public:
    RecordingRig(const QString& dbFile, const QString& recordingsDir)
        : db(dbFile), repository(db), store(repository), recorder(recordingsDir, {})
    {
        engine.setSelectedPack(QStringLiteral("/packs/test"));
        MeetingController::Deps d;
        d.engine = &engine;
        d.gate = &gate;
        d.models = &models;
        d.channel = &channel;
        d.recorder = &recorder;
        d.store = &store;
        d.settings = [] { return defaults(); };
        d.checkVoiceEngine = [](MeetingSettings, std::optional<QString>) { return installed(); };
        d.recordAudio = [](const MeetingSettings&) { return true; };
        controller = std::make_unique<MeetingController>(std::move(d));
    }

    AppDatabase db;
    MeetingRepository repository;
    RepositoryMeetingStore store;
    Messenger messenger;
    FakeHost host{messenger};
    MeetingChannel channel{&messenger};
    FakeWhisperEngine backend;
    FakeEngineOpener opener;
    EngineAsr engine{&backend, opener.opener()};
    TranscriptionGate gate;
    MeetingRecorder recorder;
    ReadyModels models{speechData("for-tests-silero-v6.2.0-ggml.bin")};
    std::unique_ptr<MeetingController> controller;

private:
    static QCoro::Task<MeetingSettings> defaults() { co_return MeetingSettings{}; }
    static QCoro::Task<bool> installed() { co_return true; }
};

}  // namespace orv::test
