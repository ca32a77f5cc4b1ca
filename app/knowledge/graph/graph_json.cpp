/*
 * Gets one JSON value out of a model reply. ask() generates and decodes; when a non-blank reply
 * will not decode, it wraps that text with repairPrompt(), has the prompt fitted, and asks a
 * second and last time. The repaired flag says that the second request was made, not that it
 * worked, so callers must still check value.
 */
#include "app/knowledge/graph/graph_json.h"

#include "app/notes/model_output.h"
#include "app/notes/notes_llm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orv {

const QString GraphJson::kRepairSystemPrompt =
    QStringLiteral("너는 형식이 깨진 JSON을 올바른 JSON으로 고치는 도구다. 내용은 바꾸지 않는다.");

QString jsonValueText(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // The default format keeps six significant digits: 3.0 gives "3" and 0.1234567 gives
    // "0.123457".
    if (v.isDouble())
        return QString::number(v.toDouble());
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return {};
}

QString GraphJson::repairPrompt(const QString& broken, const QString& shape)
{
    return QStringLiteral("아래 글은 ") + shape
           + QStringLiteral(" 형식의 JSON이어야 하는데 형식이 깨졌다. 내용은 그대로 두고 올바른 JSON으로만 고쳐 "
                            "출력해. 고칠 수 없으면 null을 출력한다.\n\n[깨진 출력]\n")
           + broken;
}

QCoro::Task<JsonReply> GraphJson::ask(std::shared_ptr<JobToken> token, int maxChars, LlmPriority priority,
                                      QString prompt, int64_t promptTokens, QString shape, QString system)
{
    auto generating = llm_.generate(prompt, system, NotesLlm::greedyOptions(token, maxChars, promptTokens, priority));
    const QString reply = co_await generating;
    if (auto value = decodeModelJson(reply))
        co_return JsonReply{value, false};
    // A blank reply leaves nothing to repair, so it ends here without a second request.
    if (reply.trimmed().isEmpty())
        co_return JsonReply{};
    if (log_)
        log_(QStringLiteral("[GraphJson] unparsable (%1 chars), repairing once").arg(reply.size()));
    // The repair prompt has its own length, so fitted.tokens goes into the second request in place
    // of promptTokens.
    auto fitting = llm_.fitPrompt(
        kRepairSystemPrompt, reply, [shape](const QString& input) { return repairPrompt(input, shape); }, token,
        priority);
    const FittedPrompt fitted = co_await fitting;
    auto repairing = llm_.generate(fitted.prompt, kRepairSystemPrompt,
                                   NotesLlm::greedyOptions(token, maxChars, fitted.tokens, priority));
    const QString repaired = co_await repairing;
    co_return JsonReply{decodeModelJson(repaired), true};
}

}  // namespace orv
