/*
 * Runs one worker process at a time and turns its answers into coroutine results and reply
 * streams. Each start raises generation_ and binds the worker's signal handlers to that number, so
 * signals from an earlier worker are ignored; conversations carry the number too and are refused
 * once it has moved on. ensureStarted must complete before a request or stream is sent, since both
 * fail without a started worker. A death and a disposal end alike: the reason is stored for the
 * generation, a pending start is rejected, open streams fail and generation_ rises again.
 */
#include "app/llm/llm_worker_host.h"

#include "app/core/timeout.h"
#include "app/core/worker.h"
#include "app/llm/llm_exception.h"
#include "app/llm/runtime_library_locator.h"

#include <QTimer>

namespace orv {

namespace {

const QString kBackendDisposed = QStringLiteral("backend disposed");
const QString kNotLoaded = QStringLiteral("backend not loaded");

// Request bodies are built outside coroutines: g++ 12 mishandles the
// temporaries of braced initialiser lists inside them.
Value requestBody(const char* type) { return ValueMap{{"type", type}}; }
Value requestBody(const char* type, const char* key, Value value) {
    return ValueMap{{"type", type}, {key, std::move(value)}};
}
Value loadBody(const EngineLoadConfig& config) {
    return ValueMap{{"type", "load"},
                    {"modelPath", config.modelPath},
                    {"cacheDir", config.cacheDir},
                    {"backend", backendName(config.backend)},
                    {"maxTokens", int64_t(config.maxTokens)}};
}
Value createBody(const std::optional<QString>& systemPrompt, const QList<ChatTurn>& history,
                 const SamplingParams& sampling) {
    ValueList turns;
    for (const auto& t : history)
        turns.push_back(ValueMap{{"role", t.role}, {"text", t.text}});
    ValueMap body{{"type", "create"},
                  {"sampling", ValueMap{{"temperature", sampling.temperature},
                                        {"topK", int64_t(sampling.topK)},
                                        {"topP", sampling.topP},
                                        {"repetitionPenalty", sampling.repetitionPenalty}}},
                  {"history", turns}};
    // The key is present even without a prompt, then holding an empty Value.
    body.emplace("system", systemPrompt ? Value(*systemPrompt) : Value());
    return body;
}

QString staleText(int64_t conversationId) {
    return QStringLiteral("conversation %1 belongs to a worker that has ended").arg(conversationId);
}

const QString kDeathPrefix = QStringLiteral("worker died: ");

// "worker died: " and the cause; the process worker's own text names the
// worker ("litert_lm_worker died: …"), which says nothing to a user.
QString deathText(const QString& cause)
{
    const QString named = QString::fromLatin1(LlmWorkerHost::kWorkerName) + QLatin1Char(' ') + kDeathPrefix;
    if (cause.startsWith(named))
        return kDeathPrefix + cause.mid(named.size());
    // A cause that already has the prefix is returned unchanged, because a failed start passes
    // through here twice: in ensureStarted and again in onDied. "exit 1" becomes "worker died:
    // exit 1" and stays so.
    return cause.startsWith(kDeathPrefix) ? cause : kDeathPrefix + cause;
}

}  // namespace

LlmWorkerHost::LlmWorkerHost(QObject* parent) : LlmWorkerHost(Options{}, parent) {}

LlmWorkerHost::LlmWorkerHost(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    if (!options_.locateRuntime)
        options_.locateRuntime = [] { return locateLiteRtLmLibrary(); };
}

LlmWorkerHost::~LlmWorkerHost() = default;  // ProcessWorker's destructor kills a running child

bool LlmWorkerHost::isStarted() const { return started_ && worker_ != nullptr; }

qint64 LlmWorkerHost::workerProcessId() const { return worker_ ? worker_->processId() : 0; }

// Called inside ensureStarted's try block, so a standard or app exception from locating the
// libraries is handled as a failed start.
std::unique_ptr<ProcessWorker> LlmWorkerHost::makeWorker(uint64_t generation) {
    const QString runtime = options_.locateRuntime();
    const QString shim = locateStreamShimLibrary(runtime);
    ProcessWorker::Options o;
    o.name = QString::fromLatin1(kWorkerName);
    o.executable = options_.workerExecutable;
    o.extraArguments = {runtime, shim};
    o.startTimeout = options_.startTimeout;
    auto worker = std::make_unique<ProcessWorker>(o);
    connect(worker.get(), &Worker::message, this, [this, generation](const Value& body) {
        if (generation == generation_)
            onMessage(body);
    });
    connect(worker.get(), &Worker::died, this, [this, generation](const QString& message) {
        if (generation == generation_)
            onDied(message);
    });
    return worker;
}

QCoro::Task<void> LlmWorkerHost::ensureStarted() {
    if (disposing_)
        throw LlmException(kBackendDisposed);
    if (isStarted())
        co_return;
    if (starting_) {
        // Later callers wait on a copy of the promise, because starting_ is reset before the
        // promise is settled.
        Promise<void> wait = *starting_;
        co_await wait;
        co_return;
    }
    Promise<void> start;
    // Set before the first suspension, so that a call arriving while the worker comes up joins
    // this start and doesn't create a second worker.
    starting_ = start;
    const uint64_t generation = ++generation_;
    QString failure;
    try {
        worker_ = makeWorker(generation);
        co_await worker_->start();
    } catch (const AppException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Both a death and a disposal reject this promise, so awaiting it below rethrows their reason
    // to the caller that began the start. Carrying on instead would mark a worker as started that
    // has already been let go.
    if (generation != generation_ || start.isDone()) {
        // A disposal or a death ended this start meanwhile.
        co_await start;
        co_return;
    }
    if (!failure.isEmpty()) {
        const QString message = deathText(failure);
        // Rejects the callers waiting on this start and discards the half-started worker; the
        // throw then tells the caller that began it.
        onDied(message);
        throw LlmException(message);
    }
    started_ = true;
    starting_.reset();
    // setBackground only stores the flag while no worker is started, so a flag set before or
    // during the start is delivered here.
    if (background_)
        worker_->post(ValueMap{{"type", "background"}, {"on", true}});
    start.resolve();
}

void LlmWorkerHost::setBackground(bool on) {
    if (on == background_)
        return;
    background_ = on;
    if (isStarted())
        worker_->post(ValueMap{{"type", "background"}, {"on", on}});
}

QCoro::Task<Value> LlmWorkerHost::request(Value body) {
    if (!isStarted())
        throw LlmException(kNotLoaded);
    ++nextId_;
    // Copied before the await, because a death raises generation_ while the request is suspended
    // and the reason is stored under the old number.
    const uint64_t generation = generation_;
    try {
        co_return co_await worker_->request(std::move(body));
    } catch (const WorkerException& e) {
        auto reason = endReasons_.find(generation);
        // The stored reason, such as "backend disposed", takes precedence over the worker's own
        // error text, which is used when the generation hasn't ended.
        throw LlmException(reason != endReasons_.end() ? reason->second : e.message());
    }
}

QCoro::Task<Backend> LlmWorkerHost::loadEngine(EngineLoadConfig config) {
    co_await ensureStarted();
    Value reply = co_await request(loadBody(config));
    auto backend = backendFromName(reply.is<QString>() ? reply.toString() : QString());
    if (!backend)
        throw LlmException("unexpected back end in the worker's reply");
    // The result is the back end the worker names in its reply, not the one asked for in config.
    co_return *backend;
}

QCoro::Task<LlmConversation> LlmWorkerHost::openConversation(std::optional<QString> systemPrompt,
                                                             QList<ChatTurn> history, SamplingParams sampling) {
    // Taken before the request: if the worker is replaced during the wait, the conversation
    // carries the old number and owns() refuses it.
    const uint64_t worker = generation_;
    Value reply = co_await request(createBody(systemPrompt, history, sampling));
    co_return LlmConversation(this, reply.toInt(), worker);
}

bool LlmWorkerHost::owns(const LlmConversation& conversation) const {
    return isStarted() && conversation.host() == this && conversation.worker() == generation_;
}

ReplyStreamPtr LlmWorkerHost::sendMessage(const LlmConversation& conversation, const QString& text) {
    return startStream("send", conversation, text);
}

ReplyStreamPtr LlmWorkerHost::prefillMessage(const LlmConversation& conversation, const QString& text) {
    return startStream("prefill", conversation, text);
}

// Never throws for a missing worker or a stale conversation; the caller gets a stream that has
// already failed, so errors arrive by the same path as those during a reply.
ReplyStreamPtr LlmWorkerHost::startStream(const char* type, const LlmConversation& conversation, const QString& text) {
    auto stream = ReplyStream::create();
    if (!isStarted()) {
        stream->fail(std::make_exception_ptr(LlmException(kNotLoaded)));
        return stream;
    }
    if (!owns(conversation)) {
        stream->fail(std::make_exception_ptr(LlmException(staleText(conversation.id()))));
        return stream;
    }
    const int64_t id = nextId_++;
    // Registered before the post, since onMessage drops a message whose id has no entry.
    streams_[id] = stream;
    worker_->post(ValueMap{{"type", type}, {"id", id}, {"conversation", conversation.id()}, {"text", text}});
    return stream;
}

QCoro::Task<int64_t> LlmWorkerHost::tokenize(QString text) {
    Value reply = co_await request(requestBody("tokenize", "text", text));
    co_return reply.toInt();
}

QCoro::Task<int64_t> LlmWorkerHost::tokenCount(LlmConversation conversation) {
    // Without a started worker the check is skipped, and request() reports "backend not loaded"
    // instead of a stale conversation.
    if (isStarted() && !owns(conversation))
        throw LlmException(staleText(conversation.id()));
    Value reply = co_await request(requestBody("tokenCount", "conversation", conversation.id()));
    co_return reply.toInt();
}

QCoro::Task<void> LlmWorkerHost::disposeConversation(LlmConversation conversation) {
    // A conversation of an ended worker went with it.
    if (!owns(conversation))
        co_return;
    co_await request(requestBody("dispose", "conversation", conversation.id()));
}

void LlmWorkerHost::cancel(const LlmConversation& conversation) {
    if (owns(conversation))
        worker_->post(ValueMap{{"type", "cancel"}, {"conversation", conversation.id()}});
}

void LlmWorkerHost::onMessage(const Value& body) {
    const QString type = body["type"].is<QString>() ? body["type"].toString() : QString();
    // A missing or mistyped id becomes 0, which matches no stream because nextId_ starts at 1.
    const int64_t id = body["id"].is<int64_t>() ? body["id"].toInt() : 0;
    auto it = streams_.find(id);
    if (it == streams_.end())
        return;  // a reply for a stream that already ended
    if (type == "chunk") {
        it->second->push(body["text"].toString());
    } else if (type == "done") {
        auto stream = it->second;
        // Removed from the map before it ends, so code that runs on the end finds the id gone; the
        // local pointer keeps the stream alive until then.
        streams_.erase(it);
        // A figure that is absent or not an integer counts as 0.
        auto figure = [&body](const char* key) { return body[key].is<int64_t>() ? body[key].toInt() : int64_t(0); };
        GenerationStats figures;
        figures.promptTokens = figure("promptTokens");
        figures.cachedTokens = figure("cachedTokens");
        figures.generatedTokens = figure("generatedTokens");
        // The figures go in before finish(), so they are there for whoever reacts to the end.
        stream->setTokenFigures(figures);
        stream->finish();
    } else if (type == "error") {
        auto stream = it->second;
        streams_.erase(it);
        stream->fail(std::make_exception_ptr(LlmException(body["message"].toString())));
    }
}

void LlmWorkerHost::onDied(const QString& died) {
    const QString message = deathText(died);
    // Stored first, so that a request failing through this death finds the reason under its
    // generation.
    endReasons_[generation_] = message;
    // Listeners run before the teardown: isStarted() can still be true for them and the streams
    // are still open.
    Q_EMIT status(message);
    if (starting_) {
        auto start = *starting_;
        starting_.reset();
        start.reject(LlmException(message));
    }
    failEverything(message);
    tearDown();
}

void LlmWorkerHost::failEverything(const QString& message) {
    // The map is emptied before any stream fails, so a reaction that touches streams_ can't
    // disturb this loop.
    auto streams = std::exchange(streams_, {});
    for (auto& [_, s] : streams)
        s->fail(std::make_exception_ptr(LlmException(message)));
}

void LlmWorkerHost::tearDown() {
    started_ = false;
    if (worker_) {
        // Kill at once; its late messages are dropped by the generation check.
        ProcessWorker* old = worker_.release();
        // This can run inside the worker's own died signal, so the object is released and deleted
        // later, not destroyed while it is still emitting.
        old->disconnect(this);
        auto task = old->dispose(std::chrono::milliseconds(0));
        Q_UNUSED(task);
        old->deleteLater();
    }
    // Makes existing conversations stale at once, even before a new worker starts. The first start
    // sets 1, its end 2 and the next start 3, so a conversation stamped 1 never matches again.
    ++generation_;
}

QCoro::Task<void> LlmWorkerHost::dispose() {
    if (disposing_) {
        Promise<void> wait = *disposing_;
        co_await wait;
        co_return;
    }
    if (!worker_ && !starting_)
        co_return;
    Promise<void> done;
    disposing_ = done;
    co_await runDisposal();
    // Cleared before the waiters resume, since ensureStarted refuses to start while disposing_ is
    // set.
    disposing_.reset();
    done.resolve();
}

QCoro::Task<void> LlmWorkerHost::shutdownRequest() {
    try {
        co_await request(requestBody("shutdown"));
    } catch (...) {
        // A refused or failed shutdown still ends in the kill below.
    }
}

QCoro::Task<void> LlmWorkerHost::runDisposal() {
    const uint64_t generation = generation_;
    // Stored before the shutdown begins, so requests cut off by it report "backend disposed"; a
    // death during the shutdown replaces this with its own message.
    endReasons_[generation] = kBackendDisposed;
    if (isStarted()) {
        co_await withTimeout(shutdownRequest(), options_.shutdownTimeout, QStringLiteral("worker shutdown"),
                             LogFn([](const QString&) {}));
    }
    if (generation != generation_) {
        // The worker died while shutting down: everything has failed already.
        co_return;
    }
    if (starting_) {
        // Settling the promise is what ensureStarted detects through isDone() when its own wait
        // ends.
        auto start = *starting_;
        starting_.reset();
        start.reject(LlmException(kBackendDisposed));
    }
    if (worker_) {
        ProcessWorker* old = worker_.release();
        old->disconnect(this);
        // The host's state is settled before the wait below, so during it isStarted() is false,
        // conversations are stale and the open streams have failed.
        started_ = false;
        ++generation_;
        failEverything(kBackendDisposed);
        // A worker that did not stop is killed with its process, freeing its engine.
        co_await old->dispose(std::chrono::milliseconds(500));
        old->deleteLater();
        co_return;
    }
    failEverything(kBackendDisposed);
    tearDown();
}

}  // namespace orv
