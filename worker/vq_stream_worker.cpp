// "vq_stream_worker": the streaming recogniser of the second speech engine.

#include "worker/vq/hotword_graph.h"
#include "app/speech/engine/vq_protocol.h"
#include "worker/vq/vq_stream_recognizer.h"
#include "worker/vq_serve.h"

#include <map>

namespace orv::vq {

namespace {

namespace p = vq_protocol;

// The members' order matters: each stream holds a reference to the recogniser, and streams,
// declared later, is destroyed first.
struct StreamState {
    std::unique_ptr<VqStreamRecognizer> recognizer;
    std::shared_ptr<const HotwordGraph> hotwords;
    VqHotwordSlot slot;
    std::map<int64_t, std::unique_ptr<VqStream>> streams;
    // Only ever counts up, so a late call with the id of a finished stream fails instead of
    // reaching a newer one.
    int64_t nextId = 1;

    // The reference is good only until the entry is erased by "finish", "cancel" or close.
    VqStream& find(int64_t id)
    {
        auto it = streams.find(id);
        if (it == streams.end())
            throw StateError(QStringLiteral("no stream ") + QString::number(id));
        return *it->second;
    }
};

// Gives [text, elapsedMs, words], each word again as [word, start, end].
Value transcriptValue(const EngineTranscript& t)
{
    ValueList words;
    for (const TimedWord& w : t.words)
        words.push_back(Value(ValueList{Value(w.word), Value(w.start), Value(w.end)}));
    return Value(ValueList{Value(t.text), Value(t.elapsedMs), Value(std::move(words))});
}

ServeOps makeStreamOps()
{
    auto state = std::make_shared<StreamState>();
    ServeOps ops;
    ops.failurePrefix = QStringLiteral("스트리밍 전사 모델을 열 수 없습니다: ");
    ops.open = [state](const Value& args) {
        const ValueList& a = args.toList();
        if (a.size() < 8)
            throw ArgumentError(QStringLiteral("vq_stream_worker expects 8 arguments"));
        VqStreamModelFiles files{p::pathFrom(a[0]), p::pathFrom(a[1]), p::pathFrom(a[2]), p::pathFrom(a[3]),
                                 p::pathFrom(a[4]), p::pathFrom(a[5]), {}};
        // Bounded before the cast to int: 0 turns into 1 and 1000 into 64.
        const int threads = int(std::clamp<int64_t>(a[6].toInt(), 1, 64));
        // Only an empty string leaves the vocabulary unset; anything else must be a path that
        // pathFrom accepts.
        if (!(a[7].is<QString>() && a[7].toString().isEmpty()))
            files.vocabulary = p::pathFrom(a[7]);
        state->recognizer = VqStreamRecognizer::open(files, threads);
        state->slot.vocabularyPath = files.vocabulary;
    };
    ops.handle = [state](const QString& method, const Value& args, const Progress&) -> Value {
        if (method == QLatin1String("hotwords")) {
            HotwordContext context = buildHotwordContext(args, state->slot);
            // Takes effect for streams opened from now on. Streams already open keep the graph
            // they were given, and the shared pointer keeps that graph alive for them.
            state->hotwords = context.graph;
            return Value(int64_t(context.count));
        }
        // Opens one stream on the loaded models; loading them is the work of ops.open above. The
        // caller must pass the returned id to the calls below.
        if (method == QLatin1String("open")) {
            const int64_t id = state->nextId++;
            // The stream refers to *recognizer, so a start must have succeeded before this.
            state->streams[id] = std::make_unique<VqStream>(*state->recognizer, state->hotwords);
            return Value(id);
        }
        if (method == QLatin1String("accept")) {
            const ValueList& a = args.toList();
            if (a.size() < 2 || !a[1].is<std::vector<float>>())
                throw ArgumentError(QStringLiteral("accept expects [id, float buffer]"));
            auto partial = state->find(a[0].toInt()).accept(a[1].as<std::vector<float>>());
            // With no partial text to report the reply is null, which differs from an empty
            // string.
            return partial ? Value(*partial) : Value();
        }
        if (method == QLatin1String("finish")) {
            const int64_t id = args.toInt();
            auto it = state->streams.find(id);
            if (it == state->streams.end())
                throw StateError(QStringLiteral("no stream ") + QString::number(id));
            // Taken out of the map before finish() runs, so the id is gone even if finish()
            // throws, and the stream is freed on return. A second "finish" with the same id raises
            // StateError.
            std::unique_ptr<VqStream> stream = std::move(it->second);
            state->streams.erase(it);
            return transcriptValue(stream->finish());
        }
        if (method == QLatin1String("cancel")) {
            // Unlike "finish", an unknown id is ignored here, so a cancel that comes after the
            // stream has ended is no error.
            auto it = state->streams.find(args.toInt());
            if (it != state->streams.end()) {
                it->second->cancel();
                state->streams.erase(it);
            }
            return {};
        }
        throw ArgumentError(QStringLiteral("unknown op ") + method);
    };
    ops.close = [state] {
        // Streams go first because they refer to the recogniser that is closed next.
        state->streams.clear();
        if (state->recognizer)
            state->recognizer->close();
    };
    return ops;
}

}  // namespace

}  // namespace orv::vq

ORV_REGISTER_WORKER("vq_stream_worker", ::orv::vq::serve(::orv::vq::makeStreamOps));
