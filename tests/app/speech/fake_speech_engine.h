#pragma once

// The second speech engine's double and an opener that hands it out.

#include "app/core/worker_promise.h"
#include "app/speech/speech_engine.h"

#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orv::test {

// A fixed sentence per utterance, chosen by the utterance's length so that the
// same audio on both sources reads the same; streams give a growing partial
// per accepted piece and a fixed final text.
class FakeSpeechEngine : public SpeechEngine {
public:
    QStringList texts{QStringLiteral("and so my fellow americans"),
                      QStringLiteral("ask not what your country can do for you"),
                      QStringLiteral("ask what you can do for your country"),
                      QStringLiteral("we choose to go to the moon in this decade"),
                      QStringLiteral("the quick brown fox jumps over the lazy dog")};
    bool streaming = false;
    int calls = 0;
    int delayMs = 0;
    int closes = 0;
    int opened = 0;
    int finished = 0;
    int cancelled = 0;
    std::map<int, int> pieces;
    int* totalCalls = nullptr;  // outlives the engine
    std::vector<QStringList>* hotwordCalls = nullptr;
    std::optional<QString> failWith;  // transcribe fails as the engine would
    std::vector<size_t> lengths;

    void stopByItself(const QString& reason) { Q_EMIT status(reason); }

    QCoro::Task<int> setHotwords(QStringList words) override
    {
        if (hotwordCalls)
            hotwordCalls->push_back(words);
        co_return int(words.size());
    }
    QCoro::Task<EngineTranscript> transcribe(std::vector<float> samples) override
    {
        ++calls;
        if (failWith)
            throw SpeechEngineException(*failWith);
        if (totalCalls)
            ++*totalCalls;
        lengths.push_back(samples.size());
        if (delayMs > 0) {
            Promise<void> later;
            QTimer::singleShot(delayMs, [later]() mutable { later.resolve(); });
            co_await later;
        }
        co_return EngineTranscript{texts[qsizetype((samples.size() / 512) % size_t(texts.size()))], {}, 1};
    }
    bool isStreaming() const override { return streaming; }
    QCoro::Task<int> openStream() override
    {
        ++opened;
        co_return opened;
    }
    QCoro::Task<std::optional<QString>> acceptStream(int id, std::vector<float>) override
    {
        co_return std::optional<QString>(QStringLiteral("partial %1").arg(++pieces[id]));
    }
    QCoro::Task<EngineTranscript> finishStream(int) override
    {
        ++finished;
        co_return EngineTranscript{QStringLiteral("ask not what your country can do for you"), {}, 1};
    }
    QCoro::Task<void> cancelStream(int) override
    {
        ++cancelled;
        co_return;
    }
    QCoro::Task<void> close() override
    {
        ++closes;
        co_return;
    }
};

// Hands out FakeSpeechEngines and remembers the last one.
struct FakeEngineOpener {
    FakeSpeechEngine* last = nullptr;  // dangles once the engine closed
    int delayMs = 0;
    int calls = 0;
    int opened = 0;
    bool failOpen = false;
    bool streaming = false;
    std::vector<QStringList> hotwordCalls;
    QStringList texts = FakeSpeechEngine().texts;
    EngineOpener opener()
    {
        return [this](QString) -> QCoro::Task<std::unique_ptr<SpeechEngine>> { return open(); };
    }
    QCoro::Task<std::unique_ptr<SpeechEngine>> open()
    {
        if (failOpen)
            throw SpeechEngineException(QStringLiteral("no pack"));
        auto engine = std::make_unique<FakeSpeechEngine>();
        engine->streaming = streaming;
        engine->hotwordCalls = &hotwordCalls;
        engine->delayMs = delayMs;
        engine->totalCalls = &calls;
        ++opened;
        last = engine.get();
        co_return std::unique_ptr<SpeechEngine>(std::move(engine));
    }
};

}  // namespace orv::test
