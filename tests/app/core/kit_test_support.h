#pragma once

// Runs a task to completion on the test's event loop, with a bound, and
// rethrows its failure. Also waits for conditions without fixed sleeps.

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>

#include "tests/support/wait_until.h"

namespace orv::test {

namespace detail {

template <typename T> struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T> QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            out->value.emplace(co_await task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    if (out->loop)
        out->loop->quit();
}

}  // namespace detail

template <typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto out = std::make_shared<detail::Outcome<T>>();
    detail::drive<T>(std::move(task), out);
    if (!out->done) {
        QEventLoop loop;
        out->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        out->loop = nullptr;
    }
    if (!out->done)
        throw std::runtime_error("task did not finish in time");
    if (out->error)
        std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out->value);
}

}  // namespace orv::test

#include "app/core/message_value.h"
#include <ostream>

// Readable QString in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace orv {

// Short form for assertion messages (a 50 MiB list is not printed whole).
inline void PrintTo(const Value& v, std::ostream* os)
{
    *os << Value::kindName(v.kind()).toStdString();
    std::visit(
        [os](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, QString>)
                *os << " \"" << x.toStdString() << '"';
            else if constexpr (std::is_same_v<X, bool> || std::is_same_v<X, int64_t> || std::is_same_v<X, double>)
                *os << ' ' << x;
            else if constexpr (requires { x.size(); })
                *os << " of " << x.size();
        },
        v.storage());
}

}  // namespace orv
