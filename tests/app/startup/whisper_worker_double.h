#pragma once

// The real whisper worker with the test data's models and, when asked, a
// scripted text for each utterance: the catalog's models are placeholder
// files in these tests, so loads are pointed at the test models, and the
// vocabulary-only tiny model recognises nothing, so a text can stand in (or a
// model that emits text, given as whisperModel). It can also be slow to load
// or to recognise, as a large model on a small machine is.

#include "app/core/worker.h"
#include "app/core/worker_promise.h"
#include "app/speech/whisper_config.h"
#include "app/speech/whisper_protocol.h"
#include "tests/support/speech_data.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orv::test {

// A tiny whisper model with random weights whose decoder emits a few text
// tokens for every utterance: the real library recognises, and every
// utterance it is given becomes a line. Made once per test process (and
// again when a suite before removed it).
inline QString textWhisperModel()
{
    const QString out = QDir::tempPath() + QStringLiteral("/orvane-continuity-%1.bin").arg(QCoreApplication::applicationPid());
    if (QFileInfo::exists(out))
        return out;
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {sourceDir() + QStringLiteral("/scripts/fixtures/make_whisper_model.py"), out, QStringLiteral("--preset"),
             QStringLiteral("tiny"), QStringLiteral("--tokens"), QStringLiteral("3"), QStringLiteral("--vocab-from"),
             speechData("for-tests-ggml-tiny.bin")});
    if (!p.waitForFinished(120'000) || p.exitCode() != 0)
        throw std::runtime_error("make_whisper_model.py failed: " + p.readAllStandardError().toStdString());
    return out;
}

struct WhisperWorkerRecord {
    std::vector<WhisperConfig> loads;  // as the app asked, before the paths were replaced
    int utterances = 0;                // transcriptions the app asked for
    int vadCalls = 0;
    int starts = 0;                    // worker processes started
};

class TestModelWhisperWorker : public Worker {
public:
    // text: the answer of every transcription; none lets the real model answer.
    TestModelWhisperWorker(WhisperWorkerRecord* record, std::optional<QString> text)
        : record_(record), text_(std::move(text))
    {
        ProcessWorker::Options options;
        options.name = whisper_protocol::kWorkerName;
        inner_ = std::make_unique<ProcessWorker>(std::move(options));
        connect(inner_.get(), &Worker::died, this, &Worker::died);
        connect(inner_.get(), &Worker::message, this, &Worker::message);
    }

    QString whisperModel;                    // empty: the vocabulary-only tiny model
    std::chrono::milliseconds loadDelay{0};  // before the worker is asked to load
    std::chrono::milliseconds transcribeDelay{0};

    // The answer of every transcription from now on; none lets the model answer.
    void answerWith(std::optional<QString> text) { text_ = std::move(text); }
    // Transcriptions with a given answer wait until released: a recogniser
    // that falls behind by as much as the test needs, however slowly the
    // machine cuts the speech into utterances.
    void holdTranscriptions() { holding_ = true; }
    void releaseTranscriptions()
    {
        holding_ = false;
        for (auto& waiting : std::exchange(held_, {}))
            waiting.resolve();
    }

    QString name() const override { return inner_->name(); }
    QCoro::Task<void> start() override
    {
        ++record_->starts;
        return inner_->start();
    }
    qint64 processId() const { return static_cast<ProcessWorker*>(inner_.get())->processId(); }
    bool isRunning() const override { return inner_->isRunning(); }
    void post(Value body) override { inner_->post(std::move(body)); }
    QCoro::Task<void> dispose(std::chrono::milliseconds timeout) override { return inner_->dispose(timeout); }

    QCoro::Task<Value> request(Value body) override
    {
        namespace wp = whisper_protocol;
        const QString op = body[wp::kOp].toString();
        if (op == wp::kLoad) {
            WhisperConfig config = WhisperConfig::fromValue(body[wp::kConfig]);
            record_->loads.push_back(config);
            if (!config.whisperModelPath.isEmpty())
                config.whisperModelPath = whisperModel.isEmpty() ? speechData("for-tests-ggml-tiny.bin") : whisperModel;
            config.vadModelPath = speechData("for-tests-silero-v6.2.0-ggml.bin");
            config.useGpu = false;
            body = Value(ValueMap{{wp::kOp, Value(op)}, {wp::kConfig, config.toValue()}});
            if (loadDelay.count() > 0) {
                auto waiting = sleep(loadDelay);
                co_await waiting;
            }
        } else if (op == wp::kVadProbs) {
            ++record_->vadCalls;
        } else if (op == wp::kTranscribe) {
            ++record_->utterances;
            if (text_ && holding_) {
                Promise<void> released;
                held_.push_back(released);
                co_await released;
            }
            if (text_ && transcribeDelay.count() > 0) {
                auto waiting = sleep(transcribeDelay);
                co_await waiting;
            }
            if (text_)
                co_return Value(ValueMap{{wp::kText, Value(*text_)},
                                         {wp::kElapsedMs, Value(int64_t(1))},
                                         {wp::kNoSpeech, Value(0.01)}});
        }
        auto forwarding = inner_->request(std::move(body));
        Value reply = co_await forwarding;
        if (op == wp::kTranscribe && transcribeDelay.count() > 0) {
            auto waiting = sleep(transcribeDelay);
            co_await waiting;
        }
        co_return reply;
    }

private:
    static QCoro::Task<void> sleep(std::chrono::milliseconds ms)
    {
        Promise<void> later;
        QTimer::singleShot(ms, [later]() mutable { later.resolve(); });
        co_await later;
    }

    WhisperWorkerRecord* record_;
    std::optional<QString> text_;
    bool holding_ = false;
    std::vector<Promise<void>> held_;
    std::unique_ptr<Worker> inner_;
};

}  // namespace orv::test
