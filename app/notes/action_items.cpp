/*
 * Asks a model for a meeting's to-dos, reads its JSON replies into drafts and merges repeats.
 * followUp asks within the notes' chunk conversations and can leave the raw replies in
 * ChunkActionAnswers; extract uses those, has the conversations run itself when there are none, or
 * asks directly when that yields no chunks. Both routes end in readAll, which takes the replies in
 * chunk order through readAnswer and hands the drafts to mergeActionItems. A failed chunk is
 * counted rather than ending the run, while a cancelled job passes straight through.
 */
#include "app/notes/action_items.h"

#include "app/core/error_text.h"
#include "app/core/text_match.h"
#include "app/core/time_text.h"
#include "app/notes/model_output.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace orv {

namespace {

constexpr int kReplyChars = 4000;
// What a chat template adds around one turn, at most (role markers, breaks).
constexpr int64_t kTurnTokens = 8;

// Text of a JSON value: null gives "", a list its texts joined by ", ".
QString textOf(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull())
        return QString();
    if (value.isArray()) {
        QStringList texts;
        // Nested lists are flattened by the recursion and empty entries dropped, so ["A", null,
        // ["B", "C"]] gives "A, B, C".
        for (const QJsonValue& v : value.toArray()) {
            const QString t = textOf(v);
            if (!t.isEmpty())
                texts << t;
        }
        return texts.join(QStringLiteral(", "));
    }
    if (value.isString())
        return value.toString().trimmed();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Whole numbers go through qint64 because the double form keeps six digits: 3000000 would
        // come out as "3e+06". A value such as 2.5 takes the line below.
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d);
    }
    // An object has no text here, so a task given as an object counts as empty and
    // parseActionItems drops that item.
    return QString();
}

// The chunk's notes conversation so far. Made outside coroutines: g++ 12
// mishandles braced temporaries inside them.
QList<ChatTurn> chunkConversationTurns(const QString& chunkPrompt, const QString& notes)
{
    return {ChatTurn{QStringLiteral("user"), chunkPrompt}, ChatTurn{QStringLiteral("assistant"), notes}};
}

}  // namespace

QString collapseLineBreaks(const QString& text)
{
    static const QRegularExpression breaks(QStringLiteral("\\s*[\\r\\n]+\\s*"));
    QString out = text;
    out.replace(breaks, QStringLiteral(" "));
    return out.trimmed();
}

QString actionItemMarkdownLine(const ActionItemRow& item)
{
    // A line break inside a field would end the Markdown list item, so task, owner and due all
    // pass through collapseLineBreaks.
    QString line = QStringLiteral("- [") + (item.done() ? QStringLiteral("x") : QStringLiteral(" ")) +
                   QStringLiteral("] ") + collapseLineBreaks(item.task());
    QStringList extras;
    const QString owner = collapseLineBreaks(item.owner());
    if (!owner.isEmpty())
        extras << QStringLiteral("담당: ") + owner;
    const QString due = collapseLineBreaks(item.due());
    if (!due.isEmpty())
        extras << QStringLiteral("기한: ") + due;
    // Unknown type names also come back as other, so neither they nor a plain other add a label to
    // the line.
    const ActionType type = actionTypeByName(item.type());
    if (type != ActionType::other)
        extras << actionTypeLabel(type);
    // This tests whether a time is present, not its value, so an item at 0 ms still gets its time
    // shown.
    if (item.timeMs())
        extras << QStringLiteral("[") + formatDuration(*item.timeMs()) + QStringLiteral("]");
    if (!extras.isEmpty())
        line += QStringLiteral(" — ") + extras.join(QStringLiteral(" · "));
    return line;
}

QString actionTypeLabel(ActionType type)
{
    switch (type) {
    case ActionType::assignment: return QStringLiteral("할당");
    case ActionType::request: return QStringLiteral("요청");
    case ActionType::offer: return QStringLiteral("자청");
    case ActionType::proposal: return QStringLiteral("제안");
    case ActionType::other: return QStringLiteral("기타");
    }
    return QStringLiteral("기타");
}

ActionType actionTypeByName(const QString& text)
{
    // A name that is not found becomes other, so an unexpected type from the model does not cost
    // the whole item.
    return enumByName<ActionType>(text.trimmed().toLower()).value_or(ActionType::other);
}

std::optional<qint64> parseItemTime(const QJsonValue& value)
{
    QString t = textOf(value).trimmed();
    t.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    // Takes mm:ss or h:mm:ss: "[01:15]" gives 75000 and "1:02:03" gives 3723000. Minutes may pass
    // 59, so "75:00" gives 4500000, while a bare "90" does not match.
    static const QRegularExpression re(QStringLiteral("^(?:(\\d+):)?(\\d{1,2}):(\\d{2})$"));
    const auto m = re.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 hours = m.captured(1).isEmpty() ? 0 : m.captured(1).toLongLong();
    return hours * 3600000 + m.captured(2).toLongLong() * 60000 + m.captured(3).toLongLong() * 1000;
}

std::optional<std::vector<ActionItemDraft>> parseActionItems(const QString& text)
{
    // An empty reply means no to-dos. It must stay apart from nullopt, which makes readAnswer
    // spend a repair call.
    if (cleanModelOutput(text).trimmed().isEmpty())
        return std::vector<ActionItemDraft>{};
    const std::optional<QJsonValue> value = decodeModelJson(text);
    if (!value)
        return std::nullopt;
    QJsonArray source;
    if (value->isArray()) {
        source = value->toArray();
    } else if (value->isObject()) {
        const QJsonObject map = value->toObject();
        // The wrapper keys are tried in order and count only when they hold an array. An object
        // with a task of its own is taken as a list of one; any other object is unreadable.
        if (map.value(QLatin1String("items")).isArray())
            source = map.value(QLatin1String("items")).toArray();
        else if (map.value(QLatin1String("action_items")).isArray())
            source = map.value(QLatin1String("action_items")).toArray();
        else if (map.contains(QLatin1String("task")))
            source.append(map);
        else
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    std::vector<ActionItemDraft> items;
    for (const QJsonValue& element : source) {
        if (!element.isObject())
            continue;
        const QJsonObject e = element.toObject();
        ActionItemDraft item;
        item.task = textOf(e.value(QLatin1String("task")));
        // An element without a task is skipped, and the rest of the reply still counts. If none
        // has a task the result is an empty list, not nullopt.
        if (item.task.isEmpty())
            continue;
        const QJsonValue owner = e.value(QLatin1String("owner"));
        // assignees is consulted only when owner is missing or null; a list such as ["A", "B"]
        // becomes the single owner "A, B".
        item.owner = textOf(owner.isUndefined() || owner.isNull() ? e.value(QLatin1String("assignees")) : owner);
        item.due = textOf(e.value(QLatin1String("due")));
        item.type = actionTypeByName(textOf(e.value(QLatin1String("type"))));
        const QJsonValue confirmed = e.value(QLatin1String("confirmed"));
        // Accepts JSON true or the string "true" in any case; a missing value, a number or other
        // text gives false.
        item.confirmed = confirmed.isBool() ? confirmed.toBool()
                                            : confirmed.isString() && confirmed.toString().trimmed().toLower() ==
                                                                          QLatin1String("true");
        item.timeMs = parseItemTime(e.value(QLatin1String("time")));
        items.push_back(std::move(item));
    }
    return items;
}

QString normalizeDue(const QString& text)
{
    QString t = text.trimmed();
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    t.replace(spaces, QStringLiteral(" "));
    // At most one suffix is removed, and "전까지" must come before "까지": "금요일 전까지" becomes "금요일",
    // where the shorter suffix first would leave "금요일 전".
    for (const char* suffix : {"전까지", "까지", "이전", "안에"}) {
        const QString s = QString::fromUtf8(suffix);
        if (t.endsWith(s)) {
            t.chop(s.size());
            break;
        }
    }
    return t.trimmed();
}

bool isSameActionItem(const ActionItemDraft& kept, const ActionItemDraft& next)
{
    // Only two filled-in values can conflict. An empty owner or due fits whatever the other item
    // says, and dues are compared without their suffixes.
    if (!kept.owner.isEmpty() && !next.owner.isEmpty() && kept.owner != next.owner)
        return false;
    if (!kept.due.isEmpty() && !next.due.isEmpty() && normalizeDue(kept.due) != normalizeDue(next.due))
        return false;
    // Similar wording is enough even without an owner. Below 0.6, the looser word overlap counts
    // only when both items name the same non-empty owner.
    if (bigramSimilarity(kept.task, next.task) >= 0.6)
        return true;
    if (kept.owner.isEmpty())
        return false;
    return kept.owner == next.owner && wordOverlapRatio(kept.task, next.task) >= 0.75;
}

std::vector<ActionItemDraft> mergeActionItems(const std::vector<ActionItemDraft>& items)
{
    std::vector<ActionItemDraft> result;
    for (const ActionItemDraft& item : items) {
        // The first match wins and is replaced in place, so the result keeps the order of first
        // mention and later items are compared with the merged draft.
        auto same = std::find_if(result.begin(), result.end(),
                                 [&item](const ActionItemDraft& kept) { return isSameActionItem(kept, item); });
        if (same == result.end()) {
            result.push_back(item);
            continue;
        }
        const ActionItemDraft& kept = *same;
        // The longer task is taken as the fuller wording, and the kept one wins a tie. Its owner
        // and due lead, with gaps filled from the other item; type comes from it without such a
        // fallback.
        const bool keptLonger = kept.task.size() >= item.task.size();
        const ActionItemDraft& longer = keptLonger ? kept : item;
        const ActionItemDraft& other = keptLonger ? item : kept;
        // Built separately because longer and other refer to the kept entry, which must stay
        // intact until all fields are read.
        ActionItemDraft merged;
        merged.task = longer.task;
        merged.owner = longer.owner.isEmpty() ? other.owner : longer.owner;
        merged.due = longer.due.isEmpty() ? other.due : longer.due;
        merged.type = longer.type;
        merged.confirmed = kept.confirmed || item.confirmed;
        // The kept item came first in the list, so its time is preferred and the later one serves
        // only when it has none.
        merged.timeMs = kept.timeMs ? kept.timeMs : item.timeMs;
        *same = std::move(merged);
    }
    return result;
}

ActionItems::ActionItems(NotesLlm& llm, MapReduce& mapReduce, std::function<void(const QString&)> log)
    : llm_(llm), mapReduce_(mapReduce), log_(std::move(log))
{
}

QCoro::Task<std::optional<std::vector<ActionItemDraft>>> ActionItems::readAnswer(QString text,
                                                                                std::shared_ptr<JobToken> token,
                                                                                int index,
                                                                                std::shared_ptr<ReplyMemo> memo)
{
    auto items = parseActionItems(text);
    if (items)
        co_return items;
    log_(QStringLiteral("[ActionItems] chunk %1: unparsable (%2 chars), repairing once").arg(index).arg(text.size()));
    const FittedPrompt fitted =
        co_await llm_.fitPrompt(notes_system::actionRepair, text, &actionItemsRepairPrompt, token);
    text = co_await llm_.generate(fitted.prompt, notes_system::actionRepair,
                                  NotesLlm::greedyOptions(token, kReplyChars, fitted.tokens, LlmPriority::background, memo));
    // There is no second repair: a reply still unreadable gives nullopt, which readAll counts as a
    // failed chunk.
    co_return parseActionItems(text);
}

ChunkFollowUp ActionItems::followUp(std::shared_ptr<JobToken> token, QString code, std::shared_ptr<ReplyMemo> memo,
                                    std::shared_ptr<ChunkActionAnswers> into)
{
    // this is captured as a plain pointer, so the ActionItems object must outlive the returned
    // follow-up. The token, memo and answer store are kept alive by their shared pointers.
    return [this, token, code, memo, into](ChunkConversation chunk) {
        return askFollowUp(std::move(chunk), token, code, memo, into);
    };
}

QCoro::Task<void> ActionItems::askFollowUp(ChunkConversation chunk, std::shared_ptr<JobToken> token, QString code,
                                           std::shared_ptr<ReplyMemo> memo, std::shared_ptr<ChunkActionAnswers> into)
{
    std::optional<QString> text;
    std::exception_ptr failure;
    try {
        const QString message = actionItemsFollowUpPrompt(code);
        const TokenCounter& count = mapReduce_.counter();
        // The conversation has three turns, the chunk prompt, the notes and the new question, so
        // 24 tokens are set aside for the template.
        int64_t fixed = kTurnTokens * 3;
        QStringList parts;
        parts << notes_system::notes << chunk.prompt << message;
        for (const QString& part : std::as_const(parts)) {
            auto counting = count(part);
            fixed += co_await counting;
        }
        // The notes answer is only context here: cut so that the whole
        // conversation leaves the reply its room.
        QString notes = chunk.notes;
        int64_t notesTokens = 0;
        if (!notes.isEmpty()) {
            auto counting = count(notes);
            notesTokens = co_await counting;
        }
        const int64_t room = std::max<int64_t>(0, NotesLlm::kPromptLimit - fixed);
        for (int pass = 0; notesTokens > room && pass < 4; ++pass) {
            // Cuts in proportion to the overshoot and takes 5% more, since tokens per character
            // vary. With 10000 characters, 5000 tokens and room for 4000, it keeps 10000 * 0.8 *
            // 0.95 = 7600, then counts again, for at most four passes.
            qsizetype keep = qsizetype(std::floor(double(notes.size()) * double(room) / double(notesTokens) * 0.95));
            // The upper bound removes at least one character per pass, so the loop makes progress;
            // with no room, keep is 0 and the notes are emptied.
            keep = std::clamp<qsizetype>(keep, 0, notes.size() - 1);
            // A cut between the two halves of a surrogate pair would leave a broken character at
            // the end, so the first half goes too.
            if (keep > 0 && notes[keep - 1].isHighSurrogate())
                keep -= 1;
            notes = notes.left(keep);
            notesTokens = 0;
            if (!notes.isEmpty()) {
                auto counting = count(notes);
                notesTokens = co_await counting;
            }
        }
        NotesLlm::Options options =
            NotesLlm::greedyOptions(token, kReplyChars, fixed + notesTokens, LlmPriority::background, memo);
        options.history = chunkConversationTurns(chunk.prompt, notes);
        text = co_await llm_.generate(message, notes_system::notes, std::move(options));
        // The items are discarded. The call is made for the repair it may trigger, whose reply
        // goes to the memo for later use.
        if (!into)
            co_await readAnswer(*text, token, chunk.index, memo);
    } catch (const JobCancelled&) {
        // Cancellation has to reach the caller and end the job; the handler below confines other
        // errors to this chunk.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log_(QStringLiteral("[ActionItems] chunk %1 failed: ").arg(chunk.index) + typeNameOf(failure));
        if (!into)
            co_return;
        text.reset();
    }
    if (into) {
        // chunk.index counts from 1 and texts from 0. Growing on demand lets chunks finish in any
        // order, and a slot not yet filled reads as none.
        if (into->texts.size() < size_t(chunk.index))
            into->texts.resize(size_t(chunk.index));
        into->texts[size_t(chunk.index - 1)] = text;
    }
}

QCoro::Task<ActionItemsResult> ActionItems::readAll(int n, AnswerOf answerOf, std::shared_ptr<JobToken> token,
                                                    std::function<void(int, int)> onProgress,
                                                    std::shared_ptr<ReplyMemo> memo)
{
    std::vector<ActionItemDraft> all;
    int failed = 0;
    for (int j = 0; j < n; ++j) {
        if (onProgress)
            onProgress(j, n);
        std::optional<std::vector<ActionItemDraft>> items;
        std::exception_ptr failure;
        try {
            // No text leaves items empty, so the chunk counts as failed without another log line.
            const std::optional<QString> text = co_await answerOf(j);
            if (text)
                items = co_await readAnswer(*text, token, j + 1, memo);
        } catch (const JobCancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            log_(QStringLiteral("[ActionItems] chunk %1 failed: ").arg(j + 1) + typeNameOf(failure));
        if (items)
            all.insert(all.end(), items->begin(), items->end());
        else
            ++failed;
    }
    if (onProgress)
        onProgress(n, n);
    // An empty list counts as read, so a meeting without to-dos returns normally. One unreadable
    // chunk of three gives a result with failedChunks 1 rather than an exception.
    if (failed == n)
        throw ActionItemsUnreadable();
    // Merging waits until all chunks are read, because the same to-do can come up in more than one
    // of them.
    co_return ActionItemsResult{mergeActionItems(all), n, failed};
}

QCoro::Task<ActionItemsResult> ActionItems::extract(Segments segments, std::shared_ptr<JobToken> token, QString code,
                                                    std::function<void(int, int)> onProgress,
                                                    std::shared_ptr<ReplyMemo> memo,
                                                    std::shared_ptr<ChunkActionAnswers> answers, NoteStyle style)
{
    if (segments.empty())
        co_return ActionItemsResult{};
    // Slots that are present but hold none are not asked again here; they go to readAll as failed
    // chunks.
    if (!answers || answers->texts.empty()) {
        answers = std::make_shared<ChunkActionAnswers>();
        const int chunks = co_await mapReduce_.converse(segments, token, code, style, memo,
                                                        followUp(token, code, memo, answers));
        // The follow-ups grow texts only up to the highest chunk that stored something. This adds
        // slots for later chunks, so they count as failed instead of vanishing from the total.
        answers->texts.resize(size_t(chunks));
    }
    if (!answers->texts.empty()) {
        // A failed follow-up (none) was logged where it was asked.
        auto kept = [answers](int j) -> QCoro::Task<std::optional<QString>> { co_return answers->texts[size_t(j)]; };
        co_return co_await readAll(int(answers->texts.size()), kept, token, std::move(onProgress), memo);
    }
    // One call holds the whole transcript: asked on its own, in chunks of the action items' prompt.
    const auto chunks =
        co_await mapReduce_.chunk(std::move(segments), actionItemsPrompt(QString(), code), notes_system::actionItems);
    // chunks is captured by reference, which holds because this coroutine's frame stays alive
    // while it awaits readAll. readAll in turn owns its copy of the lambda, whose captures must
    // last through each suspended call.
    auto ask = [this, &chunks, token, code, memo](int j) -> QCoro::Task<std::optional<QString>> {
        const TranscriptChunk& chunk = chunks[size_t(j)];
        co_return co_await llm_.generate(
            actionItemsPrompt(promptTranscriptLines(chunk.segments), code, promptTranscriptLines(chunk.context)),
            notes_system::actionItems,
            NotesLlm::greedyOptions(token, kReplyChars, std::nullopt, LlmPriority::background, memo));
    };
    co_return co_await readAll(int(chunks.size()), ask, token, std::move(onProgress), memo);
}

}  // namespace orv
