// "vq_diar_worker": the speaker diariser of the second speech engine.

#include "worker/vq/speaker_diarizer.h"
#include "worker/vq/vq_decoding.h"
#include "app/speech/engine/vq_protocol.h"
#include "worker/vq_serve.h"
#include "app/speech/wav_reader.h"

#include <algorithm>

namespace orv::vq {

namespace {

namespace p = vq_protocol;

// Each turn becomes [start, end, speaker] in input order. Serves both the final result and the
// speech regions reported on the way.
Value turnsValue(const std::vector<SpeakerTurn>& turns)
{
    ValueList out;
    for (const SpeakerTurn& t : turns)
        out.push_back(Value(ValueList{Value(t.start), Value(t.end), Value(int64_t(t.speaker))}));
    return Value(std::move(out));
}

ServeOps makeDiarOps()
{
    // A shared pointer to an owning pointer: the lambdas are copied into std::function and must
    // all see one slot, which open fills later. The slot holds null until then.
    auto diarizer = std::make_shared<std::unique_ptr<Diarizer>>();
    ServeOps ops;
    ops.failurePrefix = QStringLiteral("화자분리 모델을 열 수 없습니다: ");
    ops.open = [diarizer](const Value& args) {
        const ValueList& a = args.toList();
        if (a.size() < 6)
            throw ArgumentError(QStringLiteral("vq_diar_worker expects 6 arguments"));
        const VqDiarModelFiles files{p::pathFrom(a[0]), p::pathFrom(a[1]), p::pathFrom(a[2])};
        // The limits apply before narrowing: -3 gives 1 thread, 8 stays 8, 100 gives 64.
        const int threads = int(std::clamp<int64_t>(a[3].toInt(), 1, 64));
        *diarizer = Diarizer::open(files, threads, a[4].toBool());
    };
    ops.handle = [diarizer](const QString& method, const Value& args, const Progress& progress) -> Value {
        // Both callbacks hold progress by reference, so they must not be kept beyond this call. A
        // bare number is a progress value and a list led by "speech" carries regions, so the
        // receiver can tell them apart by type.
        auto onProgress = [&progress](double f) { progress(Value(f)); };
        auto onSpeech = [&progress](const std::vector<SpeakerTurn>& regions) {
            progress(Value(ValueList{Value(QStringLiteral("speech")), turnsValue(regions)}));
        };
        if (method == QLatin1String("diarize")) {
            if (!args.is<std::vector<float>>())
                throw ArgumentError(QStringLiteral("diarize expects a float buffer"));
            return turnsValue((*diarizer)->run(args.as<std::vector<float>>(), onProgress, onSpeech));
        }
        if (method == QLatin1String("diarizeFile")) {
            if (!args.is<QString>())
                throw ArgumentError(QStringLiteral("diarizeFile expects a path"));
            // The whole file is read into memory first, then takes the same path as "diarize";
            // only the path crosses the socket, not the samples.
            const std::vector<float> samples = WavReader::readAll(args.toString());
            return turnsValue((*diarizer)->run(samples, onProgress, onSpeech));
        }
        throw ArgumentError(QStringLiteral("unknown op ") + method);
    };
    ops.close = [diarizer] {
        // Null when a close arrives before a start has filled the slot.
        if (*diarizer)
            (*diarizer)->close();
    };
    return ops;
}

}  // namespace

}  // namespace orv::vq

ORV_REGISTER_WORKER("vq_diar_worker", ::orv::vq::serve(::orv::vq::makeDiarOps));
