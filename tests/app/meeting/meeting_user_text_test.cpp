// The text a user is shown for a failed start or hot key.
#include "app/meeting/meeting_user_text.h"
#include "app/meeting/meeting_channel.h"
#include "app/llm/provisioning/provisioning_exception.h"
#include "app/speech/asr_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orv {
namespace {

TEST(MeetingUserText, HostAndRecogniserMessagesStandAloneOthersKeepTheirType)
{
    EXPECT_EQ(meetingUserText(MeetingPlatformException(QStringLiteral("권한 없음"))), QStringLiteral("권한 없음"));
    EXPECT_EQ(meetingUserText(AsrException(QStringLiteral("음성 인식이 준비되지 않았습니다"))),
              QStringLiteral("음성 인식이 준비되지 않았습니다"));
    EXPECT_EQ(meetingUserText(ProvisioningException(QStringLiteral("카탈로그에 음성 인식 모델이 없습니다"))),
              QStringLiteral("카탈로그에 음성 인식 모델이 없습니다"));
    EXPECT_EQ(meetingUserText(AppException(QStringLiteral("x"))), QStringLiteral("AppException: x"));
    EXPECT_EQ(meetingUserText(std::logic_error("bad state")), QStringLiteral("bad state"));
}

}  // namespace
}  // namespace orv
