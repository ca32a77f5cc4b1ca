#pragma once

// A one-shot result that a coroutine can co_await, completed later from the
// main thread (a reply frame, a timer, a finished job). The awaiting coroutine
// is resumed from the event loop, never inside the code that completes it, so
// completing from inside a read loop or a destructor cannot re-enter it.

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv {

namespace detail {

inline void resumeLater(std::coroutine_handle<> handle)
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [handle] { handle.resume(); }, Qt::QueuedConnection);
    } else {
        handle.resume();
    }
}

template <typename T> struct PromiseState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void finish()
    {
        done = true;
        for (auto h : std::exchange(waiters, {}))
            resumeLater(h);
    }
};

}  // namespace detail

// Copies share one state. The first completion wins; later ones are ignored.
// Any number of coroutines may await a Promise<void>; a value is moved out to
// its awaiter, so a Promise<T> with a value has one awaiter.
template <typename T> class Promise {
public:
    Promise() : s_(std::make_shared<detail::PromiseState<T>>()) {}

    bool isDone() const { return s_->done; }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool resolve(std::type_identity_t<U> value)
    {
        if (s_->done)
            return false;
        s_->value.emplace(std::move(value));
        s_->finish();
        return true;
    }
    bool resolve()
        requires std::is_void_v<T>
    {
        if (s_->done)
            return false;
        s_->value = true;
        s_->finish();
        return true;
    }
    bool reject(std::exception_ptr error)
    {
        if (s_->done)
            return false;
        s_->error = std::move(error);
        s_->finish();
        return true;
    }
    template <typename E> bool reject(const E& error) { return reject(std::make_exception_ptr(error)); }

    auto operator co_await() const noexcept
    {
        struct Awaiter {
            std::shared_ptr<detail::PromiseState<T>> s;
            bool await_ready() const noexcept { return s->done; }
            void await_suspend(std::coroutine_handle<> h) noexcept { s->waiters.push_back(h); }
            T await_resume()
            {
                if (s->error)
                    std::rethrow_exception(s->error);
                if constexpr (!std::is_void_v<T>)
                    return std::move(*s->value);
            }
        };
        return Awaiter{s_};
    }

private:
    std::shared_ptr<detail::PromiseState<T>> s_;
};

}  // namespace orv
