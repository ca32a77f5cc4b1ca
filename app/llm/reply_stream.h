#pragma once

#include "app/core/worker_promise.h"
#include "app/llm/generation_stats.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// A single-subscription stream of reply text pieces: pieces wait until read,
// then exactly one end or failure. Main thread only.
class ReplyStream : public std::enable_shared_from_this<ReplyStream> {
public:
    static std::shared_ptr<ReplyStream> create() { return std::shared_ptr<ReplyStream>(new ReplyStream()); }

    // Producer side; calls after the end are ignored.
    void push(const QString& piece);
    void finish();
    void fail(std::exception_ptr error);
    bool isClosed() const { return closed_; }
    // The engine's token figures, set by the producer before the end.
    void setTokenFigures(const GenerationStats& figures) { figures_ = figures; }
    const GenerationStats& tokenFigures() const { return figures_; }

    // Run once by cancel(); producers set it to stop their work.
    void setCancelHook(std::function<void()> hook) { cancelHook_ = std::move(hook); }
    void cancel();

    // The next piece, nullopt at the end; throws the stream's failure.
    QCoro::Task<std::optional<QString>> next();
    // Every piece to the end.
    QCoro::Task<QStringList> readAll();

private:
    ReplyStream() = default;
    void wake();

    std::deque<QString> pieces_;
    std::exception_ptr error_;
    bool closed_ = false;
    std::function<void()> cancelHook_;
    GenerationStats figures_;
    std::optional<Promise<void>> waiting_;
};

using ReplyStreamPtr = std::shared_ptr<ReplyStream>;

}  // namespace orv
