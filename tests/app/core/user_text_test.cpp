/*
 * Checks the Korean wording shown to users: the particle that fits the word before it, and the
 * sentence that stands for a raw failure. Both tests run tables through one function each, and the
 * failure table also passes every result through general checks, so a new raw text can be added
 * without fixing its exact sentence. The last test feeds exceptions and exception pointers instead
 * of strings.
 */
#include "app/core/user_text.h"

#include "app/core/app_exception.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <stdexcept>

namespace orv {
namespace {

// A type of its own, so that its name would show up if the message were built from the type.
ORV_DECLARE_EXCEPTION(DownloadException, AppException)

TEST(UserText, ParticlesFollowTheWordOrNumberBeforeThem)
{
    // The last sound decides: 분 ends in a consonant and takes 은, 초 ends in a vowel and takes 는.
    // For direction a final ㄹ counts like a vowel, hence 파일로 but 책상으로. Digits and Latin letters go
    // by their Korean reading: 6 is 육 and takes 으로, 7 is 칠 and takes 로, 10000 ends in 만 and takes
    // 은, while the twelve zeros end in 조 and take 는. A closing quote is skipped. With nothing
    // readable, both forms are shown.
    const struct {
        const char* word;
        Particle particle;
        const char* expected;
    } cases[] = {
        {"32초", Particle::topic, "32초는"},
        {"1분", Particle::topic, "1분은"},
        {"1시간 2분 5초", Particle::topic, "1시간 2분 5초는"},
        {"회의", Particle::object, "회의를"},
        {"'보고서'", Particle::object, "'보고서'를"},
        {"'예산안'", Particle::object, "'예산안'을"},
        {"파일", Particle::direction, "파일로"},
        {"책상", Particle::direction, "책상으로"},
        {"노트", Particle::direction, "노트로"},
        {"서버", Particle::subject, "서버가"},
        {"모델", Particle::subject, "모델이"},
        {"사과", Particle::with, "사과와"},
        {"책", Particle::with, "책과"},
        {"⌃⌥⌘J", Particle::choice, "⌃⌥⌘J나"},
        {"⌥⌘M", Particle::object, "⌥⌘M을"},
        {"3", Particle::topic, "3은"},
        {"2", Particle::topic, "2는"},
        {"7", Particle::direction, "7로"},
        {"6", Particle::direction, "6으로"},
        {"10", Particle::subject, "10이"},
        {"0", Particle::topic, "0은"},
        {"10000", Particle::topic, "10000은"},
        {"1000000000000", Particle::topic, "1000000000000는"},
        {"GPU", Particle::topic, "GPU는"},
        {"HTML", Particle::direction, "HTML로"},
        {"PDF", Particle::object, "PDF를"},
        {"", Particle::topic, "은(는)"},
        {"★", Particle::direction, "★(으)로"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withParticle(QString::fromUtf8(c.word), c.particle), QString::fromUtf8(c.expected)) << c.word;
}

// What a failure shows: never a type name, a host or an English sentence.
void expectShowable(const QString& text, const std::string& raw)
{
    EXPECT_FALSE(text.contains(QLatin1String("Exception"))) << raw << " -> " << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Error:"))) << raw << " -> " << text.toStdString();
    // The short list of endings lets file names such as note.json through.
    static const QRegularExpression host(QStringLiteral("[A-Za-z0-9-]+\\.(invalid|com|co|net|org|io|ai)\\b"));
    EXPECT_FALSE(host.match(text).hasMatch()) << raw << " -> " << text.toStdString();
    // Needs two Latin words side by side, so a single term like DNS within a Korean sentence
    // passes.
    static const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}\\s+[A-Za-z]{3,}"));
    EXPECT_FALSE(english.match(text).hasMatch()) << raw << " -> " << text.toStdString();
    // Also catches an empty result, which would pass the checks above.
    EXPECT_TRUE(hasHangul(text)) << raw;
}

TEST(UserText, FailuresAreToldInKoreanWithoutTypesOrHosts)
{
    // Download failures share a prefix but get different sentences, so the cause behind it has to
    // decide.
    const struct {
        const char* raw;
        const char* expected;  // empty: only the general checks
    } cases[] = {
        {"AppException: start failed", "예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요."},
        {"SettingsStoreException: hotkey failed", "예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요."},
        {"download failed after 3 retries: Host models.orvane-test.invalid not found",
         "서버를 찾을 수 없습니다. 인터넷 연결과 DNS 설정을 확인한 뒤 다시 시도하세요."},
        {"download failed after 3 retries: stalled: no data for 30 s", ""},
        {"download failed after 3 retries: Connection refused", "서버가 연결을 거부했습니다. 잠시 후 다시 시도하세요."},
        {"HTTP 404", "서버에 파일이 없습니다. 앱을 업데이트하거나 잠시 후 다시 시도하세요."},
        {"HTTP 503", "서버에 문제가 있습니다. 잠시 후 다시 시도하세요."},
        {"DatabaseException: database or disk is full", "디스크 공간이 부족합니다. 공간을 비운 뒤 다시 시도하세요."},
        {"write failed: No space left on device", "디스크 공간이 부족합니다. 공간을 비운 뒤 다시 시도하세요."},
        {"open failed: Permission denied", "파일에 쓸 권한이 없습니다. 홈 폴더의 권한을 확인하세요."},
        {"DatabaseException: database is locked", ""},
        {"sha256 mismatch: expected ab, got cd", ""},
        {"file not found: /home/u/model.gguf", "필요한 파일을 찾을 수 없습니다."},
        {"", "예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요."},
        // Korean messages are the system's own and stay, minus the type.
        {"KnowledgeUnavailableException: 헬퍼 연결 끊김", "헬퍼 연결 끊김"},
        {"저장 공간이 부족해 note.json을(를) 풀 수 없습니다", "저장 공간이 부족해 note.json을(를) 풀 수 없습니다"},
    };
    for (const auto& c : cases) {
        const QString raw = QString::fromUtf8(c.raw);
        const QString text = userFailureText(raw);
        expectShowable(text, c.raw);
        // An empty C string starts with its terminator, which is zero and skips the exact
        // comparison.
        if (*c.expected)
            EXPECT_EQ(text, QString::fromUtf8(c.expected)) << c.raw;
    }
}

TEST(UserText, ExceptionsGiveTheirMessageAlone)
{
    EXPECT_EQ(userFailureText(DownloadException(QStringLiteral("다운로드 실패"))), QStringLiteral("다운로드 실패"));
    EXPECT_EQ(userFailureText(std::runtime_error("database is locked")),
              QStringLiteral("데이터베이스가 다른 작업에 쓰이고 있습니다. 잠시 후 다시 시도하세요."));
    EXPECT_EQ(userFailureText(std::make_exception_ptr(AppException(QStringLiteral("start failed")))),
              QStringLiteral("예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요."));
    // An int isn't a std::exception and has no message, so it must end in the general sentence.
    EXPECT_EQ(userFailureText(std::make_exception_ptr(42)),
              QStringLiteral("예상하지 못한 오류가 났습니다. 잠시 후 다시 시도하세요."));
}

}  // namespace
}  // namespace orv
