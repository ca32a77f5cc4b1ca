#include "app/llm/llm_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orv {
namespace {

ORV_DECLARE_EXCEPTION(OtherException, AppException)

TEST(LlmErrorText, TheModelsOwnFailuresShowTheirMessageAlone) {
    const std::pair<std::exception_ptr, QString> cases[] = {
        {std::make_exception_ptr(LlmException("conversation busy")), "conversation busy"},
        {std::make_exception_ptr(OtherException("disk full")), "OtherException: disk full"},
        {std::make_exception_ptr(std::runtime_error("bad state")), "bad state"},
        {std::make_exception_ptr(42), "unknown error"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(llmErrorText(error), text);
}

}  // namespace
}  // namespace orv
