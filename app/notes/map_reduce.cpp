/*
 * Turns a transcript into notes, either in one model call or by asking for notes per chunk and
 * merging the answers in token-bounded groups. summarize runs the whole path: measure, chunk, map,
 * group and reduce, final merge. prepare and mergeAhead run the parts of that path that a growing
 * transcript has already settled. They help only because they build the same prompts from the same
 * chunking, grouping and cutting helpers, so that summarize finds the answers in the shared memo;
 * a change to one side's prompts or limits has to be made on the other too. open_, openMerges_ and
 * known_ carry state from one prepare to the next calls.
 */
#include "app/notes/map_reduce.h"

#include "app/core/error_text.h"

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// Upper bound on the estimated cost of the lines repeated from the previous chunk, so that context
// takes little of the budget from new lines.
constexpr int64_t kContextCostLimit = 160;

// Made outside coroutines: g++ 12 mishandles braced temporaries inside them.
ChunkConversation conversationOf(int index, const QString& prompt, const QString& notes)
{
    return ChunkConversation{index, prompt, notes};
}

QString linesOf(const Segments& a, const Segments& b = {})
{
    QStringList lines;
    for (const auto& s : a)
        lines << promptTranscriptLine(s);
    for (const auto& s : b)
        lines << promptTranscriptLine(s);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Cuts by code point, so no surrogate pair is torn. The piece size is rounded up: 10 points with n
// = 4 give pieces of 3, 3, 3 and 1, while 4 points with n = 3 give just two pieces of 2. Pieces
// keep the segment's id, times and speaker; a text under two points comes back whole, which
// callers take as "cannot be split".
Segments splitSegmentText(const TranscriptSegmentRow& segment, int64_t n)
{
    const QList<uint> points = segment.content().toUcs4();
    if (points.size() < 2 || n < 1)
        return {segment};
    const qsizetype size = qsizetype((points.size() + n - 1) / n);
    Segments pieces;
    for (qsizetype at = 0; at < points.size(); at += size) {
        const QList<uint> part = points.mid(at, size);
        const QString text = QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
        pieces.emplace_back(segment.id(), segment.meetingId(), segment.source(), segment.startMs(), segment.endMs(), text,
                            segment.createdAt(), segment.speaker());
    }
    return pieces;
}

// Fills each chunk greedily by estimate, then measures the real text and shrinks it until it fits.
// The counter is awaited once per attempt rather than per line.
QCoro::Task<std::vector<TranscriptChunk>> chunkTranscript(Segments segments, int64_t n, TokenCounter counter)
{
    if (n < 64)
        throw ArgumentError(QStringLiteral("budget: 조각 예산이 너무 작습니다 (%1)").arg(n));
    double ratio = 2.0 / 3.0;
    // ratio is captured by reference, so estimates follow the latest measurement. At the starting
    // ratio a 90-character line costs 60 + 2 = 62.
    auto cost = [&ratio](const TranscriptSegmentRow& s) {
        return int64_t(std::ceil(double(promptTranscriptLine(s).size()) * ratio)) + 2;
    };

    Segments working;
    for (const auto& s : segments) {
        const int64_t c = cost(s);
        // Long lines are cut beforehand to about a third of the budget. With n = 2400, a line of
        // cost 1802 is over 1200 and becomes ceil(1802 / 800) = 3 pieces.
        if (c > n / 2) {
            auto pieces = splitSegmentText(s, int64_t(std::ceil(double(c) / (double(n) / 3.0))));
            working.insert(working.end(), pieces.begin(), pieces.end());
        } else {
            working.push_back(s);
        }
    }

    std::vector<TranscriptChunk> chunks;
    size_t j = 0;
    while (j < working.size()) {
        Segments context;
        if (!chunks.empty()) {
            const Segments& previous = chunks.back().segments;
            int64_t sum = 0;
            // Walks back from the end of the previous chunk and stops at the first line that
            // breaks the limit, so the context stays contiguous; if the very last line is too
            // costly there is none.
            for (auto k = previous.size(); k-- > 0 && context.size() < 2;) {
                sum += cost(previous[k]);
                if (sum > kContextCostLimit)
                    break;
                context.insert(context.begin(), previous[k]);
            }
        }
        int64_t sum = 0;
        for (const auto& s : context)
            sum += cost(s);
        sum += cost(working[j]);
        size_t a = j + 1;
        while (a < working.size() && sum + cost(working[a]) <= n) {
            sum += cost(working[a]);
            ++a;
        }
        while (true) {
            const QString body = linesOf(context, Segments(working.begin() + qsizetype(j), working.begin() + qsizetype(a)));
            const int64_t tokens = co_await counter(body);
            // Tokens per character as just measured. The floor of 0.05 keeps later estimates from
            // falling to almost nothing, and an empty body would divide by zero.
            if (!body.isEmpty())
                ratio = std::max(double(tokens) / double(body.size()), 0.05);
            if (tokens <= n) {
                chunks.push_back({Segments(working.begin() + qsizetype(j), working.begin() + qsizetype(a)), context});
                j = a;
                break;
            }
            // Too large, so the number of lines is scaled by the overshoot with a 5 % margin: 40
            // lines measuring 3000 tokens against 2400 become floor(40 * 0.8 * 0.95) = 30. As
            // tokens > n here, the count always drops by at least one, which ends the loop.
            if (a - j >= 2) {
                a = j + std::max<size_t>(1, size_t(std::floor(double(a - j) * double(n) / double(tokens) * 0.95)));
                continue;
            }
            // A single line still does not fit: the context goes first, before the line itself is
            // cut.
            if (!context.empty()) {
                context.clear();
                continue;
            }
            Segments halves = splitSegmentText(working[j], 2);
            // One code point or less cannot be halved. It becomes a chunk even over the budget, as
            // otherwise the loop would never get past it.
            if (halves.size() < 2) {
                chunks.push_back({Segments{working[j]}, {}});
                j += 1;
                break;
            }
            // Both halves take the line's place and j stays, so the first half is measured next
            // and the second is left for the loop to pick up.
            working.erase(working.begin() + qsizetype(j));
            working.insert(working.begin() + qsizetype(j), halves.begin(), halves.end());
            a = j + 1;
        }
    }
    co_return chunks;
}

// Scales every part by the same factor. Parts of 1192 and 1792 tokens count as 1200 + 1800 = 3000;
// with a budget of 2400 the factor is 0.8 and 1000 characters become 800. The 8 per part must
// match the sums in groupParts, summarize and mergeKnown.
QStringList fitPartsToBudget(const QStringList& parts, const std::vector<int64_t>& partTokens, int64_t budget)
{
    int64_t total = 0;
    for (int64_t t : partTokens)
        total += t + 8;
    if (budget >= total)
        return parts;
    const double ratio = double(budget) / double(total);
    QStringList out;
    for (const QString& part : parts) {
        const auto scaled = qsizetype(std::floor(double(part.size()) * ratio));
        qsizetype keep = std::max<qsizetype>(1, scaled);
        // Steps back one unit rather than end on half a surrogate pair; scaled > 1 guarantees that
        // at least one unit is left.
        if (keep < part.size() && scaled > 1 && part[keep - 1].isHighSurrogate())
            keep -= 1;
        out << part.left(keep);
    }
    return out;
}

MapReduce::MapReduce(NotesLlm& llm, TokenCounter counter, std::function<void(const QString&)> log)
    : llm_(llm), counter_(std::move(counter)), log_(std::move(log))
{
}

// What is left for variable text once the system prompt and the empty template are counted, capped
// at kMaxChunkTokens. The result can be small or negative when those are long; chunkTranscript
// throws on anything under 64.
QCoro::Task<int64_t> MapReduce::budget(QString systemPrompt, QString promptTemplate)
{
    const int64_t system = co_await counter_(systemPrompt);
    const int64_t fixed = co_await counter_(promptTemplate);
    co_return std::min<int64_t>(kMaxChunkTokens, NotesLlm::kPromptLimit - (system + fixed));
}

QCoro::Task<std::vector<TranscriptChunk>> MapReduce::chunk(Segments segments, QString promptTemplate,
                                                           QString systemPrompt)
{
    const int64_t n = co_await budget(systemPrompt, promptTemplate);
    co_return co_await chunkTranscript(std::move(segments), n, counter_);
}

QCoro::Task<QString> MapReduce::generate(QString prompt, std::shared_ptr<JobToken> token,
                                         std::shared_ptr<ReplyMemo> memo)
{
    NotesLlm::Options options;
    options.token = std::move(token);
    options.memo = std::move(memo);
    co_return co_await llm_.generate(std::move(prompt), notes_system::notes, std::move(options));
}

QCoro::Task<QString> MapReduce::reduce(QString prompt, std::shared_ptr<JobToken> token, std::shared_ptr<ReplyMemo> memo)
{
    // The failure is carried out of the handler because co_await is not allowed inside a catch
    // block. A second failure goes to the caller, and a cancelled job is not retried.
    std::exception_ptr failure;
    try {
        co_return co_await generate(prompt, token, memo);
    } catch (const JobCancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    log_(QStringLiteral("[MapReduce] reduce failed, retrying once: ") + typeNameOf(failure));
    co_return co_await generate(prompt, token, memo);
}

// The chunk prompt without transcript lines: its size is the fixed cost in the budget, and prepare
// passes it to warmPrefix beside the filled prompt.
QString MapReduce::chunkTemplate(const QString& code, NoteStyle style)
{
    return chunkPrompt(QString(), QStringLiteral("-"), code, 99, 99, style);
}

QString MapReduce::mapPrompt(const TranscriptChunk& chunk, int index, const QString& code, NoteStyle style)
{
    // The chunk's number without the count of all chunks: while the meeting
    // runs the count is not known yet, and the prompt of a finished chunk
    // must not change when more chunks follow it.
    return chunkPrompt(linesOf(chunk.segments), linesOf(chunk.context), code, index + 1, 0, style);
}

// Two failures give answered = false instead of an exception, so one bad chunk does not end the
// whole job. An empty answer still counts as answered.
QCoro::Task<MapReduce::MapAnswer> MapReduce::mapChunk(QString prompt, QString name, std::shared_ptr<JobToken> token,
                                                      std::shared_ptr<ReplyMemo> memo)
{
    MapAnswer answer;
    for (int attempt = 1; attempt <= 2 && !answer.answered; ++attempt) {
        std::exception_ptr failure;
        try {
            answer.text = (co_await generate(prompt, token, memo)).trimmed();
            answer.answered = true;
        } catch (const JobCancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            log_(QStringLiteral("[MapReduce] chunk %1 attempt %2 failed: ").arg(name).arg(attempt) + typeNameOf(failure));
    }
    co_return answer;
}

// Fills groups in order and never returns to an earlier one, so parts appended later can change
// only the last group; mergeKnown depends on that. With a budget of 2400, parts of 900, 800 and
// 700 tokens sum to 908, then 1716, and 2424 would be too much, so the third opens a new group. A
// part over the budget gets a group of its own.
std::vector<MapReduce::Group> MapReduce::groupParts(const QStringList& parts, const std::vector<int64_t>& partTokens,
                                                    int64_t budget)
{
    std::vector<Group> groups(1);
    int64_t sum = 0;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const int64_t t = partTokens[size_t(k)];
        if (!groups.back().parts.isEmpty() && t + sum + 8 > budget) {
            groups.emplace_back();
            sum = 0;
        }
        groups.back().parts << parts[k];
        groups.back().tokens.push_back(t);
        sum += t + 8;
    }
    return groups;
}

QCoro::Task<std::vector<TranscriptChunk>> MapReduce::mapChunksOf(Segments segments, QString code, NoteStyle style)
{
    std::vector<TranscriptChunk> none;
    if (segments.empty())
        co_return none;
    const int64_t singleBudget = co_await budget(notes_system::notes, wholeTranscriptPrompt(QString(), code, style));
    const int64_t lineTokens = co_await counter_(promptTranscriptLines(segments));
    // Has to stay the same test as in summarize, or prepare would ask for chunks that summarize
    // never uses.
    if (lineTokens <= singleBudget)
        co_return none;
    co_return co_await chunk(std::move(segments), chunkTemplate(code, style), notes_system::notes);
}

QCoro::Task<MapReduce::MapPass> MapReduce::mapChunks(std::vector<TranscriptChunk> chunks, int count, int total,
                                                     std::shared_ptr<JobToken> token, QString code, NoteStyle style,
                                                     std::shared_ptr<ReplyMemo> memo, ChunkFollowUp followUp,
                                                     std::function<void(MapReduceProgress)> onProgress)
{
    MapPass pass;
    for (int i = 0; i < count; ++i) {
        if (token && token->isCancelled())
            throw JobCancelled();
        if (onProgress)
            onProgress({MapReduceStage::map, i, total});
        const QString prompt = mapPrompt(chunks[size_t(i)], i, code, style);
        const QString name = total > 0 ? QStringLiteral("%1/%2").arg(i + 1).arg(total) : QString::number(i + 1);
        const MapAnswer answer = co_await mapChunk(prompt, name, token, memo);
        // A failed chunk is counted, while an answered but empty one is neither counted nor
        // merged. The follow-up runs in all three cases.
        if (!answer.answered)
            ++pass.failed;
        else if (!answer.text.isEmpty())
            pass.parts << answer.text;
        if (followUp) {
            auto asking = followUp(conversationOf(i + 1, prompt, answer.text));
            co_await asking;
        }
    }
    co_return pass;
}

QCoro::Task<int> MapReduce::converse(Segments segments, std::shared_ptr<JobToken> token, QString code, NoteStyle style,
                                     std::shared_ptr<ReplyMemo> memo, ChunkFollowUp followUp)
{
    auto chunking = mapChunksOf(std::move(segments), code, style);
    auto chunks = co_await chunking;
    const int n = int(chunks.size());
    if (n > 0) {
        auto mapping = mapChunks(std::move(chunks), n, n, token, code, style, memo, std::move(followUp), {});
        co_await mapping;
    }
    // The notes themselves are dropped here; what remains is in the memo and in whatever the
    // follow-up did.
    co_return n;
}

QCoro::Task<int> MapReduce::prepare(Segments segments, std::shared_ptr<JobToken> token, QString code, NoteStyle style,
                                    std::shared_ptr<ReplyMemo> memo, ChunkFollowUp followUp)
{
    // Cleared first, so that a return or exception further down leaves no requests or parts of an
    // earlier transcript behind.
    open_.clear();
    openMerges_.clear();
    known_.reset();
    if (segments.empty())
        co_return 0;
    const QString lines = promptTranscriptLines(segments);
    auto chunking = mapChunksOf(segments, code, style);
    auto chunks = co_await chunking;
    if (chunks.empty()) {
        open_.push_back(warmPrefix(notes_system::notes, wholeTranscriptPrompt(lines, code, style),
                                   wholeTranscriptPrompt(QString(), code, style)));
        co_return 0;
    }
    // The last chunk may still grow; every one before it is final.
    const int closed = int(chunks.size()) - 1;
    // Built before mapping, because chunks is moved away below and because the request should be
    // on hand even if the mapping is cancelled.
    open_.push_back(warmPrefix(notes_system::notes, mapPrompt(chunks.back(), closed, code, style),
                               chunkTemplate(code, style)));
    auto mapping = mapChunks(std::move(chunks), closed, 0, token, code, style, memo, std::move(followUp), {});
    const MapPass map = co_await mapping;
    // Kept before the merges start, so mergeAhead still has the parts when one of them fails.
    known_ = Known{map.parts, code, style};
    auto merging = mergeKnown(map.parts, token, code, style, memo, false);
    co_await merging;
    co_return closed;
}

QCoro::Task<void> MapReduce::mergeAhead(std::shared_ptr<JobToken> token, std::shared_ptr<ReplyMemo> memo)
{
    if (!known_)
        co_return;
    // Works on a copy, since a prepare running during the wait would reset known_.
    const Known known = *known_;
    auto merging = mergeKnown(known.parts, token, known.code, known.style, memo, true);
    co_await merging;
}

std::vector<WarmRequest> MapReduce::openRequests() const
{
    std::vector<WarmRequest> out = open_;
    out.insert(out.end(), openMerges_.begin(), openMerges_.end());
    return out;
}

QCoro::Task<void> MapReduce::mergeKnown(QStringList parts, std::shared_ptr<JobToken> token, QString code,
                                        NoteStyle style, std::shared_ptr<ReplyMemo> memo, bool ahead)
{
    openMerges_.clear();
    const QString form = mergePrompt(QStringList(1, QString()), code, style);
    const int64_t d = co_await budget(notes_system::notes, form);
    // Summarize's passes over the parts known now. Parts only come after
    // these, so a pass whose known parts exceed the budget will run, and
    // every group of it but the last is final.
    for (int pass = 0; !parts.isEmpty(); ++pass) {
        std::vector<int64_t> partTokens;
        int64_t total = 0;
        for (const QString& part : parts) {
            const int64_t t = co_await counter_(part);
            partTokens.push_back(t);
            total += t + 8;
        }
        // The same limit of two grouping passes as in summarize; beyond it the next merge takes
        // all parts.
        if (total <= d || pass >= 2) {
            // The last merge, or the first group of another pass: both start so.
            openMerges_.push_back(warmPrefix(notes_system::notes, mergePrompt(parts, code, style), form));
            co_return;
        }
        const auto groups = groupParts(parts, partTokens, d);
        const Group& last = groups.back();
        int64_t lastTotal = 0;
        for (int64_t t : last.tokens)
            lastTotal += t + 8;
        // With d = 2400 and parts counting 800 each, six parts form groups of 3 and 3: the last
        // holds 2400, another 800 would not fit, and it is merged ahead. Seven parts leave a last
        // group of 800, which stays open.
        const bool lastLikelyClosed = ahead && lastTotal + total / parts.size() > d;
        if (!lastLikelyClosed)
            openMerges_.push_back(warmPrefix(notes_system::notes, mergePrompt(last.parts, code, style), form));
        QStringList merged;
        for (size_t u = 0; u < groups.size(); ++u) {
            if (u + 1 == groups.size() && !lastLikelyClosed)
                break;
            if (token && token->isCancelled())
                throw JobCancelled();
            const Group& group = groups[u];
            merged << co_await reduce(mergePrompt(fitPartsToBudget(group.parts, group.tokens, d), code, style), token,
                                      memo);
        }
        // Only merged groups move on to the next pass. If the sole group was still open the list
        // is empty and the loop ends.
        parts = merged;
    }
}

QCoro::Task<MapReduceResult> MapReduce::summarize(Segments segments, std::shared_ptr<JobToken> token, QString code,
                                                  std::function<void(MapReduceProgress)> onProgress, NoteStyle style,
                                                  std::shared_ptr<ReplyMemo> memo, ChunkFollowUp followUp)
{
    auto report = [&onProgress](MapReduceStage stage, int index, int total) {
        if (onProgress)
            onProgress({stage, index, total});
    };
    auto throwIfCancelled = [&token] {
        if (token && token->isCancelled())
            throw JobCancelled();
    };
    if (segments.empty())
        co_return MapReduceResult{};

    const QString lines = promptTranscriptLines(segments);
    const int64_t singleBudget = co_await budget(notes_system::notes, wholeTranscriptPrompt(QString(), code, style));
    throwIfCancelled();
    const int64_t lineTokens = co_await counter_(lines);
    // The budget is capped at kMaxChunkTokens, so a longer transcript is mapped in chunks even if
    // the model's prompt limit would hold it. The single call is not retried; its failure goes to
    // the caller.
    if (lineTokens <= singleBudget) {
        report(MapReduceStage::single, 0, 1);
        QString notes = co_await generate(wholeTranscriptPrompt(lines, code, style), token, memo);
        report(MapReduceStage::single, 1, 1);
        co_return MapReduceResult{notes, false, 1, 0};
    }

    auto chunks = co_await chunk(segments, chunkTemplate(code, style), notes_system::notes);
    const int n = int(chunks.size());
    MapPass map = co_await mapChunks(std::move(chunks), n, n, token, code, style, memo, std::move(followUp), onProgress);
    const int failed = map.failed;
    QStringList parts = std::move(map.parts);
    report(MapReduceStage::map, n, n);
    // Some failed chunks are tolerated and reported in failedChunks. If all the answers that did
    // come were empty, the result is empty notes rather than an error.
    if (failed == n)
        throw AllChunksFailed();
    if (parts.isEmpty())
        co_return MapReduceResult{QString(), true, n, failed};

    const QStringList emptyPart(1, QString());
    const int64_t d = co_await budget(notes_system::notes, mergePrompt(emptyPart, code, style));
    std::vector<int64_t> partTokens;
    for (int pass = 0;; ++pass) {
        throwIfCancelled();
        partTokens.clear();
        int64_t total = 0;
        for (const QString& part : parts) {
            const int64_t t = co_await counter_(part);
            partTokens.push_back(t);
            total += t + 8;
        }
        // The check follows the count, so partTokens always matches parts for the final merge.
        // Seven parts of 792 tokens total 5600 against d = 2400 and are merged as 3, 3 and 1; the
        // three results are counted again. After two such passes the rest is cut to fit.
        if (total <= d || parts.size() == 1 || pass >= 2)
            break;
        const auto groups = groupParts(parts, partTokens, d);
        QStringList merged;
        const int g = int(groups.size());
        for (int u = 0; u < g; ++u) {
            report(MapReduceStage::reduce, u, g);
            const auto& group = groups[size_t(u)];
            // Cuts nothing from a group of several parts, which fits by construction; it shortens
            // a lone part that is over the budget.
            const QString prompt = mergePrompt(fitPartsToBudget(group.parts, group.tokens, d), code, style);
            merged << co_await reduce(prompt, token, memo);
        }
        parts = merged;
    }
    report(MapReduceStage::reduce, 0, 1);
    // Runs even for a single part, so the final notes always come from a merge prompt on this
    // path.
    QString notes = co_await reduce(mergePrompt(fitPartsToBudget(parts, partTokens, d), code, style), token, memo);
    report(MapReduceStage::reduce, 1, 1);
    co_return MapReduceResult{notes, true, n, failed};
}

}  // namespace orv
