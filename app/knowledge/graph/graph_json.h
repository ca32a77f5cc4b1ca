#pragma once

#include "app/llm/llm_priority.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

class JobToken;
class NotesLlm;

// The text form of a JSON value: a string as it is, numbers and booleans
// written out, lists and maps as compact JSON, null and undefined empty.
QString jsonValueText(const QJsonValue& value);

struct JsonReply {
    std::optional<QJsonValue> value;
    bool repaired = false;
};

// Asks the model for a small JSON answer with greedy sampling and, when the
// reply holds nothing usable, exactly one repair request.
class GraphJson {
public:
    static const QString kRepairSystemPrompt;

    GraphJson(NotesLlm& llm, std::function<void(const QString&)> log) : llm_(llm), log_(std::move(log)) {}

    QCoro::Task<JsonReply> ask(std::shared_ptr<JobToken> token, int maxChars, LlmPriority priority, QString prompt,
                               int64_t promptTokens, QString shape, QString system);
    static QString repairPrompt(const QString& broken, const QString& shape);

    NotesLlm& llm() { return llm_; }

private:
    NotesLlm& llm_;
    std::function<void(const QString&)> log_;
};

}  // namespace orv
