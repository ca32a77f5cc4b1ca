/*
 * Turns the text of meeting materials into a list of terms, asking the model first. extract()
 * passes the trimmed text to fromModel() and gives the same text to the rule-based miner when the
 * model is unusable, fails or yields nothing. Nothing is kept between calls.
 */
#include "app/notes/material_term_extractor.h"

#include "app/core/text_lists.h"
#include "app/speech/engine/term_mining.h"

namespace orv {

namespace {
const QString kSystem =
    QStringLiteral("너는 회의 자료에서 음성 인식이 틀리기 쉬운 용어를 뽑는 도우미다. 지정한 JSON 형식으로만 답한다.");
}

QCoro::Task<QStringList> MaterialTermExtractor::fromModel(QString text)
{
    auto fit = llm_.fitPrompt(kSystem, text, &termExtractionPrompt, nullptr, LlmPriority::normal);
    const FittedPrompt fitted = co_await fit;
    auto ask = llm_.generate(fitted.prompt, kSystem,
                             NotesLlm::greedyOptions(nullptr, 2000, fitted.tokens, LlmPriority::normal));
    const QString reply = co_await ask;
    // The model may invent terms, so a candidate stays only if the full text contains it, ignoring
    // case.
    const QString lower = text.toLower();
    QStringList kept;
    for (const QString& candidate : parseModelStringList(reply, kMaxTerms))
        if (lower.contains(candidate.toLower()))
            kept << candidate;
    co_return kept;
}

QCoro::Task<QStringList> MaterialTermExtractor::extract(QString materials)
{
    const QString text = materials.trimmed();
    if (text.isEmpty())
        co_return QStringList{};
    if (isModelUsable_ && isModelUsable_()) {
        QStringList kept;
        try {
            auto ask = fromModel(text);
            kept = co_await ask;
        } catch (const JobCancelled&) {
            // Cancellation must reach the caller; the catch below would turn it into a run of the
            // miner.
            throw;
        } catch (...) {
            kept.clear();  // the miner answers instead
        }
        if (!kept.isEmpty())
            co_return kept;
    }
    co_return mineTermsFromText(text);
}

}  // namespace orv
