/*
 * Moves a callable onto the thread pool and lets the awaiting coroutine continue with its result.
 * Exceptions cross back as an exception_ptr inside that result, because QtConcurrent replaces
 * types not derived from QException with QUnhandledException.
 */
#pragma once

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace orv {

// Runs blocking file work on the thread pool; its failure is rethrown here
// as it was thrown (not wrapped by the pool).
template <typename F> QCoro::Task<std::invoke_result_t<F&>> offThread(F fn)
{
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        QFuture<std::exception_ptr> future = QtConcurrent::run([fn = std::move(fn)]() mutable -> std::exception_ptr {
            try {
                fn();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        });
        std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        using Out = std::pair<std::optional<R>, std::exception_ptr>;
        // The optional lets a failure travel without a value, so R needs no default constructor.
        QFuture<Out> future = QtConcurrent::run([fn = std::move(fn)]() mutable -> Out {
            try {
                return Out{fn(), nullptr};
            } catch (...) {
                return Out{std::nullopt, std::current_exception()};
            }
        });
        Out out = co_await future;
        if (out.second)
            std::rethrow_exception(out.second);
        // Without an exception the optional is filled, so it can be dereferenced here.
        co_return std::move(*out.first);
    }
}

}  // namespace orv
