// The notes generators' texts and pure rules: every prompt word for word,
// the readers of model answers and the small matching rules.

#include "app/notes/action_items.h"
#include "app/notes/brief_writer.h"
#include "app/notes/map_reduce.h"
#include "app/notes/model_output.h"
#include "app/notes/note_prompts.h"
#include "app/notes/transcript_corrector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace orv {
namespace {

// Every row belongs to meeting "m1" and lasts one second, so a test states only what it checks.
// With no speaker given the row keeps only its source, which is what makes the prompt line fall
// back to the device name.
TranscriptSegmentRow line(qint64 id, qint64 startMs, const QString& text, const QString& source = "mic",
                          std::optional<QString> speaker = std::nullopt)
{
    return TranscriptSegmentRow(id, QStringLiteral("m1"), source, startMs, startMs + 1000, text, 0, speaker);
}

// ---- prompts ----------------------------------------------------------

const QString kNotesRulesKo = QStringLiteral(
    "- 전사에 실제로 나온 내용만 쓴다. 전사에 없는 사실, 추측, 일반 지식을 더하지 않는다.\n"
    "- 결정, 합의, 수치, 일정, 남은 쟁점과 이견을 먼저 쓰고 인사와 잡담은 버린다.\n"
    "- 각 항목 끝에 근거가 된 발화의 시각을 [mm:ss] 형식으로 붙인다 (최대 두 개).\n"
    "- 마이크, 시스템 오디오는 녹음 장치 이름이다. 사람으로 부르지 않는다. 전사에 나온 사람 이름은 그대로 쓴다.\n"
    "- 할 일(액션 아이템)은 따로 정리하니 여기서는 쓰지 않는다.\n"
    "- 제목이나 머리말 없이 \"- \"로 시작하는 bullet만 출력한다.\n"
    "- 한국어로 쓴다.");
// Only the last line depends on the language code. The tests that use these rules pass "ja", whose
// line differs from the Korean fallback, so a code lost on the way to the prompt would show up as
// a mismatch.
const QString kBriefRulesJa = QStringLiteral(
    "- 3~5문장(최대 8문장)의 문단 하나로 쓴다. bullet, 제목, 머리말을 쓰지 않는다.\n"
    "- 회의 목적, 핵심 결정, 남은 쟁점, 다음 단계를 담는다.\n"
    "- 마이크, 시스템 오디오는 녹음 장치 이름이다. 사람으로 부르지 않는다.\n"
    "- 일본어로 쓴다.");

// A concrete setting wins over the meeting's language, and "auto" takes the second argument. When
// both are "auto" the result stays "auto", which has its own prompt line: write in the language of
// the transcript.
TEST(NotePrompts, LanguageChoice)
{
    EXPECT_EQ(resolveOutputLanguage("auto", "ja"), "ja");
    EXPECT_EQ(resolveOutputLanguage("en", "ja"), "en");
    EXPECT_EQ(resolveOutputLanguage("auto", "auto"), "auto");
    // Empty, null and unlisted codes such as "fr" all fall back to Korean, while "auto" does not.
    // A new language therefore needs its own entry in languageLine, or its notes come out in
    // Korean without any error.
    const std::vector<std::pair<QString, QString>> lines = {
        {"en", "- 영어로 쓴다."},       {"ja", "- 일본어로 쓴다."}, {"zh", "- 중국어(간체)로 쓴다."},
        {"auto", "- 전사와 같은 언어로 쓴다."}, {"ko", "- 한국어로 쓴다."}, {"", "- 한국어로 쓴다."},
        {QString(), "- 한국어로 쓴다."}, {"fr", "- 한국어로 쓴다."}};
    for (const auto& [code, expected] : lines)
        EXPECT_EQ(languageLine(code), expected) << code.toStdString();
}

TEST(NotePrompts, TranscriptLinesNameTheSpeakerOrTheSource)
{
    // 72,000 ms is 72 s, shown as 01:12. Below one hour the stamp has no hour field, and a row
    // without a speaker is named after its source.
    EXPECT_EQ(promptTranscriptLine(line(1, 72'000, "예산은 삼억입니다")), "* **마이크** [01:12]: 예산은 삼억입니다");
    // 3,723,000 ms is 1 h, 2 min and 3 s, and the hour is not padded. The speaker label wins over
    // the source "system", and "S02" loses its leading zero to become speaker 2.
    EXPECT_EQ(promptTranscriptLine(line(2, 3'723'000, "네", "system", QStringLiteral("S02"))),
              "* **화자 2** [1:02:03]: 네");
}

TEST(NotePrompts, NotesPromptsWordForWord)
{
    // The rules are compared on their own first. The longer prompts below then append the same
    // constant, so a change in the rules fails here as well as there.
    EXPECT_EQ(notesRules("ko"), kNotesRulesKo);
    EXPECT_EQ(wholeTranscriptPrompt("L1\nL2", "ko"),
              "[회의 전사]\nL1\nL2\n\n위 회의 전사 전체를 읽고 회의 노트를 bullet로 정리해.\n" + kNotesRulesKo);
    // The instruction is the same for every chunk. What varies in the checks below is the header
    // and the optional context block in front of the chunk's own lines.
    const QString tail = QStringLiteral(
        "\n\n이 조각에서 나온 핵심 발언, 결정, 수치, 남은 쟁점을 bullet로 뽑아. 다른 조각은 따로 정리하니 이 조각 내용만 쓴다.\n");
    EXPECT_EQ(chunkPrompt("L", "", "ko", 1, 3), "[회의 전사 조각 1/3]\nL" + tail + kNotesRulesKo);
    // Context from the previous chunk goes before the "---" mark with a warning not to take notes
    // from it. Without the warning, a point in the overlap could be noted twice, once by each
    // chunk. An empty context drops the whole block, mark included.
    EXPECT_EQ(chunkPrompt("L", "C", "ko", 2, 3),
              "[회의 전사 조각 2/3]\n(앞 조각에서 이어지는 문맥. 이해를 돕는 용도이니 여기서만 나온 내용은 쓰지 않는다)\nC\n---\nL" +
                  tail + kNotesRulesKo);
    // Without a count of all chunks (not known while the meeting runs) the header names the chunk alone.
    EXPECT_EQ(chunkPrompt("L", "", "ko", 4, 0), "[회의 전사 조각 4]\nL" + tail + kNotesRulesKo);
    // Parts are numbered from 1 in the order given. The prompt tells the model that this order is
    // the order of time, so the caller must pass the partial notes in sequence.
    EXPECT_EQ(mergePrompt({"A", "B"}, "ko"),
              "[부분 노트]\n### 부분 1\nA\n\n### 부분 2\nB\n\n위 부분 노트는 한 회의를 시간 순서로 나눠 정리한 것이다. 하나의 회의 "
              "노트로 합쳐.\n- 같은 내용은 하나로 합치고 시각 표시는 남긴다. 시간 순서를 지킨다.\n" +
                  kNotesRulesKo);
}

TEST(NotePrompts, BriefAndKeywordPromptsWordForWord)
{
    EXPECT_EQ(briefRules("ja"), kBriefRulesJa);
    const QString rolling = QStringLiteral(
        "\n\n지금까지의 브리프에 새 전사 내용을 반영해 브리프 전체를 다시 써. 새 전사에 중요한 내용이 없으면 지금까지의 브리프를 "
        "그대로 쓴다. 전사에 없는 내용은 쓰지 않는다.\n");
    // A brief of blanks counts as no brief: it gives the same placeholder as nullopt in the next
    // check. The section is kept rather than dropped, so the model sees the same layout on the
    // first pass as on later ones.
    EXPECT_EQ(runningBriefPrompt(QStringLiteral("  "), "L", "ja"),
              "[지금까지의 브리프]\n(아직 없음)\n\n[새 전사]\nL" + rolling + kBriefRulesJa);
    EXPECT_EQ(runningBriefPrompt(std::nullopt, "L", "ja"),
              "[지금까지의 브리프]\n(아직 없음)\n\n[새 전사]\nL" + rolling + kBriefRulesJa);
    // An existing brief is trimmed before it goes in, so the stray blanks around it do not reach
    // the prompt.
    EXPECT_EQ(runningBriefPrompt(QStringLiteral(" 앞 브리프 "), "L", "ja"),
              "[지금까지의 브리프]\n앞 브리프\n\n[새 전사]\nL" + rolling + kBriefRulesJa);
    EXPECT_EQ(briefFromNotesPrompt("N", "ja"),
              "[회의 노트]\nN\n\n위 회의 노트로 회의 브리프를 써. 노트에 없는 내용은 쓰지 않는다.\n" + kBriefRulesJa);
    EXPECT_EQ(keywordsPrompt("L"),
              "[회의 전사]\nL\n\n이 회의에서 여러 번 언급된 주요 키워드를 5~10개 뽑아.\n"
              "- 주제어, 사람 이름, 제품명, 프로젝트명처럼 회의 내용을 찾는 데 쓸 말을 고른다.\n"
              "- 전사에 실제로 나온 표기 그대로 쓴다 (검색에 쓴다). 각 키워드는 1~3 단어.\n"
              "- \"회의\", \"이번\", \"그거\" 같은 일반적인 말은 뺀다.\n"
              "- [\"키워드1\", \"키워드2\"] 형식의 JSON 문자열 배열만 출력한다.");
}

TEST(NotePrompts, ActionItemPromptsWordForWord)
{
    // The body and the closing rule are kept apart because the language line for the task text is
    // inserted between them. It is worded for the task field alone, unlike the general language
    // line of the notes.
    const QString body = QStringLiteral(
        "\n\n위 전사에서 누군가 하기로 한 일, 요청받은 일, 스스로 맡겠다고 한 일, 제안된 일을 찾아 JSON 배열로만 출력해. 없으면 []를 "
        "출력한다.\n"
        "항목 형식: {\"task\": \"누가 무엇을 하는지 한 문장\", \"owner\": \"담당자 이름(모르면 빈 문자열)\", \"due\": \"기한(전사 "
        "표현 그대로, 없으면 빈 문자열)\", \"type\": \"assignment|request|offer|proposal|other\", \"confirmed\": 담당자가 하겠다고 "
        "답했으면 true 아니면 false, \"time\": \"근거 발화 시각(전사에 적힌 그대로. 예: 03:12, 1:02:03)\"}\n"
        "- 전사에 나온 내용만 쓴다. 마이크, 시스템 오디오는 녹음 장치 이름이니 담당자로 쓰지 않는다.\n"
        "- 같은 일은 하나로 합친다.\n");
    const QString end = QStringLiteral("- JSON 밖의 글, 설명, 코드 블록 표시를 쓰지 않는다.");
    // Japanese notes, but Korean tasks.
    EXPECT_EQ(actionItemsPrompt("L", "ja"), "[회의 전사]\nL" + body + "- task는 한국어로 쓴다.\n" + end);
    // The optional third argument is earlier context. It comes before the "---" mark, and tasks
    // found only there are to be left out.
    EXPECT_EQ(actionItemsPrompt("L", "en", "C"),
              "[회의 전사]\n(앞부분 문맥. 여기서만 나온 할 일은 쓰지 않는다)\nC\n---\nL" + body + "- task는 영어로 쓴다.\n" + end);
    EXPECT_EQ(actionItemsPrompt("L", "auto"), "[회의 전사]\nL" + body + "- task는 전사와 같은 언어로 쓴다.\n" + end);
    // The repair prompt carries the broken answer alone, without the transcript. It asks for the
    // form to be mended and the content left as it is, with [] as the way out.
    EXPECT_EQ(actionItemsRepairPrompt("{x"),
              "아래 글은 할 일 목록 JSON 배열이어야 하는데 형식이 깨졌다. 내용은 그대로 두고 올바른 JSON 배열로만 고쳐 출력해. 고칠 수 "
              "없으면 []를 출력한다.\n\n[깨진 출력]\n{x");
}

TEST(NotePrompts, TemplatePromptFromTranscriptOrNotes)
{
    // This rule is the same for both sources. The wording that changes with the source is checked
    // in the two prompts below.
    const QString rules = QStringLiteral(
        "- 양식의 제목과 순서를 지키고, 각 제목 아래에 해당하는 내용을 쓴다. 해당 내용이 없으면 \"없음\"이라고 쓴다.\n");
    EXPECT_EQ(templatePrompt("T", "# 목적", "en"),
              "[회의 전사]\nT\n\n위 회의 전사를 아래 양식에 맞춰 요약해.\n[양식]\n# 목적\n\n" + rules +
                  "- 전사에 실제로 나온 내용만 쓴다. 추측하지 않는다.\n- 마크다운으로 쓴다.\n- 영어로 쓴다.");
    // The last argument says that the text is notes, not a transcript. It changes the noun in
    // three places: the header, the request and the rule about what may be written.
    EXPECT_EQ(templatePrompt("N", "# 목적", "ko", true),
              "[회의 노트]\nN\n\n위 회의 노트를 아래 양식에 맞춰 요약해.\n[양식]\n# 목적\n\n" + rules +
                  "- 노트에 실제로 나온 내용만 쓴다. 추측하지 않는다.\n- 마크다운으로 쓴다.\n- 한국어로 쓴다.");
}

TEST(NotePrompts, CorrectionPromptsWordForWord)
{
    // The rules come in two pieces because the bullet about suspect spans goes between them, and
    // that bullet appears only when there are suspects.
    const QString rules = QStringLiteral(
        "\n위 음성 인식 결과에서 용어 목록이나 회의 자료의 용어를 발음이 비슷한 다른 말로 잘못 적은 줄만 고쳐.\n"
        "- 잘못 적힌 용어만 바른 표기로 바꾸고 나머지 글자는 그대로 둔다.\n");
    const QString end = QStringLiteral(
        "- 확실하지 않으면 고치지 않는다. 고칠 줄이 없으면 []를 출력한다.\n"
        "- [{\"i\": 줄 번호, \"text\": \"고친 줄 전체\"}] 형식의 JSON 배열만 출력한다.");
    // With no material, suspects or terms, their sections vanish together with their headers. The
    // lines are numbered from 1, and the model's "i" refers back to these numbers.
    EXPECT_EQ(correctionPrompt("", {"하나", "둘"}, {}, {}), "[음성 인식 결과]\n1: 하나\n2: 둘\n" + rules + end);
    // The key of the suspect map is the same 1-based number, so key 1 belongs to the first line.
    // The sections run from terms and material to the lines and then the suspects.
    EXPECT_EQ(correctionPrompt("자료", {"쿠버네이티스 배포"}, {{1, {"쿠버네이티스", "쿠버네티스"}}}, {"쿠버네티스", "헬름"}),
              "[용어 목록]\n쿠버네티스, 헬름\n\n[회의 자료]\n자료\n\n[음성 인식 결과]\n1: 쿠버네이티스 배포\n"
              "\n[발음이 비슷한 의심 구간]\n1: \"쿠버네이티스\" → 쿠버네티스 ?\n" +
                  rules + "- 의심 구간은 문맥상 그 용어가 맞으면 고친다 (조사는 남긴다).\n" + end);
    // This asks about one span in one sentence. The answer is either the full corrected sentence
    // or a plain "no" word, so the reader has to tell these two apart instead of parsing JSON.
    EXPECT_EQ(suspectQuestion("쿠버네이티스로 가요", {"쿠버네이티스로", "쿠버네티스"}),
              "[음성 인식 문장]\n쿠버네이티스로 가요\n\n이 문장의 \"쿠버네이티스로\"은(는) 회의 용어 \"쿠버네티스\"을(를) 발음이 "
              "비슷하게 잘못 받아 적은 것일 수 있다.\n문맥상 그렇다면 그 부분만 \"쿠버네티스\"(으)로 바꾸고 조사와 나머지 글자는 "
              "그대로 둔 문장 전체를 출력해.\n아니라면 \"아니오\"만 출력해. 설명은 쓰지 않는다.");
}

TEST(NotePrompts, TrimToLastSentence)
{
    // The text is cut after the last sentence end, and a closing quote or bracket right behind the
    // mark stays with it. "…" also ends a sentence. Text without any end mark is kept whole and
    // trimmed, because cutting it would leave nothing.
    const std::vector<std::pair<QString, QString>> cases = {
        {"첫 문장입니다. 두 번째 문장은 끝나지", "첫 문장입니다."},
        {"그가 말했다. \"좋아요.\" 그리고", "그가 말했다. \"좋아요.\""},
        {"괄호 (끝.) 남은", "괄호 (끝.)"},
        {"  끝이 없는 글  ", "끝이 없는 글"},
        {"완결된 글이다!", "완결된 글이다!"},
        {"질문인가? 네… 그런데", "질문인가? 네…"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(trimToLastSentence(in), out) << in.toStdString();
}

// ---- model answers ------------------------------------------------------

TEST(ModelOutput, CleanModelOutput)
{
    // A fence is removed only when it opens the text, has no language tag or one such as json or
    // markdown, and holds some content. A missing closing fence is accepted, as in an answer that
    // was cut off. A fence after prose and a python fence stay, since they may be part of the
    // answer. The output tags match in any letter case.
    const std::vector<std::pair<QString, QString>> cases = {
        {"```json\n[1]\n```", "[1]"},
        {"```json\n[1]", "[1]"},
        {"<OUTPUT>[1]</Output>", "[1]"},
        {"  ```markdown  \n- a\n- b\n```  ", "- a\n- b"},
        {"앞말\n```json\n[1]\n```\n뒷말", "앞말\n```json\n[1]\n```\n뒷말"},
        {"```\nplain\n```", "plain"},
        {"```python\nx\n```", "```python\nx\n```"},
        {"   그냥 글   ", "그냥 글"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(cleanModelOutput(in), out) << in.toStdString();
}

// The reader gets the first usable value out of an answer with prose, fences or damage around it.
// It gives nullopt when there is none, and that differs from a valid empty array.
TEST(ModelOutput, DecodeModelJsonLeniently)
{
    // Compact JSON text makes the expected values easy to compare. QJsonDocument takes an array or
    // an object, so any other value would show as "{}" here because toObject() gives an empty
    // object for it.
    auto compact = [](const std::optional<QJsonValue>& v) -> QString {
        if (!v)
            return QStringLiteral("none");
        return QString::fromUtf8(v->isArray() ? QJsonDocument(v->toArray()).toJson(QJsonDocument::Compact)
                                              : QJsonDocument(v->toObject()).toJson(QJsonDocument::Compact));
    };
    // An array that breaks off keeps its complete elements: {"c": is dropped while a and b
    // survive. A trailing comma and curly quotes are repaired. "[oops]" cannot be read, so the
    // search goes on to the next bracket, but after a value that can be read the rest is ignored.
    const std::vector<std::pair<QString, QString>> cases = {
        {"여기 있습니다:\n```json\n{\"a\": 1}\n```", "{\"a\":1}"},
        {"[{\"a\":1},{\"b\":2},{\"c\":", "[{\"a\":1},{\"b\":2}]"},
        {"[{\"task\": \"x\",},]", "[{\"task\":\"x\"}]"},
        {"{\u201Ctask\u201D: \u201Cx\u201D}", "{\"task\":\"x\"}"},
        {"{\"k\": [1]} 그리고 [2]", "{\"k\":[1]}"},
        {"[oops] {\"a\": 2}", "{\"a\":2}"},
        {"   ", "none"},
        {"그냥 글입니다", "none"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(compact(decodeModelJson(in)), out) << in.toStdString();
}

TEST(ActionItemReading, ParseActionItems)
{
    // A wrapper object with an "items" list is read like a bare array.
    auto one = parseActionItems(R"({"items": [{"task": "보고서 작성"}]})");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    // A task alone is enough. Missing fields become empty strings, type other, unconfirmed and no
    // time.
    EXPECT_EQ(one->front(), (ActionItemDraft{"보고서 작성", "", "", ActionType::other, false, std::nullopt}));

    // In the rows below, nullopt goes with a count of 0: the answer is read and holds no items, so
    // there is no first item to compare.
    struct Case {
        QString answer;
        std::optional<ActionItemDraft> first;  // nullopt: unreadable
        size_t count;
    };
    // Owners in a list are joined with ", ", and a null owner falls back to "assignees". The type
    // is trimmed and matched in any case, and an unknown one becomes other. The text "TRUE"
    // confirms an item, but the number 1 does not. A lone task object counts as a list of one.
    // Entries without a task text are dropped without failing the rest.
    const std::vector<Case> cases = {
        {R"([{"task":"a","owner":["김","이"],"type":" Offer ","confirmed":"TRUE","time":"[1:02:03]"}])",
         ActionItemDraft{"a", "김, 이", "", ActionType::offer, true, 3'723'000}, 1},
        {R"({"action_items":[{"task":"b","assignees":"박","confirmed":1,"type":"mystery","time":"03:12"}]})",
         ActionItemDraft{"b", "박", "", ActionType::other, false, 192'000}, 1},
        {R"({"task":"c","due":" 금요일 ","confirmed":true,"type":"request","time":"3:1"})",
         ActionItemDraft{"c", "", "금요일", ActionType::request, true, std::nullopt}, 1},
        {R"([{"task":""},{"owner":"x"},"text",{"task":"d","owner":null,"assignees":"최"}])",
         ActionItemDraft{"d", "최", "", ActionType::other, false, std::nullopt}, 1},
        {"[]", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto items = parseActionItems(c.answer);
        // An empty list and an unreadable answer must stay apart: the first means there is nothing
        // to do, the second is what the repair prompt is for.
        ASSERT_TRUE(items) << c.answer.toStdString();
        EXPECT_EQ(items->size(), c.count) << c.answer.toStdString();
        if (c.first && !items->empty()) {
            EXPECT_EQ(items->front(), *c.first) << c.answer.toStdString();
        }
    }
    // An empty fence is not an empty answer: it is left as it is and cannot be read.
    for (const QString& unreadable : {QStringLiteral("할 일이 없습니다"), QStringLiteral("{\"note\": 1}"), QStringLiteral("42"),
                                      QStringLiteral("```json\n```")})
        EXPECT_FALSE(parseActionItems(unreadable)) << unreadable.toStdString();
}

TEST(ActionItemReading, ParseItemTime)
{
    // 3:12 is 3 × 60 + 12 = 192 s. Minutes may have one digit but seconds need two, so "3:1" gives
    // no time rather than a guess between 3:01 and 3:10. Three-digit minutes and a bare JSON
    // number are refused as well.
    const std::vector<std::pair<QJsonValue, std::optional<qint64>>> cases = {
        {QJsonValue("03:12"), 192'000},      {QJsonValue("3:12"), 192'000},
        {QJsonValue("[1:02:03]"), 3'723'000}, {QJsonValue(" 10:00 "), 600'000},
        {QJsonValue("3:1"), std::nullopt},    {QJsonValue("123:00"), std::nullopt},
        {QJsonValue("soon"), std::nullopt},   {QJsonValue(), std::nullopt},
        {QJsonValue(312), std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(parseItemTime(value), expected) << value.toVariant().toString().toStdString();
}

TEST(ActionItemReading, NormalizeDueAndSameItems)
{
    // Endings that mean "by" or "within" are removed along with outer blanks, so one deadline
    // worded in two ways compares equal. A text without such an ending is left alone.
    EXPECT_EQ(normalizeDue("  금요일   전까지 "), "금요일");
    EXPECT_EQ(normalizeDue("금요일까지"), "금요일");
    EXPECT_EQ(normalizeDue("다음 주 이전"), "다음 주");
    EXPECT_EQ(normalizeDue("이번 달 안에"), "이번 달");
    EXPECT_EQ(normalizeDue("월말"), "월말");

    auto item = [](QString task, QString owner = {}, QString due = {}) {
        return ActionItemDraft{std::move(task), std::move(owner), std::move(due), ActionType::other, false, std::nullopt};
    };
    struct Case {
        ActionItemDraft kept, next;
        bool same;
    };
    // The due dates are compared after normalizeDue: "금요일까지" and "금요일 " both become "금요일", while
    // Monday keeps equal tasks apart. An owner on one side only does not count as the same owner,
    // so the looser overlap rule does not apply there.
    const std::vector<Case> cases = {
        // Tasks alike enough on their own (bigram similarity 0.7).
        {item("보고서 초안을 작성한다"), item("보고서 초안 작성한다"), true},
        // Less alike (0.36), but the same owner and one task inside the other (overlap 0.8).
        {item("다음 주까지 보고서 초안을 작성해서 팀에 공유한다", "김대리"), item("보고서 초안 작성해서 공유", "김대리"), true},
        {item("다음 주까지 보고서 초안을 작성해서 팀에 공유한다", "김대리"), item("보고서 초안 작성해서 공유", "박과장"), false},
        {item("다음 주까지 보고서 초안을 작성해서 팀에 공유한다"), item("보고서 초안 작성해서 공유", "김대리"), false},
        {item("보고서 작성", "", "금요일까지"), item("보고서 작성", "", "금요일 "), true},
        {item("보고서 작성", "", "금요일까지"), item("보고서 작성", "", "월요일까지"), false},
        {item("예산안 검토"), item("회의실 예약"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSameActionItem(c.kept, c.next), c.same) << c.kept.task.toStdString() << " / " << c.next.task.toStdString();

    // The two items share an owner, and only the second has a due date. A missing date must not
    // keep them apart, or the list would show the same task twice.
    ActionItemDraft first = item("보고서 작성", "김대리");
    first.timeMs = 1000;
    ActionItemDraft second = item("김대리가 보고서를 작성한다", "김대리", "금요일");
    second.confirmed = true;
    second.type = ActionType::assignment;
    second.timeMs = 5000;
    const auto merged = mergeActionItems({first, item("회의실 예약"), second});
    ASSERT_EQ(merged.size(), 2u);
    // The merged item keeps the first one's place in the list and its time of 1000. It takes the
    // fuller wording, the due date, the type and the confirmation from the second.
    EXPECT_EQ(merged[0], (ActionItemDraft{"김대리가 보고서를 작성한다", "김대리", "금요일", ActionType::assignment, true, 1000}));
    EXPECT_EQ(merged[1].task, "회의실 예약");
}

TEST(NotesText, SplitNotesForBrief)
{
    // Whole lines are packed while they fit: 3 + 1 + 5 = 9 characters with the line break. The
    // third line has 13 and exceeds the limit alone, so it is cut into 10 and 3.
    EXPECT_EQ(splitNotesForBrief("abc\ndefgh\nijklmnopqrstu", 10), QStringList({"abc\ndefgh", "ijklmnopqr", "stu"}));
    EXPECT_EQ(splitNotesForBrief("", 10), QStringList());
    for (const QString& piece : splitNotesForBrief(QString(95, QLatin1Char('x')) + "\nshort\n" + QString(3, 'y'), 20))
        EXPECT_LE(piece.size(), 20);
}

TEST(NotesText, FitPartsToBudgetKeepsEveryPartAndWholePairs)
{
    // The second list holds the token count of each part. 4 + 2 is well within 100, so nothing is
    // cut.
    EXPECT_EQ(fitPartsToBudget({"aaaa", "bb"}, {4, 2}, 100), QStringList({"aaaa", "bb"}));
    // Both parts shrink by the same ratio. For "b" that gives floor(1 × 30 ÷ 117) = 0 characters,
    // which is raised to one so that the part does not disappear.
    const QStringList cut = fitPartsToBudget({QString(100, 'a'), "b"}, {100, 1}, 30);
    EXPECT_EQ(cut[0].size(), 25);  // floor(100 × 30 ÷ 117)
    EXPECT_EQ(cut[1], "b");        // never empty
    // "a😀" cut at 2 units would split the pair: the cut moves before it.
    const QString emoji = QStringLiteral("a\U0001F600\U0001F600");
    const QStringList pairs = fitPartsToBudget({emoji}, {100}, 54);
    EXPECT_EQ(pairs[0], "a");
}

TEST(NotesText, SplitSegmentTextByCodePoints)
{
    // Six code points in two pieces make three each. The emoji takes two UTF-16 units, so the text
    // has seven units, and counting those could put a cut inside the pair.
    const auto pieces = splitSegmentText(line(7, 500, QStringLiteral("가나다라마\U0001F600")), 2);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].content(), "가나다");
    EXPECT_EQ(pieces[1].content(), QStringLiteral("라마\U0001F600"));
    // Both pieces keep the id and the start time of the row they came from, so a note made from
    // either still points to that line.
    EXPECT_EQ(pieces[1].id(), 7);
    EXPECT_EQ(pieces[1].startMs(), 500);
    // One character cannot fill three pieces. The result is a single piece, not empty ones, so
    // callers must not count on getting the number they asked for.
    EXPECT_EQ(splitSegmentText(line(8, 0, "가"), 3).size(), 1u);
}

// ---- correction rules -------------------------------------------------------

TEST(CorrectionRules, JamoKeyAndEditDistance)
{
    // A syllable is broken into its letters: three for one with a final consonant, two for one
    // without. A misheard vowel then costs one edit instead of a whole syllable.
    EXPECT_EQ(jamoKey("각"), QString::fromUcs4(U"\u1100\u1161\u11A8"));
    EXPECT_EQ(jamoKey("가"), QString::fromUcs4(U"\u1100\u1161"));
    // Latin letters are lowered, and blanks and punctuation are dropped, so spelling variants of a
    // term share one key.
    EXPECT_EQ(jamoKey("A-1 b!"), "a1b");
    EXPECT_EQ(editDistance("kitten", "sitting"), 3);
    EXPECT_EQ(editDistance("", "abc"), 3);
    EXPECT_EQ(editDistance("같다", "같다"), 0);
}

// A candidate must be non-empty, differ from the old line, have 0.7 to 1.4 times its length and
// stay within the edit limit. The length bounds alone would let a rewritten line through, as the
// case with eight changed letters shows.
TEST(CorrectionRules, AcceptableCorrectionBounds)
{
    const QString old = QString(20, 'a');  // limit max(4, round(7)) = 7
    struct Case {
        QString candidate;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {QString(), false},
        {old, false},
        {QString(13, 'a'), false},                     // 0.65 of the length
        {QString(14, 'a'), true},                      // 0.7, distance 6
        {QString(13, 'a') + QString(7, 'b'), true},    // distance 7
        {QString(12, 'a') + QString(8, 'b'), false},   // distance 8
        {QString(28, 'a'), false},                     // 1.4 but distance 8
        {QString(29, 'a'), false},                     // above 1.4
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAcceptableCorrection(old, c.candidate), c.accepted) << c.candidate.toStdString();
    // Short lines still allow 4 edits.
    EXPECT_TRUE(isAcceptableCorrection("abcdef", "wxyzef"));
}

TEST(CorrectionRules, GlossaryReplacementsPreferTheLongestMisread)
{
    // QMap goes through its keys in sorted order, so "쿠버" comes before the longer "쿠버네이티스".
    // Replacing in that order would turn the long word into "K네이티스", which is why the longest key
    // has to be tried first.
    const QMap<QString, QString> misreads = {{"쿠버", "K"}, {"쿠버네이티스", "쿠버네티스"}, {"헬음", "헬름"}};
    EXPECT_EQ(applyGlossaryReplacements("쿠버네이티스와 헬음, 쿠버", misreads), "쿠버네티스와 헬름, K");
    EXPECT_EQ(applyGlossaryReplacements("그대로", {}), "그대로");
    EXPECT_EQ(applyGlossaryReplacements("a.b", {{".", "!"}}), "a!b");  // escaped, not a pattern
}

TEST(CorrectionRules, ParseCorrections)
{
    EXPECT_EQ(parseCorrections("```json\n[{\"i\": 2, \"text\": \" 고친 줄 \"}, {\"i\": \"3\", \"text\": \"x\"}, {\"i\": 4.7, \"text\": \"y\"}]\n```"),
              (std::vector<LineCorrection>{{2, "고친 줄"}, {4, "y"}}));
    // Prose, brackets in the wrong order and broken JSON all give an empty list, the same as
    // "nothing to correct", so a bad answer leaves the transcript as it was.
    EXPECT_TRUE(parseCorrections("고칠 줄이 없습니다").empty());
    EXPECT_TRUE(parseCorrections("] [").empty());
    EXPECT_TRUE(parseCorrections("[{\"i\": 1, \"text\": ]").empty());
}

TEST(CorrectionRules, SoundAlikeSpans)
{
    // One syllable off the four-jamo-plus term: a candidate.
    auto spans = findSoundAlikeSpans("오늘 쿠버네이티스 배포 해요", {"쿠버네티스"});
    // The spoken form has one extra syllable, close enough to the term in letters to be offered as
    // a suspect. The span holds the text as written first and the term second.
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], (SoundAlikeSpan{"쿠버네이티스", "쿠버네티스"}));
    // Terms already written, short keys and far words give nothing.
    EXPECT_TRUE(findSoundAlikeSpans("쿠버네티스 배포", {"쿠버네티스"}).empty());
    // A short key lies within a few edits of many ordinary words, so such a term is not searched
    // by sound.
    EXPECT_TRUE(findSoundAlikeSpans("에이피 아이", {"API"}).empty());
    EXPECT_TRUE(findSoundAlikeSpans("전혀 다른 말", {"쿠버네티스"}).empty());
    // Meeting material is cut to 3,000 characters, so one character over the limit is lost.
    EXPECT_EQ(clipMaterial(QString(3001, 'x')).size(), 3000);
}

}  // namespace
}  // namespace orv
