/*
 * Picks words worth boosting in speech recognition out of meeting text. Latin and digit-letter
 * tokens are taken on sight, while Korean words must recur once their endings are removed; both
 * pass one filter for length, stop words and repeats. Latin tokens are added first, so they take
 * the places under the limit before any Korean word. A separate function builds a prompt that asks
 * a language model for such terms.
 */
#include "app/speech/engine/term_mining.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace orv {

namespace {

const QSet<QString>& stopWords()
{
    static const QSet<QString> words{
        QStringLiteral("회의"), QStringLiteral("일정"), QStringLiteral("검토"), QStringLiteral("논의"), QStringLiteral("내용"),
        QStringLiteral("진행"), QStringLiteral("관련"), QStringLiteral("공유"), QStringLiteral("확인"), QStringLiteral("보고"),
        QStringLiteral("요청"), QStringLiteral("이번"), QStringLiteral("다음"), QStringLiteral("지난"), QStringLiteral("오늘"),
        QStringLiteral("내일"), QStringLiteral("안건"), QStringLiteral("목적"), QStringLiteral("참석자"), QStringLiteral("결정"),
        QStringLiteral("사항"), QStringLiteral("자료"), QStringLiteral("정리"), QStringLiteral("부분"), QStringLiteral("경우"),
        QStringLiteral("이후"), QStringLiteral("이전"), QStringLiteral("현재"), QStringLiteral("예정"), QStringLiteral("필요"),
        QStringLiteral("방안"), QStringLiteral("the"), QStringLiteral("and"), QStringLiteral("for"), QStringLiteral("with"),
        QStringLiteral("from"), QStringLiteral("this"), QStringLiteral("that"), QStringLiteral("are"), QStringLiteral("was"),
        QStringLiteral("will"), QStringLiteral("have")};
    return words;
}

// Keeps 2 to 40 UTF-16 units after trimming. Stop words are compared in lower case, so "The" is
// dropped, but repeats are matched exactly, so "API" and "Api" both stay.
void addCandidate(QStringList& out, const QString& candidate)
{
    const QString t = candidate.trimmed();
    if (t.size() < 2 || t.size() > 40)
        return;
    if (stopWords().contains(t.toLower()))
        return;
    if (out.contains(t))
        return;
    out << t;
}

}  // namespace

QString capMaterialText(const QString& text)
{
    return text.size() <= kMaxMaterialLength ? text : text.left(kMaxMaterialLength);
}

QStringList mineTermsFromText(const QString& text)
{
    // A token must end in a letter or digit, so "v2.0." gives "v2.0"; the second form takes "5G"
    // but not a bare "2024".
    static const QRegularExpression latin(QStringLiteral("[A-Za-z][A-Za-z0-9+\\-.]*[A-Za-z0-9]|[0-9]+[A-Za-z][A-Za-z0-9\\-]*"));
    static const QRegularExpression korean(QStringLiteral("[\\x{AC00}-\\x{D7A3}]{2,10}"));
    static const QRegularExpression ending(
        QStringLiteral("(은|는|이|가|을|를|의|에|에서|으로|로|와|과|도|만|께서|입니다|합니다|했다|한다)$"));
    QStringList out;
    for (auto it = latin.globalMatch(text); it.hasNext();)
        addCandidate(out, it.next().captured(0));

    QHash<QString, int> counts;
    QStringList firstSeen;
    for (auto it = korean.globalMatch(text); it.hasNext();) {
        QString word = it.next().captured(0);
        // Endings go before counting, so 서버가 and 서버를 both count as 서버, which then reaches the two
        // uses needed.
        word.replace(ending, QString());
        if (word.size() < 2)
            continue;
        // Tested before the increment, which inserts the word; the list supplies the order that a
        // QHash lacks.
        if (!counts.contains(word))
            firstSeen << word;
        ++counts[word];
    }
    QStringList repeated;
    for (const QString& w : firstSeen)
        if (counts.value(w) >= 2)
            repeated << w;
    // Equal counts keep the order of first appearance.
    std::stable_sort(repeated.begin(), repeated.end(), [&counts](const QString& a, const QString& b) { return counts.value(a) > counts.value(b); });
    for (const QString& w : repeated)
        addCandidate(out, w);
    return out.mid(0, kMaxMinedTerms);
}

QString termExtractionPrompt(const QString& material)
{
    // The text goes in as given, with no length cap here.
    return QStringLiteral("[회의 자료]\n") + material + QStringLiteral("\n\n")
           + QStringLiteral("이 회의에서 말로 나올 가능성이 높고, 음성 인식이 잘못 받아 적기 쉬운 용어를 최대 60개 뽑아.\n"
                            "- 사람 이름, 회사·부서·제품·프로젝트 이름, 영어 약어, 전문 용어, 숫자가 들어간 모델명을 고른다.\n"
                            "- 자료에 나온 표기 그대로 쓴다. 각 용어는 1~4 단어.\n"
                            "- \"회의\", \"일정\", \"검토\" 같은 일반적인 말은 뺀다.\n"
                            "- [\"용어1\", \"용어2\"] 형식의 JSON 문자열 배열만 출력한다.");
}

}  // namespace orv
