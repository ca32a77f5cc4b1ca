// "vq_asr_worker": the offline recogniser of the second speech engine.

#include "worker/vq/hotword_graph.h"
#include "worker/vq/vq_offline_recognizer.h"
#include "app/speech/engine/vq_protocol.h"
#include "worker/vq_serve.h"

namespace orv::vq {

namespace {

namespace p = vq_protocol;

// Shared by the lambdas in makeAsrOps, so it lives as long as any of them. recognizer stays null
// until open succeeds, and hotwords carries the vocabulary path from open to the later "hotwords"
// calls.
struct AsrState {
    std::unique_ptr<VqOfflineRecognizer> recognizer;
    VqHotwordSlot hotwords;
};

// Each word becomes a [word, start, end] list, in input order; no words give an empty list, not
// null.
Value wordsValue(const std::vector<TimedWord>& words)
{
    ValueList out;
    for (const TimedWord& w : words)
        out.push_back(Value(ValueList{Value(w.word), Value(w.start), Value(w.end)}));
    return Value(std::move(out));
}

ServeOps makeAsrOps()
{
    auto state = std::make_shared<AsrState>();
    ServeOps ops;
    ops.failurePrefix = QStringLiteral("전사 모델을 열 수 없습니다: ");
    ops.open = [state](const Value& args) {
        const ValueList& a = args.toList();
        // Must come before the indexing below, which reads a[0] to a[5] without a check of its
        // own.
        if (a.size() < 6)
            throw ArgumentError(QStringLiteral("vq_asr_worker expects 6 arguments"));
        VqOfflineModelFiles files{p::pathFrom(a[0]), p::pathFrom(a[1]), p::pathFrom(a[2]), p::pathFrom(a[3]), {}};
        // Clamped as a 64-bit number before the cast, so 0 becomes 1, 500 becomes 64, and a huge
        // value can't wrap.
        const int threads = int(std::clamp<int64_t>(a[4].toInt(), 1, 64));
        // An empty string means no vocabulary and leaves that path at its default; a value of
        // another type still goes to pathFrom.
        if (!(a[5].is<QString>() && a[5].toString().isEmpty()))
            files.vocabulary = p::pathFrom(a[5]);
        state->recognizer = VqOfflineRecognizer::open(files, threads);
        // Reached only once the models are open; a throw above leaves the slot as it was.
        state->hotwords.vocabularyPath = files.vocabulary;
    };
    ops.handle = [state](const QString& method, const Value& args, const Progress&) -> Value {
        if (method == QLatin1String("hotwords")) {
            HotwordContext context = buildHotwordContext(args, state->hotwords);
            state->recognizer->setHotwords(context.graph);
            return Value(int64_t(context.count));
        }
        if (method == QLatin1String("transcribe")) {
            if (!args.is<std::vector<float>>())
                throw ArgumentError(QStringLiteral("transcribe expects a float buffer"));
            const EngineTranscript t = state->recognizer->transcribe(args.as<std::vector<float>>());
            return Value(ValueList{Value(t.text), Value(t.elapsedMs), wordsValue(t.words)});
        }
        throw ArgumentError(QStringLiteral("unknown op ") + method);
    };
    ops.close = [state] {
        // A close can come before any start, while recognizer is still null.
        if (state->recognizer)
            state->recognizer->close();
    };
    return ops;
}

}  // namespace

}  // namespace orv::vq

ORV_REGISTER_WORKER("vq_asr_worker", ::orv::vq::serve(::orv::vq::makeAsrOps));
