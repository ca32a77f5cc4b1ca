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

    QCoro::Task<int> correct(QString meetingId, std::shared_ptr<JobToken> token, bool aiPass);

private:
    using Corrections = std::vector<std::pair<qint64, QString>>;  // in insertion order
    QCoro::Task<void> aiPass(std::vector<TranscriptSegmentRow> segments, Corrections& corrections, QString materials,
                             std::shared_ptr<JobToken> token, QStringList terms);

    Deps d_;
};

}  // namespace orv
