/*
 * Builds the Korean prompts for notes, briefs, keywords, action items and templates, and trims
 * unfinished text. Segments become lines through promptTranscriptLines(), and the prompt builders
 * wrap such lines, or notes made earlier, in a headed section followed by the task and shared
 * rules. The language code chosen by resolveOutputLanguage() ends up in those rules.
 * MeetingPrework keeps answers under a checksum of each request, so the same inputs must give the
 * same text during the meeting and after it; a change of wording makes a new request.
 */
#include "app/notes/note_prompts.h"

#include "app/core/time_text.h"
#include "app/database/speaker_labels.h"

namespace orv {

namespace notes_system {
const QString notes = QStringLiteral(
    "너는 회의 전사를 읽고 회의 노트를 정리하는 기록 담당자다. 전사에 근거한 사실만 짧고 정확하게 쓴다.");
const QString actionItems = QStringLiteral("너는 회의 전사에서 할 일을 찾아 JSON으로만 답하는 도구다.");
// The repair role forbids changes of content, so that fixing the syntax does not rewrite the
// items.
const QString actionRepair =
    QStringLiteral("너는 형식이 깨진 JSON을 올바른 JSON으로 고치는 도구다. 내용은 바꾸지 않는다.");
const QString brief = QStringLiteral(
    "너는 회의 내용을 30초 안에 읽을 수 있는 짧은 브리프로 정리하는 비서다. 주어진 글에 있는 내용만 쓴다.");
const QString keywords =
    QStringLiteral("너는 회의 전사에서 주요 키워드를 뽑는 도우미다. 지정한 JSON 형식으로만 답한다.");
}  // namespace notes_system

namespace {
const QString nl = QStringLiteral("\n");
}

QString resolveOutputLanguage(const QString& setting, const QString& meetingLanguage)
{
    // Only "auto" defers to the meeting. The result can still be "auto" if the meeting's own
    // language is, and languageLine() has a line for that.
    return setting == QLatin1String("auto") ? meetingLanguage : setting;
}

QString languageLine(const QString& code)
{
    if (code == QLatin1String("en"))
        return QStringLiteral("- 영어로 쓴다.");
    if (code == QLatin1String("ja"))
        return QStringLiteral("- 일본어로 쓴다.");
    if (code == QLatin1String("zh"))
        return QStringLiteral("- 중국어(간체)로 쓴다.");
    if (code == QLatin1String("auto"))
        return QStringLiteral("- 전사와 같은 언어로 쓴다.");
    // Korean is also the answer for an empty or unknown code, so a prompt always names a language.
    return QStringLiteral("- 한국어로 쓴다.");
}

QString promptTranscriptLine(const TranscriptSegmentRow& segment)
{
    // The time in brackets is what the notes rules ask the model to cite and what an action item's
    // "time" copies.
    return QStringLiteral("* **") + speakerLabel(segment.meetingId(), segment.source(), segment.speaker()) +
           QStringLiteral("** [") + formatDuration(segment.startMs()) + QStringLiteral("]: ") + segment.content();
}

QString promptTranscriptLines(const Segments& segments)
{
    QStringList lines;
    lines.reserve(qsizetype(segments.size()));
    for (const auto& s : segments)
        lines << promptTranscriptLine(s);
    return lines.join(nl);
}

NoteStyle noteStyleNamed(const QString& name)
{
    // Any name but "concise", the empty one included, means the standard style.
    return name == QLatin1String("concise") ? NoteStyle::concise : NoteStyle::standard;
}

QString notesRules(const QString& code, NoteStyle style)
{
    // The extra rule carries its own line break, so the standard style can leave it empty without
    // a blank line in the list.
    const QString concise = style == NoteStyle::concise
                                ? QStringLiteral("- 간결하게 쓴다. 꼭 필요한 항목만 남기고 각 항목은 한 줄로 짧게 쓴다.\n")
                                : QString();
    // Shared by the whole, chunk and merge prompts, so that partial notes and merged notes follow
    // one format. Action items are kept out because they are asked for separately.
    return QStringLiteral("- 전사에 실제로 나온 내용만 쓴다. 전사에 없는 사실, 추측, 일반 지식을 더하지 않는다.\n"
                          "- 결정, 합의, 수치, 일정, 남은 쟁점과 이견을 먼저 쓰고 인사와 잡담은 버린다.\n"
                          "- 각 항목 끝에 근거가 된 발화의 시각을 [mm:ss] 형식으로 붙인다 (최대 두 개).\n"
                          "- 마이크, 시스템 오디오는 녹음 장치 이름이다. 사람으로 부르지 않는다. 전사에 나온 사람 "
                          "이름은 그대로 쓴다.\n"
                          "- 할 일(액션 아이템)은 따로 정리하니 여기서는 쓰지 않는다.\n"
                          "- 제목이나 머리말 없이 \"- \"로 시작하는 bullet만 출력한다.\n") +
           concise + languageLine(code);
}

QString briefRules(const QString& code)
{
    // Both brief prompts end with these rules, so a brief has the same shape whether it comes from
    // new lines or from notes.
    return QStringLiteral("- 3~5문장(최대 8문장)의 문단 하나로 쓴다. bullet, 제목, 머리말을 쓰지 않는다.\n"
                          "- 회의 목적, 핵심 결정, 남은 쟁점, 다음 단계를 담는다.\n"
                          "- 마이크, 시스템 오디오는 녹음 장치 이름이다. 사람으로 부르지 않는다.\n") +
           languageLine(code);
}

QString wholeTranscriptPrompt(const QString& lines, const QString& code, NoteStyle style)
{
    return QStringLiteral("[회의 전사]\n") + lines + QStringLiteral("\n\n위 회의 전사 전체를 읽고 회의 노트를 bullet로 정리해.\n") +
           notesRules(code, style);
}

QString chunkPrompt(const QString& lines, const QString& context, const QString& code, int index, int total,
                    NoteStyle style)
{
    // Index 2 of 5 gives "2/5"; with a total of 0 the header is just "2", which stays the same
    // however many chunks follow. The numbers are filled in before any transcript is appended, so
    // a "%1" someone's line contains is left alone.
    QString p = total > 0 ? QStringLiteral("[회의 전사 조각 %1/%2]\n").arg(index).arg(total)
                          : QStringLiteral("[회의 전사 조각 %1]\n").arg(index);
    // The context only helps understanding: the "---" line separates it from the chunk, and the
    // model is told not to note what appears only there. Otherwise neighbouring chunks would
    // repeat each other's points.
    if (!context.isEmpty())
        p += QStringLiteral("(앞 조각에서 이어지는 문맥. 이해를 돕는 용도이니 여기서만 나온 내용은 쓰지 않는다)\n") + context +
             QStringLiteral("\n---\n");
    p += lines;
    p += QStringLiteral("\n\n이 조각에서 나온 핵심 발언, 결정, 수치, 남은 쟁점을 bullet로 뽑아. 다른 조각은 따로 정리하니 이 "
                        "조각 내용만 쓴다.\n");
    return p + notesRules(code, style);
}

QString mergePrompt(const QStringList& parts, const QString& code, NoteStyle style)
{
    QStringList sections;
    // Parts are numbered from 1 in list order, and the prompt calls that order chronological, so
    // callers must pass them in time order.
    for (qsizetype k = 0; k < parts.size(); ++k)
        sections << QStringLiteral("### 부분 %1\n").arg(k + 1) + parts[k];
    return QStringLiteral("[부분 노트]\n") + sections.join(QStringLiteral("\n\n")) +
           QStringLiteral("\n\n위 부분 노트는 한 회의를 시간 순서로 나눠 정리한 것이다. 하나의 회의 노트로 합쳐.\n"
                          "- 같은 내용은 하나로 합치고 시각 표시는 남긴다. 시간 순서를 지킨다.\n") +
           notesRules(code, style);
}

QString runningBriefPrompt(const std::optional<QString>& brief, const QString& lines, const QString& code)
{
    // A missing or blank brief is shown as a "none yet" placeholder, so the section is never
    // empty. The model rewrites the whole brief each time, or repeats it when the new lines add
    // nothing important.
    const QString shown = brief && !brief->trimmed().isEmpty() ? brief->trimmed() : QStringLiteral("(아직 없음)");
    return QStringLiteral("[지금까지의 브리프]\n") + shown + QStringLiteral("\n\n[새 전사]\n") + lines +
           QStringLiteral("\n\n지금까지의 브리프에 새 전사 내용을 반영해 브리프 전체를 다시 써. 새 전사에 중요한 내용이 "
                          "없으면 지금까지의 브리프를 그대로 쓴다. 전사에 없는 내용은 쓰지 않는다.\n") +
           briefRules(code);
}

QString briefFromNotesPrompt(const QString& notes, const QString& code)
{
    return QStringLiteral("[회의 노트]\n") + notes +
           QStringLiteral("\n\n위 회의 노트로 회의 브리프를 써. 노트에 없는 내용은 쓰지 않는다.\n") + briefRules(code);
}

QString keywordsPrompt(const QString& lines)
{
    // The lines come before the fixed instructions, so prompts for a growing transcript share
    // their beginning. MeetingPrework also calls this with empty lines when it prepares a prompt
    // to warm.
    return QStringLiteral("[회의 전사]\n") + lines +
           QStringLiteral("\n\n이 회의에서 여러 번 언급된 주요 키워드를 5~10개 뽑아.\n"
                          "- 주제어, 사람 이름, 제품명, 프로젝트명처럼 회의 내용을 찾는 데 쓸 말을 고른다.\n"
                          "- 전사에 실제로 나온 표기 그대로 쓴다 (검색에 쓴다). 각 키워드는 1~3 단어.\n"
                          "- \"회의\", \"이번\", \"그거\" 같은 일반적인 말은 뺀다.\n"
                          "- [\"키워드1\", \"키워드2\"] 형식의 JSON 문자열 배열만 출력한다.");
}

namespace {

// Begins in mid-sentence, since each caller first says which transcript is meant. Asking for []
// when there is nothing keeps an empty answer valid JSON.
const QString kActionItemsAsk = QStringLiteral(
    "누군가 하기로 한 일, 요청받은 일, 스스로 맡겠다고 한 일, 제안된 일을 찾아 JSON 배열로만 출력해. 없으면 []를 "
    "출력한다.\n");

// The item format and the rules, after the question.
QString actionItemsRules(const QString& code)
{
    const QString taskLanguage = code == QLatin1String("en")     ? QStringLiteral("영어로")
                                 : code == QLatin1String("auto") ? QStringLiteral("전사와 같은 언어로")
                                                                 : QStringLiteral("한국어로");
    // The due date and time are to be copied as the transcript has them, while the owner and due
    // date are empty strings when unknown, so each item keeps the same fields.
    QString p = QStringLiteral(
        "항목 형식: {\"task\": \"누가 무엇을 하는지 한 문장\", \"owner\": \"담당자 이름(모르면 빈 문자열)\", \"due\": "
        "\"기한(전사 표현 그대로, 없으면 빈 문자열)\", \"type\": \"assignment|request|offer|proposal|other\", "
        "\"confirmed\": 담당자가 하겠다고 답했으면 true 아니면 false, \"time\": \"근거 발화 시각(전사에 적힌 그대로. 예: "
        "03:12, 1:02:03)\"}\n"
        "- 전사에 나온 내용만 쓴다. 마이크, 시스템 오디오는 녹음 장치 이름이니 담당자로 쓰지 않는다.\n"
        "- 같은 일은 하나로 합친다.\n");
    p += QStringLiteral("- task는 ") + taskLanguage + QStringLiteral(" 쓴다.\n");
    p += QStringLiteral("- JSON 밖의 글, 설명, 코드 블록 표시를 쓰지 않는다.");
    return p;
}

}  // namespace

QString actionItemsPrompt(const QString& lines, const QString& code, const QString& context)
{
    QString p = QStringLiteral("[회의 전사]\n");
    if (!context.isEmpty())
        p += QStringLiteral("(앞부분 문맥. 여기서만 나온 할 일은 쓰지 않는다)\n") + context + QStringLiteral("\n---\n");
    p += lines;
    p += QStringLiteral("\n\n위 전사에서 ") + kActionItemsAsk;
    return p + actionItemsRules(code);
}

QString actionItemsFollowUpPrompt(const QString& code)
{
    // Holds no transcript of its own: it works only as the next turn after a chunk prompt. Its
    // words for the carried-over context repeat the heading chunkPrompt() puts there, so change
    // the two together.
    return QStringLiteral("이번에는 노트가 아니라 할 일이다. 위 회의 전사 조각에서 ") + kActionItemsAsk +
           QStringLiteral("- 앞 조각에서 이어지는 문맥으로만 보여 준 발화에서 나온 할 일은 쓰지 않는다.\n") +
           actionItemsRules(code);
}

QString actionItemsRepairPrompt(const QString& broken)
{
    // The broken text comes last, after the instructions, and [] is the agreed answer when it
    // cannot be repaired.
    return QStringLiteral("아래 글은 할 일 목록 JSON 배열이어야 하는데 형식이 깨졌다. 내용은 그대로 두고 올바른 JSON 배열로만 "
                          "고쳐 출력해. 고칠 수 없으면 []를 출력한다.\n\n[깨진 출력]\n") +
           broken;
}

QString templatePrompt(const QString& text, const QString& body, const QString& code, bool useNotes)
{
    // The text is called notes or transcript throughout the prompt, so the heading, the request
    // and the rule on sources must all follow useNotes.
    const QString what = useNotes ? QStringLiteral("회의 노트") : QStringLiteral("회의 전사");
    const QString source = useNotes ? QStringLiteral("노트") : QStringLiteral("전사");
    return QLatin1Char('[') + what + QStringLiteral("]\n") + text + QStringLiteral("\n\n위 ") + what +
           QStringLiteral("를 아래 양식에 맞춰 요약해.\n[양식]\n") + body +
           QStringLiteral("\n\n- 양식의 제목과 순서를 지키고, 각 제목 아래에 해당하는 내용을 쓴다. 해당 내용이 없으면 "
                          "\"없음\"이라고 쓴다.\n- ") +
           source + QStringLiteral("에 실제로 나온 내용만 쓴다. 추측하지 않는다.\n- 마크다운으로 쓴다.\n") +
           languageLine(code);
}

QString trimToLastSentence(const QString& text)
{
    const QString t = text.trimmed();
    static const QString ends = QStringLiteral(".!?\u3002\u2026");
    static const QString closers = QStringLiteral(")\"'\u201D\u2019\u300D\u300F]");
    qsizetype lastEnd = -1;  // one past the last sentence end and its closers
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!ends.contains(t[i]))
            continue;
        // Closing quotes and brackets belong to the sentence they follow, so a quotation ending in
        // a full stop keeps its closing quote.
        qsizetype j = i + 1;
        while (j < t.size() && closers.contains(t[j]))
            ++j;
        lastEnd = j;
        i = j - 1;
    }
    // Text with no sentence end, or one that already finishes on it, is returned whole. "Done.
    // Next we" has lastEnd 5 of 13 characters and becomes "Done."
    if (lastEnd < 0 || lastEnd >= t.size())
        return t;
    return t.left(lastEnd);
}

}  // namespace orv
