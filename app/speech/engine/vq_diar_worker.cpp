/*
 * Puts typed diarisation calls in front of a worker that speaks only in Value messages. Spawning
 * packs the model files into a positional argument list; after that each call sends one request
 * and awaits one reply, which is parsed into speaker turns. Progress values that arrive before the
 * reply pass through a reader that sorts them into two callbacks. An adapter gives the same worker
 * the interface a refinement job expects.
 */
#include "app/speech/engine/vq_diar_worker.h"

#include "app/speech/engine/transcript_refiner.h"
#include "app/speech/engine/vq_protocol.h"

namespace orv {

namespace p = vq_protocol;

namespace {

// The list is positional, so its order must match what the worker reads: three [file, entry]
// pairs, then the thread count, then the flags.
Value diarArguments(const VqDiarModelFiles& files, int threads, bool coreML)
{
    // The last flag is not read by the worker.
    return Value(ValueList{p::pathValue(files.segmentation), p::pathValue(files.embedding), p::pathValue(files.settings),
                           Value(int64_t(threads)), Value(coreML), Value(false)});
}

// One progress channel carries two kinds of value, told apart by type. A number such as 0.4 is the
// fraction; a list such as ["speech", [[0.5, 2.0, 0]]] holds the speech regions. Anything else is
// ignored, and either callback may be empty.
VqWorkerHandle::ProgressFn progressReader(VqDiarWorker::FractionFn onFraction, VqDiarWorker::SpeechFn onSpeech)
{
    return [onFraction = std::move(onFraction), onSpeech = std::move(onSpeech)](const Value& v) {
        // Integers count as well, so a fraction sent as a whole 1 still reaches the callback.
        if (v.is<double>() || v.is<int64_t>()) {
            if (onFraction)
                onFraction(v.toDouble());
            return;
        }
        if (!v.is<ValueList>())
            return;
        const ValueList& l = v.toList();
        // The size and type checks come first because l[0] and l[1] are read without bounds
        // checks. A tagged list with malformed turns throws out of this callback.
        if (l.size() >= 2 && l[0].is<QString>() && l[0].toString() == QLatin1String("speech") && onSpeech)
            onSpeech(parseSpeakerTurns(l[1]));
    };
}

// Owns the worker and narrows its speech callback from speaker turns to plain regions.
class WorkerDiarizer : public RefineDiarizer {
public:
    explicit WorkerDiarizer(std::unique_ptr<VqDiarWorker> w) : worker_(std::move(w)) {}
    QCoro::Task<std::vector<SpeakerTurn>> diarizeFile(QString path, std::function<void(double)> onFraction,
                                                      std::function<void(std::vector<SpeechRegion>)> onSpeech) override
    {
        // Drops the speaker number, so {0.5, 2.0, 0} becomes {0.5, 2.0}. This wrapper is never
        // empty itself, so progressReader will call it in any case and the test for an empty
        // onSpeech has to be made in here.
        auto speech = [onSpeech = std::move(onSpeech)](std::vector<SpeakerTurn> turns) {
            std::vector<SpeechRegion> regions;
            for (const auto& t : turns)
                regions.push_back({t.start, t.end});
            if (onSpeech)
                onSpeech(std::move(regions));
        };
        return worker_->diarizeFile(std::move(path), std::move(onFraction), std::move(speech));
    }
    QCoro::Task<void> close() override { return worker_->close(); }

private:
    std::unique_ptr<VqDiarWorker> worker_;
};

}  // namespace

QCoro::Task<std::unique_ptr<VqDiarWorker>> VqDiarWorker::spawn(VqDiarModelFiles files, int threads, bool coreML,
                                                               VqWorkerHandle::WorkerFactory factory)
{
    auto spawning = VqWorkerHandle::spawn(QStringLiteral("vq_diar_worker"), diarArguments(files, threads, coreML), std::move(factory));
    auto handle = co_await spawning;
    co_return std::make_unique<VqDiarWorker>(std::move(handle));
}

QCoro::Task<std::vector<SpeakerTurn>> VqDiarWorker::diarizeFile(QString path, FractionFn onFraction, SpeechFn onSpeech)
{
    auto calling = handle_->call(QStringLiteral("diarizeFile"), Value(std::move(path)), progressReader(std::move(onFraction), std::move(onSpeech)));
    // Progress callbacks belong to the call; the turns returned come from this reply alone.
    const Value reply = co_await calling;
    co_return parseSpeakerTurns(reply);
}

QCoro::Task<std::vector<SpeakerTurn>> VqDiarWorker::diarize(std::vector<float> samples, FractionFn onFraction, SpeechFn onSpeech)
{
    auto calling = handle_->call(QStringLiteral("diarize"), Value(std::move(samples)), progressReader(std::move(onFraction), std::move(onSpeech)));
    const Value reply = co_await calling;
    co_return parseSpeakerTurns(reply);
}

QCoro::Task<void> VqDiarWorker::close()
{
    co_await handle_->close();
}

std::vector<SpeakerTurn> parseSpeakerTurns(const Value& value)
{
    // Whatever standard exception the reading raises, a short entry for instance, leaves as
    // VqWorkerException, so callers have one error type to handle. An empty list gives no turns,
    // and elements after the third are ignored.
    try {
        std::vector<SpeakerTurn> turns;
        for (const Value& t : value.toList()) {
            const ValueList& e = t.toList();
            turns.push_back({e.at(0).toDouble(), e.at(1).toDouble(), int(e.at(2).toInt())});
        }
        return turns;
    } catch (const std::exception& e) {
        throw VqWorkerException(QStringLiteral("malformed speaker turns: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<std::unique_ptr<RefineDiarizer>> openRefineDiarizer(EnginePackRoot root)
{
    auto spawning = VqDiarWorker::spawn(root.diarFiles(), 4, true);
    auto worker = co_await spawning;
    co_return std::make_unique<WorkerDiarizer>(std::move(worker));
}

}  // namespace orv
