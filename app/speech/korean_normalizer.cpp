/*
 * Rewrites recognised Korean by a fixed chain of regular-expression passes, where normalizeKorean
 * hands the result of one pass to the next. The order matters: spoken echoes are dropped while
 * they are still words, what is left is turned into digits, and only then can long digit runs be
 * spaced as mobile numbers. Counters, sentence marks and fillers follow. The passes share no
 * mutable state; they meet in a few helpers, namely ecma for compiling, replaceAll for rewriting
 * and walkDigitWords for reading number words. Patterns are function-local statics, compiled at
 * first use and kept.
 */
#include "app/speech/korean_normalizer.h"

#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace orv {

namespace {

// The patterns are written in ECMAScript form. PCRE2's "\s" is ASCII-only and
// its "$" also matches before a final line break, so both are rewritten into
// ECMAScript's meaning before compiling. No pattern here uses "\s" inside a
// character class or a literal "$".
const QString kEcmaSpace = QStringLiteral(
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]");

// Reads a backslash together with the character after it, so an escaped backslash followed by a
// plain "s" is not taken for "\s", and other escapes such as "\d" or "\1" are copied as they
// stand. Patterns in this file that use "\s" or "$" have to pass through here.
QRegularExpression ecma(const QString& pattern)
{
    QString p;
    p.reserve(pattern.size() * 2);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar n = pattern.at(i + 1);
            if (n == u's')
                p += kEcmaSpace;
            else {
                p += c;
                p += n;
            }
            ++i;
        } else if (c == u'$') {
            p += QStringLiteral("\\z");
        } else {
            p += c;
        }
    }
    QRegularExpression re(p);
    // The check runs in debug builds only; in a release build an invalid pattern would simply
    // match nothing and its pass would do no work.
    Q_ASSERT_X(re.isValid(), "ecma", qPrintable(re.errorString() + QStringLiteral(": ") + p));
    return re;
}

// Has to list the same characters as kEcmaSpace. The echo patterns allow those between digit
// words, and one that walkDigitWords did not skip would make the whole number unreadable.
bool isEcmaSpace(QChar c)
{
    switch (c.unicode()) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
    }
}

// Replaces every non-overlapping match, left to right, by fn(match).
QString replaceAll(const QRegularExpression& re, const QString& text,
                   const std::function<QString(const QRegularExpressionMatch&)>& fn)
{
    QString out;
    qsizetype last = 0;
    bool any = false;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Text between matches is copied unchanged, and what fn returns is not searched again, so
        // a replacement cannot trigger a second one in the same pass.
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += fn(m);
        last = m.capturedEnd();
        any = true;
    }
    // Without a match the input itself is returned, which shares its data instead of building a
    // copy.
    if (!any)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

// The two-syllable words come first because 일 is also the start of 일곱: tried first, it would read
// 1 and leave 곱 behind. The words must stay the same as the keys of digitWords, or a matched run
// could not be converted.
const QString kDigitWord = QStringLiteral("(?:다섯|여섯|일곱|여덟|아홉|하나|[공영일이삼사오육칠팔구둘셋넷])");

// Holds Sino-Korean and native words side by side, with both 공 and 영 for 0. Values are single
// digits, so a number is read digit by digit; 십 has no entry and makes a text such as 이십
// unreadable as a number.
const std::map<QString, QChar>& digitWords()
{
    static const std::map<QString, QChar> m = {
        {QStringLiteral("공"), u'0'},  {QStringLiteral("영"), u'0'},  {QStringLiteral("일"), u'1'},
        {QStringLiteral("이"), u'2'},  {QStringLiteral("삼"), u'3'},  {QStringLiteral("사"), u'4'},
        {QStringLiteral("오"), u'5'},  {QStringLiteral("육"), u'6'},  {QStringLiteral("칠"), u'7'},
        {QStringLiteral("팔"), u'8'},  {QStringLiteral("구"), u'9'},  {QStringLiteral("둘"), u'2'},
        {QStringLiteral("셋"), u'3'},  {QStringLiteral("넷"), u'4'},  {QStringLiteral("하나"), u'1'},
        {QStringLiteral("다섯"), u'5'}, {QStringLiteral("여섯"), u'6'}, {QStringLiteral("일곱"), u'7'},
        {QStringLiteral("여덟"), u'8'}, {QStringLiteral("아홉"), u'9'},
    };
    return m;
}

// The forms used in front of a counter (한, 두, 세, 네), which differ from the counting words in
// digitWords. The entry for n is at index n - 1, so callers must keep n within 1 to 10.
const QStringList& nativeNumerals()
{
    static const QStringList l = {QStringLiteral("한"),   QStringLiteral("두"),   QStringLiteral("세"),
                                  QStringLiteral("네"),   QStringLiteral("다섯"), QStringLiteral("여섯"),
                                  QStringLiteral("일곱"), QStringLiteral("여덟"), QStringLiteral("아홉"),
                                  QStringLiteral("열")};
    return l;
}

// Walks digit words two-syllable first; calls emit for each digit. False when a part is no digit word.
bool walkDigitWords(const QString& text, bool skipSpaces, const std::function<void(QChar)>& emit)
{
    const auto& words = digitWords();
    qsizetype i = 0;
    while (i < text.size()) {
        if (skipSpaces && isEcmaSpace(text.at(i))) {
            ++i;
            continue;
        }
        // The longer word has to win here as well: 일곱 emits a single 7. At the last character
        // there is no pair left to look up.
        if (i + 1 < text.size()) {
            auto it = words.find(text.mid(i, 2));
            if (it != words.end()) {
                emit(it->second);
                i += 2;
                continue;
            }
        }
        auto it = words.find(text.mid(i, 1));
        // Earlier words have already been emitted by now, so a caller must throw away what it
        // gathered when the result is false. Empty text gives true without any emit.
        if (it == words.end())
            return false;
        emit(it->second);
        ++i;
    }
    return true;
}

// Group 1 is the spoken run of two or more digit words, group 2 the written digits after it, as in
// "공일공 010". The look-behind keeps the run from starting in the middle of a Hangul word or a
// number.
const QRegularExpression& echoSpokenFirst()
{
    static const QRegularExpression re = ecma(QStringLiteral("(?<![\\d가-힣])((?:\\s*") + kDigitWord
                                              + QStringLiteral("){2,})\\s+(\\d{2,})(?![\\d])"));
    return re;
}

// The mirror case: group 1 is the digits, group 2 the words. A particle attached to the words, as
// in "010 공일공은", prevents the match, because each shorter run is also followed by Hangul.
const QRegularExpression& digitsThenSpoken()
{
    static const QRegularExpression re = ecma(QStringLiteral("(?<![\\d])(\\d{2,})\\s+((?:\\s*") + kDigitWord
                                              + QStringLiteral("){2,})(?![가-힣])"));
    return re;
}

// Returns pattern text that still has to go through ecma for its "\s" and "$". At least one
// syllable must precede the ending, so 다 standing alone is no sentence end. The look-ahead
// consumes nothing, which leaves the end of a match exactly where a mark is to be inserted.
QString endingPattern(QStringList endings)
{
    std::stable_sort(endings.begin(), endings.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList escaped;
    for (const QString& e : endings)
        escaped << QRegularExpression::escape(e);
    return QStringLiteral("[가-힣]{1,40}(?:") + escaped.join(u'|') + QStringLiteral(")(?=\\s|$|[.?!,])");
}

}  // namespace

namespace korean {

QString spokenToDigits(const QString& text)
{
    QString out;
    // Digits gathered before a failure are dropped: 공일가 emits 0 and 1, then fails at 가 and gives
    // an empty string. Spaces are skipped, so "공 일 공" reads as 010.
    if (!walkDigitWords(text, true, [&out](QChar d) { out += d; }))
        return {};
    return out;
}

int countSpokenDigits(const QString& text)
{
    int n = 0;
    // Spaces are not skipped, so a text containing one gives -1; callers pass single tokens. Empty
    // text counts 0.
    if (!walkDigitWords(text, false, [&n](QChar) { ++n; }))
        return -1;
    return n;
}

// One number may be only the beginning or the end of the other: 010 agrees with 01012345678, while
// 12 does not agree with 5123.
bool digitsAgree(const QString& converted, const QString& digits)
{
    // Needed because every string starts and ends with the empty one, so an unreadable number
    // would otherwise agree with anything.
    if (converted.isEmpty() || digits.isEmpty())
        return false;
    return converted == digits || digits.startsWith(converted) || digits.endsWith(converted)
        || converted.startsWith(digits) || converted.endsWith(digits);
}

// Works on the plain space only; tabs and line breaks survive, also at the ends, where
// QString::trimmed would remove them.
QString collapseSpaces(const QString& text)
{
    static const QRegularExpression multi(QStringLiteral("  +"));
    QString s = text;
    s.replace(multi, QStringLiteral(" "));
    qsizetype a = 0, b = s.size();
    while (a < b && s.at(a) == u' ')
        ++a;
    while (b > a && s.at(b - 1) == u' ')
        --b;
    return s.mid(a, b - a);
}

QString dropSpokenNumberEcho(const QString& text)
{
    if (text.isEmpty())
        return text;
    // The written digits replace the pair when both sides agree; otherwise the match is put back
    // untouched. The second pass works on the result of the first, so "공일공 010 공일공" becomes "010
    // 공일공" and then "010".
    QString s = replaceAll(echoSpokenFirst(), text, [](const QRegularExpressionMatch& m) {
        return digitsAgree(spokenToDigits(m.captured(1)), m.captured(2)) ? m.captured(2) : m.captured(0);
    });
    s = replaceAll(digitsThenSpoken(), s, [](const QRegularExpressionMatch& m) {
        return digitsAgree(spokenToDigits(m.captured(2)), m.captured(1)) ? m.captured(1) : m.captured(0);
    });
    return collapseSpaces(s);
}

QString spellSpokenAfterDigits(const QString& text)
{
    if (text.isEmpty())
        return text;
    // After dropSpokenNumberEcho the remaining pairs are different numbers, so both are kept: "12
    // 삼사" becomes "12 34". Two words are enough here because digits stand in front of them,
    // whereas convertSpokenDigitRuns asks for three.
    return replaceAll(digitsThenSpoken(), text, [](const QRegularExpressionMatch& m) {
        const QString d = spokenToDigits(m.captured(2));
        return d.isEmpty() ? m.captured(0) : m.captured(1) + u' ' + d;
    });
}

QString convertSpokenDigitRuns(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Matches words separated by whitespace, as long as each consists of digit words alone. Hangul
    // or a digit touching either end rules the run out, so syllables inside ordinary words stay.
    static const QRegularExpression run = ecma(QStringLiteral("(?<![가-힣\\d])((?:") + kDigitWord
                                               + QStringLiteral(")+(?:\\s+(?:") + kDigitWord
                                               + QStringLiteral(")+)*)(?![가-힣\\d])"));
    static const QRegularExpression spaces = ecma(QStringLiteral("(\\s+)"));
    return replaceAll(run, text, [](const QRegularExpressionMatch& m) {
        const QString g = m.captured(1);
        // Tokens and the separators between them, in order.
        QStringList tokens, seps;
        // Splits the run so that there is one more token than separators; the original whitespace
        // can then be put back between the converted tokens.
        qsizetype last = 0;
        auto it = spaces.globalMatch(g);
        while (it.hasNext()) {
            const auto s = it.next();
            tokens << g.mid(last, s.capturedStart() - last);
            seps << s.captured(1);
            last = s.capturedEnd();
        }
        tokens << g.mid(last);
        int total = 0;
        for (const QString& t : tokens) {
            const int n = countSpokenDigits(t);
            if (n > 0)
                total += n;
        }
        // The digits are counted over the whole run, not per token: "일 이 삼" becomes "1 2 3", but
        // "이 일" stays, since one or two such syllables are often ordinary words.
        if (total < 3)
            return m.captured(0);
        QString out;
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            const QString d = spokenToDigits(tokens[i]);
            out += d.isEmpty() ? tokens[i] : d;
            if (i < seps.size())
                out += seps[i];
        }
        return out;
    });
}

QString spaceMobileNumbers(const QString& text)
{
    if (text.isEmpty())
        return text;
    // The look-behind also refuses a hyphen, so digits that continue a hyphenated number are left
    // alone. Example: 01012345678 becomes "010 1234 5678".
    static const QRegularExpression eleven = ecma(QStringLiteral("(?<![\\d-])(01[016789])(\\d{4})(\\d{4})(?![\\d])"));
    static const QRegularExpression ten = ecma(QStringLiteral("(?<![\\d-])(01[016789])(\\d{3})(\\d{4})(?![\\d])"));
    auto spaced = [](const QRegularExpressionMatch& m) {
        return m.captured(1) + u' ' + m.captured(2) + u' ' + m.captured(3);
    };
    // The two lengths cannot be confused, because neither pattern may be followed by a further
    // digit, and a number spaced by the inner pass no longer has ten digits in a row.
    return replaceAll(ten, replaceAll(eleven, text, spaced), spaced);
}

QString nativeCounters(const QString& text)
{
    if (text.isEmpty())
        return text;
    static const QRegularExpression counter = [] {
        const QStringList counters = {
            QStringLiteral("시간"), QStringLiteral("번째"), QStringLiteral("사람"), QStringLiteral("마리"),
            QStringLiteral("명"),   QStringLiteral("개"),   QStringLiteral("권"),   QStringLiteral("장"),
            QStringLiteral("잔"),   QStringLiteral("병"),   QStringLiteral("대"),   QStringLiteral("쌍"),
            QStringLiteral("송이"), QStringLiteral("그루"), QStringLiteral("채"),   QStringLiteral("척"),
            QStringLiteral("켤레"), QStringLiteral("자루"), QStringLiteral("다발"), QStringLiteral("묶음"),
            QStringLiteral("단"),   QStringLiteral("줄"),   QStringLiteral("토막"), QStringLiteral("그릇"),
            QStringLiteral("접시"), QStringLiteral("통"),   QStringLiteral("갑"),   QStringLiteral("봉지"),
            QStringLiteral("모금"), QStringLiteral("입"),   QStringLiteral("끼"),   QStringLiteral("군데"),
            QStringLiteral("걸음"), QStringLiteral("마디"), QStringLiteral("달"),   QStringLiteral("살"),
            QStringLiteral("차례"), QStringLiteral("가지"), QStringLiteral("시")};
        // A counter is accepted only before a particle, whitespace, punctuation or the end. This
        // leaves 3개월 alone, where 개 merely begins a longer word, while 3명이 becomes "세 명이".
        const QString ending = QStringLiteral(
                                   "(?:입니다|입니까|으로서|으로|이라고|이라는|라고|라는|이나|에서|이며|이다|만큼|까지|부터|처럼|"
                                   "[이가은는을를의에도만께서다라면고지서씩로요]|\\s|[.,!?…")
            + QChar(u'"') + QStringLiteral("'\\-—()]|$)");
        // The look-behind refuses a point as well as a digit, so the 5 in 1.5시간 is not rewritten.
        return ecma(QStringLiteral("(?<![\\d.])(\\d+)\\s*(") + counters.join(u'|') + QStringLiteral(")(?=") + ending
                    + QStringLiteral(")"));
    }();
    // A bare 번 can also label an item, so it is converted only when one of these words follows:
    // "3번 더" becomes "세 번 더", but "3번 문제" stays. The words are matched as beginnings, so 했 also
    // covers 했습니다.
    static const QRegularExpression times = [] {
        const QStringList after = {
            QStringLiteral("더"),     QStringLiteral("방금"),   QStringLiteral("이렇게"), QStringLiteral("또"),
            QStringLiteral("또는"),   QStringLiteral("이미"),   QStringLiteral("처음"),   QStringLiteral("마지막"),
            QStringLiteral("정도"),   QStringLiteral("만에"),   QStringLiteral("만이라도"), QStringLiteral("만큼"),
            QStringLiteral("만이"),   QStringLiteral("만씩"),   QStringLiteral("째"),     QStringLiteral("들어"),
            QStringLiteral("들었"),   QStringLiteral("들어봤"), QStringLiteral("만들"),   QStringLiteral("만들었"),
            QStringLiteral("만들어"), QStringLiteral("만났"),   QStringLiteral("만나"),   QStringLiteral("만났어"),
            QStringLiteral("갔"),     QStringLiteral("갔다"),   QStringLiteral("갔어"),   QStringLiteral("다녀"),
            QStringLiteral("다녀왔"), QStringLiteral("했"),     QStringLiteral("했어"),   QStringLiteral("해봤"),
            QStringLiteral("해봐"),   QStringLiteral("봤"),     QStringLiteral("봤어"),   QStringLiteral("시도"),
            QStringLiteral("확인"),   QStringLiteral("통화"),   QStringLiteral("검토"),   QStringLiteral("이용"),
            QStringLiteral("연락"),   QStringLiteral("문의"),   QStringLiteral("오"),     QStringLiteral("오고"),
            QStringLiteral("왔"),     QStringLiteral("왔다")};
        return ecma(QStringLiteral("(?<![\\d.])([1-3])\\s*번(?=\\s+(?:") + after.join(u'|') + QStringLiteral("))"));
    }();
    QString s = replaceAll(counter, text, [](const QRegularExpressionMatch& m) {
        bool ok = false;
        const int n = m.captured(1).toInt(&ok);
        // Numbers without an entry in nativeNumerals keep their digits, as in 12시; so do zero and
        // values too large for an int.
        if (!ok || n < 1 || n > 10)
            return m.captured(0);
        return nativeNumerals().at(n - 1) + u' ' + m.captured(2);
    });
    return replaceAll(times, s, [](const QRegularExpressionMatch& m) {
        // No range check is needed, because the pattern admits only 1 to 3.
        return nativeNumerals().at(m.captured(1).toInt() - 1) + QStringLiteral(" 번");
    });
}

// Collects possible sentence ends from three patterns, settles on one mark for each end position
// and inserts the marks from left to right. The text itself is not changed while searching, so all
// positions stay valid.
QString punctuateSentenceEnds(const QString& text)
{
    if (text.isEmpty())
        return text;
    static const QRegularExpression question = ecma(endingPattern(
        {QStringLiteral("습니까"), QStringLiteral("입니까"), QStringLiteral("까요"), QStringLiteral("나요")}));
    static const QRegularExpression statement = ecma(endingPattern(
        {QStringLiteral("습니다"), QStringLiteral("입니다"), QStringLiteral("았어요"), QStringLiteral("었어요"),
         QStringLiteral("겠어요"), QStringLiteral("이에요"), QStringLiteral("에요"),   QStringLiteral("예요"),
         QStringLiteral("여요"),   QStringLiteral("아요"),   QStringLiteral("어요"),   QStringLiteral("네요"),
         QStringLiteral("군요"),   QStringLiteral("지요"),   QStringLiteral("군"),     QStringLiteral("았다"),
         QStringLiteral("었다"),   QStringLiteral("겠다"),   QStringLiteral("ㄴ다"),   QStringLiteral("는다"),
         QStringLiteral("다")}));
    // The ending 요 serves statements and questions alike, so its mark depends on whether a
    // question word occurs in the same clause.
    static const QRegularExpression polite = ecma(endingPattern(
        {QStringLiteral("이에요"), QStringLiteral("에요"), QStringLiteral("예요"), QStringLiteral("요")}));
    static const QRegularExpression questionWord =
        ecma(QStringLiteral("(?:뭐|뭣|언제|어디|누구|왜|어떻|어느|몇|어떤|어떡)"));

    // end is the place for the mark; of two candidates with the same end the lower rank wins,
    // which puts a question before a statement.
    struct Candidate {
        qsizetype start, end;
        QChar mark;
        int rank;
    };
    std::vector<Candidate> candidates;
    for (auto it = question.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        candidates.push_back({m.capturedStart(), m.capturedEnd(), u'?', 0});
    }
    for (auto it = statement.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        candidates.push_back({m.capturedStart(), m.capturedEnd(), u'.', 1});
    }
    std::vector<qsizetype> knownEnds;
    for (const auto& c : candidates)
        knownEnds.push_back(c.end);
    std::sort(knownEnds.begin(), knownEnds.end());
    std::vector<qsizetype> politeEnds;

    for (auto it = polite.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        // The clause reaches back at most 30 characters and starts after the latest sentence end
        // or mark in that window. In "어디 가요 저는 집에 가요" the first 가요 gets a question mark; its end
        // then cuts 어디 off from the second, which gets a full stop.
        const qsizetype windowStart = std::max<qsizetype>(0, m.capturedStart() - 30);
        qsizetype clauseStart = windowStart;
        for (const auto* ends : {&knownEnds, &politeEnds})
            for (const qsizetype e : *ends)
                if (e > windowStart && e <= m.capturedStart())
                    clauseStart = std::max(clauseStart, e);
        for (qsizetype i = m.capturedStart() - 1; i >= windowStart; --i) {
            const QChar c = text.at(i);
            if (c == u'.' || c == u'?' || c == u'!') {
                clauseStart = std::max(clauseStart, i + 1);
                break;
            }
        }
        const bool asks =
            questionWord.match(text.mid(clauseStart, m.capturedEnd() - clauseStart)).hasMatch();
        candidates.push_back({m.capturedStart(), m.capturedEnd(), asks ? u'?' : u'.', asks ? 0 : 1});
        politeEnds.push_back(m.capturedEnd());
    }

    // The map removes duplicates and sorts by position. For "뭐 먹었어요" the statement pattern offers
    // a full stop, but the polite pattern finds 뭐 and its question mark replaces it.
    std::map<qsizetype, Candidate> kept;
    for (const auto& c : candidates) {
        auto [it, inserted] = kept.emplace(c.end, c);
        if (!inserted && c.rank < it->second.rank)
            it->second = c;
    }
    QString out;
    qsizetype last = 0;
    for (const auto& [end, c] : kept) {
        out += QStringView(text).mid(last, end - last);
        last = end;
        // At the end of the text the null character stands in, which equals none of the marks, so
        // one is added. An existing mark or comma is kept without a second one.
        const QChar next = end < text.size() ? text.at(end) : QChar();
        if (next != u'.' && next != u'?' && next != u'!' && next != u',')
            out += c.mark;
    }
    out += QStringView(text).mid(last);
    return out;
}

QString tidyFillers(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Needs the same lone syllable three times or more and leaves two: "네 네 네 네" becomes "네 네",
    // while a plain "네 네" is not touched.
    static const QRegularExpression stutter = ecma(QStringLiteral("(?<![가-힣])([가-힣])(?:\\s\\1){2,}(?![가-힣])"));
    // The whitespace after a filler is only looked at, not consumed, so that it can open the next
    // match; in "어 음 그래" both fillers go. The space left in front is removed by collapseSpaces.
    static const QRegularExpression filler = ecma(QStringLiteral("(?:^|\\s)(?:어|음|아)(?=\\s|$)"));
    QString s = replaceAll(stutter, text,
                           [](const QRegularExpressionMatch& m) { return m.captured(1) + u' ' + m.captured(1); });
    s = replaceAll(filler, s, [](const QRegularExpressionMatch&) { return QString(); });
    return collapseSpaces(s);
}

}  // namespace korean

QString normalizeKorean(const QString& text)
{
    using namespace korean;
    QString s = dropSpokenNumberEcho(text);
    s = spellSpokenAfterDigits(s);
    s = convertSpokenDigitRuns(s);
    s = spaceMobileNumbers(s);
    s = nativeCounters(s);
    s = punctuateSentenceEnds(s);
    return tidyFillers(s);
}

QString normalizeTranscript(const TranscriptNormalizerOptions& options, const QString& text)
{
    return options.koreanPostprocess ? normalizeKorean(text) : text;
}

}  // namespace orv
