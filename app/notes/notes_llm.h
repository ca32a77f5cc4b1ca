#pragma once

#include "app/core/app_exception.h"
#include "app/core/job_token.h"
#include "app/llm/language_model.h"
#include "app/llm/llm_priority.h"
#include "app/llm/sampling_params.h"
#include "app/notes/reply_memo.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

// The model is down for good (its worker's restarts failed); the message says
// why, in Korean. Jobs waiting for the model end with it instead of waiting.
ORV_DECLARE_EXCEPTION(ModelStopped, AppException)
// What a summary that could not run for that reason stores and shows.
QString modelStoppedNotice(const QString& reason);

// A request whose prompt can be decoded into the model's cache ahead of the
// call that will make it (NotesLlm::prefill).
struct WarmRequest {
    QString systemPrompt;
    QString prompt;
    bool operator==(const WarmRequest&) const = default;
};
// Made outside coroutines: g++ 12 mishandles braced temporaries inside them.
inline WarmRequest warmRequest(QString systemPrompt, QString prompt)
{
    return WarmRequest{std::move(systemPrompt), std::move(prompt)};
}
// The prompt without the closing instructions it shares with `form` (the
// same prompt built over no material): the request made later has more
// material before them, so only what comes first is worth warming.
inline WarmRequest warmPrefix(QString systemPrompt, const QString& prompt, const QString& form)
{
    qsizetype shared = 0;
    while (shared < prompt.size() && shared < form.size() &&
           prompt[prompt.size() - 1 - shared] == form[form.size() - 1 - shared])
        ++shared;
    qsizetype keep = prompt.size() - shared;
    if (keep > 0 && prompt[keep - 1].isHighSurrogate())
        --keep;
    return WarmRequest{std::move(systemPrompt), prompt.left(keep)};
}

// A prompt cut to fit the context, with its total tokens (system + prompt).
struct FittedPrompt {
    QString prompt;
    int64_t tokens = 0;
};

// The one way background jobs ask the language model for text: a fresh
// conversation per call (opened with the caller's earlier turns, if any), a reply cap from the free context, prompts cut to
// fit, giving way to the user's own requests and to the job's pause test,
// and partial output kept when the model runs out of context.
class NotesLlm {
public:
    static constexpr int kMaxRestarts = 6;
    static constexpr int kContextTokens = 4096;
    static constexpr int kReplyReserve = 768;
    static constexpr int kPromptLimit = kContextTokens - kReplyReserve - 64;  // 3264
    static constexpr int kFallbackReplyChars = 1152;

    struct Model {
        LanguageModel* model = nullptr;
        // Status is ready or busy.
        std::function<bool()> isUsable;
        // A job of higher priority than this one waits.
        std::function<bool(LlmPriority)> hasWaitingHigherPriority;
        // The model's worker died and is being brought back: a call that
        // failed for it waits and tries again (the restarts are bounded).
        std::function<bool()> isRestarting;
    };
    struct Options {
        std::shared_ptr<JobToken> token;
        LlmPriority priority = LlmPriority::background;
        SamplingParams sampling = defaultSampling();
        int maxChars = 6000;
        std::optional<int64_t> promptTokens;
        // Replies made earlier for the same request are taken from here, and
        // this call's reply is kept in it.
        std::shared_ptr<ReplyMemo> memo;
        // Earlier turns the conversation opens with: the call is their
        // follow-up. Counted in the reply cap unless promptTokens is given.
        QList<ChatTurn> history;
        // The engine's figures of every model call this makes (each attempt of
        // a reply, stopped ones included, and each prefill): prompt tokens
        // decoded, taken from the cache, generated. Sum them to know what the
        // work cost. May be called after the call returned (an attempt that
        // was stopped reports once its worker has ended it).
        std::function<void(const GenerationStats&)> onStats;
    };

    static SamplingParams defaultSampling() { return {0.3, 40, 0.9, 1.05}; }
    static SamplingParams greedy() { return {0.0, 1, 1.0, 1.0}; }
    // Greedy sampling for answers that must be JSON or exact text.
    static Options greedyOptions(std::shared_ptr<JobToken> token, int maxChars,
                                 std::optional<int64_t> promptTokens = std::nullopt,
                                 LlmPriority priority = LlmPriority::background,
                                 std::shared_ptr<ReplyMemo> memo = nullptr)
    {
        Options o;
        o.token = std::move(token);
        o.priority = priority;
        o.sampling = greedy();
        o.maxChars = maxChars;
        o.promptTokens = promptTokens;
        o.memo = std::move(memo);
        return o;
    }
    // ceil(2 × characters ÷ 3), for the callers that never ask the model.
    static int64_t estimateTokens(const QString& text) { return (2 * int64_t(text.size()) + 2) / 3; }

    NotesLlm(Model model, std::function<void(const QString&)> log);

    // The longest one attempt may stream; past it the call fails, so a hung
    // model never holds a queue.
    static constexpr std::chrono::milliseconds kCallLimit{std::chrono::minutes(10)};
    void setCallLimit(std::chrono::milliseconds limit) { callLimit_ = limit; }
    // Between attempts of a paused job whose token has no gate.
    static constexpr std::chrono::milliseconds kPausePoll{500};

    QCoro::Task<QString> generate(QString prompt, QString systemPrompt, Options options);
    // Decodes the request generate(prompt, systemPrompt, options) would make
    // into the model's cache ahead of time, so that request (or one whose
    // prompt starts the same way) decodes only the rest. Best effort: nothing
    // when the model is not usable, the token is cancelled or paused; a model
    // failure is logged, never thrown. Gives way to higher-priority work.
    QCoro::Task<void> prefill(QString prompt, QString systemPrompt, Options options);
    QCoro::Task<int64_t> replyBudget(QString systemPrompt, QString prompt, LlmPriority priority,
                                     std::optional<int64_t> promptTokens);
    QCoro::Task<FittedPrompt> fitPrompt(QString systemPrompt, QString input, std::function<QString(const QString&)> build,
                                        std::shared_ptr<JobToken> token, LlmPriority priority = LlmPriority::background);
    QCoro::Task<int64_t> countTokens(QString text, LlmPriority priority = LlmPriority::background);

    bool isUsable() const { return model_.isUsable && model_.isUsable(); }

private:
    enum class AttemptEnd { done, yielded, preempted };
    // After a failure: waits while the model restarts; true when it came back.
    QCoro::Task<bool> cameBackAfterRestart(std::exception_ptr failure, std::shared_ptr<JobToken> token);
    Model model_;
    std::function<void(const QString&)> log_;
    std::chrono::milliseconds callLimit_ = kCallLimit;
};

}  // namespace orv
