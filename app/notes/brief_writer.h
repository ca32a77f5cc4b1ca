#pragma once

#include "app/notes/note_prompts.h"
#include "app/notes/notes_llm.h"

#include <optional>

namespace orv {

// Pieces of at most maxChars, split at line breaks; a line longer than that
// alone is cut.
QStringList splitNotesForBrief(const QString& notes, qsizetype maxChars);

// The short paragraph a meeting is read by: from its notes, or rolled
// forward over new transcript lines.
class BriefWriter {
public:
    static constexpr int kReplyChars = 2000;
    static constexpr int64_t kPreviousBriefTokens = 1334;  // estimate of a whole 2000-character brief

    explicit BriefWriter(NotesLlm& llm) : llm_(llm) {}

    QCoro::Task<QString> fromNotes(QString notes, std::shared_ptr<JobToken> token, QString code);
    QCoro::Task<QString> update(std::optional<QString> previousBrief, Segments segments, std::shared_ptr<JobToken> token,
                                QString code);

private:
    QCoro::Task<QString> answer(QString prompt, std::shared_ptr<JobToken> token);
    NotesLlm& llm_;
};

// 5 to 10 search terms of a meeting, kept only as the transcript writes them.
class KeywordExtractor {
public:
    explicit KeywordExtractor(NotesLlm& llm) : llm_(llm) {}
    QCoro::Task<QStringList> extract(Segments segments, std::shared_ptr<JobToken> token);
    // The prompt extract asks with (the transcript's head as fits), and its system prompt.
    QCoro::Task<FittedPrompt> fittedPrompt(Segments segments, std::shared_ptr<JobToken> token);
    static QString systemPrompt();

private:
    NotesLlm& llm_;
};

}  // namespace orv
