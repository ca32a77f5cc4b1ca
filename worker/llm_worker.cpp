// The language-model worker "litert_lm_worker": owns the runtime, its engine
// and conversations, and the streams in progress. Requests arrive on the
// connection's reader thread and are handed to one worker thread, where the
// runtime's chunks (brought over by the stream shim) are handled too, so
// everything here runs in arrival order on that thread. The runtime and the
// shim are loaded by path at run time, never linked.
//
// Arguments after the socket: <runtime library path> <shim library path>.

#include "app/core/dynamic_library.h"
#include "lm_runtime/litert_lm.h"
#include "stream_shim/sk_shim.h"
#include "worker/worker_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace orv::worker {

namespace {

// Raised for failures of the runtime's own calls and for requests that do not fit the state. load
// catches this type alone to fall back to the cpu, so a missing symbol, a plain runtime_error, is
// reported instead.
class LlmError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One opened shared library, never closed: runtime threads may still be inside
// its code until the process ends.
class Library {
public:
    // Either holds a loaded library or throws with the loader's message, so there is no empty
    // Library to test for.
    explicit Library(const QString& path) {
        DynamicLibrary lib = DynamicLibrary::open(path.toLocal8Bit().toStdString());
        if (!lib)
            throw std::runtime_error("cannot load " + path.toStdString() + ": " + lib.error());
        handle_ = std::move(lib);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() { handle_.release(); }

    // Throws on a missing name, so callers can use the result without a null check.
    void* symbol(const char* name) {
        void* s = handle_.symbol<void*>(name);
        if (!s)
            throw std::runtime_error(std::string("missing symbol ") + name);
        return s;
    }

private:
    DynamicLibrary handle_;
};

// The runtime's functions by name, resolved once each.
class Runtime {
public:
    explicit Runtime(const QString& path) : lib_(path) {}

    // F must be the pointer type of the function's C declaration, since the cast below is
    // unchecked; the LM macro derives it from the header. The lookup throws before anything is
    // inserted, so a missing name leaves no entry in the cache.
    template <typename F>
    F fn(const char* name) {
        std::lock_guard lock(mutex_);
        auto it = cache_.find(name);
        if (it == cache_.end())
            it = cache_.emplace(name, lib_.symbol(name)).first;
        return reinterpret_cast<F>(it->second);
    }
    // The untyped address, for handing a runtime function to the shim.
    void* raw(const char* name) { return fn<void*>(name); }

private:
    Library lib_;
    std::mutex mutex_;
    std::map<std::string, void*> cache_;
};

// Calls a runtime function by name with its declared type: LM(f)(x) becomes
// rt_.fn<decltype(&::f)>("f")(x). decltype does not evaluate its operand, so the header supplies
// the type without a link-time reference. It works where a Runtime called rt_ is in scope.
#define LM(name) rt_.fn<decltype(&::name)>(#name)

// Handles arrays and objects. Another kind of value would come out as an empty object, because
// toObject returns that for it.
QString jsonText(const QJsonValue& v) {
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

QJsonObject textItem(const QString& text) { return {{"type", "text"}, {"text", text}}; }

}  // namespace

// The texts of the runtime's message JSON.
QString userMessageJson(const QString& text) {
    // For "Hi" this gives {"content":[{"text":"Hi","type":"text"}],"role":"user"}.
    return jsonText(QJsonObject{{"role", "user"}, {"content", QJsonArray{textItem(text)}}});
}

// Keeps the turns in their order, each with its own role and one text item.
QString historyMessagesJson(const ValueList& turns) {
    QJsonArray out;
    for (const auto& t : turns)
        out.append(QJsonObject{{"role", t["role"].toString()}, {"content", QJsonArray{textItem(t["text"].toString())}}});
    return jsonText(out);
}

// Joins the text items of one chunk and skips other kinds: texts "Hel" and "lo" with an image item
// between them give "Hello". Input that is empty, not JSON or without a content array gives an
// empty string, which onChunk does not forward.
QString chunkText(const QString& text) {
    if (text.isEmpty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject() || !doc.object()["content"].isArray())
        return {};
    QString out;
    for (const auto& item : doc.object()["content"].toArray()) {
        const QJsonObject o = item.toObject();
        if (item.isObject() && o["type"].toString() == QLatin1String("text") && o["text"].isString())
            out += o["text"].toString();
    }
    return out;
}

namespace {

class LlmWorker;
// The listener is a plain C callback that gets a stream id but no object, so it finds the worker
// here. Atomic because runtime threads read it.
std::atomic<LlmWorker*> g_worker{nullptr};

// Serves the requests one event at a time on its own thread. A turn begins in send, which clones
// the conversation as a checkpoint and starts the stream; chunks come back through listener and
// onChunk; endStream keeps either the conversation or its checkpoint and deletes the other.
// Disposal and shutdown wait for running turns and are answered from endStream. Engine,
// conversation and stream state belongs to that thread and has no lock; mutex_ guards the queue
// and the stop flag.
class LlmWorker {
public:
    LlmWorker(Connection& connection, const QString& runtimePath, const QString& shimPath)
        : connection_(connection), rt_(runtimePath), shim_(shimPath) {
        // Chunks cross from the runtime thread as owned copies through the shim.
        auto init = reinterpret_cast<decltype(&sk_init)>(shim_.symbol("sk_init"));
        skSend_ = reinterpret_cast<decltype(&sk_send_stream)>(shim_.symbol("sk_send_stream"));
        skFree_ = reinterpret_cast<decltype(&sk_free)>(shim_.symbol("sk_free"));
        // Set before the shim learns of the listener, so a callback finds the worker.
        g_worker = this;
        // The shim is given the runtime's functions as addresses, together with the listener that
        // receives the copied chunks.
        init(reinterpret_cast<sk_chunk_text_fn>(rt_.raw("litert_lm_stream_chunk_get_text")),
             reinterpret_cast<sk_chunk_final_fn>(rt_.raw("litert_lm_stream_chunk_is_final")),
             reinterpret_cast<sk_chunk_error_fn>(rt_.raw("litert_lm_stream_chunk_get_error")),
             reinterpret_cast<sk_send_stream_fn>(rt_.raw("litert_lm_conversation_send_message_stream")),
             &LlmWorker::listener);
        LM(litert_lm_set_min_log_level)(3);
        // Started last: the loop sees a fully set up object, and an exception from a step above
        // leaves no thread to join.
        thread_ = std::thread([this] { loop(); });
    }

    ~LlmWorker() { stop(); }

    // Handles what is queued, then ends the worker thread; nothing touches
    // the connection afterwards. Runtime threads may still post: unhandled.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, or the loop could test the flag, miss the change and then sleep
            // through the notification.
            stopping_ = true;
        }
        wake_.notify_all();
        // stop runs from the handler's end and again from the destructor; the second call finds
        // nothing to join.
        if (thread_.joinable())
            thread_.join();
    }

    // Reader thread: requests and posts go to the worker thread in order.
    void enqueue(int64_t id, Value body) {
        post([this, id, body = std::move(body)] { handle(id, body); });
    }

private:
    // One turn in progress, filed in active_ under the stream id the client chose.
    struct ActiveStream {
        int64_t conversation = 0;
        // The conversation as it was before the turn. The stream owns it until endStream deletes
        // it or puts it in the conversation's place.
        LiteRtLmConversation* checkpoint = nullptr;
        // Makes endStream roll the turn back even if the runtime finishes it normally before the
        // cancel takes effect.
        bool cancelRequested = false;
        // The id of a dispose request that is answered when this stream ends.
        std::optional<int64_t> pendingDispose;
    };

    // May be called from any thread. Events added after the loop has ended stay in the queue
    // unhandled.
    void post(std::function<void()> event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        wake_.notify_all();
    }

    void loop() {
        while (true) {
            std::function<void()> event;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !events_.empty(); });
                // An empty queue after the wait means stopping; as long as events remain they are
                // handled first, even when stopping_ is set.
                if (events_.empty())
                    return;
                event = std::move(events_.front());
                events_.pop_front();
            }
            // Runs without the lock, so other threads can queue events during a long call and the
            // event may post one itself.
            event();
        }
    }

    // Any runtime thread: copy out, free the shim's copies, post to our thread.
    static void listener(int64_t requestId, char* text, int32_t final, char* error) {
        LlmWorker* self = g_worker.load();
        if (!self) {
            std::free(text);
            std::free(error);
            return;
        }
        // The optionals keep a null pointer apart from an empty text, and they own their data,
        // because the event runs after the shim's copies are gone.
        std::optional<QString> t, e;
        if (text)
            t = QString::fromUtf8(text);  // malformed sequences become U+FFFD
        if (error)
            e = QString::fromUtf8(error);
        // The shim made these copies, so its own function releases them.
        if (text)
            self->skFree_(text);
        if (error)
            self->skFree_(error);
        const bool isFinal = final == 1;
        // The runtime's thread touches no conversation state here; it hands over values and
        // returns.
        self->post([self, requestId, t, isFinal, e] { self->onChunk(requestId, t, isFinal, e); });
    }

    // Gives a request one answer: the body's value, or the text of what it threw. The body runs
    // before this returns, so the callers' lambdas may capture locals by reference.
    void answer(int64_t id, const std::function<Value()>& body) {
        try {
            connection_.reply(id, body());
        } catch (const std::exception& ex) {
            connection_.fail(id, QString::fromUtf8(ex.what()));
        }
    }

    // Gives, for example, "engine_tokenize failed: " and the runtime's message, or just the first
    // part when there is no message.
    QString lastError(const char* operation) {
        const char* message = LM(litert_lm_get_last_error_message)();
        QString out = QString::fromLatin1(operation) + " failed";
        if (message)
            out += ": " + QString::fromUtf8(message);
        return out;
    }

    void handle(int64_t id, const Value& body) {
        const QString type = body["type"].toString();
        // While a shutdown waits for streams, cancel, send and prefill still pass: send refuses
        // the turn itself with a stream error, which is where its caller listens. Once the
        // shutdown is done everything is refused.
        if (shutdownDone_ || (pendingShutdown_ && type != "cancel" && type != "send" && type != "prefill")) {
            // Id 0 means that nobody waits for an answer.
            if (id != 0)
                connection_.fail(id, "shutting down");
            return;
        }
        // Three ways to answer meet here. load, create, tokenCount and tokenize reply at once
        // through answer. send and prefill report by posts under the stream id inside the body,
        // not the request's id. dispose and shutdown reply themselves, possibly after running
        // streams have ended.
        if (type == "load")
            answer(id, [&] { return load(body); });
        else if (type == "create")
            answer(id, [&] { return create(body); });
        else if (type == "send")
            send(body["id"].toInt(), body["conversation"].toInt(), body["text"].toString(), false);
        else if (type == "prefill")
            send(body["id"].toInt(), body["conversation"].toInt(), body["text"].toString(), true);
        else if (type == "background")
            setBackground(body["on"].toBool());
        else if (type == "cancel")
            cancel(body["conversation"].toInt());
        else if (type == "tokenCount")
            answer(id, [&] { return tokenCount(body["conversation"].toInt()); });
        else if (type == "tokenize")
            answer(id, [&] { return tokenize(body["text"].toString()); });
        else if (type == "dispose")
            disposeConversation(id, body["conversation"].toInt());
        else if (type == "shutdown")
            shutdown(id);
        else if (id != 0)
            connection_.fail(id, "unknown request " + type);
    }

    LiteRtLmEngine* createEngine(const Value& config, const QString& backend) {
        QDir().mkpath(config["cacheDir"].toString());
        const QByteArray backendName = backend.toUtf8();
        // The temporary byte arrays live until the end of the statement, so the pointers are valid
        // during the call.
        auto* settings = LM(litert_lm_engine_settings_create)(config["modelPath"].toString().toUtf8().constData(),
                                                              backendName.constData(), nullptr, nullptr);
        if (!settings)
            throw LlmError(lastError("engine_settings_create").toStdString());
        LM(litert_lm_engine_settings_set_cache_dir)(settings, config["cacheDir"].toString().toUtf8().constData());
        LM(litert_lm_engine_settings_set_max_num_tokens)(settings, int32_t(config["maxTokens"].toInt()));
        auto* engine = LM(litert_lm_engine_create)(settings);
        // Deleted before the result is checked, so a failed creation frees the settings too.
        LM(litert_lm_engine_settings_delete)(settings);
        if (!engine)
            throw LlmError(lastError(("engine_create(" + backendName + ")").constData()).toStdString());
        // Applies a background setting that arrived before the engine existed.
        LM(litert_lm_engine_set_background)(engine, background_);
        return engine;
    }

    // Kept for an engine loaded later as well.
    void setBackground(bool on) {
        background_ = on;
        if (engine_)
            LM(litert_lm_engine_set_background)(engine_, on);
    }

    // The back end asked for; only a gpu that fails falls back to cpu. A cpu
    // request never touches the gpu, and a cpu failure is the answer.
    Value load(const Value& config) {
        // One engine per worker: there is no way to exchange it, and shutdown is what deletes it.
        if (engine_)
            throw LlmError("engine already loaded");
        const QString asked = config["backend"].toString();
        if (asked == QLatin1String("gpu")) {
            try {
                // engine_ is assigned after createEngine has returned, so it is still null when
                // the cpu is tried. The gpu's error text is dropped.
                engine_ = createEngine(config, asked);
                return Value(asked);
            } catch (const LlmError&) {
            }
            engine_ = createEngine(config, QStringLiteral("cpu"));
            // The reply names the back end in use, which tells the caller about the fallback.
            return Value(QStringLiteral("cpu"));
        }
        engine_ = createEngine(config, asked);
        return Value(asked);
    }

    // Builds the sampling, session and conversation settings, creates the conversation from them
    // and files it under a new id. The repetition penalty goes a separate way: it is kept in
    // optional arguments that send passes with each normal turn.
    Value create(const Value& body) {
        if (!engine_)
            throw LlmError("engine not loaded");
        const Value& sampling = body["sampling"];
        auto* config = LM(litert_lm_conversation_config_create)();
        auto* session = LM(litert_lm_session_config_create)();
        auto* params = LM(litert_lm_sampler_params_create)(1);
        // Frees the three settings objects on return and on a throw. A local struct cannot use the
        // enclosing object's members, so it carries its own reference, named rt_ because the LM
        // macro expects that name.
        struct Cleanup {
            Runtime& rt_;
            LiteRtLmConversationConfig* c;
            LiteRtLmSessionConfig* s;
            LiteRtLmSamplerParams* p;
            ~Cleanup() {
                LM(litert_lm_conversation_config_delete)(c);
                LM(litert_lm_session_config_delete)(s);
                LM(litert_lm_sampler_params_delete)(p);
            }
        } cleanup{rt_, config, session, params};
        LM(litert_lm_sampler_params_set_top_k)(params, int32_t(sampling["topK"].toInt()));
        LM(litert_lm_sampler_params_set_top_p)(params, float(sampling["topP"].toDouble()));
        LM(litert_lm_sampler_params_set_temperature)(params, float(sampling["temperature"].toDouble()));
        LM(litert_lm_session_config_set_sampler_params)(session, params);
        LM(litert_lm_conversation_config_set_session_config)(config, session);
        // Without a text here the runtime gets no system message, rather than an empty one.
        if (body["system"].is<QString>())
            LM(litert_lm_conversation_config_set_system_message)(
                config, jsonText(textItem(body["system"].toString())).toUtf8().constData());
        if (body["history"].is<ValueList>() && !body["history"].toList().empty())
            LM(litert_lm_conversation_config_set_messages)(
                config, historyMessagesJson(body["history"].toList()).toUtf8().constData());
        auto* conversation = LM(litert_lm_conversation_create)(engine_, config);
        if (!conversation)
            throw LlmError(lastError("conversation_create").toStdString());
        auto* args = LM(litert_lm_conversation_optional_args_create)();
        auto* penalty = LM(litert_lm_repetition_penalty_config_create)();
        LM(litert_lm_repetition_penalty_config_set_repetition_penalty)(penalty,
                                                                       float(sampling["repetitionPenalty"].toDouble()));
        LM(litert_lm_conversation_optional_args_set_repetition_penalty_config)(args, penalty);
        LM(litert_lm_repetition_penalty_config_delete)(penalty);
        // The set owns the arguments. Clones share the pointer through optionArgs_, so deleting by
        // way of that map could free one object twice.
        optionSet_.insert(args);
        optionArgs_[conversation] = args;
        // Ids start at 1 and are not used again after a dispose.
        const int64_t id = nextConversationId_++;
        conversations_[id] = conversation;
        return Value(id);
    }

    LiteRtLmConversation* clone(LiteRtLmConversation* conversation) {
        auto* copy = LM(litert_lm_conversation_clone)(conversation);
        if (!copy)
            throw LlmError(lastError("conversation_clone").toStdString());
        // The copy may take the conversation's place after a rollback, so it must have the same
        // repetition penalty.
        optionArgs_[copy] = optionArgs_[conversation];
        return copy;
    }

    // Forgets the link to the optional arguments but does not delete them, as a clone may still
    // use them. The caller removes the entry in conversations_.
    void deleteConversation(LiteRtLmConversation* conversation) {
        LM(litert_lm_conversation_delete)(conversation);
        optionArgs_.erase(conversation);
    }

    // A send has no reply of its own, so refusals go out as an event under the stream id.
    void streamError(int64_t id, const QString& message) {
        connection_.post(ValueMap{{"type", "error"}, {"id", id}, {"message", message}});
    }

    // A prefill decodes the message's prompt into the engine's cache and ends
    // with "done" (no chunks); the conversation stays as it was.
    void send(int64_t id, int64_t conversationId, const QString& text, bool prefill) {
        auto it = conversations_.find(conversationId);
        if (it == conversations_.end())
            return streamError(id, "unknown conversation " + QString::number(conversationId));
        if (pendingShutdown_)
            return streamError(id, "shutting down");
        // One turn at a time per conversation; turns of different conversations may overlap.
        for (const auto& [_, s] : active_)
            if (s.conversation == conversationId)
                return streamError(id, "conversation busy");
        LiteRtLmConversation* checkpoint = nullptr;
        try {
            // Cloned before the turn starts, as this is the state a cancelled or failed turn goes
            // back to.
            checkpoint = clone(it->second);
        } catch (const std::exception& e) {
            return streamError(id, QString::fromUtf8(e.what()));
        }
        // Registered before the send, because endStream looks the id up if the send fails.
        active_[id] = ActiveStream{conversationId, checkpoint, false, std::nullopt};
        const QByteArray message = userMessageJson(text).toUtf8();
        auto argsIt = optionArgs_.find(it->second);
        LiteRtLmConversationOptionalArgs* args = argsIt == optionArgs_.end() ? nullptr : argsIt->second;
        LiteRtLmConversationOptionalArgs* prefillArgs = nullptr;
        if (prefill) {
            // The turn copies what it needs: these go right after the send.
            prefillArgs = LM(litert_lm_conversation_optional_args_create)();
            LM(litert_lm_conversation_optional_args_set_prefill_only)(prefillArgs, true);
            // These replace the conversation's own arguments for this call; they are not added to
            // them.
            args = prefillArgs;
        }
        // The turn runs on the conversation itself while the clone waits. The id comes back with
        // each chunk in listener.
        const int32_t rc = skSend_(it->second, message.constData(), args, id);
        if (prefillArgs)
            LM(litert_lm_conversation_optional_args_delete)(prefillArgs);
        // The turn did not start, so the stream is ended here and the clone takes over.
        if (rc != 0)
            endStream(id, ValueMap{{"type", "error"}, {"id", id},
                                   {"message", "send_message_stream failed (rc=" + QString::number(rc) + ")"}},
                      true);
    }

    void onChunk(int64_t id, const std::optional<QString>& text, bool final, const std::optional<QString>& error) {
        // Chunks may still be queued when a stream has ended, for instance after an error; they
        // are dropped.
        if (!active_.count(id))
            return;
        try {
            // Text comes first, so a last piece that arrives in the final or a failing chunk is
            // still delivered.
            if (text) {
                const QString piece = chunkText(*text);
                if (!piece.isEmpty())
                    connection_.post(ValueMap{{"type", "chunk"}, {"id", id}, {"text", piece}});
            }
            // A cancelled turn is not an error for the client: it ends with "done" and is rolled
            // back.
            const bool cancelled = error && error->startsWith("CANCELLED");
            if (error && !cancelled)
                return endStream(id, ValueMap{{"type", "error"}, {"id", id}, {"message", *error}}, true);
            if (!final && !cancelled)
                return;
            const bool restore = cancelled || active_[id].cancelRequested;
            endStream(id, doneMessage(id), restore);
        } catch (const std::exception& e) {
            // The exception may have come from endStream after it removed the stream; then it must
            // not be ended a second time.
            if (active_.count(id))
                endStream(id,
                          ValueMap{{"type", "error"}, {"id", id},
                                   {"message", "chunk handling failed: " + QString::fromUtf8(e.what())}},
                          true);
        }
    }

    // "done" with the turn's token figures, read before any restore.
    Value doneMessage(int64_t id) {
        ValueMap done{{"type", "done"}, {"id", id}};
        auto it = conversations_.find(active_[id].conversation);
        // If the conversation is gone, the message goes out without figures.
        if (it != conversations_.end()) {
            int64_t decoded = 0, cached = 0, generated = 0;
            // The first figure is sent as promptTokens.
            LM(litert_lm_conversation_get_last_stats)(it->second, &decoded, &cached, &generated);
            done.emplace("promptTokens", decoded);
            done.emplace("cachedTokens", cached);
            done.emplace("generatedTokens", generated);
        }
        return done;
    }

    // Every registered stream ends here. It settles which copy survives, then sends the stream's
    // last event, the reply to a waiting dispose and the reply to a waiting shutdown, in that
    // order.
    void endStream(int64_t id, const Value& finalReply, bool restore) {
        ActiveStream stream = active_[id];
        // Removed first, so that finishShutdownIfDone counts the streams still running.
        active_.erase(id);
        auto it = conversations_.find(stream.conversation);
        // A waiting dispose overrides the restore flag: conversation and checkpoint are both
        // deleted.
        if (stream.pendingDispose) {
            if (it != conversations_.end()) {
                deleteConversation(it->second);
                conversations_.erase(it);
            }
            deleteConversation(stream.checkpoint);
        } else if (it != conversations_.end()) {
            // The id stays the same for the client. If a turn on conversation 3 is cancelled, the
            // half-finished copy is deleted and 3 points to the checkpoint; after a normal end the
            // checkpoint goes.
            if (restore) {
                deleteConversation(it->second);
                it->second = stream.checkpoint;
            } else {
                deleteConversation(stream.checkpoint);
            }
        }
        connection_.post(finalReply);
        if (stream.pendingDispose)
            connection_.reply(*stream.pendingDispose, Value());
        finishShutdownIfDone();
    }

    // Sends no reply. The flag and the call ask the runtime to stop, and the stream itself ends
    // later through onChunk. An idle or unknown conversation matches no stream, so nothing
    // happens.
    void cancel(int64_t conversationId) {
        for (auto& [_, s] : active_) {
            if (s.conversation == conversationId) {
                s.cancelRequested = true;
                // The lookup finds an existing entry, because a conversation with a running stream
                // is not removed before endStream.
                LM(litert_lm_conversation_cancel_process)(conversations_[conversationId]);
            }
        }
    }

    Value tokenCount(int64_t conversationId) {
        auto it = conversations_.find(conversationId);
        if (it == conversations_.end())
            throw LlmError("unknown conversation " + std::to_string(conversationId));
        return Value(int64_t(LM(litert_lm_conversation_get_token_count)(it->second)));
    }

    Value tokenize(QString text) {
        if (!engine_)
            throw LlmError("engine not loaded");
        // The runtime takes a C string, which ends at the first zero character; with those
        // removed, the text after them is counted too.
        text.remove(QChar(0));
        auto* result = LM(litert_lm_engine_tokenize)(engine_, text.toUtf8().constData());
        if (!result)
            throw LlmError(lastError("engine_tokenize").toStdString());
        // Read before the result object is deleted.
        const int64_t n = LM(litert_lm_tokenize_result_get_num_tokens)(result);
        LM(litert_lm_tokenize_result_delete)(result);
        return Value(n);
    }

    // An idle conversation is deleted and answered at once. One with a running turn is still in
    // use by the runtime, so it is cancelled, and the request's id waits in the stream for
    // endStream to delete and reply.
    void disposeConversation(int64_t id, int64_t conversationId) {
        for (auto& [_, s] : active_) {
            if (s.conversation != conversationId)
                continue;
            if (s.pendingDispose) {
                connection_.fail(id, "dispose already pending");
                return;
            }
            s.pendingDispose = id;
            s.cancelRequested = true;
            LM(litert_lm_conversation_cancel_process)(conversations_[conversationId]);
            // A conversation has at most one stream, so the first match is enough.
            return;
        }
        auto it = conversations_.find(conversationId);
        // An unknown id counts as already disposed and gets a normal reply.
        if (it != conversations_.end()) {
            deleteConversation(it->second);
            conversations_.erase(it);
        }
        connection_.reply(id, Value());
    }

    void shutdown(int64_t id) {
        if (pendingShutdown_) {
            connection_.fail(id, "shutdown already pending");
            return;
        }
        // With no turn running, everything is freed before the reply goes out.
        if (active_.empty()) {
            freeEverything();
            shutdownDone_ = true;
            connection_.reply(id, Value());
            return;
        }
        // From here on send refuses new turns, so active_ can only shrink until the last stream
        // ends.
        pendingShutdown_ = id;
        for (auto& [_, s] : active_) {
            s.cancelRequested = true;
            LM(litert_lm_conversation_cancel_process)(conversations_[s.conversation]);
        }
    }

    void finishShutdownIfDone() {
        // Called at the end of each stream. With two running, the first call finds one left and
        // returns; the second frees everything and replies.
        if (!pendingShutdown_ || !active_.empty())
            return;
        const int64_t id = *pendingShutdown_;
        pendingShutdown_.reset();
        freeEverything();
        shutdownDone_ = true;
        connection_.reply(id, Value());
    }

    // Deletes in order of dependence: conversations, then the optional arguments they shared, then
    // the engine. Callers make sure that no stream is running.
    void freeEverything() {
        // deleteConversation leaves this map alone, so the loop may go on; the stale handles are
        // cleared afterwards.
        for (auto& [_, c] : conversations_)
            deleteConversation(c);
        conversations_.clear();
        // Without an engine, create refuses, so there can be no arguments to delete either.
        if (engine_) {
            for (auto* args : optionSet_)
                LM(litert_lm_conversation_optional_args_delete)(args);
            optionSet_.clear();
            optionArgs_.clear();
            LM(litert_lm_engine_delete)(engine_);
            engine_ = nullptr;
        }
    }

    // Not owned: the worker thread must have stopped before the connection goes, which
    // StopWithHandler below sees to.
    Connection& connection_;
    // Declared before shim_, so the runtime library is loaded first.
    Runtime rt_;
    Library shim_;
    decltype(&sk_send_stream) skSend_ = nullptr;
    decltype(&sk_free) skFree_ = nullptr;

    // Worker-thread state.
    LiteRtLmEngine* engine_ = nullptr;
    bool background_ = false;
    // The client's id to the current handle; a rollback exchanges the handle under the same id.
    std::map<int64_t, LiteRtLmConversation*> conversations_;
    int64_t nextConversationId_ = 1;
    std::map<int64_t, ActiveStream> active_;
    std::optional<int64_t> pendingShutdown_;
    bool shutdownDone_ = false;
    // Shared, not owned: a conversation and its checkpoint point to the same arguments.
    std::map<LiteRtLmConversation*, LiteRtLmConversationOptionalArgs*> optionArgs_;
    std::set<LiteRtLmConversationOptionalArgs*> optionSet_;

    // Guards events_ and stopping_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> events_;
    bool stopping_ = false;
    std::thread thread_;
};

// Starts the worker from the process's arguments and returns a handler that queues each message.
// An exception here, from missing arguments, a library or a symbol, means that no handler is
// returned.
RequestHandler llmWorkerEntry(Connection& connection) {
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5)
        throw std::runtime_error("usage: litert_lm_worker <socket> <runtime library> <shim library>");
    // Lives until the process ends: runtime threads may call the listener at any time.
    static std::unique_ptr<LlmWorker> worker;
    // Indexes 3 and 4 follow the program, the worker's name and the socket.
    worker = std::make_unique<LlmWorker>(connection, args.at(3), args.at(4));
    LlmWorker* raw = worker.get();
    // The connection ends with the handler; the worker's thread must end
    // first, or a late reply writes into a connection that is gone.
    struct StopWithHandler {
        explicit StopWithHandler(LlmWorker* w) : worker(w) {}
        StopWithHandler(const StopWithHandler&) = delete;
        StopWithHandler& operator=(const StopWithHandler&) = delete;
        ~StopWithHandler() { worker->stop(); }
        LlmWorker* worker;
    };
    // Shared, so copies of the handler hold the same stopper and the thread is stopped when the
    // last copy goes.
    auto stopper = std::make_shared<StopWithHandler>(raw);
    return [raw, stopper](int64_t id, Value body, Connection&) { raw->enqueue(id, std::move(body)); };
}

}  // namespace

ORV_REGISTER_WORKER("litert_lm_worker", llmWorkerEntry);

}  // namespace orv::worker
