#include "app/meeting/meeting_user_text.h"

#include "app/meeting/meeting_channel.h"
#include "app/speech/asr_exception.h"

namespace orv {

QString meetingUserText(const std::exception& error)
{
    if (auto* p = dynamic_cast<const MeetingPlatformException*>(&error))
        return p->message();
    if (auto* a = dynamic_cast<const AsrException*>(&error))
        return a->message();
    if (auto* app = dynamic_cast<const AppException*>(&error)) {
        // The speech model's preparation words its failures for the user.
        if (app->typeName() == u"ProvisioningException")
            return app->message();
        return app->toString();
    }
    return QString::fromUtf8(error.what());
}

}  // namespace orv
