/*
 * Finds the named entities in a document by asking a language model about one stretch of text at a
 * time. Paragraphs are packed into windows, each window becomes a prompt fitted to the model, and
 * each JSON reply is parsed into a list without duplicates. A window that fails is counted and the
 * rest go on, but cancellation ends the whole run. Duplicates are removed within a window only, so
 * one entity can appear in several windows of the result.
 */
#include "app/knowledge/graph/entity_extractor.h"

#include "app/core/app_exception.h"
#include "app/core/error_text.h"
#include "app/core/job_token.h"
#include "app/knowledge/graph/cluster_namer.h"
#include "app/knowledge/graph/graph_json.h"
#include "app/notes/notes_llm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>

namespace orv {

const QString EntityExtractor::kSystemPrompt = QStringLiteral(
    "너는 글에서 중요한 개체(사람, 조직, 제품, 프로젝트, 장소, 핵심 개념)를 찾아 JSON으로만 답하는 도구다.");
const QString EntityExtractor::kShape = QStringLiteral("JSON 배열 [{\"name\": \"이름\", \"type\": \"종류\"}]");

QStringList entityWindows(const QStringList& paragraphs)
{
    const int size = EntityExtractor::kWindowSize;
    QStringList windows;
    QString buffer;
    for (const QString& raw : paragraphs) {
        const QString p = raw.trimmed();
        if (p.isEmpty())
            continue;
        const qsizetype n = p.size();
        // The extra 1 is the newline that would join the paragraph to the buffer. A paragraph
        // longer than a window always triggers this flush when text is waiting, which keeps the
        // windows in document order.
        if (!buffer.isEmpty() && buffer.size() + n + 1 > size) {
            windows << buffer;
            buffer.clear();
        }
        if (n <= size) {
            if (!buffer.isEmpty())
                buffer += QLatin1Char('\n');
            buffer += p;
        } else {
            // An overlong paragraph is cut at fixed offsets, and its last slice stays a window of
            // its own: the next paragraph starts a new buffer.
            for (qsizetype at = 0; at < n; at += size)
                windows << p.mid(at, size);
        }
    }
    if (!buffer.isEmpty())
        windows << buffer;
    if (windows.size() <= EntityExtractor::kWindowLimit)
        return windows;
    QStringList picked;
    const qsizetype count = windows.size();
    for (int i = 0; i < EntityExtractor::kWindowLimit; ++i)
        picked << windows[qsizetype(std::round(double(i) * double(count - 1) / 7.0))];
    return picked;
}

QString entityPrompt(const QString& title, const QString& window, int number, int count)
{
    QString out = QStringLiteral("[문서] ") + title;
    // The section mark tells the model it sees only a part; a document with one window goes
    // without it.
    if (count >= 2)
        out += QStringLiteral(" (구간 ") + QString::number(number) + QLatin1Char('/') + QString::number(count)
               + QLatin1Char(')');
    out += QLatin1Char('\n') + window;
    out += QStringLiteral("\n\n위 글에 나오는 중요한 개체를 최대 ") + QString::number(EntityExtractor::kEntityLimit)
           + QStringLiteral(
               "개 찾아 JSON 배열로만 출력해. 없으면 []를 출력한다.\n항목 형식: {\"name\": \"글에 적힌 이름\", \"type\": "
               "\"person|organization|product|project|place|concept|other\"}\n- 글에 실제로 나온 고유한 이름과 핵심 "
               "용어만 쓴다. \"회의\", \"문서\", \"내용\", \"방법\" 같은 흔한 말은 뺀다.\n- 사람 이름에서 직함과 "
               "호칭(과장님, 씨 등)은 뗀다. 같은 개체는 한 번만 쓴다.\n- 이름은 글에 적힌 표기 그대로 쓰고 번역하지 "
               "않는다.\n- JSON 밖의 글, 설명, 코드 블록 표시를 쓰지 않는다.");
    return out;
}

// No value means the reply had no usable shape, while an empty list is a valid answer of no
// entities; extract counts only the former as a failure.
std::optional<std::vector<ExtractedEntity>> parseEntities(const std::optional<QJsonValue>& value)
{
    if (!value)
        return std::nullopt;
    QJsonArray items;
    // Accepts a bare array, an array under "entities" or "items", or a single entity object, which
    // is treated as a list of one.
    if (value->isArray()) {
        items = value->toArray();
    } else if (value->isObject()) {
        const QJsonObject o = value->toObject();
        if (o.value(QLatin1String("entities")).isArray())
            items = o.value(QLatin1String("entities")).toArray();
        else if (o.value(QLatin1String("items")).isArray())
            items = o.value(QLatin1String("items")).toArray();
        else if (o.contains(QLatin1String("name")))
            items.append(o);
        else
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    std::vector<ExtractedEntity> out;
    QSet<QString> keys;
    for (const QJsonValue& item : items) {
        // The limit counts accepted entities, so skipped items do not use it up.
        if (int(out.size()) >= EntityExtractor::kEntityLimit)
            break;
        QString name;
        EntityType type = EntityType::other;
        if (item.isObject()) {
            const QJsonObject o = item.toObject();
            for (const char* k : {"name", "entity"}) {
                const QJsonValue v = o.value(QLatin1String(k));
                if (!v.isUndefined() && !v.isNull()) {
                    name = jsonValueText(v);
                    break;
                }
            }
            type = entityTypeFromText(jsonValueText(o.value(QLatin1String("type"))));
        } else if (item.isString()) {
            name = item.toString();
        }
        name = collapseSpaces(name);
        // Overlong names are dropped, not cut. An item that is neither object nor string arrives
        // here with an empty name and is dropped too.
        if (name.isEmpty() || name.size() > 40)
            continue;
        const auto key = entityKey(name);
        // The key catches spelling variants: after "Acme", a later "ACME" is skipped, and the
        // first spelling and type stay.
        if (!key || keys.contains(*key))
            continue;
        keys.insert(*key);
        out.push_back({name, type});
    }
    return out;
}

QCoro::Task<EntityExtraction> EntityExtractor::extract(QString title, QStringList paragraphs,
                                                       std::shared_ptr<JobToken> token)
{
    EntityExtraction result;
    const QStringList windows = entityWindows(paragraphs);
    // Taken after the selection, so it counts the windows actually asked about. With no text it is
    // 0 and the model is not called.
    result.windowCount = int(windows.size());
    for (int i = 0; i < windows.size(); ++i) {
        std::exception_ptr failure;
        try {
            const int count = result.windowCount;
            auto fitting = json_.llm().fitPrompt(
                kSystemPrompt, windows[i],
                [title, i, count](const QString& input) { return entityPrompt(title, input, i + 1, count); }, token,
                LlmPriority::background);
            const FittedPrompt fitted = co_await fitting;
            auto asking = json_.ask(token, 3000, LlmPriority::background, fitted.prompt, fitted.tokens, kShape,
                                    kSystemPrompt);
            const JsonReply reply = co_await asking;
            if (auto entities = parseEntities(reply.value)) {
                // Only readable replies are appended, so an index in result.windows need not match
                // the window number.
                result.windows.push_back(std::move(*entities));
            } else {
                // An unreadable reply raises both counters, an exception only failedCount, so
                // unreadableCount is a part of failedCount.
                ++result.failedCount;
                ++result.unreadableCount;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // An error raised after the token was cancelled is treated as cancellation whatever
            // its type, and the results gathered so far are discarded with the throw.
            if (isJobCancelled(failure) || token->isCancelled())
                throw JobCancelled();
            if (log_)
                log_(QStringLiteral("[Entities] window %1/%2 failed: %3")
                         .arg(i + 1)
                         .arg(result.windowCount)
                         .arg(typeNameOf(failure)));
            ++result.failedCount;
        }
    }
    co_return result;
}

}  // namespace orv
