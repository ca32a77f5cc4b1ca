/*
 * Fits Korean particles to the words before them and turns raw failure texts into sentences for
 * the user. For a particle, the last character that is not a space or mark is classed as Hangul,
 * digit or Latin letter, and its final sound picks the form. For a failure, the exception
 * overloads reduce to the text overload, which strips type names, keeps Korean and otherwise looks
 * for the first matching cause in an ordered table. Nothing is remembered between calls except
 * constant tables and one pattern.
 */
#include "app/core/user_text.h"

#include "app/core/app_exception.h"

#include <QRegularExpression>
#include <QStringList>

namespace orv {

namespace {

// Precomposed syllables lie in this range in blocks of 28: one without a final consonant, then 27
// with one. Single jamo lie outside it.
constexpr char16_t kFirstSyllable = 0xAC00;
constexpr char16_t kLastSyllable = 0xD7A3;
constexpr int kRieulFinal = 8;

// The reading of a number's end: its last non-zero digit's name, or the
// unit its trailing zeros make (십, 백, 천, 만, 억, 조).
FinalSound numberEnding(const QString& digits)
{
    int zeros = 0;
    for (qsizetype i = digits.size() - 1; i >= 0 && digits[i] == u'0'; --i)
        ++zeros;
    // Handled first because a number made only of zeros has no digit or unit to read; it is read
    // as zero itself.
    if (zeros == digits.size())
        return FinalSound::consonant;  // 영
    if (zeros == 0) {
        switch (digits.back().unicode()) {
        case u'1': case u'7': case u'8': return FinalSound::rieul;  // 일 칠 팔
        case u'3': case u'6': return FinalSound::consonant;         // 삼 육
        default: return FinalSound::none;                           // 이 사 오 구
        }
    }
    // 십 백 천 below 10,000; then the group's unit is read last: 만 억 조 경.
    if (zeros < 4)
        return FinalSound::consonant;
    // Units change every four zeros: 100000 has 5, 5 / 4 = 1, which is 만 and ends in a consonant;
    // twelve zeros give 3, which is 조 and ends in a vowel.
    return zeros / 4 == 3 ? FinalSound::none : FinalSound::consonant;
}

// Goes by the letter's Korean name, not its sound in the word: "PDF" ends in 에프, so in a vowel.
FinalSound letterEnding(QChar c)
{
    switch (c.toLower().unicode()) {
    case u'l': case u'r': return FinalSound::rieul;       // 엘 알
    case u'm': case u'n': return FinalSound::consonant;   // 엠 엔
    default: return FinalSound::none;
    }
}

bool skipped(QChar c)
{
    return c.isSpace() || c.isPunct() || c.isSymbol();
}

}  // namespace

bool hasHangul(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= kFirstSyllable && c.unicode() <= kLastSyllable)
            return true;
    return false;
}

FinalSound finalSoundOf(const QString& word)
{
    qsizetype end = word.size();
    while (end > 0 && skipped(word[end - 1]))
        --end;
    if (end == 0)
        return FinalSound::unknown;
    const QChar last = word[end - 1];
    if (last.unicode() >= kFirstSyllable && last.unicode() <= kLastSyllable) {
        // The remainder is the index of the final consonant. For 글, 0xAE00 - 0xAC00 = 512 and 512
        // % 28 = 8, which is ㄹ; 가 gives 0, no final.
        const int final = (last.unicode() - kFirstSyllable) % 28;
        return final == 0 ? FinalSound::none : final == kRieulFinal ? FinalSound::rieul : FinalSound::consonant;
    }
    if (last.isDigit()) {
        // The whole run of digits is needed, since trailing zeros change the reading: "제100"
        // passes on "100", not "0".
        qsizetype start = end - 1;
        while (start > 0 && word[start - 1].isDigit())
            --start;
        return numberEnding(word.mid(start, end - start));
    }
    if (last.unicode() < 128 && last.isLetter())
        return letterEnding(last);
    return FinalSound::unknown;
}

QString withParticle(const QString& word, Particle particle)
{
    struct Forms {
        const char16_t* closed;
        const char16_t* open;
    };
    // Indexed by the value of Particle, so the rows must keep the order of that enum.
    static const Forms forms[] = {{u"은", u"는"}, {u"이", u"가"}, {u"을", u"를"},
                                  {u"과", u"와"}, {u"으로", u"로"}, {u"이나", u"나"}};
    const Forms& f = forms[static_cast<int>(particle)];
    const QString closed = QString::fromUtf16(f.closed), open = QString::fromUtf16(f.open);
    switch (finalSoundOf(word)) {
    case FinalSound::none: return word + open;
    // ㄹ counts as a consonant except for direction: 서울 gives "서울은" but "서울로".
    case FinalSound::rieul: return word + (particle == Particle::direction ? open : closed);
    case FinalSound::consonant: return word + closed;
    case FinalSound::unknown: break;
    }
    // The two direction forms differ by a leading 으, so the brackets go around that instead of
    // around the second form.
    if (particle == Particle::direction)
        return word + QStringLiteral("(으)로");
    return word + closed + u'(' + open + u')';
}

QString userFailureText(const QString& raw)
{
    // "SomeException: " prefixes of wrapped failures go first.
    static const QRegularExpression typePrefix(QStringLiteral("^(?:[A-Za-z_:]*(?:Exception|Error)\\s*:\\s*)+"));
    QString message = raw;
    // The pattern repeats, so nested names go together: "WorkerException: IoError: disk is full"
    // leaves "disk is full".
    message.remove(typePrefix);
    message = message.trimmed();
    // One Hangul syllable anywhere is enough to keep the whole message and bypass the table.
    if (hasHangul(message))
        return message;

    // Narrow patterns must stay above wide ones: "HTTP 404" before "HTTP 4\d\d", and the host
    // patterns before the plain "not found", or the wide sentence would be chosen.
    struct Cause {
        const char* pattern;
        const char16_t* text;
    };
    // In order: the first that matches tells the cause.
    static const Cause causes[] = {
        {"No space left|disk is full|database or disk is full|ENOSPC", u"디스크 공간이 부족합니다. 공간을 비운 뒤 다시 시도하세요."},
        {"Permission denied|not permitted|EACCES|read-only|readonly", u"파일에 쓸 권한이 없습니다. 홈 폴더의 권한을 확인하세요."},
        {"database is locked|busy", u"데이터베이스가 다른 작업에 쓰이고 있습니다. 잠시 후 다시 시도하세요."},
        {"malformed|corrupt|not a database", u"데이터 파일이 손상되었습니다."},
        {"Host .* not found|host not found|Name or service not known|DNS", u"서버를 찾을 수 없습니다. 인터넷 연결과 DNS 설정을 확인한 뒤 다시 시도하세요."},
        {"timed out|timeout|stalled", u"서버가 응답하지 않아 시간이 초과되었습니다. 네트워크 상태를 확인한 뒤 다시 시도하세요."},
        {"refused", u"서버가 연결을 거부했습니다. 잠시 후 다시 시도하세요."},
        {"unreachable|Network access is disabled|network", u"네트워크에 연결할 수 없습니다. 인터넷 연결을 확인한 뒤 다시 시도하세요."},
        {"HTTP 404|HTTP 410", u"서버에 파일이 없습니다. 앱을 업데이트하거나 잠시 후 다시 시도하세요."},
        {"HTTP 4\\d\\d", u"서버가 요청을 받지 않았습니다. 잠시 후 다시 시도하세요."},
        {"HTTP 5\\d\\d", u"서버에 문제가 있습니다. 잠시 후 다시 시도하세요."},
        {"sha256|checksum|digest", u"받은 파일이 원본과 다릅니다. 다시 시도하세요."},
        {"No such file|not found|does not exist|missing", u"필요한 파일을 찾을 수 없습니다."},
        {"cancel", u"작업이 취소되었습니다."},
    };
    for (const Cause& c : causes) {
        // Matches anywhere in the message and in any letter case, so short patterns such as "busy"
        // also hit inside longer words.
        const QRegularExpression re(QString::fromLatin1(c.pattern), QRegularExpression::CaseInsensitiveOption);
        if (re.match(message).hasMatch())
            return QString::fromUtf16(c.text);
    }
    return QStringLiteral("예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요.");
}

QString userFailureText(const std::exception& error)
{
    // An AppException is read through message(); for other exceptions the bytes of what() are
    // taken as UTF-8.
    if (const auto* app = dynamic_cast<const AppException*>(&error))
        return userFailureText(app->message());
    return userFailureText(QString::fromUtf8(error.what()));
}

QString userFailureText(std::exception_ptr error)
{
    try {
        // The pointer must hold an exception; rethrowing is the way to reach its type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userFailureText(e);
    } catch (...) {
        // A thrown value outside std::exception offers no text to examine, so the general sentence
        // is used.
        return userFailureText(QString());
    }
}

}  // namespace orv
