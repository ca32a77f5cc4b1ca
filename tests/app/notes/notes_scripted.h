#pragma once

// NotesLlm over the scripted model, counting tokens by the estimate the
// notes code uses where it does not ask the model: ceil(2 × characters ÷ 3).

#include "app/notes/notes_llm.h"
#include "tests/app/llm/fake_language_model.h"

#include <QStringList>

namespace orv::test {

struct ScriptedNotesModel {
    FakeLanguageModel model;
    bool ready = true;
    bool higherWaiting = false;
    bool restarting = false;
    QStringList logs;
    NotesLlm llm{NotesLlm::Model{&model, [this] { return ready; }, [this](LlmPriority) { return higherWaiting; },
                                 [this] { return restarting; }},
                 [this](const QString& line) { logs << line; }};

    ScriptedNotesModel()
    {
        model.tokensOf = [](const QString& text) { return NotesLlm::estimateTokens(text); };
    }
    void reply(QStringList pieces, std::optional<QString> failure = std::nullopt)
    {
        model.replies.push_back({std::move(pieces), std::move(failure)});
    }
    void failNext() { reply({}, QStringLiteral("engine failed")); }
    bool logged(const QString& start) const
    {
        for (const QString& l : logs)
            if (l.startsWith(start))
                return true;
        return false;
    }
};

}  // namespace orv::test
