#pragma once

// What the speech tests share: the voice-activity-only load and the text of
// a recognition failure.

#include "app/speech/asr_exception.h"
#include "app/speech/whisper_config.h"
#include "tests/support/run_task.h"
#include "tests/support/speech_data.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace orv::test {

// Whisper with the real voice-activity model and no recognition model.
inline WhisperConfig vadOnlyConfig()
{
    WhisperConfig c;
    c.vadModelPath = speechData("for-tests-silero-v6.2.0-ggml.bin");
    return c;
}

// The AsrException's message of a task, or "(no error)".
template <typename T> QString asrError(QCoro::Task<T> task, int timeoutMs = 30'000)
{
    try {
        runTask(std::move(task), timeoutMs);
    } catch (const AsrException& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

}  // namespace orv::test
