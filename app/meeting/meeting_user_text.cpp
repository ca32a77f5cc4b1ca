/*
 * Turns failures and counts into the Korean sentences a user reads. The functions keep no state
 * and build their text from the arguments alone. Exceptions go through a chain of type checks in
 * which the first match wins, while recorder failures are worded from their disk-full flag and the
 * audio they kept.
 */
#include "app/meeting/meeting_user_text.h"

#include "app/core/user_text.h"
#include "app/database/sql_value.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_recorder.h"
#include "app/speech/asr_exception.h"

namespace orv {

bool isDatabaseFull(const std::exception& error)
{
    const auto* db = dynamic_cast<const DatabaseError*>(&error);
    // An extended SQLite code carries its primary code in the low byte, hence the mask: 778 (a
    // write I/O error) gives 10 and is not taken for a full disk.
    return db && (db->code() & 0xff) == 13;  // SQLITE_FULL
}

QString meetingUserText(const std::exception& error)
{
    if (auto* p = dynamic_cast<const MeetingPlatformException*>(&error))
        return p->message();
    if (auto* a = dynamic_cast<const AsrException*>(&error))
        return a->message();
    if (auto* db = dynamic_cast<const DatabaseError*>(&error)) {
        if (isDatabaseFull(error))
            return QStringLiteral("디스크 공간이 부족해 회의를 저장하지 못했습니다. 공간을 비운 뒤 다시 시작하세요");
        return QStringLiteral("회의를 저장하지 못했습니다. 앱을 다시 시작한 뒤 다시 녹음하세요 (") + db->message() +
               QLatin1Char(')');
    }
    // Tried after the more specific types above, so their own wording wins.
    if (auto* app = dynamic_cast<const AppException*>(&error)) {
        // The speech model's preparation words its failures for the user.
        if (app->typeName() == u"ProvisioningException")
            return app->message();
        return app->toString();
    }
    return QString::fromUtf8(error.what());
}

QString spokenDuration(int64_t ms)
{
    // Negative input counts as zero and part seconds are cut off. 3723000 ms is 3723 s, giving
    // h=1, m=123/60=2, s=3.
    const int64_t total = std::max<int64_t>(0, ms) / 1000;
    const int64_t h = total / 3600, m = total % 3600 / 60, s = total % 60;
    QStringList parts;
    if (h > 0)
        parts << QString::number(h) + QStringLiteral("시간");
    if (m > 0)
        parts << QString::number(m) + QStringLiteral("분");
    // Zero units are left out, so 3600000 ms reads "1시간"; a duration under one second still yields
    // "0초" rather than an empty string.
    if (s > 0 || parts.isEmpty())
        parts << QString::number(s) + QStringLiteral("초");
    return parts.join(QLatin1Char(' '));
}

QString recordingStoppedText(const RecorderFailure& failure)
{
    const QString cause = failure.diskFull
                              ? QStringLiteral("디스크 공간이 부족해 녹음을 멈췄습니다. ")
                              : QStringLiteral("녹음 폴더에 쓸 수 없어 녹음을 멈췄습니다 (드라이브가 빠졌거나 쓸 수 없게 되었습니다). ");
    // Below 1000 ms spokenDuration would say "0초", so the text says that nothing was kept.
    const QString kept = failure.keptMs >= 1000
                             ? QStringLiteral("여기까지 녹음한 ") + withParticle(spokenDuration(failure.keptMs), Particle::topic) +
                                   QStringLiteral(" 노트에 저장했습니다. ")
                             : QStringLiteral("저장된 소리는 없습니다. ");
    const QString next = failure.diskFull ? QStringLiteral("공간을 비운 뒤 새로 녹음하세요")
                                          : QStringLiteral("드라이브를 확인한 뒤 새로 녹음하세요");
    return cause + kept + next;
}

QString trackStoppedText(AudioSource source, bool othersRecording)
{
    return audioSourceLabel(source) + QStringLiteral(" 녹음을 멈췄습니다. 녹음 폴더에 쓸 수 없습니다. ") +
           (othersRecording ? QStringLiteral("다른 입력의 녹음과 음성 기록은 계속됩니다")
                            : QStringLiteral("음성 기록은 계속됩니다"));
}

QString unsavedLinesText(int lines)
{
    return QStringLiteral("디스크 공간이 부족하거나 쓸 수 없어 음성 기록 ") + QString::number(lines) +
           QStringLiteral("줄을 저장하지 못하고 있습니다. 기록은 따로 보관했다가 저장할 수 있게 되면 바로 저장합니다");
}

QString recordingNotStartedText(const RecorderFailure& failure)
{
    return failure.diskFull
               ? QStringLiteral("디스크 공간이 부족해 녹음을 시작하지 못했습니다. 공간을 비운 뒤 다시 시작하세요")
               : QStringLiteral("녹음 폴더에 쓸 수 없어 녹음을 시작하지 못했습니다. 드라이브를 확인한 뒤 다시 시작하세요");
}

}  // namespace orv
