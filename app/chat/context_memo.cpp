/*
 * Turns a chat's stored messages and memo into a model conversation that leaves room for the next
 * reply. open builds one from the memo and the answered exchanges, measures it, and hands over to
 * rebuild when it reaches compactThreshold. rebuild summarises all but the last two exchanges into
 * the memo and opens a fresh conversation from what is left. wouldOverflow lets a caller ask
 * beforehand whether a prompt still fits. The size estimates are kept per conversation id in
 * builtEstimate_, and cancel reaches a running summary through cancelHook_.
 */
#include "app/chat/context_memo.h"

#include "app/chat/chat_store.h"
#include "app/core/error_text.h"
#include "app/llm/language_model.h"
#include "app/llm/llm_exception.h"

#include <algorithm>
#include <memory>

namespace orv {

// The reply is stored as the memo after trimming, so the prompt has to demand the memo alone,
// without greetings or explanations.
const QString compactionSystemPrompt = QStringLiteral(
    "너는 대화 기록을 압축하는 도우미야. 주어진 기존 메모와 대화 기록을 합쳐 핵심 사실, 결정 사항, 사용자 선호, 아직 "
    "답하지 못한 질문만 한국어 bullet(- )로 정리해. 숫자, 이름, 날짜는 원문 그대로 보존하고, 인사말이나 군더더기는 "
    "버려. 메모만 출력해.");

namespace {

// Five characters long; truncateHistory subtracts that 5 from its cap, so change both together.
const QString kCut = QStringLiteral("…(생략)");

// Rounds up in integer arithmetic: 4 characters give (8 + 2) / 3 = 3 tokens, and 0 gives 0.
int64_t ceilTwoThirds(int64_t chars)
{
    return (2 * chars + 2) / 3;
}

QList<ChatTurn> turnsOf(const std::vector<ChatMessage>& messages)
{
    QList<ChatTurn> turns;
    for (const auto& m : messages)
        turns << ChatTurn{m.role(), m.content()};
    return turns;
}

// Used for chats and summaries alike; the repetition penalty is fixed here instead of coming from
// the settings.
SamplingParams samplingOf(const AppSettings& settings)
{
    SamplingParams p;
    p.temperature = settings.temperature();
    p.topK = settings.topK();
    p.topP = settings.topP();
    p.repetitionPenalty = 1.05;
    return p;
}

}  // namespace

// The result alternates question and answer, so its size is even. rebuild and truncateHistory rely
// on this when they cut off the last 4 or 2 messages.
std::vector<ChatMessage> answeredPairs(const std::vector<ChatMessage>& messages,
                                       const std::optional<QString>& coveredUntil)
{
    // Stays 0 when the covered message is not in the list, so the whole history is used again.
    size_t start = 0;
    if (coveredUntil) {
        auto it = std::find_if(messages.begin(), messages.end(), [&](const ChatMessage& m) { return m.id() == *coveredUntil; });
        if (it != messages.end())
            start = size_t(it - messages.begin()) + 1;
    }
    std::vector<ChatMessage> out;
    std::optional<ChatMessage> question;
    for (size_t i = start; i < messages.size(); ++i) {
        const ChatMessage& m = messages[i];
        if (m.role() == QLatin1String("user")) {
            // A later question replaces one that got no reply.
            question = m;
            continue;
        }
        if (question && m.status() == QLatin1String("ok")) {
            out.push_back(*question);
            out.push_back(m);
        }
        // Reset after a failed answer too, so that its question is not paired with a later answer.
        question.reset();
    }
    return out;
}

QString withMemo(const QString& systemPrompt, const std::optional<QString>& memo)
{
    // A blank memo adds no heading, which leaves the prompt identical to that of a chat without a
    // memo.
    if (memo && !memo->trimmed().isEmpty())
        return systemPrompt + QStringLiteral("\n\n[이전 대화 메모]\n") + *memo;
    return systemPrompt;
}

// Adds up all characters before rounding, so many short turns don't each round up: 10 + 5 + 6
// characters give 14 tokens.
int64_t estimateTokens(const QString& systemText, const QList<ChatTurn>& turns)
{
    int64_t chars = systemText.size();
    for (const auto& t : turns)
        chars += t.text.size();
    return ceilTwoThirds(chars);
}

// Shortens in stages: the full history, then the last exchange, then that exchange with its long
// texts cut. The total must stay strictly below the budget for a stage to be accepted.
QList<ChatTurn> truncateHistory(const QString& systemText, const std::vector<ChatMessage>& messages, int64_t reserve,
                                int64_t budget)
{
    QList<ChatTurn> turns = turnsOf(messages);
    if (reserve + estimateTokens(systemText, turns) < budget)
        return turns;
    if (turns.size() > 2) {
        turns = turns.mid(turns.size() - 2);
        if (reserve + estimateTokens(systemText, turns) < budget)
            return turns;
    }
    // Converts the tokens left back to characters and splits them evenly. With a budget of 3072,
    // no reserve and a 300-character system text, room is 2872; two turns get 2872 * 1.5 / 2 - 5 =
    // 2149 characters each, plus the 5 of kCut.
    const int64_t room = budget - reserve - ceilTwoThirds(systemText.size());
    int64_t cap = int64_t(std::floor(double(room) * 1.5 / double(std::max<qsizetype>(turns.size(), 1)))) - 5;
    // Room can be small or negative when the system text is long; each turn still keeps up to 200
    // characters, and this minimum takes precedence over the budget.
    cap = std::max<int64_t>(cap, 200);
    for (auto& t : turns)
        if (t.text.size() > cap)
            t.text = t.text.left(cap) + kCut;
    return turns;
}

QString compactionPrompt(const std::optional<QString>& memo, const std::vector<ChatMessage>& messages)
{
    QString m = memo ? *memo : QStringLiteral("(없음)");
    // Bounds the old memo so that most of the 6000 characters remain for the messages.
    if (m.size() > 1500)
        m = m.left(1500);
    const QString head = QStringLiteral("[기존 메모]\n") + m + QStringLiteral("\n\n[대화 기록]\n");
    const int64_t limit = 6000 - head.size();
    QStringList taken;
    int64_t total = 0;
    // Walks from newest to oldest, so when space runs out it is the oldest messages that are lost;
    // prepend restores the reading order.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        const QString line = (it->role() == QLatin1String("user") ? QStringLiteral("사용자") : QStringLiteral("비서"))
                           + QStringLiteral(": ") + it->content() + QLatin1Char('\n');
        if (total + line.size() <= limit) {
            taken.prepend(line);
            total += line.size();
            continue;
        }
        // The first line that doesn't fit keeps its end, and the 1 pays for the ellipsis. With 100
        // characters left, the last 99 are taken.
        const int64_t room = limit - total - 1;
        if (room > 0)
            taken.prepend(QStringLiteral("…") + line.right(room));
        break;
    }
    return head + taken.join(QString());
}

ContextMemo::ContextMemo(LanguageModel& model, ChatStore& store, LogFn log)
    : model_(model), store_(store), log_(std::move(log))
{
}

void ContextMemo::log(const QString& line) const
{
    if (log_)
        log_(line);
}

// Takes its arguments by value because they must survive the suspension. Chat conversations are
// opened through here so that their estimate is recorded; summarize opens its own directly and
// records none.
QCoro::Task<LlmConversation> ContextMemo::createConversation(AppSettings settings, QString systemText,
                                                             QList<ChatTurn> turns)
{
    auto opening = model_.openConversation(samplingOf(settings), systemText, turns);
    LlmConversation conversation = co_await opening;
    builtEstimate_.insert(conversation.id(), estimateTokens(systemText, turns));
    co_return conversation;
}

QCoro::Task<std::vector<ChatMessage>> ContextMemo::messagesBefore(QString chatId, std::optional<int64_t> before)
{
    auto reading = store_.messages(chatId);
    std::vector<ChatMessage> messages = co_await reading;
    // The bound is exclusive: a message created exactly at before is dropped as well.
    if (before)
        std::erase_if(messages, [&](const ChatMessage& m) { return m.createdAt() >= *before; });
    co_return messages;
}

QCoro::Task<LlmConversation> ContextMemo::open(QString chatId, AppSettings settings,
                                               std::function<void()> onCompactionStart, std::optional<int64_t> before)
{
    auto readingMemo = store_.memo(chatId);
    const std::optional<ChatMemo> memo = co_await readingMemo;
    auto readingMessages = messagesBefore(chatId, before);
    const std::vector<ChatMessage> messages = co_await readingMessages;
    const std::optional<QString> covered = memo ? std::optional<QString>(memo->coveredUntilMessageId()) : std::nullopt;
    const QList<ChatTurn> turns = turnsOf(answeredPairs(messages, covered));
    const QString systemText = withMemo(settings.systemPrompt(), memo ? std::optional<QString>(memo->memo()) : std::nullopt);
    auto creating = createConversation(settings, systemText, turns);
    LlmConversation conversation = co_await creating;
    // A handler can't contain co_await, so the exception is carried out of it, the conversation is
    // disposed of, and the exception is then rethrown.
    std::exception_ptr failure;
    int64_t count = 0;
    try {
        auto counting = model_.conversationTokenCount(conversation);
        count = co_await counting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        builtEstimate_.remove(conversation.id());
        auto disposing = model_.disposeConversation(conversation);
        co_await disposing;
        std::rethrow_exception(failure);
    }
    // The larger figure wins, so a model count below the estimate can't postpone compaction.
    const int64_t n = std::max(count, builtEstimate(conversation));
    if (n < compactThreshold)
        co_return conversation;
    // The full conversation is released before the summary opens another one; its estimate goes
    // too, so the table doesn't keep ids of disposed conversations.
    builtEstimate_.remove(conversation.id());
    auto disposing = model_.disposeConversation(conversation);
    co_await disposing;
    if (onCompactionStart)
        onCompactionStart();
    auto rebuilding = rebuild(chatId, settings, 0, before);
    co_return co_await rebuilding;
}

// With 2900 tokens in use, a 300-character prompt adds 200, and 3100 reaches the threshold of
// 3072.
QCoro::Task<bool> ContextMemo::wouldOverflow(LlmConversation conversation, QString prompt)
{
    auto counting = model_.conversationTokenCount(conversation);
    const int64_t count = co_await counting;
    const int64_t n = std::max(count, builtEstimate(conversation));
    const int64_t p = n + ceilTwoThirds(prompt.size());
    co_return p >= compactThreshold || p + 512 >= contextTokens;
}

QCoro::Task<LlmConversation> ContextMemo::rebuild(QString chatId, AppSettings settings, int64_t reserveTokens,
                                                  std::optional<int64_t> before)
{
    // Clears an earlier cancel. One that arrives during the reads below sets it again, and
    // summarize checks it before starting.
    cancelled_ = false;
    auto readingMemo = store_.memo(chatId);
    const std::optional<ChatMemo> stored = co_await readingMemo;
    auto readingMessages = messagesBefore(chatId, before);
    const std::vector<ChatMessage> messages = co_await readingMessages;
    const std::optional<QString> covered = stored ? std::optional<QString>(stored->coveredUntilMessageId()) : std::nullopt;
    const std::vector<ChatMessage> answered = answeredPairs(messages, covered);
    std::vector<ChatMessage> toCompact;
    std::vector<ChatMessage> remaining = answered;
    // Four messages are two exchanges. Of 10 answered messages, the first 6 are summarised and the
    // last 4 stay verbatim.
    if (answered.size() > 4) {
        toCompact.assign(answered.begin(), answered.end() - 4);
        remaining.assign(answered.end() - 4, answered.end());
    }
    std::optional<QString> memo = stored ? std::optional<QString>(stored->memo()) : std::nullopt;
    if (!toCompact.empty()) {
        std::optional<QString> failure;
        try {
            auto summarizing = summarize(settings, compactionPrompt(memo, toCompact));
            const QString summary = (co_await summarizing).trimmed();
            // Treated as a failure, because saving it would mark the messages as covered while
            // their content was lost.
            if (summary.isEmpty())
                throw LlmException(QStringLiteral("empty summary"));
            // The last summarised message is an answer, so the next answeredPairs starts at a
            // question. The local memo changes after the save succeeds, which keeps it equal to
            // the stored one.
            auto saving = store_.saveMemo(chatId, summary, toCompact.back().id());
            co_await saving;
            memo = summary;
        } catch (...) {
            // On failure the old memo and its covered position stay, so a later rebuild can try
            // the same messages again.
            failure = errorTextOf(std::current_exception());
        }
        if (failure)
            log(QStringLiteral("[ContextMemo] compaction failed, truncating: ") + *failure);
    }
    const QString systemText = withMemo(settings.systemPrompt(), memo);
    // Adds the same 512 margin as wouldOverflow; without a pending prompt nothing is reserved.
    const int64_t reserve = reserveTokens > 0 ? reserveTokens + 512 : 0;
    QList<ChatTurn> turns;
    // With nothing to summarise, shortening is the one way left to get below the threshold. After
    // a compaction attempt, the last two exchanges go in whole unless a prompt is waiting, and
    // then the full context is the limit.
    if (toCompact.empty())
        turns = truncateHistory(systemText, remaining, reserve, compactThreshold);
    else if (reserveTokens <= 0)
        turns = turnsOf(remaining);
    else
        turns = truncateHistory(systemText, remaining, reserve, contextTokens);
    auto creating = createConversation(settings, systemText, turns);
    co_return co_await creating;
}

QCoro::Task<QString> ContextMemo::summarize(AppSettings settings, QString prompt)
{
    if (cancelled_)
        throw LlmException(QStringLiteral("compaction cancelled"));
    struct State {
        bool hookUsed = false;
        ReplyStreamPtr stream;
    };
    // Shared with the hook, because cancel runs a copy of it that may outlive this function's own
    // references.
    auto state = std::make_shared<State>();
    cancelHook_ = [state] {
        state->hookUsed = true;
        if (state->stream) {
            state->stream->cancel();
            // Ends the wait at once, whatever the model still sends.
            state->stream->fail(std::make_exception_ptr(LlmException(QStringLiteral("compaction cancelled"))));
        }
    };
    std::exception_ptr failure;
    QString summary;
    std::optional<LlmConversation> conversation;
    try {
        auto opening = model_.openConversation(samplingOf(settings), compactionSystemPrompt, {});
        conversation = co_await opening;
        // A cancel while the conversation was opening had no stream to stop, so it is noticed
        // here; the conversation is already assigned and is disposed of below.
        if (state->hookUsed)
            throw LlmException(QStringLiteral("compaction cancelled"));
        state->stream = model_.streamReply(*conversation, prompt, {}, LlmPriority::normal);
        while (true) {
            auto reading = state->stream->next();
            const std::optional<QString> piece = co_await reading;
            if (state->hookUsed)
                throw LlmException(QStringLiteral("compaction cancelled"));
            if (!piece)
                break;
            summary += *piece;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Removed before the cleanup, so a cancel from here on sets cancelled_ but no longer touches
    // the finished stream.
    cancelHook_ = {};
    if (conversation) {
        std::optional<QString> disposeFailure;
        try {
            auto disposing = model_.disposeConversation(*conversation);
            co_await disposing;
        } catch (...) {
            disposeFailure = errorTextOf(std::current_exception());
        }
        // Logged and not thrown, so a usable summary, or the original failure, still reaches
        // rebuild.
        if (disposeFailure)
            log(QStringLiteral("[ContextMemo] summary conversation dispose failed: ") + *disposeFailure);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return summary;
}

void ContextMemo::cancel()
{
    cancelled_ = true;
    if (cancelHook_) {
        // Called through a copy: failing the stream can resume summarize, which empties
        // cancelHook_ and would destroy the function while it runs.
        auto hook = cancelHook_;
        hook();
    }
}

}  // namespace orv
