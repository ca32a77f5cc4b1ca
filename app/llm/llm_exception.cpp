/*
 * Turns failures of the language model into text, either plain for logs and status or as a Korean
 * sentence for the user. llmUserText tests the message against known texts from the most specific
 * to the broadest, and the first match wins.
 */
#include "app/llm/llm_exception.h"

#include "app/core/error_text.h"

#include <QRegularExpression>

namespace orv {

// The service's restart loop reports this text and llmUserText recognises it by the same constant,
// so the two cannot drift apart.
const char* const kModelFileMissing = "model file missing";

QString llmErrorText(std::exception_ptr error) { return errorTextOf(error, QLatin1String("LlmException")); }

namespace {

// Covers the Hangul syllables, the Jamo and the compatibility Jamo. One such character anywhere is
// enough.
bool hasHangul(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F))
            return true;
    }
    return false;
}

// A broad test: the word "context" alone matches, as do "max_tokens", "maxTokens" and "max
// tokens". It therefore comes last in llmUserText, where it cannot take messages that have a
// sentence of their own.
bool isContextOverflow(const QString& message)
{
    static const QRegularExpression limit(QStringLiteral("overflow|exceed|context|max[^\\n]?tokens"),
                                          QRegularExpression::CaseInsensitiveOption);
    return limit.match(message).hasMatch();
}

}  // namespace

QString llmUserText(const QString& message)
{
    if (hasHangul(message))
        return message;
    const QString m = message.trimmed();
    auto starts = [&m](const char* prefix) { return m.startsWith(QLatin1String(prefix)); };
    if (starts(kModelFileMissing) || m.contains(QLatin1String("NOT_FOUND: model file")))
        return QStringLiteral("모델 파일을 찾을 수 없습니다. 설정에서 모델을 다시 받아 주세요");
    // Stands before the tests for a dead worker, so "worker died: cannot load model" still tells
    // the user to download the model again.
    if (m.contains(QLatin1String("cannot load model")))
        return QStringLiteral("모델 파일을 읽지 못했습니다. 설정에서 모델을 다시 받아 주세요");
    if (starts("worker died: ") && (m.contains(QLatin1String("library not found")) || m.contains(QLatin1String("shim not found"))))
        return QStringLiteral("언어 모델 엔진을 찾을 수 없습니다. 앱을 다시 설치해 주세요");
    // Must follow the test for a missing library, which has the same prefix and would otherwise
    // never be reached.
    if (starts("worker died: "))
        return QStringLiteral("언어 모델이 갑자기 멈췄습니다");
    if (m == QLatin1String("backend not loaded") || m == QLatin1String("engine not loaded"))
        return QStringLiteral("언어 모델이 아직 준비되지 않았습니다. 잠시 뒤 다시 시도해 주세요");
    if (m == QLatin1String("backend disposed") || m == QLatin1String("shutting down"))
        return QStringLiteral("언어 모델이 내려져 작업이 멈췄습니다. 잠시 뒤 다시 시도해 주세요");
    if (m.contains(QLatin1String("belongs to a worker that has ended")) || starts("unknown conversation "))
        return QStringLiteral("언어 모델이 다시 시작되어 대화를 이어 가지 못했습니다. 다시 보내 주세요");
    if (m == QLatin1String("conversation busy"))
        return QStringLiteral("앞선 답변이 아직 끝나지 않았습니다");
    if (m == QLatin1String("model call timed out"))
        return QStringLiteral("언어 모델의 답이 너무 오래 걸려 멈췄습니다");
    if (isContextOverflow(m))
        return QStringLiteral("대화가 모델이 다룰 수 있는 길이를 넘었습니다");
    return QStringLiteral("언어 모델이 요청을 처리하지 못했습니다");
}

QString llmUserText(std::exception_ptr error)
{
    return llmUserText(errorMessageOf(error));
}

}  // namespace orv
