/*
 * Client side of streaming recognition, where one worker is addressed by stream id. The id
 * returned by open goes with each accept call that feeds samples, and the stream ends with finish,
 * which yields the transcript, or with cancel, which yields nothing. Hot words are set on the
 * worker without an id.
 */
#include "app/speech/engine/vq_stream_worker.h"

#include "app/speech/engine/vq_offline_worker.h"
#include "app/speech/engine/vq_protocol.h"

namespace orv {

namespace p = vq_protocol;

namespace {

// Eight positional entries; without a vocabulary the last is an empty string instead of a [file,
// entry] pair, so the length stays the same.
Value streamArguments(const VqStreamModelFiles& f, int threads)
{
    ValueList args{p::pathValue(f.encoder), p::pathValue(f.preprocessor), p::pathValue(f.settings), p::pathValue(f.decoder),
                   p::pathValue(f.joiner), p::pathValue(f.tokens), Value(int64_t(threads)),
                   f.vocabulary.file.isEmpty() ? Value(QString()) : p::pathValue(f.vocabulary)};
    return Value(std::move(args));
}

// Built with push_back because a braced list would copy its elements, and with them the whole
// audio buffer; this way the samples are moved.
Value acceptArguments(int id, std::vector<float> samples)
{
    ValueList a;
    a.push_back(Value(int64_t(id)));
    a.push_back(Value(std::move(samples)));
    return Value(std::move(a));
}

}  // namespace

QCoro::Task<std::unique_ptr<VqStreamWorker>> VqStreamWorker::spawn(VqStreamModelFiles files, int threads,
                                                                   VqWorkerHandle::WorkerFactory factory)
{
    auto spawning = VqWorkerHandle::spawn(QStringLiteral("vq_stream_worker"), streamArguments(files, threads), std::move(factory));
    auto handle = co_await spawning;
    co_return std::make_unique<VqStreamWorker>(std::move(handle));
}

QCoro::Task<int> VqStreamWorker::setHotwords(QStringList hotwords)
{
    auto calling = handle_->call(QStringLiteral("hotwords"), p::textList(hotwords));
    const Value reply = co_await calling;
    co_return int(reply.toInt());
}

QCoro::Task<int> VqStreamWorker::open()
{
    auto calling = handle_->call(QStringLiteral("open"));
    const Value reply = co_await calling;
    co_return int(reply.toInt());
}

QCoro::Task<std::optional<QString>> VqStreamWorker::accept(int id, std::vector<float> samples)
{
    auto calling = handle_->call(QStringLiteral("accept"), acceptArguments(id, std::move(samples)));
    const Value reply = co_await calling;
    // A null reply means no text for this chunk and stays distinct from an empty string, which is
    // returned as a value.
    if (reply.isNull())
        co_return std::nullopt;
    co_return reply.toString();
}

QCoro::Task<EngineTranscript> VqStreamWorker::finish(int id)
{
    auto calling = handle_->call(QStringLiteral("finish"), Value(int64_t(id)));
    const Value reply = co_await calling;
    co_return transcriptFromReply(reply);
}

QCoro::Task<void> VqStreamWorker::cancel(int id)
{
    auto calling = handle_->call(QStringLiteral("cancel"), Value(int64_t(id)));
    // The reply's content is dropped, but awaiting it lets a failure reach the caller.
    co_await calling;
}

QCoro::Task<void> VqStreamWorker::close()
{
    co_await handle_->close();
}

}  // namespace orv
