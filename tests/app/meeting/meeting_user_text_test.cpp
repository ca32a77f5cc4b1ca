// The text a user is shown for a failed start or hot key.
#include "app/meeting/meeting_user_text.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_recorder.h"
#include "app/llm/provisioning/provisioning_exception.h"
#include "app/speech/asr_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orv {
namespace {

TEST(MeetingUserText, HostAndRecogniserMessagesStandAloneOthersKeepTheirType)
{
    // These three exception types carry text already written for the user, so it must come through
    // unchanged, with no type name in front.
    EXPECT_EQ(meetingUserText(MeetingPlatformException(QStringLiteral("권한 없음"))), QStringLiteral("권한 없음"));
    EXPECT_EQ(meetingUserText(AsrException(QStringLiteral("음성 인식이 준비되지 않았습니다"))),
              QStringLiteral("음성 인식이 준비되지 않았습니다"));
    EXPECT_EQ(meetingUserText(ProvisioningException(QStringLiteral("카탈로그에 음성 인식 모델이 없습니다"))),
              QStringLiteral("카탈로그에 음성 인식 모델이 없습니다"));
    // A plain AppException keeps its type name as a prefix, so "x" becomes "AppException: x",
    // while a std::logic_error gives its what() text alone.
    EXPECT_EQ(meetingUserText(AppException(QStringLiteral("x"))), QStringLiteral("AppException: x"));
    EXPECT_EQ(meetingUserText(std::logic_error("bad state")), QStringLiteral("bad state"));
}

// The kept part of a stopped recording takes the particle its length ends in.
TEST(MeetingUserText, TheKeptLengthTakesItsParticle)
{
    // 초 ends in a vowel and takes 는, 분 ends in a consonant and takes 은. 3'723'000 ms is 3600 + 120
    // + 3 seconds, hence all three units, and 500 ms, less than one second, reads as nothing
    // saved.
    const struct {
        int64_t keptMs;
        const char* kept;
    } cases[] = {
        {32'000, "여기까지 녹음한 32초는 노트에 저장했습니다. "},
        {60'000, "여기까지 녹음한 1분은 노트에 저장했습니다. "},
        {3'723'000, "여기까지 녹음한 1시간 2분 3초는 노트에 저장했습니다. "},
        {500, "저장된 소리는 없습니다. "},
    };
    for (const auto& c : cases) {
        RecorderFailure failure;
        failure.diskFull = true;
        failure.keptMs = c.keptMs;
        // Matching a part leaves the rest of the message free to change, but the trailing space
        // belongs to the match.
        EXPECT_TRUE(recordingStoppedText(failure).contains(QString::fromUtf8(c.kept)))
            << recordingStoppedText(failure).toStdString();
    }
}

}  // namespace
}  // namespace orv
