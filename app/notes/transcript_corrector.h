#pragma once

#include "app/database/meeting_repository.h"
#include "app/notes/notes_llm.h"
#include "app/speech/glossary_store.h"

#include <QMap>
#include <functional>
#include <memory>
#include <vector>

namespace orv {

struct SoundAlikeSpan {
    QString span;
    QString term;
    bool operator==(const SoundAlikeSpan&) const = default;
};

struct LineCorrection {
    int line = 0;
    QString text;
    bool operator==(const LineCorrection&) const = default;
};

QString applyGlossaryReplacements(const QString& text, const QMap<QString, QString>& misreads);
QString correctionPrompt(const QString& materials, const QStringList& batchLines,
                         const std::vector<std::pair<int, SoundAlikeSpan>>& suspects, const QStringList& terms);
QString suspectQuestion(const QString& current, const SoundAlikeSpan& suspect);
std::vector<LineCorrection> parseCorrections(const QString& reply);
std::vector<SoundAlikeSpan> findSoundAlikeSpans(const QString& text, const QStringList& terms);
// Hangul syllables split into their jamo; other letters and digits kept lower-cased.
QString jamoKey(const QString& text);
int editDistance(const QString& a, const QString& b);
bool isAcceptableCorrection(const QString& oldLine, const QString& candidate);
QString clipMaterial(const QString& text);

// Fixes a meeting's misheard vocabulary: the glossary's known misreadings in
// every line, then (when allowed) the model, batch by batch and for single
// sound-alike spans; every change must stay close to the old line.
class TranscriptCorrector {
public:
    static constexpr int kBatchLines = 30;
    static constexpr int kMaxSuspectQuestions = 40;
    static constexpr int kMaxTerms = 200;
    static constexpr int kReferenceTerms = 60;

    struct Deps {
        MeetingRepository* meetings = nullptr;
        GlossaryStore* glossary = nullptr;
        // Terms of the meeting's reference meetings; may be empty or fail.
        std::function<QCoro::Task<QStringList>(QString, int)> referenceTerms;
        NotesLlm* llm = nullptr;
        std::function<bool()> isModelUsable;
        std::function<void(const QString&)> log;
    };

    explicit TranscriptCorrector(Deps deps) : d_(std::move(deps)) {}

    // With a memo, the model's answers made while the meeting ran are taken
    // from it for the same requests.
    QCoro::Task<int> correct(QString meetingId, std::shared_ptr<JobToken> token, bool aiPass,
                             std::shared_ptr<ReplyMemo> memo = nullptr);
    // While the meeting runs: the model's answers for its whole batches into
    // the memo, exactly as correct would ask them, nothing written; returns
    // the meeting's lines as correct would leave those batches.
    QCoro::Task<std::vector<TranscriptSegmentRow>> prepare(QString meetingId, std::shared_ptr<JobToken> token,
                                                           bool aiPass, std::shared_ptr<ReplyMemo> memo);

    // While the meeting runs: the start of the request of the batch still
    // filling (its terms and materials, its lines so far), for warming the
    // model's cache; none when the model pass would not run.
    QCoro::Task<std::optional<WarmRequest>> openBatchRequest(QString meetingId, bool aiPass);

private:
    using Corrections = std::vector<std::pair<qint64, QString>>;  // in insertion order
    struct Inputs {
        std::vector<TranscriptSegmentRow> segments;
        QStringList terms;
        QString materials;
        QMap<QString, QString> misreads;
    };
    QCoro::Task<Inputs> inputs(QString meetingId);
    QCoro::Task<Corrections> corrections(Inputs in, QString meetingId, std::shared_ptr<JobToken> token, bool aiEnabled,
                                         std::shared_ptr<ReplyMemo> memo);
    QCoro::Task<void> aiPass(std::vector<TranscriptSegmentRow> segments, Corrections& corrections, QString materials,
                             std::shared_ptr<JobToken> token, QStringList terms, std::shared_ptr<ReplyMemo> memo);

    Deps d_;
};

}  // namespace orv
