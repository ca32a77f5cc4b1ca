/*
 * Client side of offline recognition: hot words and samples go out as worker requests, and replies
 * come back as a count or a transcript with timed words. The reply parser at the end is a free
 * function because the streaming client reads its final transcript with it too.
 */
#include "app/speech/engine/vq_offline_worker.h"

#include "app/speech/engine/offline_speech_engine.h"
#include "app/speech/engine/vq_protocol.h"

namespace orv {

namespace p = vq_protocol;

namespace {

Value offlineArguments(const VqOfflineModelFiles& files, int threads)
{
    // The vocabulary is optional, but its slot is always filled: an empty string stands in for the
    // pair, so the list keeps six entries.
    ValueList args{p::pathValue(files.encoder), p::pathValue(files.decoder), p::pathValue(files.joiner),
                   p::pathValue(files.tokens), Value(int64_t(threads)),
                   files.vocabulary.file.isEmpty() ? Value(QString()) : p::pathValue(files.vocabulary)};
    return Value(std::move(args));
}

}  // namespace

QCoro::Task<std::unique_ptr<VqOfflineWorker>> VqOfflineWorker::spawn(VqOfflineModelFiles files, int threads,
                                                                     VqWorkerHandle::WorkerFactory factory)
{
    auto spawning = VqWorkerHandle::spawn(QStringLiteral("vq_asr_worker"), offlineArguments(files, threads), std::move(factory));
    auto handle = co_await spawning;
    co_return std::make_unique<VqOfflineWorker>(std::move(handle));
}

QCoro::Task<int> VqOfflineWorker::setHotwords(QStringList hotwords)
{
    // The worker answers with an integer, which is handed on as it is.
    auto calling = handle_->call(QStringLiteral("hotwords"), p::textList(hotwords));
    const Value reply = co_await calling;
    co_return int(reply.toInt());
}

QCoro::Task<EngineTranscript> VqOfflineWorker::transcribe(std::vector<float> samples)
{
    auto calling = handle_->call(QStringLiteral("transcribe"), Value(std::move(samples)));
    const Value reply = co_await calling;
    co_return transcriptFromReply(reply);
}

QCoro::Task<void> VqOfflineWorker::close()
{
    co_await handle_->close();
}

// For example ["hello", 120, [["hello", 0.24, 0.32]]] gives the text "hello", 120 ms elapsed and
// one word from 0.24 to 0.32. An empty word list is valid.
EngineTranscript transcriptFromReply(const Value& reply)
{
    // Reading errors are rethrown as VqWorkerException, so a partly filled transcript never
    // reaches the caller.
    try {
        const ValueList& l = reply.toList();
        EngineTranscript t;
        t.text = l.at(0).toString();
        t.elapsedMs = l.at(1).toInt();
        for (const Value& w : l.at(2).toList()) {
            const ValueList& e = w.toList();
            t.words.push_back({e.at(0).toString(), e.at(1).toDouble(), e.at(2).toDouble()});
        }
        return t;
    } catch (const std::exception& e) {
        throw VqWorkerException(QStringLiteral("malformed transcript reply: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace orv
