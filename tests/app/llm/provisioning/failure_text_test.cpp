/*
 * Feeds raw English failure messages to downloadFailureText() and importFailureText() and checks
 * the Korean sentences that come back. Each test is a table: a message goes in as UTF-8, and the
 * result must contain the expected text, which may be a full sentence or only its opening. The two
 * functions are tested apart because one cause reads differently in each: a full disk means the
 * download could not be saved, or the copy could not be made.
 */
#include "app/llm/provisioning/failure_text.h"

#include <gtest/gtest.h>

using namespace orv;

namespace {

struct Case {
    const char* message;
    const char* expected;  // the Korean text, or a part of it
};

}  // namespace

// Every failure the first-run setup can meet reads as a cause the user can act on.
TEST(FailureTextTest, DownloadFailuresSayWhatToDo)
{
    const Case cases[] = {
        {"download failed after 3 retries: Host huggingface.co not found",
         "서버를 찾을 수 없습니다. 인터넷 연결과 DNS 설정을 확인한 뒤 다시 시도하세요."},
        {"download failed after 3 retries: stalled: TimeoutException: no data for 30s",
         "서버가 응답하지 않아 시간이 초과되었습니다. 네트워크 상태를 확인하세요. 다시 시도하면 받은 부분부터 이어서 받습니다."},
        {"download failed after 3 retries: Connection refused", "서버가 연결을 거부했습니다"},
        {"download failed after 3 retries: HTTP 503", "서버에 문제가 있습니다 (HTTP 503)"},
        {"download failed after 3 retries: no data received", "서버에서 데이터를 받지 못했습니다"},
        {"HTTP 404", "서버에 파일이 없습니다 (HTTP 404)"},
        {"HTTP 403", "서버가 파일을 내주지 않았습니다 (HTTP 403)"},
        {"size overrun", "서버가 보낸 파일이 예상보다 큽니다"},
        {"sha256 mismatch (expected 00ab, got 11cd)",
         "받은 파일이 원본과 다릅니다 (SHA-256 불일치). 손상된 파일을 지웠으니 다시 시도하세요."},
        {"write failed: No space left on device", "디스크 공간이 부족해 저장하지 못했습니다. 공간을 확보하세요."},
        {"write failed: Permission denied", "받은 파일을 저장하지 못했습니다 (Permission denied)"},
        {"something new", "받지 못했습니다 (something new)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QString text = downloadFailureText(QString::fromUtf8(c.message));
        // Matching a part lets a row pin the cause and leave the advice after it free to change.
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.expected))) << text.toStdString();
        // The "download failed after 3 retries:" wrapper has to be stripped even for causes shown
        // nearly verbatim, such as "Connection refused".
        EXPECT_FALSE(text.contains(QLatin1String("retries"))) << text.toStdString();
    }
}

TEST(FailureTextTest, ImportFailuresSayWhatToDo)
{
    // Sizes appear rounded in decimal units and then in full: 3,106,738,272 bytes reads as 3.1GB
    // and 45,018,464 as 45MB. The exact counts still tell two files apart when their rounded sizes
    // agree.
    const Case cases[] = {
        {"size mismatch: expected 3106738272, got 45018464",
         "파일 크기가 선택한 모델과 다릅니다 (필요 3.1GB (3,106,738,272바이트), 이 파일 45MB (45,018,464바이트)). "
         "받다 만 파일이거나 다른 모델의 파일입니다."},
        {"sha256 mismatch", "파일 내용이 선택한 모델과 다릅니다 (SHA-256 불일치)"},
        {"file not found: /home/u/g.gguf", "파일을 찾을 수 없습니다: /home/u/g.gguf. 경로를 확인하세요."},
        {"not a regular file: /dev/zero", "일반 파일이 아닙니다: /dev/zero"},
        {"not a usable model file: bad magic", "모델 파일이 아닙니다"},
        {"import failed: 디스크 공간이 부족합니다 (/m/x.importing)", "디스크 공간이 부족해 파일을 복사하지 못했습니다"},
        {"import failed: Permission denied (/m/x)", "파일을 가져오지 못했습니다 (Permission denied (/m/x))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QString text = importFailureText(QString::fromUtf8(c.message));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.expected))) << text.toStdString();
    }
}
