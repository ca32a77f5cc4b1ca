/*
 * Holds the fixed summary templates as outlines in Korean, ready to be used like those a user
 * writes. A small helper turns each list of lines into one body, and a single accessor builds the
 * collection on first use and shares it afterwards.
 */
#include "app/database/summary_template.h"

#include <QStringList>
#include <initializer_list>

namespace orv {

namespace {

// Lines are joined with a newline between them and none at the end, so two lines give "a\nb". The
// literals are decoded as UTF-8, so the source must be stored and compiled that way.
SummaryTemplate builtIn(const char* id, const char* title, std::initializer_list<const char*> lines)
{
    QStringList body;
    for (const char* line : lines)
        body << QString::fromUtf8(line);
    return {QString::fromUtf8(id), QString::fromUtf8(title), body.join(QLatin1Char('\n'))};
}

}  // namespace

const std::vector<SummaryTemplate>& builtInSummaryTemplates()
{
    // Initialised once, on the first call, which the language makes safe across threads. Callers
    // share this one vector by reference, so they need no copy of their own.
    static const std::vector<SummaryTemplate> templates = {
        builtIn("builtin-paragraph", "단락별 요약",
                {"회의를 주제가 바뀌는 곳마다 단락으로 나눈다. 단락마다:", "## [시작 시각 mm:ss] 단락 소제목",
                 "- 그 단락의 핵심 내용 2~4개"}),
        builtIn("builtin-minutes", "회의록",
                {"# 회의 목적", "# 논의 내용", "# 결정 사항", "# 다음 할 일 (담당자, 기한)", "# 남은 쟁점"}),
        builtIn("builtin-decisions", "결정과 할 일",
                {"## 결정 사항", "- 무엇을 정했는지 한 줄씩", "## 할 일", "- [담당자] 할 일 (기한)"}),
        builtIn("builtin-lecture", "강의·세미나 노트",
                {"# 강의 주제와 목표", "# 핵심 개념", "- 개념마다 한두 줄 설명과 [시각 mm:ss]", "# 예시와 사례",
                 "# 질문과 답변", "# 복습할 것"}),
        builtIn("builtin-interview", "인터뷰 정리",
                {"# 인터뷰 대상과 목적", "# 질문별 답변", "## 질문 한 줄", "- 답변 요지와 인상 깊은 말 (따옴표)",
                 "# 발견한 점", "# 추가로 확인할 것"}),
        builtIn("builtin-consult", "상담·고객 응대 기록",
                {"# 고객 상황과 요청", "# 확인한 사실", "# 안내하거나 제안한 내용", "# 고객 반응",
                 "# 후속 조치 (담당자, 기한)"}),
        builtIn("builtin-ideas", "아이디어 회의",
                {"# 풀려는 문제", "# 나온 아이디어", "- 아이디어마다 제안한 사람과 장단점", "# 추린 아이디어와 이유",
                 "# 다음 실험"}),
        builtIn("builtin-one-on-one", "1:1 미팅",
                {"# 지난번 이후 진행 상황", "# 어려운 점과 도움 요청", "# 피드백 (주고받은 것)", "# 합의한 것",
                 "# 다음 1:1까지 할 일"}),
        builtIn("builtin-report", "업무 보고",
                {"# 보고 요약 (세 줄)", "# 진행한 일과 성과", "# 이슈와 리스크", "# 요청 사항", "# 다음 계획 (기한)"}),
    };
    return templates;
}

}  // namespace orv
