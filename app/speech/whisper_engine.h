#pragma once

// Whisper as the facade sees it: voice activity for every meeting, and
// recognition when no engine pack is selected.

#include "app/speech/asr_result.h"
#include "app/speech/whisper_config.h"

#include <QObject>
#include <QString>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

class WhisperEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WhisperEngine() override = default;

    // An empty whisper model path loads voice activity only.
    virtual QCoro::Task<void> load(WhisperConfig config) = 0;
    virtual QCoro::Task<AsrResult> transcribe(std::vector<float> samples) = 0;
    // Clears the recurrent state of one source's voice activity.
    virtual QCoro::Task<void> vadReset(int key) = 0;
    // One probability per 512 samples; the count must be a multiple of 512.
    virtual QCoro::Task<std::vector<float>> vadProbs(int key, std::vector<float> samples) = 0;
    virtual QCoro::Task<void> dispose() = 0;
    virtual bool loaded() const = 0;
    // Threads of the transcriptions from now on; 0 goes back to the loaded configuration's.
    virtual void setCallThreads(int threads) { (void)threads; }

Q_SIGNALS:
    // For the user: worker deaths and shutdown trouble, delivered asynchronously.
    void status(const QString& text);
};

}  // namespace orv
