/*
 * Stands in for the whisper worker without a process or a model. Loading and disposing flip one
 * flag and leave a record of configurations and counts for tests to compare, while transcription
 * hands back a preset result whatever the audio. Voice probabilities are computed from the samples
 * alone, so no state carries over between calls or keys.
 */
#pragma once

// Whisper's double: voice activity from the signal's loudness, answered from
// the event loop as the worker's replies are.

#include "app/core/worker_promise.h"
#include "app/speech/whisper_engine.h"

#include <QMetaObject>
#include <QTimer>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test {

class FakeWhisperEngine : public WhisperEngine {
public:
    static constexpr size_t kWindow = 512;
    static constexpr double kSpeechRms = 0.015;  // about the model's share of speech windows in jfk.wav

    std::vector<WhisperConfig> loads;
    std::map<int, int> resets;
    int disposals = 0;
    int vadCalls = 0;
    AsrResult whisperResult{QStringLiteral("whisper text"), 1, 0.25};

    QCoro::Task<void> load(WhisperConfig config) override
    {
        loads.push_back(config);
        loaded_ = true;
        co_return;
    }
    QCoro::Task<AsrResult> transcribe(std::vector<float>) override
    {
        const AsrResult r = whisperResult;
        co_return r;
    }
    QCoro::Task<void> vadReset(int key) override
    {
        ++resets[key];
        co_return;
    }
    // The length is checked before the call is counted, so vadCalls covers accepted batches only.
    // An empty batch passes and gives no probabilities.
    QCoro::Task<std::vector<float>> vadProbs(int, std::vector<float> samples) override
    {
        if (samples.size() % kWindow != 0)
            throw std::invalid_argument("pcm length " + std::to_string(samples.size()) + " is not a multiple of 512");
        ++vadCalls;
        std::vector<float> probs;
        for (size_t at = 0; at < samples.size(); at += kWindow) {
            double sum = 0;
            for (size_t i = at; i < at + kWindow; ++i)
                sum += double(samples[i]) * samples[i];
            // A window held at 0.1 has an RMS of 0.1, above 0.015, and reads as speech at 0.95;
            // silence reads as 0.02.
            probs.push_back(std::sqrt(sum / kWindow) > kSpeechRms ? 0.95f : 0.02f);
        }
        // The zero timer makes the caller suspend at least once even though the answer is ready,
        // so code that wrongly relies on an immediate reply shows up in tests.
        Promise<void> answered;
        QTimer::singleShot(0, [answered]() mutable { answered.resolve(); });
        co_await answered;
        co_return probs;
    }
    QCoro::Task<void> dispose() override
    {
        ++disposals;
        loaded_ = false;
        co_return;
    }
    bool loaded() const override { return loaded_; }

    // The worker dies: unloaded at once, the reason reported later.
    void die(const QString& text)
    {
        // Cleared before the signal is queued, so a test can observe the time in which the worker
        // is gone but nobody has been told.
        loaded_ = false;
        QMetaObject::invokeMethod(this, [this, text] { Q_EMIT status(text); }, Qt::QueuedConnection);
    }

private:
    bool loaded_ = false;
};

}  // namespace orv::test
