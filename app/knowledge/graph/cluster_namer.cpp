/*
 * Gives a group of documents a short topic label and an optional one-sentence summary by asking a
 * language model. The request is built from member names and snippets and shrunk until it fits the
 * token budget; the JSON reply is then cleaned and its label made distinct from names already in
 * use. An empty group or an unusable reply yields no name, while cancellation leaves as an
 * exception. The text helpers below keep labels within 40 code points at each step.
 */
#include "app/knowledge/graph/cluster_namer.h"

#include "app/core/job_token.h"
#include "app/knowledge/graph/graph_json.h"
#include "app/notes/notes_llm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace orv {

const QString ClusterNamer::kSystemPrompt =
    QStringLiteral("너는 비슷한 문서들의 묶음을 보고 공통 주제에 짧은 이름을 붙이는 도구다. JSON으로만 답한다.");
const QString ClusterNamer::kShape = QStringLiteral("JSON 객체 {\"label\": \"주제 이름\", \"summary\": \"한 문장 설명\"}");

namespace {

const QString kTail = QStringLiteral(
    "\n위 문서들이 공통으로 다루는 주제를 찾아 JSON 객체 하나로만 출력해.\n형식: {\"label\": \"주제 이름\", \"summary\": "
    "\"이 묶음이 무엇에 관한 문서들인지 한 문장\"}\n- label은 2~6단어의 명사구로, 문서 제목 하나를 그대로 쓰지 말고 "
    "묶음 전체의 공통 주제를 쓴다.\n- 이미 쓴 다른 묶음 이름과 겹치지 않게 한다.\n- 문서에 나온 내용만 근거로 하고, "
    "문서들이 주로 쓰는 언어로 쓴다.\n- JSON 밖의 글, 설명, 코드 블록 표시를 쓰지 않는다.");

// Text form of a JSON member: strings as they are, other values as JSON.
std::optional<QString> textOf(const QJsonObject& o, std::initializer_list<const char*> keys)
{
    // The first key that is present and not null wins, even with an empty string: {"label": "",
    // "name": "A"} gives "" and parseClusterName refuses the reply.
    for (const char* k : keys) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (!v.isUndefined() && !v.isNull())
            return jsonValueText(v);
    }
    return std::nullopt;
}

bool isQuote(QChar c)
{
    static const QString quotes = QStringLiteral("\"'\u201C\u201D\u2018\u2019");
    return quotes.contains(c);
}

}  // namespace

qsizetype codePointCount(const QString& text)
{
    // A character outside the basic plane takes two QChars but counts as one here.
    return qsizetype(text.toUcs4().size());
}

QString leftCodePoints(const QString& text, qsizetype n)
{
    // Cutting in UCS-4 cannot split a surrogate pair, which QString::left could do.
    const QList<uint> ucs = text.toUcs4();
    if (ucs.size() <= n)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs.constData()), n);
}

QString collapseSpaces(const QString& text)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    QString t = text;
    return t.replace(ws, QStringLiteral(" ")).trimmed();
}

QString clusterPrompt(const QList<ClusterMember>& members, int snippetLength, const QStringList& otherNames)
{
    QString out = QStringLiteral("[문서 묶음]\n");
    int number = 1;
    for (const ClusterMember& m : members) {
        // Spaces are collapsed before measuring, so the length limit is spent on visible text and
        // line breaks in a snippet cannot break the numbered list.
        QString snippet = collapseSpaces(m.snippet);
        if (snippet.size() > snippetLength)
            snippet = snippet.left(snippetLength) + QStringLiteral("…");
        out += QString::number(number++) + QStringLiteral(". ") + m.name;
        if (!snippet.isEmpty())
            out += QStringLiteral(" — ") + snippet;
        out += QLatin1Char('\n');
    }
    if (!otherNames.isEmpty())
        out += QStringLiteral("\n[이미 쓴 다른 묶음 이름] ") + otherNames.join(QStringLiteral(", ")) + QLatin1Char('\n');
    return out + kTail;
}

std::optional<ClusterName> parseClusterName(const std::optional<QJsonValue>& value)
{
    if (!value)
        return std::nullopt;
    // An object wrapped in an array is accepted too, so [{"label": "A"}] reads like {"label":
    // "A"}; elements after the first are ignored.
    QJsonObject o;
    if (value->isObject())
        o = value->toObject();
    else if (value->isArray() && !value->toArray().isEmpty() && value->toArray().first().isObject())
        o = value->toArray().first().toObject();
    else
        return std::nullopt;
    QString label = textOf(o, {"label", "name", "title"}).value_or(QString()).trimmed();
    // Strips heading marks and quotes that models put around a title: # "회의 준비". becomes 회의 준비.
    // The end > start test stops the second loop when nothing but such marks was there, leaving an
    // empty label to be refused below.
    qsizetype start = 0;
    while (start < label.size()
           && (label[start] == QLatin1Char('#') || isQuote(label[start]) || label[start].isSpace()))
        ++start;
    qsizetype end = label.size();
    while (end > start && (isQuote(label[end - 1]) || label[end - 1] == QLatin1Char('.') || label[end - 1].isSpace()))
        --end;
    label = collapseSpaces(label.mid(start, end - start));
    if (label.isEmpty() || label == QLatin1String("null"))
        return std::nullopt;
    // The cut may land just after a space, hence the second trim.
    label = leftCodePoints(label, 40).trimmed();
    ClusterName name{label, std::nullopt};
    const QString summary = collapseSpaces(textOf(o, {"summary", "description"}).value_or(QString()));
    if (!summary.isEmpty() && summary != QLatin1String("null"))
        name.summary = summary.left(200);
    return name;
}

QString uniqueLabelName(const QString& name, const QStringList& otherNames)
{
    // Names are compared trimmed and lower-cased, so "Budget" and "budget" collide.
    QSet<QString> taken;
    for (const QString& n : otherNames)
        taken.insert(n.trimmed().toLower());
    if (!taken.contains(name.toLower()))
        return name;
    for (int k = 2;; ++k) {
        const QString suffix = QStringLiteral(" ") + QString::number(k);
        // The name is shortened to make room for the suffix: a taken 40-point name keeps 38 points
        // before " 2" and 37 before " 10". Each k gives a different candidate and the taken names
        // are finite, so the loop ends.
        const QString candidate = leftCodePoints(name, 40 - suffix.size()).trimmed() + suffix;
        if (!taken.contains(candidate.toLower()))
            return candidate;
    }
}

// The parameters are taken by value because the coroutine needs them after it suspends; the
// GraphJson behind json_ must outlive the task.
QCoro::Task<std::optional<ClusterName>> ClusterNamer::name(QList<ClusterMember> members,
                                                           std::shared_ptr<JobToken> token, QStringList otherNames)
{
    if (members.isEmpty())
        co_return std::nullopt;
    token->throwIfCancelled();
    // Takes the head of the list, so the caller's order decides which members are used, and
    // removeLast below drops the least important first.
    QList<ClusterMember> chosen = members.mid(0, kMemberLimit);
    int n = 240;
    QString prompt = clusterPrompt(chosen, n, otherNames);
    NotesLlm& llm = json_.llm();
    auto countingSystem = llm.countTokens(kSystemPrompt, LlmPriority::background);
    // Counted once, since the system prompt does not change while the user prompt is rebuilt.
    const int64_t systemTokens = co_await countingSystem;
    auto countingPrompt = llm.countTokens(prompt, LlmPriority::background);
    int64_t total = systemTokens + co_await countingPrompt;
    // Snippets shrink first because names alone still say something about the topic: halving 60
    // gives 30, which is raised to 40, and from there each round drops a member. One member at 40
    // is the floor, and the loop stops there whatever the count.
    while (total > kPromptBudget && (n > 40 || chosen.size() > 1)) {
        token->throwIfCancelled();
        if (n < 41)
            chosen.removeLast();
        else
            n = std::max(n / 2, 40);
        prompt = clusterPrompt(chosen, n, otherNames);
        auto recounting = llm.countTokens(prompt, LlmPriority::background);
        total = systemTokens + co_await recounting;
    }
    auto asking = json_.ask(token, 600, LlmPriority::background, prompt, total, kShape, kSystemPrompt);
    const JsonReply reply = co_await asking;
    auto parsed = parseClusterName(reply.value);
    if (!parsed)
        co_return std::nullopt;
    // The prompt asks the model to avoid the other names, but a reply may repeat one anyway, so
    // uniqueness is enforced here.
    co_return ClusterName{uniqueLabelName(parsed->label, otherNames), parsed->summary};
}

}  // namespace orv
