/*
 * Runs a handler on its own thread and brings its results back to the thread the worker object
 * lives on. Requests enter a locked queue; the thread takes them one by one and queues a callback
 * that settles the promise stored under the request's id. The queue state is jointly owned, so it
 * survives when the thread is let go, while Impl is touched only in callbacks on the main side. A
 * generation number and a cleared receiver keep an old thread from affecting a later one. start()
 * has to come before requests, and disposal or destruction fails whatever is still pending.
 */
#include "app/core/worker.h"

#include "app/core/error_text.h"
#include "app/core/worker_promise.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace orv {

namespace {

// Shared between the main side and one worker thread. Everything the thread
// sends back goes through post(), which drops it once the main side let go.
struct ThreadState {
    struct Job {
        int64_t id;  // 0: a post, no reply
        Value body;
    };

    ThreadWorker::Handler handler;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    QObject* receiver = nullptr;  // guarded by mutex

    // The lock is held through invokeMethod so that release() cannot clear the receiver between
    // the test and the call. The functor itself runs later from the event loop, without the lock.
    template <typename F> void post(F&& f)
    {
        std::lock_guard lock(mutex);
        if (receiver)
            QMetaObject::invokeMethod(receiver, std::forward<F>(f), Qt::QueuedConnection);
    }
};

}  // namespace

struct ThreadWorker::Impl {
    QString name;
    Handler handler;
    std::shared_ptr<ThreadState> state;
    std::thread thread;
    // Starts at 1 because id 0 marks a post.
    int64_t nextId = 1;
    std::unordered_map<int64_t, Promise<Value>> pending;
    std::optional<Promise<void>> disposing;
    // dispose() keeps a copy across its wait, which lets it see that the worker was destroyed
    // meanwhile.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Raised at each start and after each disposal; a callback carrying an older number does
    // nothing.
    int generation = 0;
    bool threadEnded = false;

    void failPending(const QString& message)
    {
        // The map is emptied before the first rejection, so code that reacts to one cannot disturb
        // this loop.
        auto taken = std::exchange(pending, {});
        for (auto& [id, promise] : taken)
            promise.reject(WorkerException(message));
    }

    // Lets go of the thread: it ends after its current job and reports nothing more.
    void release()
    {
        if (!state)
            return;
        {
            std::lock_guard lock(state->mutex);
            state->stopping = true;
            state->receiver = nullptr;
            state->jobs.clear();
        }
        state->wake.notify_all();
        state.reset();
        // Destroying a joinable std::thread would end the program. The detached thread keeps its
        // own reference to the state, so dropping ours above is no problem for it.
        if (thread.joinable())
            thread.detach();
    }
};

ThreadWorker::ThreadWorker(QString name, Handler handler, QObject* parent)
    : Worker(parent), d(std::make_unique<Impl>())
{
    d->name = std::move(name);
    d->handler = std::move(handler);
}

ThreadWorker::~ThreadWorker()
{
    *d->alive = false;
    // The thread is cut off first, so it can queue nothing more for this object while the waiting
    // callers are being failed.
    d->release();
    d->failPending(d->name + QStringLiteral(" disposed"));
    if (d->disposing)
        d->disposing->resolve();
}

QString ThreadWorker::name() const { return d->name; }

bool ThreadWorker::isRunning() const { return d->state && !d->disposing; }

QCoro::Task<void> ThreadWorker::start()
{
    if (d->disposing)
        throw WorkerException(d->name + QStringLiteral(" disposing"));
    if (d->state)
        co_return;
    auto state = std::make_shared<ThreadState>();
    state->handler = d->handler;
    state->receiver = this;
    const int generation = ++d->generation;
    d->threadEnded = false;
    Impl* impl = d.get();
    ThreadWorker* self = this;
    d->thread = std::thread([state, impl, self, generation] {
        const ThreadWorker::Poster poster = [state, self](Value body) {
            state->post([self, body = std::move(body)] { Q_EMIT self->message(body); });
        };
        for (;;) {
            ThreadState::Job job;
            {
                std::unique_lock lock(state->mutex);
                // The condition covers spurious wake-ups and a job queued before the thread began
                // to wait. Stopping is tested first afterwards, so it wins over queued jobs.
                state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
                if (state->stopping)
                    break;
                job = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            Value result;
            std::exception_ptr error;
            // The handler runs without the lock, so requests and posts can be queued meanwhile. An
            // exception leaving the thread function would end the program, hence it is caught and
            // carried along.
            try {
                result = state->handler(job.body, poster);
            } catch (...) {
                error = std::current_exception();
            }
            // A post has nobody waiting, so both its result and its error end here.
            if (job.id == 0)
                continue;
            state->post([impl, generation, id = job.id, result = std::move(result), error]() mutable {
                if (impl->generation != generation)
                    return;
                // The entry is gone when the request was failed before this callback ran.
                auto it = impl->pending.find(id);
                if (it == impl->pending.end())
                    return;
                Promise<Value> promise = it->second;
                impl->pending.erase(it);
                if (error)
                    promise.reject(WorkerException(errorMessageOf(error)));
                else
                    promise.resolve(std::move(result));
            });
        }
        // Tells a waiting disposal that the thread is done.
        state->post([impl, generation] {
            if (impl->generation != generation)
                return;
            impl->threadEnded = true;
            if (impl->disposing)
                impl->disposing->resolve();
        });
    });
    // Set only once the thread exists: if creating it throws, isRunning() stays false.
    d->state = std::move(state);
}

QCoro::Task<Value> ThreadWorker::request(Value body)
{
    if (!isRunning())
        throw WorkerException(d->name + QStringLiteral(" not running"));
    const int64_t id = d->nextId++;
    Promise<Value> reply;
    // Both copies of the promise share one outcome: the callback settles the stored one and the
    // await below receives it.
    d->pending.emplace(id, reply);
    {
        std::lock_guard lock(d->state->mutex);
        d->state->jobs.push_back({id, std::move(body)});
    }
    d->state->wake.notify_one();
    co_return co_await reply;
}

void ThreadWorker::post(Value body)
{
    if (!isRunning())
        return;
    {
        std::lock_guard lock(d->state->mutex);
        d->state->jobs.push_back({0, std::move(body)});
    }
    d->state->wake.notify_one();
}

QCoro::Task<void> ThreadWorker::dispose(std::chrono::milliseconds timeout)
{
    if (d->disposing) {
        co_await *d->disposing;
        co_return;
    }
    if (!d->state)
        co_return;
    Promise<void> finished;
    // From here isRunning() is false, so new requests and posts are refused although the state
    // still exists.
    d->disposing = finished;
    {
        std::lock_guard lock(d->state->mutex);
        d->state->stopping = true;
        // Dropped jobs never run; their promises stay in pending until failPending() below.
        d->state->jobs.clear();
    }
    d->state->wake.notify_all();
    // The thread ends after its current job; one that overruns the bound is let go.
    QTimer::singleShot(timeout, this, [finished]() mutable { finished.resolve(); });
    // Copied before suspending, since the destructor may run during the wait. It resolves the same
    // promise, and then no member may be touched.
    auto alive = d->alive;
    co_await finished;
    if (!*alive)
        co_return;
    // A thread that reported its end is only returning: joining it is immediate.
    if (d->threadEnded && d->thread.joinable())
        d->thread.join();
    // After a join this only drops the state; after a time-out it also cuts off and detaches the
    // thread that is still busy.
    d->release();
    ++d->generation;
    d->failPending(d->name + QStringLiteral(" disposed"));
    // Cleared last, which lets start() work again.
    d->disposing.reset();
}

}  // namespace orv
