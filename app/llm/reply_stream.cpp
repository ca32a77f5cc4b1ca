/*
 * Queues reply pieces between a producer and one reader, which suspends in next() on a promise
 * that wake() resolves.
 */
#include "app/llm/reply_stream.h"

namespace orv {

void ReplyStream::wake() {
    if (waiting_) {
        // Cleared before resolving, since a resumed reader may set waiting_ again.
        auto p = *waiting_;
        waiting_.reset();
        p.resolve();
    }
}

void ReplyStream::push(const QString& piece) {
    if (closed_)
        return;
    pieces_.push_back(piece);
    wake();
}

void ReplyStream::finish() {
    if (closed_)
        return;
    closed_ = true;
    wake();
}

void ReplyStream::fail(std::exception_ptr error) {
    if (closed_)
        return;
    error_ = std::move(error);
    closed_ = true;
    wake();
}

void ReplyStream::cancel() {
    // The hook is moved out before it runs, so a repeated cancel() does nothing. The stream closes
    // only when the producer ends it.
    if (auto hook = std::exchange(cancelHook_, {}))
        hook();
}

QCoro::Task<std::optional<QString>> ReplyStream::next() {
    // Keeps the stream alive while the reader is suspended.
    auto self = shared_from_this();
    while (true) {
        // Queued pieces come out before a failure or the end. The failure is thrown once; later
        // calls return nullopt.
        if (!pieces_.empty()) {
            QString piece = std::move(pieces_.front());
            pieces_.pop_front();
            co_return piece;
        }
        if (error_)
            std::rethrow_exception(std::exchange(error_, {}));
        if (closed_)
            co_return std::nullopt;
        Promise<void> p;
        waiting_ = p;
        co_await p;
    }
}

QCoro::Task<QStringList> ReplyStream::readAll() {
    auto self = shared_from_this();
    QStringList out;
    while (true) {
        std::optional<QString> piece = co_await next();
        if (!piece)
            break;
        out << *piece;
    }
    co_return out;
}

}  // namespace orv
