#pragma once

#include "app/notes/notes_llm.h"

#include <QStringList>
#include <functional>

namespace orv {

// Words of a meeting's materials that speech recognition tends to get wrong:
// chosen by the model when it is usable, else (or when the model gives
// nothing usable) by the rule-based miner.
class MaterialTermExtractor {
public:
    static constexpr int kMaxTerms = 60;

    MaterialTermExtractor(NotesLlm& llm, std::function<bool()> isModelUsable)
        : llm_(llm), isModelUsable_(std::move(isModelUsable))
    {
    }

    QCoro::Task<QStringList> extract(QString materials);

private:
    QCoro::Task<QStringList> fromModel(QString text);

    NotesLlm& llm_;
    std::function<bool()> isModelUsable_;
};

}  // namespace orv
