/*
 * Corrects misheard terms in a meeting's transcript by gathering the lines, terms, materials and
 * known misreadings, replacing the misreadings, then asking the model about batches of lines and
 * about single suspect spans. The working state is a list of segment id and new text: a step looks
 * up the newest text of a line with find and overwrites it with put, so later steps build on
 * earlier ones. correct stores the result, prepare runs the same path and just returns the lines,
 * and openBatchRequest builds the prompt of the batch still filling. The three must build prompts
 * alike, because answers kept in the memo are reused for equal requests.
 */
#include "app/notes/transcript_corrector.h"

#include "app/core/error_text.h"
#include "app/core/text_lists.h"
#include "app/notes/model_output.h"
#include "app/speech/hot_words.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace orv {

namespace {

const QString kBatchSystem = QStringLiteral(
    "너는 회의 음성 인식 결과에서 잘못 받아 적은 용어를 고치는 교정자다. 용어 목록과 회의 자료를 참고해 발음이 비슷하게 "
    "잘못 적힌 용어만 고치고, 말투나 문장은 바꾸지 않는다. 지정한 JSON 형식으로만 답한다.");
const QString kSuspectSystem = QStringLiteral(
    "너는 회의 음성 인식 결과에서 잘못 받아 적은 용어를 고치는 교정자다. 묻는 구간만 판단하고, 고친 문장이나 \"아니오\"만 "
    "답한다.");
constexpr int kMaterialChars = 3000;
constexpr int kBatchReplyChars = 4000;
constexpr int kShortestKey = 4;

// Half away from zero.
int roundHalfAway(double v)
{
    // Adding or subtracting a half before cutting gives 2.5 -> floor(3.0) = 3 and -2.5 ->
    // ceil(-3.0) = -3.
    return int(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

// Linear search by segment id. The pointer leads into the vector, so a later put that appends may
// invalidate it; callers copy the text or finish reading before they put.
QString* find(std::vector<std::pair<qint64, QString>>& corrections, qint64 id)
{
    for (auto& [key, text] : corrections)
        if (key == id)
            return &text;
    return nullptr;
}

// Overwriting in place keeps one entry per segment however often a line is improved, which is why
// correct can take the list's size as the number of corrected lines.
void put(std::vector<std::pair<qint64, QString>>& corrections, qint64 id, const QString& text)
{
    if (QString* existing = find(corrections, id))
        *existing = text;
    else
        corrections.emplace_back(id, text);
}

}  // namespace

// Replaces in one pass from left to right, so text that was just put in is not searched again and
// one replacement can't set off another.
QString applyGlossaryReplacements(const QString& text, const QMap<QString, QString>& misreads)
{
    if (misreads.isEmpty() || text.isEmpty())
        return text;
    QStringList keys = misreads.keys();
    // A regular expression takes the first alternative that fits, not the longest. With the keys
    // "ab" and "abc", the text "abc" would match "ab" and keep a stray "c" unless the longer key
    // came first.
    std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList escaped;
    // An empty key would match at every position, so it is left out. Escaping makes characters
    // such as "." or "+" in a key match literally.
    for (const QString& k : keys)
        if (!k.isEmpty())
            escaped << QRegularExpression::escape(k);
    if (escaped.isEmpty())
        return text;
    const QRegularExpression pattern(escaped.join(QLatin1Char('|')));
    QString out;
    qsizetype at = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        // The pattern is case-sensitive and made of the escaped keys, so the captured text is
        // itself a key of the map.
        out += misreads.value(m.captured());
        at = m.capturedEnd();
    }
    out += text.mid(at);
    return out;
}

// Terms and materials come ahead of the lines, so the prompts of a meeting's batches begin with
// the same text and differ from the first line on. A section without content is left out together
// with its heading.
QString correctionPrompt(const QString& materials, const QStringList& batchLines,
                         const std::vector<std::pair<int, SoundAlikeSpan>>& suspects, const QStringList& terms)
{
    QString p;
    if (!terms.isEmpty())
        p += QStringLiteral("[용어 목록]\n") + terms.join(QStringLiteral(", ")) + QStringLiteral("\n\n");
    if (!materials.isEmpty())
        p += QStringLiteral("[회의 자료]\n") + materials + QStringLiteral("\n\n");
    p += QStringLiteral("[음성 인식 결과]\n");
    // Lines are numbered from 1 within the batch. The suspects use the same numbers, and the model
    // returns them as "i", so aiPass subtracts 1 to get back to an index.
    for (qsizetype i = 0; i < batchLines.size(); ++i)
        p += QString::number(i + 1) + QStringLiteral(": ") + batchLines[i] + QLatin1Char('\n');
    if (!suspects.empty()) {
        p += QStringLiteral("\n[발음이 비슷한 의심 구간]\n");
        for (const auto& [line, s] : suspects)
            p += QString::number(line) + QStringLiteral(": \"") + s.span + QStringLiteral("\" → ") + s.term +
                 QStringLiteral(" ?\n");
    }
    p += QStringLiteral("\n위 음성 인식 결과에서 용어 목록이나 회의 자료의 용어를 발음이 비슷한 다른 말로 잘못 적은 줄만 고쳐.\n"
                        "- 잘못 적힌 용어만 바른 표기로 바꾸고 나머지 글자는 그대로 둔다.\n");
    if (!suspects.empty())
        p += QStringLiteral("- 의심 구간은 문맥상 그 용어가 맞으면 고친다 (조사는 남긴다).\n");
    p += QStringLiteral("- 확실하지 않으면 고치지 않는다. 고칠 줄이 없으면 []를 출력한다.\n"
                        "- [{\"i\": 줄 번호, \"text\": \"고친 줄 전체\"}] 형식의 JSON 배열만 출력한다.");
    return p;
}

// Asks about one span in the line's current text. The model is to return the whole line or a plain
// no, so the answer can be checked against the line as it stands.
QString suspectQuestion(const QString& current, const SoundAlikeSpan& s)
{
    return QStringLiteral("[음성 인식 문장]\n") + current + QStringLiteral("\n\n이 문장의 \"") + s.span +
           QStringLiteral("\"은(는) 회의 용어 \"") + s.term +
           QStringLiteral("\"을(를) 발음이 비슷하게 잘못 받아 적은 것일 수 있다.\n문맥상 그렇다면 그 부분만 \"") + s.term +
           QStringLiteral("\"(으)로 바꾸고 조사와 나머지 글자는 그대로 둔 문장 전체를 출력해.\n아니라면 \"아니오\"만 "
                          "출력해. 설명은 쓰지 않는다.");
}

// Reads the model's reply leniently: a reply without a parsable array means no corrections, and an
// odd element is skipped without losing the others. Line numbers aren't checked against the batch
// here; aiPass does that.
std::vector<LineCorrection> parseCorrections(const QString& reply)
{
    const QString cleaned = cleanModelOutput(reply);
    // Cutting from the first "[" to the last "]" drops prose around the array: from 'Result:
    // [{"i": 2, "text": "x"}] done' just the array is parsed.
    const qsizetype a = cleaned.indexOf(QLatin1Char('['));
    const qsizetype b = cleaned.lastIndexOf(QLatin1Char(']'));
    if (a < 0 || b < 0 || a >= b)
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(cleaned.mid(a, b - a + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    std::vector<LineCorrection> out;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        if (!o.value(QLatin1String("i")).isDouble() || !o.value(QLatin1String("text")).isString())
            continue;
        out.push_back({int(std::trunc(o.value(QLatin1String("i")).toDouble())), o.value(QLatin1String("text")).toString().trimmed()});
    }
    return out;
}

// Makes a key for comparing sounds: one wrong consonant or vowel costs a single edit instead of a
// whole syllable. Blanks and punctuation are dropped, so spacing doesn't count either.
QString jamoKey(const QString& text)
{
    QString out;
    for (char32_t c : text.toLower().toUcs4()) {
        // Precomposed syllables are laid out as initial, vowel, final, with 21 * 28 = 588 per
        // initial and 28 per vowel. For U+D55C, s = 10588: 10588 / 588 = 18 gives U+1112, the
        // remainder 4 / 28 = 0 gives U+1161, and 10588 % 28 = 4 gives the final U+11AB.
        if (c >= 0xAC00 && c <= 0xD7A3) {
            const char32_t s = c - 0xAC00;
            out += QChar(char16_t(0x1100 + s / 588));
            out += QChar(char16_t(0x1161 + (s % 588) / 28));
            // A remainder of 0 means the syllable has no final consonant, so nothing is added for
            // it.
            if (s % 28 != 0)
                out += QChar(char16_t(0x11A7 + s % 28));
            continue;
        }
        const auto category = QChar::category(c);
        const bool letter = category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other;
        const bool digit = category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other;
        if (letter || digit)
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// Levenshtein distance in UTF-16 units, keeping two rows of the table instead of all of it. On
// plain text a changed Hangul syllable counts as one edit; on jamoKey output it counts by its
// parts.
int editDistance(const QString& a, const QString& b)
{
    if (a == b)
        return 0;
    std::vector<int> prev(size_t(b.size()) + 1), cur(size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        prev[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int sub = prev[size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[size_t(j)] = std::min({prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1, sub});
        }
        // The finished row becomes prev for the next round, so after the loop the result is in
        // prev and not in cur.
        std::swap(prev, cur);
    }
    return prev[size_t(b.size())];
}

namespace {

// Smallest edit distance between `key` and any prefix of `window`.
int prefixDistance(const QString& key, const QString& window)
{
    // Row over the window's prefixes: d[j] = distance(key[0..i), window[0..j)).
    std::vector<int> prev(size_t(window.size()) + 1), cur(size_t(window.size()) + 1);
    for (qsizetype j = 0; j <= window.size(); ++j)
        prev[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= key.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= window.size(); ++j) {
            const int sub = prev[size_t(j - 1)] + (key[i - 1] == window[j - 1] ? 0 : 1);
            cur[size_t(j)] = std::min({prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1, sub});
        }
        std::swap(prev, cur);
    }
    // The smallest value of the last row, not its last cell, leaves whatever follows the term free
    // of charge, such as a particle. For the key "abcd" and the window "abcdxy" this gives 0,
    // where the full distance would be 2.
    return *std::min_element(prev.begin(), prev.end());
}

}  // namespace

// Slides windows of words over the line and compares their sound keys with each term's. A term
// yields at most one span, its closest, and the span keeps the words as written in the line,
// joined by single blanks.
std::vector<SoundAlikeSpan> findSoundAlikeSpans(const QString& text, const QStringList& terms)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    QStringList keys;
    for (const QString& w : words)
        keys << jamoKey(w);
    std::vector<SoundAlikeSpan> out;
    for (const QString& term : terms) {
        const QString termKey = jamoKey(term);
        // Very short keys would resemble too many words. A term already spelled correctly
        // somewhere in the line isn't looked for again.
        if (termKey.size() < kShortestKey || text.contains(term))
            continue;
        // About 30 % of the key may differ: a key of 4 units allows 1 edit (1.2 rounded), one of 8
        // allows 2, one of 10 allows 3.
        const int tolerance = std::max(1, roundHalfAway(0.3 * double(termKey.size())));
        const int k = int(term.split(blanks, Qt::SkipEmptyParts).size());
        std::optional<std::pair<int, QString>> best;
        // The recognizer may split or join words, so windows one word shorter and longer than the
        // term are tried too: for a two-word term, 1 to 3 words.
        for (int m = std::max(1, k - 1); m <= k + 1; ++m) {
            for (int f = 0; f + m <= int(words.size()); ++f) {
                const QString windowKey = keys.mid(f, m).join(QString());
                // Each missing unit costs at least one edit, so a window this short can't come
                // within the tolerance and the costlier comparison is saved.
                if (windowKey.size() < termKey.size() - tolerance)
                    continue;
                const int d = prefixDistance(termKey, windowKey);
                // A distance of 0 means the same sound with other spacing or case, which is not a
                // mishearing. The strict comparison keeps the first of equally close windows, the
                // one with fewer words or further left.
                if (d > 0 && d <= tolerance && (!best || d < best->first))
                    best = std::make_pair(d, words.mid(f, m).join(QLatin1Char(' ')));
            }
        }
        if (best)
            out.push_back({best->second, term});
    }
    return out;
}

// Keeps the model from rewriting a line: both its length and its number of edits must stay near
// the old text. For a line of 20 characters, the candidate may have 14 to 28 characters and differ
// by at most 7 edits.
bool isAcceptableCorrection(const QString& oldLine, const QString& candidate)
{
    if (candidate.isEmpty() || candidate == oldLine)
        return false;
    const double ratio = double(candidate.size()) / double(std::max<qsizetype>(oldLine.size(), 1));
    if (ratio < 0.7 || ratio > 1.4)
        return false;
    // The floor of 4 edits leaves room to fix a term in a short line, where 35 % would allow only
    // one or two.
    return editDistance(oldLine, candidate) <= std::max(4, roundHalfAway(0.35 * double(oldLine.size())));
}

QString clipMaterial(const QString& text)
{
    return text.size() <= kMaterialChars ? text : text.left(kMaterialChars);
}

QCoro::Task<TranscriptCorrector::Inputs> TranscriptCorrector::inputs(QString meetingId)
{
    Inputs in;
    auto getSegments = d_.meetings->getSegments(meetingId);
    in.segments = co_await getSegments;
    // Without lines there is nothing to correct, so the terms and materials stay empty too;
    // openBatchRequest then finds nothing to ask with and returns none.
    if (in.segments.empty())
        co_return in;
    auto getMeeting = d_.meetings->getMeeting(meetingId);
    const std::optional<MeetingRow> meeting = co_await getMeeting;

    QStringList reference;
    if (d_.referenceTerms) {
        // Reference terms are a bonus: if fetching them fails, the correction goes on with the
        // meeting's own terms and the glossary's.
        try {
            auto ask = d_.referenceTerms(meetingId, kReferenceTerms);
            reference = co_await ask;
        } catch (...) {
            reference.clear();
        }
    }
    auto enabled = d_.glossary->enabledTerms();
    const QStringList glossaryTerms = co_await enabled;
    const QStringList own = meeting && meeting->briefTerms() ? decodeStringList(*meeting->briefTerms()) : QStringList();
    // Callers pass on just the first kMaxTerms of this list, so its order decides which terms
    // reach the model.
    in.terms = mergeHotwords(own, glossaryTerms + reference);
    in.materials = meeting && meeting->briefing() ? meeting->briefing()->trimmed() : QString();
    auto readMisreads = d_.glossary->misreadMap();
    in.misreads = co_await readMisreads;
    co_return in;
}

QCoro::Task<TranscriptCorrector::Corrections> TranscriptCorrector::corrections(Inputs in, QString meetingId,
                                                                               std::shared_ptr<JobToken> token,
                                                                               bool aiEnabled,
                                                                               std::shared_ptr<ReplyMemo> memo)
{
    Corrections corrections;
    // Known misreadings are replaced first, so the model sees the improved lines. Unchanged lines
    // get no entry and are later read from the segment itself.
    for (const auto& s : in.segments) {
        const QString replaced = applyGlossaryReplacements(s.content(), in.misreads);
        if (replaced != s.content())
            put(corrections, s.id(), replaced);
    }

    // With neither terms nor materials the model would have nothing to correct towards, so it
    // isn't asked.
    if (aiEnabled && d_.isModelUsable && d_.isModelUsable() && (!in.terms.isEmpty() || !in.materials.isEmpty())) {
        std::exception_ptr failure;
        try {
            auto pass = aiPass(in.segments, corrections, clipMaterial(in.materials), token, in.terms.mid(0, kMaxTerms), memo);
            // aiPass writes straight into the local list, which stays alive while this coroutine
            // awaits it. What it found before a failure is therefore kept.
            co_await pass;
        } catch (const JobCancelled&) {
            // Cancellation must reach the caller, so that correct stops before it writes. Other
            // failures are logged below and the corrections found so far are returned.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && d_.log)
            d_.log(QStringLiteral("[TranscriptCorrector] ") + meetingId + QStringLiteral(": AI pass failed: ") +
                   typeNameOf(failure));
    }
    co_return corrections;
}

QCoro::Task<int> TranscriptCorrector::correct(QString meetingId, std::shared_ptr<JobToken> token, bool aiEnabled,
                                              std::shared_ptr<ReplyMemo> memo)
{
    auto gather = inputs(meetingId);
    Inputs in = co_await gather;
    if (in.segments.empty())
        co_return 0;
    // Counted now, because the inputs are moved away in the next statement and the log needs the
    // total.
    const size_t lines = in.segments.size();
    auto correcting = corrections(std::move(in), meetingId, token, aiEnabled, memo);
    const Corrections found = co_await correcting;
    // The token isn't checked from here on: once storing begins, the changed lines are written one
    // after another.
    for (const auto& [id, text] : found) {
        auto update = d_.meetings->updateSegmentText(id, text);
        co_await update;
    }
    // The count is stored even when it is 0.
    const int n = int(found.size());
    auto store = d_.meetings->setCorrectedLines(meetingId, n);
    co_await store;
    if (d_.log)
        d_.log(QStringLiteral("[TranscriptCorrector] %1: %2/%3 lines corrected").arg(meetingId).arg(n).arg(lines));
    co_return n;
}

QCoro::Task<std::vector<TranscriptSegmentRow>> TranscriptCorrector::prepare(QString meetingId,
                                                                            std::shared_ptr<JobToken> token,
                                                                            bool aiEnabled,
                                                                            std::shared_ptr<ReplyMemo> memo)
{
    auto gather = inputs(meetingId);
    Inputs in = co_await gather;
    // A full copy, since the batch tail is cut off below and the rest moved away. Of 70 lines, 60
    // are corrected and the last 10 come back with their stored text, without glossary
    // replacements.
    const std::vector<TranscriptSegmentRow> stored = in.segments;
    // Only whole batches: the last one may still grow.
    in.segments.erase(in.segments.end() - qsizetype(in.segments.size() % kBatchLines), in.segments.end());
    auto correcting = corrections(std::move(in), meetingId, token, aiEnabled, memo);
    Corrections found = co_await correcting;
    std::vector<TranscriptSegmentRow> lines;
    lines.reserve(stored.size());
    for (const auto& segment : stored) {
        const QString* text = find(found, segment.id());
        lines.emplace_back(segment.id(), segment.meetingId(), segment.source(), segment.startMs(), segment.endMs(),
                           text ? *text : segment.content(), segment.createdAt(), segment.speaker());
    }
    co_return lines;
}

QCoro::Task<std::optional<WarmRequest>> TranscriptCorrector::openBatchRequest(QString meetingId, bool aiEnabled)
{
    // The same conditions as for the model pass in corrections, as warming a request that won't be
    // sent would be wasted work.
    if (!aiEnabled || !(d_.isModelUsable && d_.isModelUsable()))
        co_return std::nullopt;
    auto gather = inputs(meetingId);
    const Inputs in = co_await gather;
    if (in.terms.isEmpty() && in.materials.isEmpty())
        co_return std::nullopt;
    const QStringList terms = in.terms.mid(0, kMaxTerms);
    QStringList lines;
    std::vector<std::pair<int, SoundAlikeSpan>> suspects;
    // Starts at the first line after the last whole batch: with 70 segments at index 60. When the
    // count divides evenly there are no lines yet, and both prompts below come out the same.
    for (size_t i = in.segments.size() - in.segments.size() % kBatchLines; i < in.segments.size(); ++i)
        lines << applyGlossaryReplacements(in.segments[i].content(), in.misreads);
    for (qsizetype i = 0; i < lines.size(); ++i)
        for (const auto& s : findSoundAlikeSpans(lines[i], terms))
            suspects.emplace_back(int(i + 1), s);
    const QString materials = clipMaterial(in.materials);
    // The second prompt is the same request without lines or suspects, so the two agree through
    // the terms and materials and part at the first line.
    const QStringList noLines;
    const std::vector<std::pair<int, SoundAlikeSpan>> noSuspects;
    co_return warmPrefix(kBatchSystem, correctionPrompt(materials, lines, suspects, terms),
                         correctionPrompt(materials, noLines, noSuspects, terms));
}

// For each batch, one request covers all its lines, then single questions follow for suspects the
// reply left open. Batches start at multiples of kBatchLines, so the whole batches seen by prepare
// are cut the same way when correct runs later.
QCoro::Task<void> TranscriptCorrector::aiPass(std::vector<TranscriptSegmentRow> segments, Corrections& corrections,
                                              QString materials, std::shared_ptr<JobToken> token, QStringList terms,
                                              std::shared_ptr<ReplyMemo> memo)
{
    // Counts single questions over the whole call, not per batch.
    int checks = 0;
    for (size_t from = 0; from < segments.size(); from += kBatchLines) {
        if (token)
            token->throwIfCancelled();
        const size_t to = std::min(segments.size(), from + kBatchLines);
        QStringList lines;
        std::vector<std::pair<int, SoundAlikeSpan>> suspects;
        for (size_t i = from; i < to; ++i) {
            const QString* corrected = find(corrections, segments[i].id());
            lines << (corrected ? *corrected : segments[i].content());
        }
        for (qsizetype i = 0; i < lines.size(); ++i)
            for (const auto& s : findSoundAlikeSpans(lines[i], terms))
                suspects.emplace_back(int(i + 1), s);

        auto batch = d_.llm->generate(correctionPrompt(materials, lines, suspects, terms), kBatchSystem,
                                      NotesLlm::greedyOptions(token, kBatchReplyChars, std::nullopt, LlmPriority::background, memo));
        const QString reply = co_await batch;
        for (const LineCorrection& c : parseCorrections(reply)) {
            // The model may name a line that isn't in the batch; such an entry is dropped before
            // it is used as an index.
            if (c.line < 1 || c.line > lines.size())
                continue;
            // Judged against the text that was sent. If the reply names a line twice, both entries
            // are measured against that same text and the later acceptable one stays.
            if (isAcceptableCorrection(lines[c.line - 1], c.text))
                put(corrections, segments[from + size_t(c.line - 1)].id(), c.text);
        }

        for (const auto& [line, suspect] : suspects) {
            // Ends the single questions only; later batches still get their batch request.
            if (checks >= kMaxSuspectQuestions)
                break;
            const auto& segment = segments[from + size_t(line - 1)];
            const QString* corrected = find(corrections, segment.id());
            const QString current = corrected ? *corrected : segment.content();
            // The batch reply may have changed the line since the suspects were found. If the term
            // is in place or the span is gone, no question is needed, and none is counted.
            if (current.contains(suspect.term) || !current.contains(suspect.span))
                continue;
            if (token)
                token->throwIfCancelled();
            // The answer is at most about one line, so the limit follows its length: 30 characters
            // give 2 * 30 + 40 = 100.
            auto ask = d_.llm->generate(suspectQuestion(current, suspect), kSuspectSystem,
                                        NotesLlm::greedyOptions(token, int(2 * current.size() + 40), std::nullopt,
                                                                LlmPriority::background, memo));
            const QString answer = cleanModelOutput(co_await ask).trimmed();
            // A plain no doesn't contain the term, so this test turns it away along with any other
            // answer that misses the point.
            if (answer.contains(suspect.term) && isAcceptableCorrection(current, answer))
                put(corrections, segment.id(), answer);
            ++checks;
        }
    }
}

}  // namespace orv
