/*
 * Pins the two texts an error can become: llmErrorText keeps the original wording, while
 * llmUserText gives the Korean sentence shown to the user. Each is checked against a table of
 * input and expected text. Both take an exception pointer, and llmUserText also takes a bare
 * message.
 */
#include "app/llm/llm_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orv {
namespace {

// An AppException that is not an LlmException, needed to reach the branches for other application
// errors.
ORV_DECLARE_EXCEPTION(OtherException, AppException)

TEST(LlmErrorText, TheModelsOwnFailuresShowTheirMessageAlone) {
    // One row for each kind of error: an LlmException gives its bare message, another AppException
    // is prefixed with its type name, a standard exception gives its what() text, and a thrown
    // value of no exception type, here 42, gives a fixed text.
    const std::pair<std::exception_ptr, QString> cases[] = {
        {std::make_exception_ptr(LlmException("conversation busy")), "conversation busy"},
        {std::make_exception_ptr(OtherException("disk full")), "OtherException: disk full"},
        {std::make_exception_ptr(std::runtime_error("bad state")), "bad state"},
        {std::make_exception_ptr(42), "unknown error"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(llmErrorText(error), text);
}

// What the user is told: the worker's and the runtime's texts in Korean, a
// Korean text as it is, never the English original or a type name.
TEST(LlmUserText, TheModelsTextsAreToldInKorean) {
    const QString notReady = QStringLiteral("언어 모델이 아직 준비되지 않았습니다. 잠시 뒤 다시 시도해 주세요");
    const QString fileGone = QStringLiteral("모델 파일을 찾을 수 없습니다. 설정에서 모델을 다시 받아 주세요");
    // The specific cause has to win over the general prefix: "worker died:" normally means a
    // sudden stop, but with the missing library inside it the advice is to reinstall. Likewise
    // "engine_create(cpu) failed:" leads to different sentences for NOT_FOUND and for a model that
    // cannot be loaded. Ids, paths and codes vary inside these messages.
    const std::pair<QString, QString> cases[] = {
        {"worker died: exited", QStringLiteral("언어 모델이 갑자기 멈췄습니다")},
        {"worker died: litert_lm_worker crashed (signal 9)", QStringLiteral("언어 모델이 갑자기 멈췄습니다")},
        {"worker died: Bad state: LiteRT-LM library not found. Tried:\n/a",
         QStringLiteral("언어 모델 엔진을 찾을 수 없습니다. 앱을 다시 설치해 주세요")},
        {"backend not loaded", notReady},
        {"engine not loaded", notReady},
        {"backend disposed", QStringLiteral("언어 모델이 내려져 작업이 멈췄습니다. 잠시 뒤 다시 시도해 주세요")},
        {"conversation 3 belongs to a worker that has ended",
         QStringLiteral("언어 모델이 다시 시작되어 대화를 이어 가지 못했습니다. 다시 보내 주세요")},
        {"conversation busy", QStringLiteral("앞선 답변이 아직 끝나지 않았습니다")},
        {"model call timed out", QStringLiteral("언어 모델의 답이 너무 오래 걸려 멈췄습니다")},
        {"model file missing", fileGone},
        {"engine_create(cpu) failed: NOT_FOUND: model file /m/x.gguf", fileGone},
        {"engine_create(cpu) failed: INTERNAL: cannot load model /m/x.gguf: invalid magic",
         QStringLiteral("모델 파일을 읽지 못했습니다. 설정에서 모델을 다시 받아 주세요")},
        {"send_message_stream failed (rc=3)", QStringLiteral("언어 모델이 요청을 처리하지 못했습니다")},
        {QStringLiteral("지식 도우미가 준비되지 않았습니다"), QStringLiteral("지식 도우미가 준비되지 않았습니다")},
    };
    for (const auto& [message, text] : cases) {
        SCOPED_TRACE(message.toStdString());
        EXPECT_EQ(llmUserText(message), text);
    }
    EXPECT_EQ(llmUserText(std::make_exception_ptr(LlmException("backend not loaded"))), notReady);
    // "disk full" has no sentence of its own, so it gets the same general one as the failed send
    // above, without the type name.
    EXPECT_EQ(llmUserText(std::make_exception_ptr(OtherException("disk full"))),
              QStringLiteral("언어 모델이 요청을 처리하지 못했습니다"));
}

}  // namespace
}  // namespace orv
