/*
 * Condenses notes or transcript segments into a short brief, and picks keywords from a transcript.
 * fromNotes makes one call when the notes fit the prompt limit; otherwise it splits them and feeds
 * the pieces in order, each with the brief so far. answer is the shared model call behind both
 * brief routes. KeywordExtractor works apart from them and checks the model's suggestions against
 * the transcript.
 */
#include "app/notes/brief_writer.h"

#include "app/core/text_lists.h"

#include <algorithm>

namespace orv {

QStringList splitNotesForBrief(const QString& notes, qsizetype max)
{
    QStringList out;
    QString buffer;
    for (QString line : notes.split(QLatin1Char('\n'))) {
        while (line.size() > max) {
            // The buffered lines go out before the long line's first cut, so the pieces stay in
            // the order of the notes.
            if (!buffer.isEmpty())
                out << std::exchange(buffer, QString());
            out << line.left(max);
            line = line.mid(max);
        }
        // The extra 1 is the newline that joins them: with max 10, a buffer of 6 and a line of 4
        // make 11, so a new piece starts.
        if (!buffer.isEmpty() && line.size() + buffer.size() + 1 > max)
            out << std::exchange(buffer, QString());
        if (!buffer.isEmpty())
            buffer += QLatin1Char('\n');
        buffer += line;
    }
    if (!buffer.isEmpty())
        out << buffer;
    return out;
}

QCoro::Task<QString> BriefWriter::answer(QString prompt, std::shared_ptr<JobToken> token)
{
    NotesLlm::Options options;
    options.token = std::move(token);
    options.maxChars = kReplyChars;
    const QString reply = co_await llm_.generate(std::move(prompt), notes_system::brief, std::move(options));
    co_return trimToLastSentence(reply);
}

QCoro::Task<QString> BriefWriter::fromNotes(QString notes, std::shared_ptr<JobToken> token, QString code)
{
    const int64_t system = NotesLlm::estimateTokens(notes_system::brief);
    const QString direct = briefFromNotesPrompt(notes, code);
    if (system + NotesLlm::estimateTokens(direct) <= NotesLlm::kPromptLimit)
        co_return co_await answer(direct, token);

    const int64_t overhead = NotesLlm::estimateTokens(runningBriefPrompt(std::nullopt, QString(), code));
    // Turns the tokens left over into characters at 1.5 per token, so 2000 tokens allow 3000
    // characters. The lower bound also matters to splitNotesForBrief, whose inner loop would not
    // end with a size of 0.
    const qsizetype pieceChars = qsizetype(
        std::clamp<int64_t>(((NotesLlm::kPromptLimit - system - overhead - kPreviousBriefTokens) * 3) / 2, 200, 100000));
    QString brief;
    for (const QString& piece : splitNotesForBrief(notes, pieceChars))
        brief = co_await answer(runningBriefPrompt(brief, piece, code), token);
    co_return brief;
}

QCoro::Task<QString> BriefWriter::update(std::optional<QString> previousBrief, Segments segments,
                                         std::shared_ptr<JobToken> token, QString code)
{
    co_return co_await answer(runningBriefPrompt(previousBrief, promptTranscriptLines(segments), code), token);
}

QString KeywordExtractor::systemPrompt() { return notes_system::keywords; }

QCoro::Task<FittedPrompt> KeywordExtractor::fittedPrompt(Segments segments, std::shared_ptr<JobToken> token)
{
    co_return co_await llm_.fitPrompt(notes_system::keywords, promptTranscriptLines(segments), &keywordsPrompt, token);
}

QCoro::Task<QStringList> KeywordExtractor::extract(Segments segments, std::shared_ptr<JobToken> token)
{
    if (segments.empty())
        co_return QStringList{};
    const FittedPrompt fitted = co_await fittedPrompt(segments, token);
    const QString text = co_await llm_.generate(fitted.prompt, notes_system::keywords,
                                                NotesLlm::greedyOptions(token, 600, fitted.tokens));
    QStringList texts;
    for (const auto& s : segments)
        texts << s.content();
    const QString transcript = texts.join(QLatin1Char('\n'));
    QStringList kept;
    for (const QString& candidate : parseModelStringList(text, 10)) {
        // Keeps only words that stand in the transcript exactly as spelled, which drops invented
        // or reworded ones. Segments are joined by a newline, so a phrase running across two of
        // them does not match.
        if (transcript.contains(candidate, Qt::CaseSensitive))
            kept << candidate;
    }
    co_return kept;
}

}  // namespace orv
