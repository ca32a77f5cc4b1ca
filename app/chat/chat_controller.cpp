/*
 * Runs one question-and-answer turn at a time: send() or regenerate() leads through beginTurn()
 * and runTurn() to answer(), which stores the question, searches the knowledge, shrinks the
 * conversation if needed, streams the reply and stores it. The state is held in flags and texts,
 * and notify() tells the view to read them again. Other calls can run at a co_await, so steps that
 * follow one compare chatId_ or conversation_ again before they touch shared state. Switching and
 * shutdown go through closeCurrent(), which waits for the running turn before it disposes of the
 * conversation.
 */
#include "app/chat/chat_controller.h"

#include "app/chat/chat_store.h"
#include "app/chat/context_memo.h"
#include "app/core/error_text.h"
#include "app/llm/language_model.h"
#include "app/llm/llm_exception.h"

#include <QPointer>

namespace orv {

namespace {

// Adding 2 before the whole-number division rounds up: 100 characters give 202 / 3 = 67, 1 gives 1
// and 0 stays 0.
int64_t ceilTwoThirds(int64_t chars)
{
    return (2 * chars + 2) / 3;
}

// What the chat page shows of a failure: the model's own texts in Korean
// (never "worker died" or "backend not loaded"), other failures by their
// Korean message or a general sentence; the log keeps the real text.
QString userTextOf(std::exception_ptr failure)
{
    // Rethrowing is the way to sort a stored exception by type; anything but an LlmException falls
    // through the empty handler to the check of its message below.
    try {
        std::rethrow_exception(failure);
    } catch (const LlmException&) {
        return llmUserText(failure);
    } catch (...) {
    }
    const QString message = errorMessageOf(failure);
    // llmUserText() serves as a test here: a message it returns unchanged is shown as it is, one
    // it would alter gives way to the general sentence.
    const QString korean = llmUserText(message);
    return korean == message ? message : QStringLiteral("요청을 처리하지 못했습니다");
}

// Counts UTF-16 units: a question of 30 is kept whole, one of 31 becomes its first 30 plus the
// ellipsis.
QString titleOf(const QString& question)
{
    return question.size() <= 30 ? question : question.left(30) + QStringLiteral("…");
}

}  // namespace

ChatController::ChatController(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

ChatController::~ChatController()
{
    *alive_ = false;
}

void ChatController::log(const QString& line) const
{
    if (deps_.log)
        deps_.log(QStringLiteral("[ChatController] ") + line);
}

QCoro::Task<AppSettings> ChatController::settings()
{
    if (!deps_.loadSettings)
        co_return AppSettings();
    auto loading = deps_.loadSettings();
    co_return co_await loading;
}

bool ChatController::canRegenerate() const
{
    // Without a modelReady callback the model counts as ready.
    return idle() && chatId_ && messages_.size() > 1 && (!deps_.modelReady || deps_.modelReady());
}

QCoro::Task<void> ChatController::send(QString text)
{
    const QString question = text.trimmed();
    // A call during a turn, a switch or a recovery is dropped, not queued.
    if (question.isEmpty() || !idle())
        co_return;
    // Raises busy_ before the first suspension, so a second send() arriving meanwhile finds the
    // controller not idle.
    beginTurn();
    auto running = runTurn(question);
    co_await running;
}

// Must run without a suspension between the idle check, or the exclusive section, and itself. The
// new promise is what closeCurrent() waits for, and clearing stopRequested_ keeps an earlier stop
// from cancelling this turn.
void ChatController::beginTurn()
{
    busy_ = true;
    stopRequested_ = false;
    turnDone_ = Promise<void>();
}

// Expects beginTurn() to have run. It holds its own copy of the turn's promise, so it resolves
// that one even if the member has changed by the end.
QCoro::Task<void> ChatController::runTurn(QString question)
{
    const std::optional<Promise<void>> done = turnDone_;
    error_.reset();
    streamingText_.clear();
    notify();
    auto answering = answer(question);
    co_await answering;
    if (done) {
        auto finished = *done;
        finished.resolve();
    }
    // If a newer turn has put its own promise here, that one is not done yet and has to stay.
    if (turnDone_ && turnDone_->isDone())
        turnDone_.reset();
}

// Compacting is cancelled apart from busy_, since it also happens while a chat is being opened.
// For a turn the flag covers the steps before and between model calls, where there is no stream to
// cancel.
void ChatController::stop()
{
    if (compacting_)
        deps_.memo->cancel();
    if (busy_) {
        stopRequested_ = true;
        if (stream_) {
            // The local copy keeps the stream alive during cancel(), even if stream_ is reset
            // meanwhile.
            auto stream = stream_;
            stream->cancel();  // stops the model's generation of this turn
        }
    }
}

void ChatController::setUseKnowledge(bool on)
{
    if (on == useKnowledge_)
        return;
    // Read when a turn reaches retrieve(); a search already under way goes on.
    useKnowledge_ = on;
    notify();
}

// Carries the whole turn and turns its failures into error_ instead of throwing, so that runTurn()
// gets to resolve the promise others wait for. Failures are kept in locals because a handler may
// not contain co_await.
QCoro::Task<void> ChatController::answer(QString question)
{
    std::optional<QString> failure;
    try {
        auto loading = settings();
        const AppSettings s = co_await loading;
        if (!chatId_) {
            // The chat row is made with its first question, which also gives the title.
            auto creating = deps_.store->createChat(s.modelId().value_or(QStringLiteral("unknown")), titleOf(question));
            const QString id = co_await creating;
            chatId_ = id;
        }
        // The turn keeps writing to this chat, whatever chatId_ becomes during the awaits below.
        const QString c = *chatId_;
        // A model reloaded under the chat took its conversation with the old
        // worker: the chat goes on in a new one, rebuilt from its messages.
        if (conversation_ && !conversation_->isLive())
            conversation_.reset();
        if (!conversation_) {
            // Has to come before the question is stored: a conversation rebuilt from the messages
            // would otherwise hold the question already, and the prompt would bring it a second
            // time.
            auto opening = openConversation(c, s);
            const LlmConversation opened = co_await opening;
            conversation_ = opened;
        }
        LlmConversation conversation = *conversation_;
        auto storingQuestion = deps_.store->addMessage(c, question, QStringLiteral("user"));
        co_await storingQuestion;
        if (chatId_ == c) {
            auto reloading = reloadMessages();
            co_await reloading;
        }
        auto consulting = retrieve(question);
        const std::optional<RagContext> context = co_await consulting;
        // The model gets the prompt with the knowledge in it, while the stored message keeps the
        // user's own words.
        const QString prompt = context ? context->prompt : question;
        pendingSources_ = context ? context->citations : QList<CitationSource>{};

        if (!stopRequested_) {
            auto checking = deps_.memo->wouldOverflow(conversation, prompt);
            const bool overflow = co_await checking;
            if (overflow && !stopRequested_) {
                // Reserves room for the waiting prompt, taken as two tokens for three characters:
                // a prompt of 900 characters reserves 600.
                auto compacting = compact(c, s, conversation, ceilTwoThirds(prompt.size()));
                // The result replaces the local handle, because the old conversation may have been
                // disposed of.
                conversation = co_await compacting;
            }
        }

        QString status;
        // Shared with the callback, so a late report still has somewhere to write. The inner
        // optional stays empty if no statistics come, and the message is then stored without
        // figures.
        auto stats = std::make_shared<std::optional<GenerationStats>>();
        // Stopped before streaming began: the model is not asked, and an empty answer is stored as
        // cancelled.
        if (stopRequested_) {
            status = QStringLiteral("cancelled");
        } else {
            stream_ = deps_.model->streamReply(conversation, prompt, [stats](GenerationStats g) { *stats = g; },
                                               LlmPriority::normal);
            auto stream = stream_;
            std::exception_ptr streamFailure;
            try {
                while (true) {
                    auto reading = stream->next();
                    const std::optional<QString> piece = co_await reading;
                    if (!piece)
                        break;
                    streamingText_ += *piece;
                    notify();
                }
            } catch (...) {
                // Caught here and not by the outer handler, so the text received so far is still
                // stored, with the status "error".
                streamFailure = std::current_exception();
            }
            stream_.reset();
            if (streamFailure) {
                log(QStringLiteral("answer failed: ") + llmErrorText(streamFailure));
                error_ = userTextOf(streamFailure);
                status = QStringLiteral("error");
            } else {
                status = stopRequested_ ? QStringLiteral("cancelled") : QStringLiteral("ok");
            }
        }

        QList<CitationSource> sources = context ? context->citations : QList<CitationSource>{};
        // An answer stopped before its first piece used no sources, so none are stored with it.
        if (status == QLatin1String("cancelled") && streamingText_.isEmpty())
            sources.clear();
        QString content = streamingText_;
        // Gives a failed answer without text a visible message in the history; a partial answer
        // keeps its own text.
        if (status == QLatin1String("error") && content.isEmpty())
            content = QStringLiteral("오류: ") + error_.value_or(QString());
        std::optional<int64_t> ttft;
        std::optional<int64_t> chunks;
        if (*stats) {
            ttft = (*stats)->firstChunkMs;
            chunks = (*stats)->chunkCount;
        }
        const std::optional<QString> sourcesJson =
            sources.isEmpty() ? std::nullopt : std::optional<QString>(encodeCitations(sources));
        auto storingAnswer =
            deps_.store->addMessage(c, content, QStringLiteral("assistant"), status, ttft, chunks, sourcesJson);
        co_await storingAnswer;
        // Cleared after the answer is stored, so a failed write leaves the text in place until the
        // handler below has recorded the error.
        streamingText_.clear();
        pendingSources_.clear();
        if (chatId_ == c) {
            auto reloading = reloadMessages();
            co_await reloading;
        }
        if (status == QLatin1String("ok")) {
            auto counting = deps_.model->conversationTokenCount(conversation);
            const int64_t tokens = co_await counting;
            // Compacts ahead of the next question, after a successful turn, and with no reserve
            // since no prompt is waiting.
            if (tokens >= ContextMemo::compactThreshold) {
                auto compacting = compact(c, s, conversation);
                co_await compacting;
            }
        }
    } catch (...) {
        log(QStringLiteral("turn failed: ") + llmErrorText(std::current_exception()));
        failure = userTextOf(std::current_exception());
    }
    if (failure) {
        error_ = failure;
        streamingText_.clear();
        pendingSources_.clear();
    }
    // Reached after success and failure alike; busy_ has to fall before runTurn() resolves the
    // promise, so whoever waits for the turn finds it over.
    stream_.reset();
    busy_ = false;
    notify();
}

// Returns nothing when the knowledge is switched off, the turn was stopped or the search failed;
// the caller then asks the bare question. A failed search becomes a notice and does not end the
// turn.
QCoro::Task<std::optional<RagContext>> ChatController::retrieve(QString question)
{
    notice_.reset();
    if (!useKnowledge_ || stopRequested_ || !deps_.rag)
        co_return std::nullopt;
    retrieving_ = true;
    notify();
    std::optional<RagContext> context;
    // Three cases: no value means the search worked, an empty text means it failed for a reason
    // not fit to show, and any other text is shown in brackets.
    std::optional<QString> failure;
    try {
        auto building = deps_.rag->buildContext(question);
        context = co_await building;
    } catch (...) {
        log(QStringLiteral("knowledge search failed: ") + llmErrorText(std::current_exception()));
        const QString message = errorMessageOf(std::current_exception());
        // Only a reason in the user's words is shown with the notice.
        failure = llmUserText(message) == message ? message : QString();
    }
    if (failure && failure->isEmpty())
        notice_ = QStringLiteral("지식 검색에 실패해 일반 답변으로 진행했습니다");
    else if (failure)
        notice_ = QStringLiteral("지식 검색에 실패해 일반 답변으로 진행했습니다 (") + *failure + QLatin1Char(')');
    else
        notice_ = context->notice;
    retrieving_ = false;
    notify();
    co_return context;
}

// Rebuilds the conversation through the memo and returns the one to go on with, which can be the
// old one. The failure is rethrown after compacting_ is lowered, or the view would keep showing
// it.
QCoro::Task<LlmConversation> ChatController::compact(QString chatId, AppSettings settings,
                                                     LlmConversation conversation, int64_t reserveTokens)
{
    compacting_ = true;
    notify();
    std::exception_ptr failure;
    LlmConversation result;
    try {
        auto rebuilding = deps_.memo->rebuild(chatId, settings, reserveTokens);
        const LlmConversation fresh = co_await rebuilding;
        auto replacing = replaceConversation(chatId, conversation, fresh);
        result = co_await replacing;
    } catch (...) {
        failure = std::current_exception();
    }
    compacting_ = false;
    notify();
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<LlmConversation> ChatController::replaceConversation(QString chatId, LlmConversation old,
                                                                 LlmConversation fresh)
{
    // The rebuild took time: the fresh conversation is taken up if the chat and its conversation
    // are still those it was made for, otherwise it is disposed of and the old one stays.
    if (chatId_ == chatId && conversation_ == old) {
        // Set before the await, so code running during the disposal sees the fresh conversation.
        conversation_ = fresh;
        auto disposing = disposeConversation(old);
        co_await disposing;
        co_return fresh;
    }
    auto disposing = disposeConversation(fresh);
    co_await disposing;
    co_return old;
}

QCoro::Task<LlmConversation> ChatController::openConversation(QString chatId, AppSettings settings,
                                                              std::optional<int64_t> before)
{
    std::exception_ptr failure;
    LlmConversation conversation;
    // The callback may be called after the controller is gone; the guarded pointer is then null.
    QPointer<ChatController> self(this);
    try {
        auto opening = deps_.memo->open(
            chatId, settings,
            [self] {
                if (!self)
                    return;
                self->compacting_ = true;
                self->notify();
            },
            before);
        conversation = co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    // The callback raises the flag if the memo has to compact, so it is lowered here after success
    // or failure, and without a needless signal when it was not raised.
    if (compacting_) {
        compacting_ = false;
        notify();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return conversation;
}

// A failed disposal is logged and not thrown, so switching, closing and regenerating go on; no
// conversation means nothing to do.
QCoro::Task<void> ChatController::disposeConversation(std::optional<LlmConversation> conversation)
{
    if (!conversation)
        co_return;
    std::optional<QString> failure;
    try {
        auto disposing = deps_.model->disposeConversation(*conversation);
        co_await disposing;
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (failure)
        log(QStringLiteral("conversation dispose failed: ") + *failure);
}

QCoro::Task<void> ChatController::reloadMessages()
{
    // Numbers the reloads: if a second starts while the first still reads, the first holds 1
    // against a counter of 2 and drops its rows. Without a chat the list becomes empty.
    const int64_t mine = ++reloads_;
    const std::optional<QString> id = chatId_;
    std::vector<ChatMessage> loaded;
    if (id) {
        auto reading = deps_.store->messages(*id);
        loaded = co_await reading;
    }
    // A later reload, or a switch meanwhile, has the newer word.
    if (mine != reloads_ || chatId_ != id)
        co_return;
    messages_ = std::move(loaded);
    notify();
}

// Makes idle() false, which holds off send() and regenerate(), and leaves a promise shutdownNow()
// can wait for. Pair it with endExclusive() on failure too, or the controller stays blocked.
void ChatController::beginExclusive()
{
    switching_ = true;
    pendingSwitch_ = Promise<void>();
    notify();
}

void ChatController::endExclusive()
{
    if (pendingSwitch_) {
        auto done = *pendingSwitch_;
        // Emptied before resolving, so code resumed by the promise finds no switch pending.
        pendingSwitch_.reset();
        done.resolve();
    }
    switching_ = false;
    notify();
}

QCoro::Task<void> ChatController::closeCurrent()
{
    if (busy_) {
        stop();
        if (turnDone_) {
            auto done = *turnDone_;
            // The turn still stores its partial answer after the stop, and its conversation must
            // last until then.
            co_await done;
        }
    }
    // Takes the conversation out before the await, so nothing can start using it while it is being
    // disposed of.
    auto conversation = std::exchange(conversation_, std::nullopt);
    auto disposing = disposeConversation(conversation);
    co_await disposing;
}

QCoro::Task<void> ChatController::shutdownNow()
{
    // Cancelling first lets a switch that is busy compacting end sooner. The switch is awaited
    // before closing, because it may still install a conversation that has to be closed as well.
    if (compacting_)
        deps_.memo->cancel();
    if (pendingSwitch_) {
        auto running = *pendingSwitch_;
        co_await running;
    }
    auto closing = closeCurrent();
    co_await closing;
}

QCoro::Task<void> ChatController::shutdown()
{
    // A second caller waits for the shutdown under way and returns; a failure is thrown to the
    // first caller alone.
    if (pendingShutdown_) {
        auto running = *pendingShutdown_;
        co_await running;
        co_return;
    }
    Promise<void> done;
    pendingShutdown_ = done;
    std::exception_ptr failure;
    try {
        auto stopping = shutdownNow();
        co_await stopping;
    } catch (...) {
        failure = std::current_exception();
    }
    pendingShutdown_.reset();
    done.resolve();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ChatController::newChat()
{
    auto stopping = shutdown();
    // The old turn is finished before chatId_ is cleared. No row is written here: the chat is
    // created with its first question.
    co_await stopping;
    chatId_.reset();
    error_.reset();
    notice_.reset();
    auto reloading = reloadMessages();
    co_await reloading;
}

QCoro::Task<void> ChatController::openChat(QString chatId)
{
    // Refused during another switch, but allowed during a turn, which closeCurrent() stops.
    if (switching_)
        co_return;
    beginExclusive();
    std::exception_ptr failure;
    try {
        auto body = openChatBody(chatId);
        co_await body;
    } catch (...) {
        failure = std::current_exception();
    }
    endExclusive();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ChatController::openChatBody(QString chatId)
{
    auto closing = closeCurrent();
    co_await closing;
    chatId_ = chatId;
    error_.reset();
    notice_.reset();
    // The history is loaded before the model conversation is opened, so it can be read even if
    // opening fails; answer() then tries again at the next question.
    auto reloading = reloadMessages();
    co_await reloading;
    std::optional<QString> failure;
    try {
        auto loading = settings();
        const AppSettings s = co_await loading;
        auto opening = openConversation(chatId, s);
        const LlmConversation opened = co_await opening;
        // Another chat or conversation may have come in during the opening; this one is then
        // disposed of, so it is not left behind in the model.
        if (chatId_ == chatId && !conversation_) {
            conversation_ = opened;
        } else {
            auto disposing = disposeConversation(opened);
            co_await disposing;
        }
    } catch (...) {
        log(QStringLiteral("chat failed: ") + llmErrorText(std::current_exception()));
        failure = userTextOf(std::current_exception());
    }
    if (failure) {
        error_ = failure;
        notify();
    }
}

QCoro::Task<void> ChatController::regenerate()
{
    if (!canRegenerate())
        co_return;
    const QString c = *chatId_;
    beginExclusive();
    std::optional<QString> question;
    std::exception_ptr failure;
    try {
        auto body = regenerateBody(c);
        question = co_await body;
    } catch (...) {
        failure = std::current_exception();
    }
    // On success regenerateBody() has already raised busy_, so no other question can slip in
    // between the end of the switch and runTurn().
    endExclusive();
    if (failure)
        std::rethrow_exception(failure);
    if (question) {
        auto running = runTurn(*question);
        co_await running;
    }
}

// Returns the question to ask again, or nothing after a failure, which it has put into error_.
QCoro::Task<std::optional<QString>> ChatController::regenerateBody(QString c)
{
    std::optional<QString> failure;
    std::optional<QString> text;
    try {
        const ChatMessage* q = nullptr;
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
            if (it->role() == QLatin1String("user")) {
                q = &*it;
                break;
            }
        if (!q)
            throw LlmException(QStringLiteral("no question to answer again"));
        // A copy, because a reload during the awaits below can replace messages_ and leave the
        // pointer dangling.
        const ChatMessage question = *q;
        QStringList replaced;
        // Takes what came at or after the last question, except itself: with a question at 10, its
        // answer at 20, a question at 30 and its answer at 40, the message at 40 goes.
        for (const auto& m : messages_)
            if (m.createdAt() >= question.createdAt() && m.id() != question.id())
                replaced << m.id();
        // The replacement conversation comes first, from the history before the
        // question; the old answer goes only once that worked.
        auto loading = settings();
        const AppSettings s = co_await loading;
        auto opening = openConversation(c, s, question.createdAt());
        const LlmConversation fresh = co_await opening;
        auto old = std::exchange(conversation_, fresh);
        auto disposing = disposeConversation(old);
        co_await disposing;
        for (const QString& id : replaced) {
            auto deleting = deps_.store->deleteMessage(id);
            co_await deleting;
        }
        // The question goes too, because the new turn stores it again.
        auto deletingQuestion = deps_.store->deleteMessage(question.id());
        co_await deletingQuestion;
        beginTurn();
        text = question.content();
    } catch (...) {
        log(QStringLiteral("chat failed: ") + llmErrorText(std::current_exception()));
        failure = userTextOf(std::current_exception());
    }
    if (failure) {
        error_ = failure;
        // Some messages may already be deleted, so the list is read again from the store.
        if (chatId_ == c) {
            auto reloading = reloadMessages();
            co_await reloading;
        }
        co_return std::nullopt;
    }
    co_return text;
}

// Keeps idle() false while the action runs, so no turn can start; the flag falls before a failure
// is passed on.
QCoro::Task<void> ChatController::whileRecovering(std::function<QCoro::Task<void>()> action)
{
    recovering_ = true;
    notify();
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    recovering_ = false;
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace orv
