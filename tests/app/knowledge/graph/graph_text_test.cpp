// Model answers, cluster names, entity windows and answers, graph matching
// of questions and the wiki's citations and conflicts.

#include "app/knowledge/graph/cluster_namer.h"
#include "app/knowledge/graph/entity_extractor.h"
#include "app/knowledge/graph/graph_json.h"
#include "app/knowledge/graph/graph_rag.h"
#include "app/knowledge/graph/wiki_text.h"
#include "app/notes/model_output.h"
#include "tests/app/notes/notes_scripted.h"
#include "tests/support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::runTask;
using test::ScriptedNotesModel;

// Turns a decoded value into text that a test can compare. A missing value becomes "none".
// QJsonObject keeps its keys sorted, so the order in the model's text does not matter. A bare
// scalar would print as {}, because toObject() gives an empty object for it.
QString compact(const std::optional<QJsonValue>& v)
{
    if (!v)
        return QStringLiteral("none");
    return QString::fromUtf8(v->isArray() ? QJsonDocument(v->toArray()).toJson(QJsonDocument::Compact)
                                          : QJsonDocument(v->toObject()).toJson(QJsonDocument::Compact));
}

TEST(ModelJsonTest, LenientDecoding)
{
    // Each pair holds the raw reply and the compact JSON expected from it. In the cut list the
    // third object never closes, so it is dropped and the two complete ones are kept.
    const std::vector<std::pair<QString, QString>> cases = {
        {"아래는 결과입니다.\n```json\n{\"label\": \"예산\"}\n```", "{\"label\":\"예산\"}"},     // fenced after prose
        {"묶음 이름은 {\"label\": \"예산\"} 입니다", "{\"label\":\"예산\"}"},                  // prose around it
        {"[{\"name\":\"a\"},{\"name\":\"b\"},{\"name\":\"c", "[{\"name\":\"a\"},{\"name\":\"b\"}]"},  // cut list
        {"[{\"name\": \"a\",}]", "[{\"name\":\"a\"}]"},                                          // trailing comma
        {"{\u201Clabel\u201D: \u201C예산\u201D}", "{\"label\":\"예산\"}"},                      // curly quotes
        {"{\"k\": [1]} 그리고 [2]", "{\"k\":[1]}"},                                             // the first construct
        {"[oops] {\"a\": 2}", "{\"a\":2}"},                                                     // next candidate
        {"", "none"},
        {"그냥 글", "none"},
    };
    // The input is printed on failure, since the loop would otherwise not show which case broke.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(compact(decodeModelJson(in)), out) << in.toStdString();
}

// Follows ask() through its three endings: a repair that works, a repair that fails, and a blank
// reply that is not repaired. The number of prompts sent tells them apart.
TEST(ModelJsonTest, ExactlyOneRepairAndNoneForAnEmptyReply)
{
    auto token = std::make_shared<JobToken>();
    {
        ScriptedNotesModel s;
        // The log callback captures s by reference, so s is declared first and outlives json.
        GraphJson json(s.llm, [&s](const QString& l) { s.logs << l; });
        // This text has six characters, counting the colon and the space, which is the number the
        // log line below reports. The second scripted reply answers the repair request.
        s.reply({QStringLiteral("이름: 예산")});
        s.reply({QStringLiteral("{\"label\": \"예산\"}")});
        const JsonReply r = runTask(json.ask(token, 600, LlmPriority::background, "p", 10, "shape", "sys"));
        EXPECT_EQ(compact(r.value), "{\"label\":\"예산\"}");
        EXPECT_TRUE(r.repaired);
        // An ASSERT is needed here, because the next lines read the second element.
        ASSERT_EQ(s.model.sent.size(), 2u);
        // The repair prompt opens with the shape name given to ask() and ends with the broken
        // output word for word. It runs under its own system prompt in place of "sys".
        EXPECT_TRUE(s.model.sent[1].text.startsWith(QStringLiteral("아래 글은 shape 형식의 JSON이어야 하는데")));
        EXPECT_TRUE(s.model.sent[1].text.endsWith(QStringLiteral("[깨진 출력]\n이름: 예산")));
        EXPECT_EQ(s.model.opened[1].systemPrompt, GraphJson::kRepairSystemPrompt);
        EXPECT_EQ(s.model.opened[0].sampling, NotesLlm::greedy());
        EXPECT_TRUE(s.logged("[GraphJson] unparsable (6 chars), repairing once"));
    }
    {
        ScriptedNotesModel s;
        GraphJson json(s.llm, {});
        s.reply({QStringLiteral("엉망")});
        s.reply({QStringLiteral("여전히 엉망")});
        // This reply must stay unused. A second repair would consume it and raise the sent count
        // to three.
        s.reply({QStringLiteral("{\"never\": \"asked\"}")});
        const JsonReply r = runTask(json.ask(token, 600, LlmPriority::background, "p", 10, "shape", "sys"));
        EXPECT_FALSE(r.value);
        EXPECT_TRUE(r.repaired);
        EXPECT_EQ(s.model.sent.size(), 2u);
    }
    {
        ScriptedNotesModel s;
        GraphJson json(s.llm, {});
        // Three spaces count as an empty reply. There is nothing to repair, so one request is sent
        // and repaired stays false.
        s.reply({QStringLiteral("   ")});
        const JsonReply r = runTask(json.ask(token, 600, LlmPriority::background, "p", 10, "shape", "sys"));
        EXPECT_FALSE(r.value);
        EXPECT_FALSE(r.repaired);
        EXPECT_EQ(s.model.sent.size(), 1u);
    }
}

// Sends literals through the same lenient decoder as model replies, so the parser tests start from
// decoded values. A test with a local GraphJson named json hides this function.
std::optional<QJsonValue> json(const char* text)
{
    return decodeModelJson(QString::fromUtf8(text));
}

TEST(ClusterNamingTest, ParsingNamesAndSuffixes)
{
    // A list around one object is unwrapped, but the list inside a list below gives no name.
    EXPECT_EQ(parseClusterName(json(R"([{"label": "예산 계획", "summary": "예산 문서"}])")),
              (ClusterName{"예산 계획", QStringLiteral("예산 문서")}));
    EXPECT_FALSE(parseClusterName(json(R"([["예산"]])")));
    // "name" and "title" are accepted in place of "label". The leading #, the quotes and the final
    // period are stripped, which leaves Budget plans.
    EXPECT_EQ(parseClusterName(json(R"({"name": "#\"Budget plans\"."})"))->label, "Budget plans");
    // The word "null" written as text counts as missing. As a label it rejects the whole answer,
    // while as a summary it only leaves the summary out.
    EXPECT_FALSE(parseClusterName(json(R"({"label": "null"})")));
    EXPECT_EQ(parseClusterName(json(R"({"title": "a", "summary": "null"})")), (ClusterName{"a", std::nullopt}));
    const QString longSummary(300, QChar(0xAC00));
    // Overlong texts are cut, not rejected: a summary of 300 characters keeps 200, and a label of
    // 50 keeps 40.
    EXPECT_EQ(parseClusterName(QJsonValue(QJsonObject{{"label", "x"}, {"summary", longSummary}}))->summary,
              longSummary.left(200));
    EXPECT_EQ(parseClusterName(QJsonValue(QJsonObject{{"label", QString(50, QChar(0xAC00))}}))->label,
              QString(40, QChar(0xAC00)));

    EXPECT_EQ(uniqueLabelName("Budget", {"Roadmap"}), "Budget");
    // Names are compared without regard to case. "budget" takes the plain name and "BUDGET 2"
    // takes the first suffix, so the result is "Budget 3".
    EXPECT_EQ(uniqueLabelName("Budget", {"budget", "BUDGET 2", "Roadmap"}), "Budget 3");
    // The name has 10 + 29 + 1 = 40 characters, already the limit. The suffix " 2" needs two of
    // them, so the base is cut to 38 and the result is 40 long again.
    const QString forty = QStringLiteral("abcdefghij") + QString(29, QLatin1Char('x')) + QStringLiteral("y");
    EXPECT_EQ(uniqueLabelName(forty, {forty}), forty.left(38) + QStringLiteral(" 2"));
    EXPECT_EQ(uniqueLabelName(QStringLiteral("a b"), {QStringLiteral("a b")}), QStringLiteral("a b 2"));
}

// The snippet length and the member count of a counted cluster prompt.
std::pair<int, int> shapeOf(const QString& prompt)
{
    // Matches one member line: number, title without spaces, dash, then a run of ㄱ with an
    // optional ellipsis. Group 1 leaves the ellipsis out, so its length is the snippet length
    // alone. The test data must keep to this form, or the line is not counted.
    static const QRegularExpression line(QStringLiteral("^\\d+\\. \\S+ — (ㄱ+)…?$"), QRegularExpression::MultilineOption);
    int members = 0;
    int snippet = 0;
    auto it = line.globalMatch(prompt);
    while (it.hasNext()) {
        snippet = int(it.next().capturedLength(1));
        ++members;
    }
    return {snippet, members};
}

TEST(ClusterNamingTest, BudgetShrinksSnippetsThenDropsMembers)
{
    ScriptedNotesModel s;
    std::vector<std::pair<int, int>> counted;
    // Records the shape of each cluster prompt whose tokens are counted, then returns the usual
    // estimate, so watching does not change the budget decisions. Other texts are estimated
    // without being recorded.
    s.model.tokensOf = [&counted](const QString& text) {
        if (text.startsWith(QStringLiteral("[문서 묶음]")))
            counted.push_back(shapeOf(text));
        return NotesLlm::estimateTokens(text);
    };
    GraphJson json(s.llm, {});
    ClusterNamer namer(json);
    QList<ClusterMember> members;
    // Eleven members, one more than a prompt takes. The titles are 250 characters long and hold no
    // spaces, so shrinking the snippets alone cannot meet the budget and members have to go as
    // well.
    for (int i = 0; i < 11; ++i)
        members.push_back({QString(250, QChar('A' + i)), QString(400, QChar(0x3131))});
    // The reply uses a name that is already taken apart from its case, so the namer itself must
    // add the suffix and return "Budget 2".
    s.reply({QStringLiteral("{\"label\": \"Budget\", \"summary\": \"s\"}")});
    const auto name = runTask(namer.name(members, std::make_shared<JobToken>(), {QStringLiteral("budget")}));
    EXPECT_EQ(name, (ClusterName{"Budget 2", QStringLiteral("s")}));
    // The eleventh member is gone before the first count. Snippets then halve from 240 to 120 and
    // 60 and stop at 40, and only after that do members drop one at a time until seven fit.
    const std::vector<std::pair<int, int>> expected = {{240, 10}, {120, 10}, {60, 10}, {40, 10},
                                                       {40, 9},   {40, 8},   {40, 7}};
    EXPECT_EQ(counted, expected);
    ASSERT_EQ(s.model.sent.size(), 1u);
    // The prompt sent has the shape counted last, so the text that passed the budget is the one
    // the model gets.
    EXPECT_EQ(shapeOf(s.model.sent[0].text), (std::pair<int, int>{40, 7}));
    EXPECT_EQ(s.model.opened[0].systemPrompt, ClusterNamer::kSystemPrompt);
    EXPECT_TRUE(s.model.sent[0].text.contains(QStringLiteral("\n[이미 쓴 다른 묶음 이름] budget\n")));

    // No members: no request; a cancelled token stops before one.
    EXPECT_FALSE(runTask(namer.name({}, std::make_shared<JobToken>(), {})));
    auto cancelled = std::make_shared<JobToken>();
    cancelled->cancel();
    // Cancellation comes out as an exception, unlike the empty member list, which returns no name.
    // The sent count still stands at one after both.
    EXPECT_THROW(runTask(namer.name(members, cancelled, {})), JobCancelled);
    EXPECT_EQ(s.model.sent.size(), 1u);
}

TEST(EntityWindowsTest, WindowingCases)
{
    // Twenty chunks of 500: four per window (4 × 500 + 3 = 2003).
    QStringList chunks(20, QString(500, QLatin1Char('a')));
    // A fifth chunk would make 5 × 500 + 4 = 2504 characters, over the window limit of 2400, so
    // each window closes after four.
    const QStringList w = entityWindows(chunks);
    ASSERT_EQ(w.size(), 5);
    for (const QString& x : w)
        EXPECT_EQ(x.size(), 2003);
    // One paragraph of 6000: 2400, 2400 and 1200.
    const QStringList big = entityWindows({QString(6000, QLatin1Char('b'))});
    ASSERT_EQ(big.size(), 3);
    EXPECT_EQ((QList<qsizetype>{big[0].size(), big[1].size(), big[2].size()}), (QList<qsizetype>{2400, 2400, 1200}));
    // Twenty windows become eight, the first and the last kept.
    QStringList twenty;
    // Two such paragraphs exceed 2400 together, so each fills its own window. The number in front
    // identifies the window after thinning.
    for (int i = 0; i < 20; ++i)
        twenty << QString::number(i) + QString(2300, QLatin1Char('c'));
    QList<int> picked;
    for (const QString& x : entityWindows(twenty))
        picked << x.section(QLatin1Char('c'), 0, 0).toInt();
    // The picks are spread evenly: i × 19 / 7, rounded, for i from 0 to 7. For example, i = 3
    // gives 8.14 and so window 8.
    EXPECT_EQ(picked, (QList<int>{0, 3, 5, 8, 11, 14, 16, 19}));
    // Blank paragraphs are skipped; nothing gives no window.
    EXPECT_TRUE(entityWindows({QStringLiteral("  "), QString()}).isEmpty());

    // A single window gets no range in its heading; with several, the prompt says which part it
    // is, counting from 1.
    EXPECT_EQ(entityPrompt("T", "W", 1, 1).section('\n', 0, 1), QStringLiteral("[문서] T\nW"));
    EXPECT_TRUE(entityPrompt("T", "W", 2, 3).startsWith(QStringLiteral("[문서] T (구간 2/3)\nW\n\n위 글에 나오는 중요한 개체를 최대 15개")));
}

TEST(EntityAnswersTest, ParsingAndKeys)
{
    // Flattens the result to name/type strings. A missing list gives "none" and an empty list
    // gives no strings, so an unusable answer stays distinct from one that found no entities.
    auto names = [](const std::optional<std::vector<ExtractedEntity>>& list) {
        QStringList out;
        if (!list)
            return QStringList{QStringLiteral("none")};
        for (const auto& e : *list)
            out << e.name + QLatin1Char('/') + entityTypeName(e.type);
        return out;
    };
    // A list wrapped in an object is unwrapped, and the type is read without regard to case.
    EXPECT_EQ(names(parseEntities(json(R"({"items": [{"name": "김철수", "type": "Person"}]})"))),
              QStringList{"김철수/person"});
    EXPECT_EQ(names(parseEntities(json(R"({"name": "Orvane", "type": "product"})"))), QStringList{"Orvane/product"});
    // An empty list inside an object is no usable answer, while the bare empty list further down
    // is a valid answer with no entities.
    EXPECT_EQ(names(parseEntities(json(R"({"result": []})"))), QStringList{"none"});
    // "org" is no known type and becomes other. "open-ai" and "OpenAI's" share the key openai with
    // the first entry, so the first spelling wins. "2024" and "x" have no key and are dropped, and
    // runs of spaces shrink to one.
    EXPECT_EQ(names(parseEntities(json(R"([{"name": "Open AI", "type": "org"}, {"name": "open-ai"}, "OpenAI's",
                                           {"entity": "2024"}, {"name": "x"}, {"name": "  서울  시청 ", "type": "place"}])"))),
              (QStringList{"Open AI/other", "서울 시청/place"}));
    EXPECT_EQ(names(parseEntities(json(R"([])"))), QStringList{});
    QJsonArray many;
    for (int i = 0; i < 20; ++i)
        many.append(QJsonObject{{"name", QStringLiteral("entity%1").arg(i)}});
    // The prompt asks for at most 15 entities, and the parser enforces it when the model returns
    // 20.
    EXPECT_EQ(parseEntities(QJsonValue(many))->size(), 15u);

    // The key drops case, spaces, hyphens and a possessive ending, here with a typographic
    // apostrophe. Text made only of digits or of one character has no key.
    EXPECT_EQ(entityKey(QStringLiteral(" OpenAI’s ")), QStringLiteral("openai"));
    EXPECT_EQ(entityKey(QStringLiteral("Open-AI")), QStringLiteral("openai"));
    EXPECT_FALSE(entityKey(QStringLiteral("1234")));
    EXPECT_FALSE(entityKey(QStringLiteral("x")));
    // The enumerator ends in an underscore because concept is a C++20 keyword; the text form has
    // none.
    EXPECT_EQ(entityTypeFromText(QStringLiteral(" Concept ")), EntityType::concept_);
    EXPECT_EQ(entityTypeName(EntityType::concept_), QStringLiteral("concept"));
}

TEST(EntityExtractorTest, FailedWindowsAreCountedAndCancellationStops)
{
    ScriptedNotesModel s;
    GraphJson json(s.llm, {});
    EntityExtractor extractor(json, [&s](const QString& l) { s.logs << l; });
    // Each paragraph fills a window of 2400 by itself, so the three scripted outcomes below belong
    // to windows 1, 2 and 3 in that order.
    QStringList paragraphs = {QString(2400, QLatin1Char('a')), QString(2400, QLatin1Char('b')),
                              QString(2400, QLatin1Char('c'))};
    s.reply({QStringLiteral("[{\"name\": \"Alpha\", \"type\": \"project\"}]")});
    s.failNext();
    // This is valid JSON, so it passes decoding and fails only when no entities are found in it.
    s.reply({QStringLiteral("{\"nothing\": 1}")});
    const EntityExtraction r = runTask(extractor.extract("doc", paragraphs, std::make_shared<JobToken>()));
    EXPECT_EQ(r.windowCount, 3);
    EXPECT_EQ(r.failedCount, 2);
    ASSERT_EQ(r.windows.size(), 1u);  // the failed call and the unusable object count as failed
    EXPECT_EQ(r.windows[0], (std::vector<ExtractedEntity>{{"Alpha", EntityType::project}}));
    // The log counts windows from 1. One failed call does not end the extraction; the next window
    // is still asked.
    EXPECT_TRUE(s.logged("[Entities] window 2/3 failed: LlmException"));
    EXPECT_TRUE(runTask(extractor.extract("doc", {}, std::make_shared<JobToken>())).windows.empty());
}

TEST(GraphMatchTest, ParticlesAcronymsAndContainedKeys)
{
    // Each node has an id, a normalized key and the name as displayed. Both texts matter: the key
    // joins words, and the name shows where its words break.
    const QList<NodeRef> nodes = {
        {1, "서울시", "서울시"}, {2, "openai", "Open AI"}, {3, "ai", "AI"},     {4, "x", "X"},
        {5, "예산안", "예산 안"}, {6, "gpu", "GPU"},        {7, "ml", "ML"},
    };
    struct Case {
        const char* question;
        QList<qint64> ids;
    };
    // The second case finds nothing because 서울 is only part of the name 서울시. Extra text may follow
    // a name, but the name itself must be complete.
    const std::vector<Case> cases = {
        {"서울시에서 열린 회의", {1}},          // a particle after the name
        {"서울에서", {}},
        {"What did Open AI's team ship?", {2}},  // two words join into the key; "ai" is inside "openai"
        {"AI 도입 계획", {3}},                     // a two-letter key written in capitals
        {"ai 도입 계획", {}},
        {"x marks", {}},                            // one letter never matches
        {"예산 안건", {5}},                           // the last name token may be followed
        {"GPU와 ML 예산", {7}},                      // "GPU와" is one token that is no acronym
        {"?!…", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchGraphNodes(QString::fromUtf8(c.question), nodes), c.ids) << c.question;
    // Longest keys first (ties by id), at most five.
    QList<NodeRef> six;
    const QStringList fruit = {"apple", "banana", "cherries", "dates", "elderberry", "figs"};
    for (int i = 0; i < fruit.size(); ++i)
        six.push_back({101 + i, fruit[i], fruit[i]});
    // Key lengths are elderberry 10, cherries 8, banana 6, apple 5, dates 5 and figs 4. Apple
    // comes before dates by id, and figs is the sixth and falls off.
    EXPECT_EQ(matchGraphNodes(fruit.join(QLatin1Char(' ')), six), (QList<qint64>{105, 103, 102, 101, 104}));
}

// Builds a source with its title derived from the document id. Page and source type keep their
// defaults unless a test sets them.
WikiSource source(int index, const char* doc, const char* text)
{
    WikiSource s;
    s.index = index;
    s.documentId = QString::fromLatin1(doc);
    s.title = QStringLiteral("문서 ") + s.documentId;
    s.text = QString::fromUtf8(text);
    return s;
}

TEST(WikiTextTest, ConflictsPairsAndSources)
{
    const QList<WikiConflict> list = {{1, 2, "금액", "100", "200"}};
    // QJsonObject writes keys in sorted order, so "about" stands between "a" and "b" and the
    // stored text is stable.
    EXPECT_EQ(encodeWikiConflicts(list),
              QStringLiteral(R"([{"a":1,"about":"금액","b":2,"claimA":"100","claimB":"200"}])"));
    EXPECT_EQ(parseWikiConflicts(encodeWikiConflicts(list)), list);
    // The first entry has no "about" at all and the second has a text where a number belongs, so
    // both are skipped. An "about" that is present but null, as in the next check, is kept as
    // empty text.
    EXPECT_TRUE(parseWikiConflicts(QStringLiteral(R"([{"a":1,"b":2},{"a":"x","b":2}])")).isEmpty());
    EXPECT_EQ(parseWikiConflicts(QStringLiteral(R"([{"a":1,"b":2,"about":null}])")), (QList<WikiConflict>{{1, 2}}));
    EXPECT_TRUE(parseWikiConflicts(std::nullopt).isEmpty());

    const WikiSource a = source(1, "d1", "예산은 100억 원이다");
    const WikiSource b = source(2, "d2", "예산은 120억 원이다");
    // The text " True " counts as true after trimming and ignoring case. The pair numbers come
    // from the sources; "a" and "b" in the answer are the claims, and missing ones become empty.
    EXPECT_EQ(parseConflictAnswer(json(R"({"conflict": " True "})"), a, b), (WikiConflict{1, 2, "", "", ""}));
    // Line breaks and repeated spaces in a text become one space, and a claim given as a number is
    // turned into text.
    EXPECT_EQ(parseConflictAnswer(json(R"({"conflict": true, "about": " 예산\n 금액 ", "a": 100})"), a, b),
              (WikiConflict{1, 2, "예산 금액", "100", ""}));
    // Only true, as a boolean or as that word, reports a conflict. A list around the object is not
    // unwrapped here, unlike in cluster naming.
    EXPECT_FALSE(parseConflictAnswer(json(R"({"conflict": "yes"})"), a, b));
    EXPECT_FALSE(parseConflictAnswer(json(R"([{"conflict": true}])"), a, b));

    // Same-document sources are never paired; digits add 0.05.
    const QList<WikiSource> sources = {a, source(2, "d1", "예산은 110억 원이다"), b, source(4, "d3", "전혀 다른 이야기")};
    // Pairs hold positions in the list, not source numbers; two of these sources carry the number
    // 2. The front pair {0, 2} is therefore a with b.
    const auto pairs = wikiConflictPairs(sources);
    ASSERT_FALSE(pairs.empty());
    for (const auto& [i, j] : pairs)
        EXPECT_NE(sources[i].documentId, sources[j].documentId);
    EXPECT_EQ(pairs.front(), (std::pair<int, int>{0, 2}));

    WikiSource page = source(1, "d", "x");
    page.page = 4;
    // The source type picks the word for the page: a slide for pptx, a page for pdf. The block
    // puts this label after the source number and the text on the next line.
    page.sourceType = QStringLiteral("pptx");
    EXPECT_EQ(page.label(), QStringLiteral("문서 d (슬라이드 4)"));
    page.sourceType = QStringLiteral("pdf");
    EXPECT_EQ(sourceBlock(page), QStringLiteral("[Source:1] 문서 d (4쪽)\nx"));
}

}  // namespace
}  // namespace orv
