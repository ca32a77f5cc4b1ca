/*
 * Runs text requests against a language model for background jobs and brings each one to a reply,
 * a cancellation or an error. generate() first tries the memo, then loops over attempts: wait out
 * a pause, open a conversation, stream the reply, dispose of the conversation, and start again
 * from an empty buffer if the attempt gave way or the model restarted. Cancellation, the time
 * limit, the length cap, a pause and waiting higher-priority work all end a stream through one
 * shared stop action, and flags read afterwards tell which it was. fitPrompt() is meant to run
 * before generate(), which can take its token total instead of counting again.
 */
#include "app/notes/notes_llm.h"

#include "app/core/error_text.h"
#include "app/llm/llm_exception.h"
#include "app/notes/model_output.h"
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// A model error that means the context ran out (the reply so far is usable).
bool isContextLimit(const std::exception_ptr& error)
{
    // The error type is shared by all model failures, so the message text decides. Matching
    // ignores case, and the last alternative allows one character or none between the words: "max
    // tokens", "max_tokens" and "maxTokens" all match.
    try {
        std::rethrow_exception(error);
    } catch (const LlmException& e) {
        static const QRegularExpression limit(QStringLiteral("overflow|exceed|context|max[^\\n]?tokens"),
                                              QRegularExpression::CaseInsensitiveOption);
        return limit.match(e.message()).hasMatch();
    } catch (...) {
        return false;
    }
}

// Arguments are taken by value because a coroutine can outlive the caller's temporaries. A failed
// dispose is logged and swallowed, so it can't replace the reply or the error the caller is about
// to hand on.
QCoro::Task<void> disposeQuietly(LanguageModel* model, std::function<void(const QString&)> log,
                                 LlmConversation conversation)
{
    std::exception_ptr failure;
    try {
        co_await model->disposeConversation(conversation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log(QStringLiteral("[NotesLlm] conversation dispose failed: ") + typeNameOf(failure));
}

}  // namespace

QString modelStoppedNotice(const QString& reason)
{
    return QStringLiteral("언어 모델을 다시 시작하지 못해 요약하지 못했습니다: ") + reason;
}

NotesLlm::NotesLlm(Model model, std::function<void(const QString&)> log)
    : model_(std::move(model)), log_(std::move(log))
{
}

// Returns false at once when no restart is under way, so the caller rethrows its own failure.
// Otherwise it polls until the restart ends; the result then depends on whether the model is
// usable, as a restart can also end in failure. Cancellation throws instead of returning.
QCoro::Task<bool> NotesLlm::cameBackAfterRestart(std::exception_ptr failure, std::shared_ptr<JobToken> token)
{
    if (!model_.isRestarting || !model_.isRestarting())
        co_return false;
    log_(QStringLiteral("[NotesLlm] model restarting after a failure (") + typeNameOf(failure) + QStringLiteral("), waiting"));
    while (model_.isRestarting() && !(token && token->isCancelled())) {
        auto pause = QCoro::sleepFor(kPausePoll);
        co_await pause;
    }
    if (token && token->isCancelled())
        throw JobCancelled();
    co_return isUsable();
}

QCoro::Task<int64_t> NotesLlm::countTokens(QString text, LlmPriority priority)
{
    co_return co_await model_.model->countTokens(std::move(text), priority);
}

// Turns the free context into a cap in characters, at 3 characters for 2 tokens. A prompt of 3264
// tokens leaves 832, so 1248 characters; one of 4000 leaves 96, which is raised to the reserve of
// 768, so 1152.
QCoro::Task<int64_t> NotesLlm::replyBudget(QString systemPrompt, QString prompt, LlmPriority priority,
                                           std::optional<int64_t> promptTokens)
{
    int64_t tokens = 0;
    if (promptTokens) {
        tokens = *promptTokens;
    } else {
        std::exception_ptr failure;
        try {
            const int64_t system = co_await countTokens(systemPrompt, priority);
            const int64_t user = co_await countTokens(prompt, priority);
            tokens = system + user;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // With the model down the count error goes up, so generate() can wait for a restart.
            // With a usable model only the count failed, and the fallback of 1152 characters
            // equals the cap the bare reserve would give.
            if (!isUsable())
                std::rethrow_exception(failure);
            log_(QStringLiteral("[NotesLlm] prompt token count failed, using the reply reserve: ") + typeNameOf(failure));
            co_return kFallbackReplyChars;
        }
    }
    co_return (std::max<int64_t>(kContextTokens - tokens, kReplyReserve) * 3) / 2;
}

// Shortens the input, not the built prompt, so the instructions that build() puts around it stay
// whole. Text is cut from the end. Throws JobCancelled when the token is cancelled between passes.
QCoro::Task<FittedPrompt> NotesLlm::fitPrompt(QString systemPrompt, QString input,
                                              std::function<QString(const QString&)> build,
                                              std::shared_ptr<JobToken> token, LlmPriority priority)
{
    auto cancelled = [&token] { return token && token->isCancelled(); };
    if (cancelled())
        throw JobCancelled();
    const int64_t systemTokens = co_await countTokens(systemPrompt, priority);
    for (int pass = 0; !cancelled(); ++pass) {
        QString prompt = build(input);
        const int64_t promptTokens = co_await countTokens(prompt, priority);
        const int64_t total = systemTokens + promptTokens;
        // At most four cuts are made; after that the prompt is returned even if it is still over
        // the limit, so callers must not take the limit as guaranteed.
        if (total <= kPromptLimit || pass >= 4 || input.size() < 2)
            co_return FittedPrompt{std::move(prompt), total};
        // Scales the input by how far the total is over, with 5% to spare. 6000 characters at 5000
        // tokens keep floor(6000 × 3264 / 5000 × 0.95) = 3720. The clamp makes every pass shorter
        // by at least one character, yet never empty.
        auto keep = qsizetype(std::floor(double(input.size()) * kPromptLimit / double(total) * 0.95));
        keep = std::clamp<qsizetype>(keep, 1, input.size() - 1);
        // A cut between the halves of a surrogate pair would leave a broken character at the end.
        if (input[keep - 1].isHighSurrogate())
            keep = std::max<qsizetype>(1, keep - 1);
        input = input.left(keep);
    }
    throw JobCancelled();
}

QCoro::Task<QString> NotesLlm::generate(QString prompt, QString systemPrompt, Options o)
{
    const std::shared_ptr<JobToken> token = o.token;
    auto cancelled = [&token] { return token && token->isCancelled(); };
    auto paused = [&token] { return token && token->isPaused(); };
    QByteArray memoKey;
    if (o.memo) {
        // The key is built from the request as given, before any cap is worked out, so the same
        // request finds its reply whatever the token count says.
        memoKey = ReplyMemo::keyOf(systemPrompt, prompt, o.sampling, o.maxChars, o.history);
        if (std::optional<QString> kept = o.memo->find(memoKey)) {
            if (cancelled())
                throw JobCancelled();
            co_return *kept;
        }
    }

    // The stop action of the running attempt; the token's cancellation runs it.
    auto stop = std::make_shared<std::function<void()>>();
    // Registered once for all attempts: the callback looks up the current stop action through the
    // shared pointer and does nothing between attempts, when it is empty. An id of 0 stands for no
    // callback.
    const int callbackId = token ? token->onCancelled([stop] {
        if (*stop)
            (*stop)();
    })
                                 : 0;
    // Removes the callback on every way out, including the throws below, so a token that lives
    // longer doesn't collect callbacks of finished calls.
    struct CallbackGuard {
        std::shared_ptr<JobToken> token;
        int id;
        ~CallbackGuard()
        {
            if (token && id)
                token->removeCancelCallback(id);
        }
    } guard{token, callbackId};

    // Kept across attempts: once worked out, the cap is not counted again after a pause, a
    // preemption or a restart.
    std::optional<int64_t> cap;
    int restarts = 0;
    bool pausedBefore = false;
    while (true) {
        if (cancelled())
            throw JobCancelled();
        // A paused job without a gate would otherwise try again at once, for ever.
        if (pausedBefore && token && !token->hasGate()) {
            auto pause = QCoro::sleepFor(kPausePoll);
            co_await pause;
            if (cancelled())
                throw JobCancelled();
        }
        pausedBefore = false;
        if (token && token->hasGate()) {
            co_await token->waitUntilResumed();
            if (cancelled())
                throw JobCancelled();
        }

        std::optional<LlmConversation> conversation;
        std::exception_ptr setupFailure;
        try {
            if (!cap) {
                QString counted = prompt;
                for (const ChatTurn& turn : o.history)
                    counted += QLatin1Char('\n') + turn.text;
                const int64_t budget = co_await replyBudget(systemPrompt, counted, o.priority, o.promptTokens);
                cap = std::min<int64_t>(o.maxChars, budget);
            }
            conversation = co_await model_.model->openConversation(o.sampling, systemPrompt, o.history);
        } catch (...) {
            // co_await is not allowed inside a catch handler, so the error is kept and dealt with
            // below, where waiting is possible.
            setupFailure = std::current_exception();
        }
        if (setupFailure) {
            // The order matters: cancellation wins over everything, a failure during a pause is
            // waited out rather than reported, and only then is a model restart considered.
            if (cancelled())
                throw JobCancelled();
            if (paused()) {
                log_(QStringLiteral("[NotesLlm] engine unavailable while yielding (") + typeNameOf(setupFailure) +
                     QStringLiteral("), waiting"));
                pausedBefore = true;
                continue;
            }
            auto back = cameBackAfterRestart(setupFailure, token);
            if (co_await back)
                continue;
            std::rethrow_exception(setupFailure);
        }

        QString buffer;
        bool yielded = false;
        bool preempted = false;
        bool stopped = false;
        std::function<void(GenerationStats)> reportStats;
        if (o.onStats)
            reportStats = [report = o.onStats](GenerationStats s) { report(s); };
        ReplyStreamPtr stream = model_.model->streamReply(*conversation, prompt, reportStats, o.priority);
        *stop = [stream, &stopped] {
            stopped = true;
            stream->cancel();
            stream->finish();  // wakes the reader; what came so far stays
        };
        // A cancellation during the setup above ran the callback while the stop action was still
        // empty, so it has to be applied by hand here.
        if (cancelled())
            (*stop)();
        // The attempt's time bound: a hung model is stopped, not waited for.
        bool timedOut = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&timedOut, stop] {
            timedOut = true;
            if (*stop)
                (*stop)();
        });
        limit.start(callLimit_);

        std::exception_ptr attemptFailure;
        try {
            while (!stopped) {
                std::optional<QString> piece = co_await stream->next();
                if (!piece || stopped)
                    break;
                buffer += *piece;
                // Checked after the piece is added, so the reply may run past the cap by part of
                // one piece. This stop sets no flag of its own: the text so far is the reply.
                if (buffer.size() > *cap) {
                    log_(QStringLiteral("[NotesLlm] output exceeded %1 chars, cut").arg(*cap));
                    (*stop)();
                } else if (paused()) {
                    yielded = true;
                    (*stop)();
                } else if (restarts < kMaxRestarts && model_.hasWaitingHigherPriority &&
                           model_.hasWaitingHigherPriority(o.priority)) {
                    // Bounded so that steady foreground work can't starve the job: after six
                    // preempted attempts the seventh runs on even if others wait. Yields to a
                    // pause are not counted.
                    preempted = true;
                    (*stop)();
                }
            }
        } catch (...) {
            attemptFailure = std::current_exception();
        }
        // Both must be switched off before this pass of the loop ends, as the stop action refers
        // to the local flag of this attempt.
        limit.stop();
        *stop = {};
        // Stopping the stream ends the loop without an error, so the timeout is turned into one
        // here. Its message doesn't match the context-limit pattern, so a half-written reply is
        // not taken for a usable one.
        if (timedOut && !cancelled()) {
            log_(QStringLiteral("[NotesLlm] model call timed out after %1 s, stopped").arg(callLimit_.count() / 1000.0));
            attemptFailure = std::make_exception_ptr(LlmException(QStringLiteral("model call timed out")));
        }
        if (attemptFailure) {
            if (paused()) {
                yielded = true;
                attemptFailure = nullptr;
            } else if (!buffer.isEmpty() && isContextLimit(attemptFailure)) {
                log_(QStringLiteral("[NotesLlm] context limit reached after %1 chars, using the partial output")
                         .arg(buffer.size()));
                attemptFailure = nullptr;
            }
        }
        if (attemptFailure) {
            if (cancelled() || !paused()) {
                // Disposed before the wait, so the next attempt opens its conversation with
                // nothing of this one left open.
                co_await disposeQuietly(model_.model, log_, *conversation);
                if (cancelled())
                    throw JobCancelled();
                // The worker died under the attempt: once it is back the attempt starts over.
                auto back = cameBackAfterRestart(attemptFailure, token);
                if (co_await back)
                    continue;
                std::rethrow_exception(attemptFailure);
            }
            yielded = true;
        }

        co_await disposeQuietly(model_.model, log_, *conversation);
        if (cancelled())
            throw JobCancelled();
        // The partial text is dropped, since the next attempt asks for the whole reply again. The
        // flag makes the loop pause first when the token has no gate to wait at.
        if (yielded) {
            log_(QStringLiteral("[NotesLlm] yielded to the run condition after %1 chars").arg(buffer.size()));
            pausedBefore = true;
            continue;
        }
        if (preempted) {
            ++restarts;
            continue;
        }
        QString reply = cleanModelOutput(buffer);
        // The cleaned text is stored, so a later hit returns exactly what this call returns.
        // Attempts that yielded, were preempted or failed don't get this far.
        if (o.memo)
            o.memo->store(memoKey, reply);
        co_return reply;
    }
}

// Unlike generate(), this makes a single attempt without retries, and a cancellation simply ends
// it early rather than throwing JobCancelled.
QCoro::Task<void> NotesLlm::prefill(QString prompt, QString systemPrompt, Options o)
{
    const std::shared_ptr<JobToken> token = o.token;
    if (!isUsable() || (token && (token->isCancelled() || token->isPaused())))
        co_return;
    std::function<void(GenerationStats)> reportStats;
    if (o.onStats)
        reportStats = [report = o.onStats](GenerationStats s) { report(s); };
    ReplyStreamPtr stream = model_.model->streamPrefill(o.sampling, systemPrompt, prompt, reportStats, o.priority);
    // The callback holds the stream by shared pointer, so it stays valid if it runs late. Errors
    // are caught below, so the removal is reached without a guard object.
    const int callbackId = token ? token->onCancelled([stream] {
        stream->cancel();
        stream->finish();  // the caller goes on; the queued job ends by itself
    })
                                 : 0;
    std::exception_ptr failure;
    try {
        co_await stream->readAll();
    } catch (...) {
        failure = std::current_exception();
    }
    if (token && callbackId)
        token->removeCancelCallback(callbackId);
    if (failure)
        log_(QStringLiteral("[NotesLlm] prefill failed, left out: ") + typeNameOf(failure));
}

}  // namespace orv
